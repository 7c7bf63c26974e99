// Shared inside the dos layer: DOS names resolved to host paths.
#pragma once

#include <string>
#include <string_view>

namespace dosfs {

// What a DOS name stands for on the host.
struct Target {
  std::string directory;  // host directory that holds the last component
  std::string leaf;       // its host name: found, or as written when missing
  std::string hostPath;   // directory + "/" + leaf (the directory itself when leaf is empty)
  bool exists = false;
  bool directoryItself = false;  // the name ends in "\", ".", ".." or a drive root
};

// Resolves every component but the last to an existing host directory and
// looks the last one up. 0 (exists tells whether the last was found),
// DosPathNotFound or DosInvalidDrive.
int Resolve(std::string_view name, Target& target);

// The DOS error for a failed open or create.
int OpenErrorOf(int err);

// "dir/name" without doubling the root's "/".
std::string JoinHost(const std::string& directory, std::string_view name);

}  // namespace dosfs
