// The output device's life: opening it, the keeper thread that watches the
// open devices, the idle close, the loss of a device, the closer thread
// that closes them, and the output callback that mixes the tone and the
// voice.
//
// The output device's states and what moves it between them:
//
//   closed   No device. A tone, the voice (AudioKeepOutput) or the card's
//            detection (AudioOpenOutput) opens one -> sounding or idle. An
//            open that fails leaves it closed and is remembered for a
//            second, in which tones take the failure as the answer.
//   sounding A tone or the voice is playing into it. The keeper counts its
//            idle time from now on each look (every kWatchInterval).
//   idle     Open, and nothing sounds. After kIdleClose the keeper retires
//            it -> closed. Tones and the voice are served by it; the
//            detection once it has been called back again within
//            kAnswerWait (or, through a driver that tells its losses, once
//            SDL still has it after that wait).
//   lost     The host lost it: SDL reports it stopped, or it stalled (see
//            DeviceProgress: no callback for half a second once steady; a
//            server gone under SDL's pipewire driver, a sink gone under a
//            stream, which SDL may never tell). The keeper, or the next
//            open, retires it at once, a voice on it ending as lost
//            -> closed.
//
// Retiring a device takes it out of use at once: with the device locked
// its callback is told that it no longer serves (it writes silence from
// then on and touches neither the tone nor the voice), the voice feed is
// released, and the device goes to the closer thread. SDL's close joins
// the device's audio thread, which may sleep in the driver for a whole sink
// latency (0.8-2 s on an idle PulseAudio sink), so no close runs on the
// program's thread or the keeper's, and the next device opens while the
// last one is still closing. A device that has just sounded is retired
// once what it handed over has had time to play (an ended voice's last
// frames, then the host's buffers); a lost one at once.
//
// SDL's audio is up while a device is open or closing, and goes down once
// the closer has closed the last one, so that the next open finds the
// host's sound server as it is then. An open that fails on an SDL kept up
// only by closing devices waits for them, takes SDL down and tries once
// more; the first open after a device was lost does so before it tries,
// if the closes end within kStaleCloseWait: a server that restarted or
// went meanwhile is seen as it is. AudioShutdown waits for every close
// (the disk driver's file is complete then); the program's exit waits for
// them a short while only.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/audio/audio_internal.h"
#include "platform/audio/audiodevice.h"

std::mutex audioDeviceLock;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOutputRate = 48000;
constexpr int kOutputFrames = 1024;  // about 21 ms: pause and stop act within it (see README)
// SDL's pipewire driver asks the graph for a quantum of its buffer, and a
// pause is heard only from the graph's next cycle on, late by up to a
// quantum and the callback's wait: half the buffer keeps it well within
// 25 ms (see bench/README.md).
constexpr int kPipeWireFrames = 512;
constexpr auto kRetryAfterFailure = std::chrono::seconds(1);
// The longest a retiring device waits for an ended voice's last frames.
constexpr auto kEndedWait = std::chrono::milliseconds(250);
// How long the output stays open after its last sound: menu clicks in a row
// do not open a stream each, and an idle program holds no stream.
constexpr auto kIdleClose = std::chrono::milliseconds(1000);
// How often an open device is looked at (lost? stalled? idle?).
constexpr auto kWatchInterval = std::chrono::milliseconds(100);
// What the host still holds of a buffer handed to it plays out within this
// many of the device's buffers, plus kDrainMargin (SDL tells no latency,
// so the wait before closing a device that has just sounded is a bound).
// A host that runs late (a busy machine) is also waited for until it has
// asked for that many buffers after the last that sounded, at most
// kDrainLate longer.
constexpr int kDrainBuffers = 2;
constexpr auto kDrainMargin = std::chrono::milliseconds(30);
constexpr auto kDrainLate = std::chrono::milliseconds(250);
// How long an open output is given to show it is still called back (a few
// of its buffers).
constexpr auto kAnswerWait = std::chrono::milliseconds(100);
// How long the program's exit waits for the devices to close.
constexpr auto kExitWait = std::chrono::milliseconds(300);
// How long AudioShutdown waits for them (a close that never returns is
// given up on, and SDL's audio stays up).
constexpr auto kShutdownWait = std::chrono::seconds(10);

