/*
 * Points SDL's disk driver at files through environment variables, decodes the raw bytes it writes
 * into float samples, and measures them. ReadRawSound yields interleaved samples, while the
 * measuring functions walk a plain vector, so their indices count frames only once Channel has
 * picked out one channel. RunCommand stands apart and runs a shell command through a pipe.
 */
#include "tests/support/sound.h"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/vocbuild.h"

void UseDiskAudio(const std::string& output, const std::string& input, int delayMs) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", std::to_string(std::max(delayMs, 1)).c_str(), 1);
  if (input.empty()) {
    // Without this, an input set by an earlier call in the same process would stay in force.
    unsetenv("SDL_DISKAUDIOFILEIN");
  } else {
    setenv("SDL_DISKAUDIOFILEIN", input.c_str(), 1);
  }
}

std::vector<float> Sound::Channel(int channel) const {
  std::vector<float> out;
  out.reserve(Frames());
  for (size_t i = static_cast<size_t>(channel); i < samples.size(); i += channels) {
    out.push_back(samples[i]);
  }
  return out;
}

Sound ReadRawSound(const std::string& path, int rate, int channels, bool isFloat) {
  Sound sound;
  sound.rate = rate;
  sound.channels = channels;
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  const size_t width = isFloat ? 4 : 2;
  // Rounds down to whole frames: 30 bytes of stereo float hold 7 samples, of which 6 are kept.
  const size_t count = bytes.size() / width / channels * channels;
  sound.samples.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* at = &bytes[i * width];
    if (isFloat) {
      // The top byte is widened first, as shifting an int by 24 could run into its sign bit.
      const uint32_t bits = at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
      float value;
      std::memcpy(&value, &bits, sizeof value);
      sound.samples[i] = value;
    } else {
      sound.samples[i] = static_cast<int16_t>(at[0] | at[1] << 8) / 32768.0f;
    }
  }
  return sound;
}

std::vector<SoundSpan> SoundSpans(const std::vector<float>& samples, float threshold,
                                  size_t minGap) {
  std::vector<SoundSpan> spans;
  bool open = false;
  size_t lastLoud = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) <= threshold) continue;
    // With lastLoud 100 and minGap 480, a loud frame at 581 starts a new span, since 480 quiet
    // frames lie between; one at 580 extends the old span.
    if (open && i - lastLoud > minGap) {
      spans.back().end = lastLoud + 1;
      open = false;
    }
    if (!open) {
      spans.push_back({i, i + 1});
      open = true;
    }
    lastLoud = i;
  }
  if (open) spans.back().end = lastLoud + 1;
  return spans;
}

SoundSpan SoundExtent(const std::vector<float>& samples, float threshold) {
  SoundSpan span;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) <= threshold) continue;
    // An end of 0 means nothing loud yet, as any loud frame sets it to at least 1.
    if (span.end == 0) span.first = i;
    span.end = i + 1;
  }
  if (span.end == 0) span.first = 0;
  return span;
}

double CrossingHz(const std::vector<float>& samples, int rate, SoundSpan span) {
  span.end = std::min(span.end, samples.size());
  size_t crossings = 0;
  size_t firstCrossing = 0;
  size_t lastCrossing = 0;
  for (size_t i = span.first + 1; i < span.end; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (crossings == 0) firstCrossing = i;
      lastCrossing = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  // N crossings enclose N - 1 periods: crossings at 100, 148 and 196 at 48000 Hz give 2 * 48000 /
  // 96 = 1000 Hz.
  return static_cast<double>(crossings - 1) * rate /
         static_cast<double>(lastCrossing - firstCrossing);
}

float Peak(const std::vector<float>& samples) {
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  const int status = pclose(pipe);
  // A command ended by a signal has no exit status and gives -1, as a failed popen does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
