// The output device's life: opening it, the keeper thread that watches the
// open devices, the idle close and the loss of a device, and the output
// callback that mixes the tone and the voice.
//
// The output device's states and what moves it between them:
//
//   closed   No device; SDL's audio is down unless the capture device holds
//            it. A tone, the voice (AudioKeepOutput) or the card's
//            detection (AudioOpenOutput) opens it -> sounding or idle. An
//            open that fails leaves it closed and is remembered for a
//            second, in which tones take the failure as the answer.
//   sounding A tone or the voice is playing into it. The keeper counts its
//            idle time from now on each look (every kWatchInterval).
//   idle     Open, and nothing sounds. After kIdleClose the keeper closes
//            it -> closed. AudioOpenOutput closes it and opens a fresh one
//            (the answer is the host's at this moment).
//   lost     The host lost it (SDL reports it stopped). The keeper, or the
//            next open, closes it at once, a voice on it ending as lost
//            -> closed.
//
// A close of a device that has just sounded first lets what it handed over
// play (an ended voice's last frames, then the host's buffers); a lost one
// is closed at once. AudioCloseOutput and AudioShutdown close from any
// state.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/audio/audio_internal.h"
#include "platform/audio/audiodevice.h"

std::mutex audioDeviceLock;

namespace {

constexpr int kOutputRate = 48000;
constexpr int kOutputFrames = 1024;  // about 21 ms: pause and stop act within it (see README)
constexpr auto kRetryAfterFailure = std::chrono::seconds(1);
// The longest a closing device waits for an ended voice's last frames.
constexpr auto kEndedWait = std::chrono::milliseconds(250);
// How long the output stays open after its last sound: menu clicks in a row
// do not open a stream each, and an idle program holds no stream.
constexpr auto kIdleClose = std::chrono::milliseconds(1000);
// How often an open device is looked at (lost? idle?).
constexpr auto kWatchInterval = std::chrono::milliseconds(200);
// What the host still holds of a buffer handed to it plays out within this
// many of the device's buffers, plus kDrainMargin (SDL tells no latency,
// so the wait before closing a device that has just sounded is a bound).
constexpr int kDrainBuffers = 2;
constexpr auto kDrainMargin = std::chrono::milliseconds(30);

// With audioDeviceLock held.
bool exitHookSet = false;
SDL_AudioDeviceID outputDevice = 0;
AudioOutputFormat outputFormat;
bool outputFormatKnown = false;  // outputFormat is that of the last device
bool outputFailed = false;
std::chrono::steady_clock::time_point outputFailedAt;
std::chrono::steady_clock::time_point outputLastUsed;

// The keeper: while a device is open it looks at it every kWatchInterval,
// notices a device the host has lost and closes the output once it has
// been idle for kIdleClose. With no device open it sleeps without waking.
std::thread keeper;
bool keeperStop = false;
std::condition_variable keeperWake;

// Set while no callback runs, read by the callback.
std::atomic<int> outputChannels{2};
// What AudioAskOutputFrames asked for (0: kOutputFrames).
std::atomic<int> askedFrames{0};
// When the output callback last handed the device a buffer that was not
// all silence (steady clock ticks; 0: not since the device opened).
std::atomic<int64_t> lastSoundedAt{0};

int64_t Ticks(std::chrono::steady_clock::time_point at) {
  return at.time_since_epoch().count();
}

void ShutdownAtExit() {
  AudioShutdown();
  std::unique_lock<std::mutex> guard(audioDeviceLock);
  keeperStop = true;
  keeperWake.notify_all();
  guard.unlock();
  if (keeper.joinable()) keeper.join();
}

void OutputCallback(void*, Uint8* stream, int length) {
  const int channels = outputChannels.load(std::memory_order_relaxed);
  const size_t frames = static_cast<size_t>(length) / (sizeof(float) * channels);
  MixOutput(reinterpret_cast<float*>(stream), frames, channels);
}

// With audioDeviceLock held: until what the output last handed over has
// had time to leave the host's buffers, the callback feeding silence
// meanwhile (closing the device drops what the host still holds). No wait
// when the device has been silent for that long or the host loses it.
void AwaitPlayedOut() {
  using namespace std::chrono;
  const int rate = std::max(outputFormat.rate, 1);
  const auto buffers = duration_cast<steady_clock::duration>(
      microseconds(1000000LL * kDrainBuffers * outputFormat.bufferFrames / rate));
  const int64_t sounded = lastSoundedAt.load(std::memory_order_relaxed);
  if (sounded == 0) return;
  const auto until = steady_clock::time_point(steady_clock::duration(sounded)) + buffers +
                     duration_cast<steady_clock::duration>(kDrainMargin);
  while (steady_clock::now() < until && !DeviceLost(outputDevice)) {
    std::this_thread::sleep_for(milliseconds(2));
  }
}

void KeeperLoop() {
  std::unique_lock<std::mutex> guard(audioDeviceLock);
  while (!keeperStop) {
    if (outputDevice == 0 && CaptureDevice() == 0) {
      keeperWake.wait(guard);
      continue;
    }
    keeperWake.wait_for(guard, kWatchInterval);
    if (keeperStop) break;
    if (CaptureDevice() != 0 && DeviceLost(CaptureDevice())) CaptureLostLocked();
    if (outputDevice == 0) continue;
    const auto now = std::chrono::steady_clock::now();
    if (DeviceLost(outputDevice)) {
      CloseOutputLocked(true);
    } else if (OutputInUse()) {
      outputLastUsed = now;
    } else if (now - outputLastUsed >= kIdleClose) {
      CloseOutputLocked();
    }
  }
}

// With audioDeviceLock held. throttled: a failure less than a second ago is
// taken as the answer (for tones, which come often). fresh: an open device
// that is not sounding is closed and opened again, so that the answer is
// the host's now (SDL may not have noticed yet that a server went away).
bool OpenOutputLocked(bool throttled, bool fresh) {
  const auto now = std::chrono::steady_clock::now();
  if (outputDevice != 0) {
    if (DeviceLost(outputDevice)) {
      CloseOutputLocked(true);
    } else if (fresh && !OutputInUse()) {
      CloseOutputLocked();
    } else {
      outputLastUsed = now;
      return true;
    }
  }
  if (throttled && outputFailed && now - outputFailedAt < kRetryAfterFailure) return false;
  if (!EnsureSdl()) {
    outputFailed = true;
    outputFailedAt = now;
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = kOutputRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  const int frames = askedFrames.load(std::memory_order_relaxed);
  want.samples = static_cast<Uint16>(frames > 0 ? frames : kOutputFrames);
  want.callback = OutputCallback;
  SDL_AudioSpec have{};
  // SDL converts format and channels if the host wants others; a different
  // rate is taken as it is (the voice is resampled to it anyway).
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device == 0) {
    TellSdlCause("no sound device");
    outputFailed = true;
    outputFailedAt = now;
    QuitSdlIfUnused();
    return false;
  }
  outputFailed = false;
  outputDevice = device;
  outputLastUsed = now;
  outputFormat.rate = have.freq;
  outputFormat.channels = have.channels;
  outputFormat.isFloat = true;
  outputFormat.bufferFrames = have.samples;
  outputFormatKnown = true;
  lastSoundedAt.store(0, std::memory_order_relaxed);
  // The callback is not running yet: it sees these from its first call.
  ToneUseRate(have.freq);
  outputChannels.store(have.channels, std::memory_order_relaxed);
  SDL_PauseAudioDevice(device, 0);
  keeperWake.notify_all();
  return true;
}

}  // namespace