// With audioDeviceLock held.
bool exitHookSet = false;
bool exiting = false;
SDL_AudioDeviceID outputDevice = 0;
AudioOutputFormat outputFormat;
bool outputFormatKnown = false;  // outputFormat is that of the last device
bool outputFailed = false;
Clock::time_point outputFailedAt;
Clock::time_point outputLastUsed;
// Numbers the output devices: a callback serves while its device's number
// is the serving one.
uintptr_t outputGeneration = 0;

// The keeper: while a device is open it looks at it every kWatchInterval,
// notices a device the host has lost or whose callback has stalled, and
// retires the output once it has been idle for kIdleClose. With no device
// open it sleeps without waking.
std::thread keeper;
bool keeperStop = false;
std::condition_variable keeperWake;

// The closer: closes retired devices one by one, each without the lock,
// and takes SDL's audio down after the last. Its state is never destroyed:
// at the program's exit a close that takes long is left running.
struct Closer {
  std::array<SDL_AudioDeviceID, 16> queue{};
  size_t queued = 0;
  int pending = 0;  // queued or being closed
  std::condition_variable_any wake;
  std::condition_variable_any done;
  std::thread thread;
};
Closer& closer = *new Closer;

// The output callback's.
std::atomic<uintptr_t> outputServing{0};
// Set while no callback runs, read by the callback.
std::atomic<int> outputChannels{2};
// What AudioAskOutputFrames asked for (0: kOutputFrames).
std::atomic<int> askedFrames{0};
// When the output callback last handed the device a buffer that was not
// all silence (steady clock ticks; 0: not since the device opened).
std::atomic<int64_t> lastSoundedAt{0};
// The callback count at that buffer.
std::atomic<uint64_t> lastSoundedCall{0};
DeviceProgress outputProgress;

int64_t Ticks(Clock::time_point at) {
  return at.time_since_epoch().count();
}

void OutputCallback(void* generation, Uint8* stream, int length) {
  if (reinterpret_cast<uintptr_t>(generation) != outputServing.load(std::memory_order_acquire)) {
    std::memset(stream, 0, static_cast<size_t>(length));
    return;
  }
  outputProgress.Called();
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
  // The server's own stream holds what it told, plus a buffer being filled.
  const int64_t held = outputFormat.serverFrames > 0
                           ? outputFormat.serverFrames + outputFormat.bufferFrames
                           : int64_t{kDrainBuffers} * outputFormat.bufferFrames;
  const auto buffers = duration_cast<Clock::duration>(microseconds(1000000LL * held / rate));
  const int64_t sounded = lastSoundedAt.load(std::memory_order_relaxed);
  if (sounded == 0) return;
  const auto until = Clock::time_point(Clock::duration(sounded)) + buffers +
                     duration_cast<Clock::duration>(kDrainMargin);
  // The server's own stream tells what it holds; an SDL device is also
  // known to have taken the last sound on once it asks for more.
  const uint64_t askedAfter = outputFormat.serverFrames > 0
                                  ? 0
                                  : lastSoundedCall.load(std::memory_order_relaxed) + kDrainBuffers;
  const auto latest = until + duration_cast<Clock::duration>(kDrainLate);
  while (!DeviceLost(outputDevice)) {
    const auto now = Clock::now();
    if (now >= latest || (now >= until && outputProgress.Calls() >= askedAfter)) break;
    std::this_thread::sleep_for(milliseconds(2));
  }
}

void CloserLoop() {
  std::unique_lock<std::mutex> guard(audioDeviceLock);
  while (true) {
    closer.wake.wait(guard, [] { return closer.queued > 0; });
    const SDL_AudioDeviceID device = closer.queue[0];
    std::copy(closer.queue.begin() + 1, closer.queue.begin() + closer.queued, closer.queue.begin());
    --closer.queued;
    guard.unlock();
    SDL_CloseAudioDevice(device);
    guard.lock();
    --closer.pending;
    QuitSdlIfUnused();
    closer.done.notify_all();
  }
}

