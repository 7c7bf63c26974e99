// A recorded VOC file taken apart by hand, and read back by sox and ffmpeg,
// for the record flow's tests.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/filesizelimit.h"
#include "tests/support/recording_parse.h"
#include "tests/support/recording_readback.h"
#include "tests/support/sound.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"

namespace recordtest {

// Samples in a block of the engine's 16 x 4 KB buffer: half of it less 6.
constexpr size_t FullBlock = 16 * 4096 / 2 - 6;

// A whole, well-formed recording at one time constant: the header, full
// blocks but the last, each telling its length, packing 0, the terminator
// as the last byte.
inline void ExpectWellFormed(const Recording& r, uint8_t timeConstant) {
  EXPECT_TRUE(r.headerRight);
  EXPECT_TRUE(r.terminated);
  EXPECT_TRUE(r.terminatorLast);
  EXPECT_FALSE(r.cut);
  ASSERT_FALSE(r.blocks.empty());
  for (size_t i = 0; i < r.blocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    const RecordedBlock& b = r.blocks[i];
    EXPECT_EQ(b.timeConstant, timeConstant);
    EXPECT_EQ(b.packing, 0);
    EXPECT_EQ(b.length, b.samples.size() + 2);
    EXPECT_LE(b.samples.size(), FullBlock);
    if (i + 1 < r.blocks.size()) {
      EXPECT_EQ(b.samples.size(), FullBlock);
    }
  }
}

// The input's bytes first; after its end the capture delivers silence (128).
inline void ExpectInputThenSilence(const std::vector<uint8_t>& samples,
                                   const std::vector<uint8_t>& input) {
  ASSERT_GE(samples.size(), input.size());
  EXPECT_TRUE(std::equal(input.begin(), input.end(), samples.begin()));
  EXPECT_TRUE(std::all_of(samples.begin() + long(input.size()), samples.end(),
                          [](uint8_t s) { return s == 128; }));
}

// The first n samples of a recording of input: its bytes, then the silence
// (128) the capture delivers after its end.
inline std::vector<uint8_t> InputThenSilence(const std::vector<uint8_t>& input, size_t n) {
  std::vector<uint8_t> expected(input.begin(), input.begin() + long(std::min(n, input.size())));
  expected.resize(n, 128);
  return expected;
}

// Input bytes that no two neighbouring places share.
inline std::vector<uint8_t> InputBytes(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(i * 37 + i / 251);
  return out;
}

// The files in dir other than the audio device's own (in.raw, out.raw).
inline std::vector<std::string> FilesMadeIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "in.raw" && name != "out.raw") names.push_back(name);
  }
  return names;
}

using ::FileSizeLimit;

// A recording the disk filled up 1000 bytes past its first block: the file
// at path is exactly as long as the limit allowed and ends with the
// terminator, its first block is whole, the second holds what fitted less
// the byte the terminator took, and both hold the input from its start;
// sox reads those samples back.
inline void ExpectCutAtTheDiskLimit(const std::string& path, const std::vector<uint8_t>& input,
                                    size_t limit) {
  const std::vector<uint8_t> file = ReadFileBytes(path);
  EXPECT_EQ(file.size(), limit);
  const Recording r = ParseRecording(file);
  EXPECT_TRUE(r.headerRight);
  EXPECT_FALSE(r.cut);
  EXPECT_TRUE(r.terminated);
  EXPECT_TRUE(r.terminatorLast);
  ASSERT_EQ(r.blocks.size(), 2u);
  EXPECT_EQ(r.blocks[0].samples.size(), FullBlock);
  const std::vector<uint8_t> kept(input.begin(), input.begin() + long(FullBlock + 1000 - 7));
  EXPECT_TRUE(r.Samples() == kept);
  EXPECT_TRUE(SoxSamplesOf(path) == kept);
}

}  // namespace recordtest
