// Helpers shared by the benchmarks that drive the real program.
#pragma once

#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// The program binary in the build tree this benchmark was built in
// (bench/<name> beside shell/tebro); empty when it cannot be told.
inline std::string TebroBinary() {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  return (std::filesystem::path(std::string(self, static_cast<size_t>(n)))
              .parent_path()
              .parent_path() /
          "shell" / "tebro")
      .string();
}