// With audioDeviceLock held: until every retired device is closed, at
// most limit; true when they are.
bool AwaitClosesLocked(Clock::duration limit) {
  return closer.done.wait_for(audioDeviceLock, limit, [] { return closer.pending == 0; });
}

// With audioDeviceLock held (and the voice stopped): every device retired,
// the closes waited for up to limit, and SDL's audio taken down once they
// are done.
void CloseEverythingLocked(Clock::duration limit) {
  CloseCaptureLocked();
  ToneSilence();
  CloseOutputLocked();
  if (AwaitClosesLocked(limit)) SdlAudioStop();
}

// Stops the keeper (the program ends).
void StopKeeper() {
  std::unique_lock<std::mutex> guard(audioDeviceLock);
  keeperStop = true;
  keeperWake.notify_all();
  guard.unlock();
  if (keeper.joinable()) keeper.join();
}

// The program's exit: the sound made so far is heard to its end, the
// devices are retired, and their closes are waited for a short while; one
// still closing then is left to the end of the process.
void ShutdownAtExit() {
  AudioVoice.Stop();
  {
    std::lock_guard<std::mutex> guard(audioDeviceLock);
    CloseEverythingLocked(kExitWait);
    exiting = true;
  }
  StopKeeper();
  if (closer.thread.joinable()) closer.thread.detach();
}

void KeeperLoop() {
  std::unique_lock<std::mutex> guard(audioDeviceLock);
  Clock::time_point lastLook = Clock::now();
  while (!keeperStop) {
    if (outputDevice == 0 && CaptureDevice() == 0) {
      keeperWake.wait(guard);
      lastLook = Clock::now();
      continue;
    }
    keeperWake.wait_for(guard, kWatchInterval);
    if (keeperStop) break;
    const auto now = Clock::now();
    // A keeper that did not run for a while (the process stopped, a
    // machine too busy to run it) has not watched the callbacks meanwhile.
    if (now - lastLook > 3 * kWatchInterval) {
      outputProgress.WatchFrom(now);
      CaptureProgress().WatchFrom(now);
    }
    lastLook = now;
    if (CaptureDevice() != 0 && (DeviceLost(CaptureDevice()) || CaptureProgress().Stalled(now))) {
      CaptureLostLocked();
    }
    if (outputDevice == 0) continue;
    // A corked stream is not called back: it stalls only once it goes on.
    const bool corked = outputDevice == kServerStream && PulseOutputPaused();
    if (DeviceLost(outputDevice) || (!corked && outputProgress.Stalled(now))) {
      CloseOutputLocked(true);
    } else if (OutputInUse()) {
      outputLastUsed = now;
    } else if (now - outputLastUsed >= kIdleClose) {
      CloseOutputLocked();
    }
  }
}

// With audioDeviceLock held: the keeper, the closer and the exit's shutdown
// run from the first open on, whichever back end the output is on.
void EnsureThreads() {
  if (!exitHookSet) {
    exitHookSet = true;
    std::atexit(ShutdownAtExit);
  }
  if (!keeper.joinable()) keeper = std::thread(KeeperLoop);
  if (!closer.thread.joinable()) closer.thread = std::thread(CloserLoop);
}

// With audioDeviceLock held: device, just opened with format, is the output
// (its callback has not run yet: it sees these from its first call).
void UseOutputLocked(SDL_AudioDeviceID device, const AudioOutputFormat& format,
                     Clock::time_point now) {
  outputFailed = false;
  outputDevice = device;
  outputLastUsed = now;
  outputFormat = format;
  outputFormatKnown = true;
  lastSoundedAt.store(0, std::memory_order_relaxed);
  lastSoundedCall.store(0, std::memory_order_relaxed);
  outputProgress.Opened(now);
  ToneUseRate(format.rate);
  outputChannels.store(format.channels, std::memory_order_relaxed);
  keeperWake.notify_all();
}

SDL_AudioDeviceID OpenOutputDevice(uintptr_t generation, SDL_AudioSpec& have) {
  SDL_AudioSpec want{};
  want.freq = kOutputRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  const int frames = askedFrames.load(std::memory_order_relaxed);
  want.samples = static_cast<Uint16>(frames > 0             ? frames
                                     : SdlAudioIsPipeWire() ? kPipeWireFrames
                                                            : kOutputFrames);
  want.callback = OutputCallback;
  want.userdata = reinterpret_cast<void*>(generation);
  // SDL converts format and channels if the host wants others; a different
  // rate is taken as it is (the voice is resampled to it anyway).
  return SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
}

