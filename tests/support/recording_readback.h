// A recorded VOC file as other programs read it: sox and ffmpeg.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/sound.h"

// What a command prints; it must succeed.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  EXPECT_EQ(RunCommand(command, out), 0) << command;
  return out;
}

// The 8-bit samples sox decodes from the file.
inline std::vector<uint8_t> SoxSamplesOf(const std::string& path) {
  const std::string sox = CommandOutput(std::string(TEBRO_SOX) + " -V1 '" + path +
                                        "' -t raw -e unsigned-integer -b 8 -c 1 -");
  return {sox.begin(), sox.end()};
}

// sox and ffmpeg both read the file at the rate of its time constant
// (1,000,000 / (256 - tc) Hz) and decode exactly these samples.
inline void ExpectReadBack(const std::string& path, double rate,
                           const std::vector<uint8_t>& samples) {
  const std::vector<uint8_t> sox = SoxSamplesOf(path);
  EXPECT_TRUE(sox == samples) << "sox decoded " << sox.size() << " samples of " << samples.size();
  const double soxRate =
      std::stod(CommandOutput(std::string(TEBRO_SOX) + " --i -r '" + path + "'"));
  EXPECT_NEAR(soxRate, rate, 1.0);

  const std::string ffmpeg = CommandOutput(std::string(TEBRO_FFMPEG) + " -v error -i '" + path +
                                           "' -f u8 -acodec pcm_u8 -ac 1 -");
  EXPECT_TRUE(std::vector<uint8_t>(ffmpeg.begin(), ffmpeg.end()) == samples)
      << "ffmpeg decoded " << ffmpeg.size() << " samples of " << samples.size();
  const std::string probe =
      CommandOutput(std::string(TEBRO_FFMPEG) + " -hide_banner -i '" + path + "' -f null - 2>&1");
  EXPECT_NE(probe.find(std::to_string(long(std::floor(rate))) + " Hz"), std::string::npos) << probe;
}
