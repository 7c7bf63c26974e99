// The capture device for recording, and the ring its callback fills: 8-bit
// mono at the recording's own rate, each delivery stamped with the time it
// arrived, read by the recording's writer thread.
//
// The capture device is open from AudioOpenCapture to AudioCloseCapture,
// or until the host loses it: its callback, or the keeper's look (SDL
// reports it lost, or it is no longer called back), notices the loss, and
// what came in before it is kept. A closed device is retired at once and
// closed on the closer thread (see audio_output.cpp).
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/audio/audio_internal.h"
#include "platform/audio/audiodevice.h"

AudioCaptureRing AudioCaptured;

namespace {

constexpr int kCaptureFrames = 512;

// With audioDeviceLock held.
SDL_AudioDeviceID captureDevice = 0;
uintptr_t captureGeneration = 0;
std::atomic<bool> captureLost{false};
// The open capture device, for its callback (set before it first runs).
std::atomic<SDL_AudioDeviceID> captureRunning{0};
// The generation of the capture device whose callback fills the ring.
std::atomic<uintptr_t> captureServing{0};
DeviceProgress captureProgress;

void CaptureCallback(void* generation, Uint8* stream, int length) {
  if (reinterpret_cast<uintptr_t>(generation) != captureServing.load(std::memory_order_acquire)) {
    return;
  }
  captureProgress.Called();
  if (captureLost.load(std::memory_order_acquire)) return;
  size_t count = static_cast<size_t>(length);
  if (SDL_GetAudioDeviceStatus(captureRunning.load(std::memory_order_acquire)) !=
      SDL_AUDIO_PLAYING) {
    // The host lost the device: SDL fills the rest of the buffer it was
    // reading, and every buffer after it, with silence. What came in before
    // the loss is kept, none of the made-up silence.
    while (count > 0 && stream[count - 1] == 0x80) --count;
    captureLost.store(true, std::memory_order_release);
  }
  AudioCaptured.Write(stream, count, std::chrono::steady_clock::now());
}

}  // namespace

SDL_AudioDeviceID CaptureDevice() {
  return captureDevice;
}

DeviceProgress& CaptureProgress() {
  return captureProgress;
}

void CloseCaptureLocked() {
  if (captureDevice == 0) return;
  RetireLocked(captureDevice, captureServing);
  captureDevice = 0;
}

void CaptureLostLocked() {
  // What its callbacks delivered up to now is kept.
  CloseCaptureLocked();
  SdlAudioMarkStale();
  captureLost.store(true, std::memory_order_release);
}

bool AudioCaptureExists() {
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  if (captureDevice != 0 && !DeviceLost(captureDevice)) return true;
  if (!EnsureSdl()) return false;
  SDL_AudioSpec want{};
  want.freq = 8000;
  want.format = AUDIO_U8;
  want.channels = 1;
  want.samples = kCaptureFrames;
  want.callback = [](void*, Uint8*, int) {};
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
  if (device != 0) CloseLaterLocked(device);
  QuitSdlIfUnused();
  return device != 0;
}

bool AudioOpenCapture(int rateHz) {
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  CloseCaptureLocked();
  captureLost.store(false, std::memory_order_release);
  const auto now = std::chrono::steady_clock::now();
  AudioCaptured.Clear(std::max(rateHz, 1), now);
  SDL_AudioSpec want{};
  want.freq = std::max(rateHz, 1);
  want.format = AUDIO_U8;
  want.channels = 1;
  want.samples = kCaptureFrames;
  want.callback = CaptureCallback;
  const uintptr_t generation = ++captureGeneration;
  want.userdata = reinterpret_cast<void*>(generation);
  SDL_AudioSpec have{};
  // SDL converts whatever the device delivers to exactly this.
  if (SdlAudioIsStale()) RestartSdlLocked(kStaleCloseWait);
  SDL_AudioDeviceID device = EnsureSdl() ? SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0) : 0;
  if (device == 0 && OutputDevice() != 0 && !OutputInUse()) {
    // SDL came up before a server restarted: an idle output goes, and with
    // it SDL's audio, and the host is asked again.
    CloseOutputLocked(DeviceLost(OutputDevice()));
  }
  if (device == 0 && RestartSdlLocked(kFailedOpenWait))
    device = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
  if (device == 0) {
    TellSdlCause("no sound input");
    QuitSdlIfUnused();
    return false;
  }
  captureDevice = device;
  captureProgress.Opened(now);
  captureRunning.store(device, std::memory_order_release);
  captureServing.store(generation, std::memory_order_release);
  SDL_PauseAudioDevice(device, 0);
  WakeKeeper();
  return true;
}

bool AudioCaptureLost() {
  return captureLost.load(std::memory_order_acquire);
}

void AudioCloseCapture() {
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  CloseCaptureLocked();
}

// ---- The capture ring.