// With audioDeviceLock held: whether SDL still has the open output, seen
// once it has been called back again or kAnswerWait has passed (the driver
// has had the time to notice a server gone a moment ago). Through a driver
// that does not tell its losses, one that is not called back meanwhile is
// taken as lost (a sink may also take seconds to ask for more, as an idle
// null sink does, and the next device then serves).
bool OutputAnswers() {
  const uint64_t calls = outputProgress.Calls();
  const auto until = Clock::now() + kAnswerWait;
  while (outputProgress.Calls() == calls) {
    if (Clock::now() >= until) return SdlAudioTellsLosses() && !DeviceLost(outputDevice);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return !DeviceLost(outputDevice);
}

// With audioDeviceLock held. throttled: a failure less than a second ago is
// taken as the answer (for tones, which come often). An open device the
// host still has serves; a lost one is retired first. asked: the
// answer is the host's at this moment (the card's detection): an open
// device serves once it has answered.
bool OpenOutputLocked(bool throttled, bool asked = false) {
  const auto now = Clock::now();
  if (outputDevice != 0) {
    // A stalled device is the keeper's to find (this thread may be the
    // first to run after the process was stopped).
    // The server's own stream asks the server itself.
    if (DeviceLost(outputDevice) ||
        (asked && !(outputDevice == kServerStream ? PulseOutputAnswers() : OutputAnswers()))) {
      CloseOutputLocked(true);
    } else {
      outputLastUsed = now;
      return true;
    }
  }
  if (throttled && outputFailed && now - outputFailedAt < kRetryAfterFailure) return false;
  if (exiting) return false;
  if (SdlMayUsePulse()) {
    AudioOutputFormat had;
    const PulseOutputOpened opened = PulseOutputOpen(had);
    if (opened == PulseOutputOpened::Opened) {
      EnsureThreads();
      UseOutputLocked(kServerStream, had, now);
      return true;
    }
    if (opened == PulseOutputOpened::Failed) {
      // A server that gives no stream is the answer (the cause is told):
      // SDL's pulseaudio driver is not brought up on it.
      outputFailed = true;
      outputFailedAt = now;
      return false;
    }
  }
  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec have{};
  const uintptr_t generation = ++outputGeneration;
  if (SdlAudioIsStale()) RestartSdlLocked(kStaleCloseWait);
  if (EnsureSdl()) device = OpenOutputDevice(generation, have);
  if (device == 0 && RestartSdlLocked(kFailedOpenWait)) device = OpenOutputDevice(generation, have);
  if (device == 0) {
    TellSdlCause("no sound device");
    outputFailed = true;
    outputFailedAt = now;
    QuitSdlIfUnused();
    return false;
  }
  AudioOutputFormat had;
  had.rate = have.freq;
  had.channels = have.channels;
  had.isFloat = true;
  had.bufferFrames = have.samples;
  UseOutputLocked(device, had, now);
  outputServing.store(generation, std::memory_order_release);
  SDL_PauseAudioDevice(device, 0);
  return true;
}

}  // namespace

void DeviceProgress::Called() {
  lastCall_.store(Ticks(Clock::now()), std::memory_order_relaxed);
  calls_.fetch_add(1, std::memory_order_release);
}

void DeviceProgress::Opened(Clock::time_point at) {
  calls_.store(0, std::memory_order_release);
  watchedFrom_ = at;
}

void DeviceProgress::WatchFrom(Clock::time_point at) {
  watchedFrom_ = at;
}

bool DeviceProgress::Stalled(Clock::time_point now) const {
  if (!Steady()) return now - watchedFrom_ > kNeverSteady;
  const Clock::time_point called{Clock::duration(lastCall_.load(std::memory_order_relaxed))};
  return now - std::max(called, watchedFrom_) > kStalled;
}

