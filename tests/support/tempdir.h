// A fresh directory for one test, removed afterwards; optionally the
// process's working directory while it lives.
#pragma once

#include <string>

class TempDir {
 public:
  explicit TempDir(bool enter = false);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;
  // Creates a subdirectory (and its parents) and returns its path.
  std::string MakeDir(const std::string& name) const;

 private:
  std::string path_;
  std::string previous_;
};
