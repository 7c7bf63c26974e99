// The speaker's tones: a square wave the output callback writes under the
// voice. AudioTone opens the output device when a tone first needs it.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/audio/audio.h"
#include "platform/audio/audio_internal.h"
#include "platform/audio/audiodevice.h"

namespace {

constexpr float kToneLevel = 0.2f;

std::atomic<int> toneHz{0};
// Set while no callback runs, read by the callback.
std::atomic<int> toneRate{48000};
// Only the output callback touches this.
double tonePhase = 0;

}  // namespace

void AudioTone(int hz) {
  if (hz < 0) hz = 0;
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  if (hz > 0 && !OpenToneOutputLocked()) return;
  toneHz.store(hz, std::memory_order_release);
  // The idle time counts from the end of the tone.
  MarkOutputUsedLocked();
}

void ToneUseRate(int rate) {
  toneRate.store(rate, std::memory_order_relaxed);
}

bool ToneSounding() {
  return toneHz.load(std::memory_order_acquire) > 0;
}

void ToneSilence() {
  toneHz.store(0, std::memory_order_release);
}

void ToneRender(float* out, size_t frames, int channels) {
  const int hz = toneHz.load(std::memory_order_acquire);
  if (hz > 0) {
    const double step = static_cast<double>(hz) / toneRate.load(std::memory_order_relaxed);
    for (size_t i = 0; i < frames; ++i) {
      const float value = tonePhase < 0.5 ? kToneLevel : -kToneLevel;
      for (int c = 0; c < channels; ++c) out[i * channels + c] = value;
      tonePhase += step;
      tonePhase -= static_cast<int>(tonePhase);
    }
  } else {
    std::fill(out, out + frames * channels, 0.0f);
    tonePhase = 0;
  }
}
