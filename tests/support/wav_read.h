// Reading a WAV file of 16-bit samples byte by byte, its cue points and their
// labels included, and what sox and ffmpeg decode from a sound file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct WavFile {
  bool valid = false;  // a RIFF WAVE file with a 16-bit PCM format and data
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;            // interleaved
  std::map<uint32_t, uint32_t> cues;       // cue id -> sample frame
  std::map<uint32_t, std::string> labels;  // cue id -> label text
  size_t Frames() const { return channels > 0 ? samples.size() / channels : 0; }
  // The labels in the order of their cue points' frames: frame -> text.
  std::multimap<uint32_t, std::string> Markers() const;
};

WavFile ReadWav(const std::string& path);

// The interleaved 16-bit samples sox and ffmpeg decode from a file (empty
// when they fail).
std::vector<int16_t> SoxSamples(const std::string& path);
std::vector<int16_t> FfmpegSamples(const std::string& path);