void MixOutput(float* out, size_t frames, int channels) {
  ToneRender(out, frames, channels);
  AudioVoice.Mix(out, frames, channels);
  if (std::any_of(out, out + frames * channels, [](float x) { return x != 0.0f; })) {
    lastSoundedAt.store(Ticks(Clock::now()), std::memory_order_relaxed);
    lastSoundedCall.store(outputProgress.Calls(), std::memory_order_relaxed);
  }
}

bool EnsureSdl() {
  if (exiting) return false;
  EnsureThreads();
  return SdlAudioStart();
}

bool RestartSdlLocked(Clock::duration limit) {
  // SDL's audio is kept up by closing devices only: it may have been
  // brought up before the server changed.
  if (!SdlAudioIsUp() || outputDevice != 0 || CaptureDevice() != 0) return false;
  if (closer.pending > 0 && !AwaitClosesLocked(limit)) return false;
  if (outputDevice != 0 || CaptureDevice() != 0) return false;
  SdlAudioStop();
  return EnsureSdl();
}

void QuitSdlIfUnused() {
  if (exiting || outputDevice != 0 || CaptureDevice() != 0 || closer.pending > 0) return;
  SdlAudioStop();
}

bool DeviceLost(SDL_AudioDeviceID device) {
  if (device == kServerStream) return PulseOutputLost();
  return SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED;
}

void LockOutput(SDL_AudioDeviceID device) {
  if (device == kServerStream) {
    PulseOutputLock();
  } else {
    SDL_LockAudioDevice(device);
  }
}

void UnlockOutput(SDL_AudioDeviceID device) {
  if (device == kServerStream) {
    PulseOutputUnlock();
  } else {
    SDL_UnlockAudioDevice(device);
  }
}

void OutputCalledBack() {
  outputProgress.Called();
}

void OutputVoicePaused(bool paused) {
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  if (outputDevice != kServerStream) return;
  PulseOutputPause(paused);
  // The time it was corked is not a stall.
  if (!paused) outputProgress.WatchFrom(Clock::now());
}

void OutputVoiceStopped() {
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  if (outputDevice != kServerStream) return;
  PulseOutputPause(false);
  outputProgress.WatchFrom(Clock::now());
  PulseOutputDrop();
}

void RetireLocked(SDL_AudioDeviceID device, std::atomic<uintptr_t>& serving) {
  // Once the lock is had no callback of the device runs, and the next one
  // no longer serves.
  SDL_LockAudioDevice(device);
  serving.store(0, std::memory_order_release);
  SDL_UnlockAudioDevice(device);
  CloseLaterLocked(device);
}

void CloseLaterLocked(SDL_AudioDeviceID device) {
  if (closer.queued == closer.queue.size()) {
    // Never so many at once in practice; the oldest is waited for.
    closer.done.wait(audioDeviceLock, [] { return closer.queued < closer.queue.size(); });
  }
  closer.queue[closer.queued++] = device;
  ++closer.pending;
  closer.wake.notify_all();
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
  if (outputDevice == kServerStream) {
    // Nothing of it blocks on the server: it goes at once.
    PulseOutputClose();
  } else {
    RetireLocked(outputDevice, outputServing);
  }
  outputDevice = 0;
  if (lost) SdlAudioMarkStale();
  // No callback touches the feed any more: it can be ended from here (an
  // ended voice's last frames went with the device).
  AudioVoice.Release(lost);
}

void WakeKeeper() {
  keeperWake.notify_all();
}

bool OpenToneOutputLocked() {
  return OpenOutputLocked(true);
}

void MarkOutputUsedLocked() {
  if (outputDevice != 0) outputLastUsed = Clock::now();
}

bool AudioOpenOutput() {
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  return OpenOutputLocked(false, true);
}

bool AudioKeepOutput() {
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  return OpenOutputLocked(false);
}

bool AudioOutputIsOpen() {
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  return outputDevice != 0;
}

bool AudioOutputPausesOnServer() {
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  return outputDevice == kServerStream;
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
  if (AwaitClosesLocked(kShutdownWait)) QuitSdlIfUnused();
}

void AudioShutdown() {
  AudioVoice.Stop();
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  CloseEverythingLocked(kShutdownWait);
  outputFailed = false;
  outputFormatKnown = false;
  outputFormat = {};
}