void MixOutput(float* out, size_t frames, int channels) {
  ToneRender(out, frames, channels);
  AudioVoice.Mix(out, frames, channels);
  if (std::any_of(out, out + frames * channels, [](float x) { return x != 0.0f; })) {
    lastSoundedAt.store(Ticks(std::chrono::steady_clock::now()), std::memory_order_relaxed);
  }
}

bool EnsureSdl() {
  if (SdlAudioIsUp()) return true;
  if (!exitHookSet) {
    exitHookSet = true;
    std::atexit(ShutdownAtExit);
  }
  if (!keeper.joinable()) keeper = std::thread(KeeperLoop);
  return SdlAudioStart();
}

void QuitSdlIfUnused() {
  if (outputDevice != 0 || CaptureDevice() != 0) return;
  SdlAudioStop();
}

bool DeviceLost(SDL_AudioDeviceID device) {
  return SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED;
}

bool OutputInUse() {
  return ToneSounding() || !AudioVoice.Done();
}

bool OutputPlayable() {
  return outputDevice != 0 && !DeviceLost(outputDevice);
}

SDL_AudioDeviceID OutputDevice() {
  return outputDevice;
}

void CloseOutputLocked(bool lost) {
  if (outputDevice == 0) return;
  // An ended voice's last frames are handed over first (the disk driver's
  // file then holds the whole voice).
  if (!lost) {
    AudioVoice.AwaitEnded(kEndedWait);
    AwaitPlayedOut();
  }
  SDL_CloseAudioDevice(outputDevice);
  outputDevice = 0;
  // No callback runs any more: the feed can be ended from here (an ended
  // voice's last frames went with the device).
  AudioVoice.Release(lost);
  QuitSdlIfUnused();
}

void WakeKeeper() {
  keeperWake.notify_all();
}

bool OpenToneOutputLocked() {
  return OpenOutputLocked(true, false);
}

void MarkOutputUsedLocked() {
  if (outputDevice != 0) outputLastUsed = std::chrono::steady_clock::now();
}

bool AudioOpenOutput() {
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  return OpenOutputLocked(false, true);
}

bool AudioKeepOutput() {
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  return OpenOutputLocked(false, false);
}

bool AudioOutputIsOpen() {
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  return outputDevice != 0;
}

bool AudioOutputFormatOf(AudioOutputFormat& format) {
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  if (!outputFormatKnown) return false;
  format = outputFormat;
  return true;
}

void AudioAskOutputFrames(int frames) {
  askedFrames.store(std::clamp(frames, 0, 32768), std::memory_order_relaxed);
}

void AudioCloseOutput() {
  AudioVoice.Stop();
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  CloseOutputLocked();
}

void AudioShutdown() {
  AudioVoice.Stop();
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  CloseCaptureLocked();
  ToneSilence();
  CloseOutputLocked();
  SdlAudioStop();
  outputFailed = false;
  outputFormatKnown = false;
  outputFormat = {};
}
