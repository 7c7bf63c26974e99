// Helpers shared by the benchmarks that drive the real program.
#pragma once

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/vocbuild.h"

// A fresh directory under the system's temporary one, removed with all it
// holds when the object goes.
class BenchTempDir {
 public:
  explicit BenchTempDir(const char* prefix = "tebro-bench") {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~BenchTempDir() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  BenchTempDir(const BenchTempDir&) = delete;
  BenchTempDir& operator=(const BenchTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The directory of this benchmark's binary (build/bench); empty when it
// cannot be told.
inline std::filesystem::path BenchDirectory() {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  return std::filesystem::path(std::string(self, static_cast<size_t>(n))).parent_path();
}

// The program binary in the build tree this benchmark was built in
// (bench/<name> beside shell/tebro); empty when it cannot be told.
inline std::string TebroBinary() {
  const std::filesystem::path bench = BenchDirectory();
  return bench.empty() ? "" : (bench.parent_path() / "shell" / "tebro").string();
}

// seconds of a 440 Hz sine at 11111 Hz (time constant 166), 8-bit, as one
// sound block.
inline void WriteSineVoc(const std::filesystem::path& path, double seconds) {
  const double rate = 1000000.0 / 90;
  const auto count = static_cast<uint32_t>(rate * seconds);
  std::vector<uint8_t> samples(count);
  for (uint32_t i = 0; i < count; ++i) {
    samples[i] = static_cast<uint8_t>(128 + 100 * std::sin(2 * M_PI * 440 * i / rate));
  }
  VocBuilder().Sound(166, 0, samples).Terminator().WriteTo(path.string());
}
