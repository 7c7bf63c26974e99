// Sound for tests: pointing SDL's disk driver at files, reading back what it
// wrote, and measuring it (where the sound is, how long, at what pitch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The format the program opens its output in; the disk driver writes it as is.
constexpr int kDeviceRate = 48000;
constexpr int kDeviceChannels = 2;

// Sets SDL_AUDIODRIVER=disk, SDL_DISKAUDIOFILE=output, SDL_DISKAUDIODELAY=
// delayMs (never 0: it busy-loops) and, when given, SDL_DISKAUDIOFILEIN=input.
// Call before the audio device opens.
void UseDiskAudio(const std::string& output, const std::string& input = "", int delayMs = 1);

struct Sound {
  int rate = kDeviceRate;
  int channels = kDeviceChannels;
  std::vector<float> samples;  // interleaved, full scale +-1
  size_t Frames() const { return channels > 0 ? samples.size() / channels : 0; }
  // One channel's samples.
  std::vector<float> Channel(int channel) const;
};

// Reads raw samples as the disk driver wrote them: 32-bit float (else
// 16-bit signed), little-endian, interleaved.
Sound ReadRawSound(const std::string& path, int rate = kDeviceRate, int channels = kDeviceChannels,
                   bool isFloat = true);

// A stretch of frames [first, end).
struct SoundSpan {
  size_t first = 0;
  size_t end = 0;
  size_t Length() const { return end - first; }
};

// The stretches where the sound is louder than threshold, split wherever it
// stays at or below threshold for at least minGap frames.
std::vector<SoundSpan> SoundSpans(const std::vector<float>& samples, float threshold = 0.05f,
                                  size_t minGap = 480);
// From the first to the last frame louder than threshold (empty: first == end).
SoundSpan SoundExtent(const std::vector<float>& samples, float threshold = 0.05f);
// The pitch in Hz from the rising zero crossings within span.
double CrossingHz(const std::vector<float>& samples, int rate, SoundSpan span);
// The largest magnitude.
float Peak(const std::vector<float>& samples);

// Runs a shell command; its exit status, with its standard output in output.
int RunCommand(const std::string& command, std::string& output);