void AudioCaptureRing::Clear(int rateHz, Clock::time_point opened) {
  writePos_.store(0, std::memory_order_relaxed);
  readPos_.store(0, std::memory_order_relaxed);
  rate_ = rateHz;
  openedAt_ = Ticks(opened);
  lastAt_ = openedAt_;
  delivered_ = 0;
  ahead_.store(INT64_MIN, std::memory_order_relaxed);
  fasterThanRealTime_.store(false, std::memory_order_relaxed);
  cutAt_.store(kNoCut, std::memory_order_relaxed);
  cutReached_.store(false, std::memory_order_relaxed);
  lost_.store(0, std::memory_order_release);
}

size_t AudioCaptureRing::Readable() const {
  return static_cast<size_t>(writePos_.load(std::memory_order_acquire) -
                             readPos_.load(std::memory_order_relaxed));
}

size_t AudioCaptureRing::Read(uint8_t* out, size_t count) {
  const uint64_t r = readPos_.load(std::memory_order_relaxed);
  const uint64_t w = writePos_.load(std::memory_order_acquire);
  count = std::min<size_t>(count, static_cast<size_t>(w - r));
  const size_t start = static_cast<size_t>(r % kBytes);
  const size_t first = std::min(count, kBytes - start);
  std::memcpy(out, &ring_[start], first);
  std::memcpy(out + first, &ring_[0], count - first);
  readPos_.store(r + count, std::memory_order_release);
  return count;
}

size_t AudioCaptureRing::Skip(size_t count) {
  const uint64_t r = readPos_.load(std::memory_order_relaxed);
  count = std::min(count, Readable());
  readPos_.store(r + count, std::memory_order_release);
  return count;
}

size_t AudioCaptureRing::Early() const {
  if (fasterThanRealTime_.load(std::memory_order_acquire)) return 0;
  return static_cast<size_t>(std::max<int64_t>(ahead_.load(std::memory_order_acquire), 0));
}

void AudioCaptureRing::CutAt(Clock::time_point at) {
  cutAt_.store(Ticks(at), std::memory_order_release);
}

void AudioCaptureRing::Write(const uint8_t* in, size_t count, Clock::time_point arrived) {
  if (cutReached_.load(std::memory_order_relaxed)) return;
  const int64_t at = Ticks(arrived);
  // How far the frames delivered run ahead of what the clock allows.
  delivered_ += count;
  const double since = std::chrono::duration<double>(Clock::duration(at - openedAt_)).count();
  const auto ahead = static_cast<int64_t>(static_cast<double>(delivered_) - since * rate_);
  const double most = std::chrono::duration<double>(kMostHistory).count() * rate_;
  if (ahead > ahead_.load(std::memory_order_relaxed)) {
    ahead_.store(ahead, std::memory_order_release);
    if (static_cast<double>(ahead) > most) {
      fasterThanRealTime_.store(true, std::memory_order_release);
    }
  }
  // A device keeps time unless it ran faster than real time, or this
  // delivery falls behind the clock by more than a server buffers (one
  // slower than real time).
  const int64_t aheadMost = ahead_.load(std::memory_order_relaxed);
  const bool keepsTime = !fasterThanRealTime_.load(std::memory_order_relaxed) &&
                         static_cast<double>(aheadMost - ahead) <= most;
  const int64_t cut = cutAt_.load(std::memory_order_acquire);
  bool reached = cut <= at;
  if (cut != kNoCut && keepsTime) {
    // The frames run on the clock from the device's start; the delivery
    // that came soonest after its frames were captured lines them up with
    // it (frame f was captured ahead frames after the open's time, at the
    // latest). Kept: the frames captured up to the cut, wherever the
    // device's latency puts them, in this delivery or one after it.
    const double cutSince = std::chrono::duration<double>(Clock::duration(cut - openedAt_)).count();
    const int64_t upTo = std::llround(cutSince * rate_) + aheadMost;
    const auto before = static_cast<int64_t>(delivered_ - count);
    count = static_cast<size_t>(std::clamp<int64_t>(upTo - before, 0, static_cast<int64_t>(count)));
    reached = static_cast<int64_t>(delivered_) >= upTo;
  } else if (reached) {
    // A device that does not keep time: this delivery's frames were
    // captured between the one before and now.
    const double share =
        at > lastAt_ ? static_cast<double>(cut - lastAt_) / static_cast<double>(at - lastAt_) : 1.0;
    count =
        static_cast<size_t>(std::lround(static_cast<double>(count) * std::clamp(share, 0.0, 1.0)));
  }
  lastAt_ = at;
  const uint64_t w = writePos_.load(std::memory_order_relaxed);
  const size_t room = kBytes - static_cast<size_t>(w - readPos_.load(std::memory_order_acquire));
  if (count > room) {
    lost_.fetch_add(count - room, std::memory_order_acq_rel);
    count = room;
  }
  const size_t start = static_cast<size_t>(w % kBytes);
  const size_t first = std::min(count, kBytes - start);
  std::memcpy(&ring_[start], in, first);
  std::memcpy(&ring_[0], in + first, count - first);
  writePos_.store(w + count, std::memory_order_release);
  if (reached) cutReached_.store(true, std::memory_order_release);
}
