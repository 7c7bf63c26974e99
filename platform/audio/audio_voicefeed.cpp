// The audio device over SDL2's audio subsystem: one output device carrying
// the voice and the tones, one capture device for recording.
#include "platform/audio/audio.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/audio/audiodevice.h"
#include "platform/wake.h"

AudioVoiceFeed AudioVoice;
AudioCaptureRing AudioCaptured;

namespace {

constexpr int kOutputRate = 48000;
constexpr int kOutputFrames = 1024;  // about 21 ms: pause and stop act within it (see README)
constexpr int kCaptureFrames = 512;
constexpr float kToneLevel = 0.2f;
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

// Serialises opening, closing and locking the devices, and everything the
// keeper thread looks at. The callbacks never take it.
std::mutex deviceLock;
bool sdlUp = false;
bool exitHookSet = false;
SDL_AudioDeviceID outputDevice = 0;
AudioOutputFormat outputFormat;
bool outputFormatKnown = false;  // outputFormat is that of the last device
bool outputFailed = false;
std::chrono::steady_clock::time_point outputFailedAt;
std::chrono::steady_clock::time_point outputLastUsed;
SDL_AudioDeviceID captureDevice = 0;
std::atomic<bool> captureLost{false};
// The open capture device, for its callback (set before it first runs).
std::atomic<SDL_AudioDeviceID> captureRunning{0};
FILE* logFile = nullptr;

// The keeper: while a device is open it looks at it every kWatchInterval,
// notices a device the host has lost and closes the output once it has
// been idle for kIdleClose. With no device open it sleeps without waking.
std::thread keeper;
bool keeperStop = false;
std::condition_variable keeperWake;

std::atomic<int> toneHz{0};
// Set while no callback runs, read by the callback.
std::atomic<int> toneChannels{2};
std::atomic<int> toneRate{kOutputRate};
// Only the output callback touches this.
double tonePhase = 0;
// When the output callback last handed the device a buffer that was not
// all silence (steady clock ticks; 0: not since the device opened).
std::atomic<int64_t> lastSoundedAt{0};

int64_t Ticks(std::chrono::steady_clock::time_point at) {
  return at.time_since_epoch().count();
}

void LogToFile(void*, int, SDL_LogPriority, const char* message) {
  if (logFile != nullptr) std::fprintf(logFile, "SDL: %s\n", message);
}

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints its complaints to stderr, over the screen, unless told not
// to. It is reached at run time so that nothing links against it.
void SilenceAlsa() {
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (alsa == nullptr) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set != nullptr) set(QuietAlsa);
  // The library stays loaded, so the handler stays in force.
}

void QuietJack(const char*) {}

// JACK, when SDL tries it and no server runs, complains on stderr too.
void SilenceJack() {
  void* jack = dlopen("libjack.so.0", RTLD_NOW | RTLD_GLOBAL);
  if (jack == nullptr) return;
  using SetFunction = void (*)(void (*)(const char*));
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
    auto set = reinterpret_cast<SetFunction>(dlsym(jack, name));
    if (set != nullptr) set(QuietJack);
  }
}

void ShutdownAtExit() {
  AudioShutdown();
  std::unique_lock<std::mutex> guard(deviceLock);
  keeperStop = true;
  keeperWake.notify_all();
  guard.unlock();
  if (keeper.joinable()) keeper.join();
}

void KeeperLoop();

// With deviceLock held. SDL's audio is brought up afresh whenever no device
// was open, so that a sound server that has restarted since (or one that
// has appeared) is the one used.
bool EnsureSdl() {
  if (sdlUp) return true;
  if (!exitHookSet) {
    exitHookSet = true;
    if (const char* path = std::getenv("TEBRO_LOG"); path != nullptr && *path != '\0') {
      logFile = std::fopen(path, "a");
    }
    SilenceAlsa();
    SilenceJack();
    // PipeWire's client library logs warnings to stderr unless told not to
    // (a level the user set is kept).
    setenv("PIPEWIRE_LOG_SYSTEMD", "false", 0);
    setenv("PIPEWIRE_DEBUG", "0", 0);
    std::atexit(ShutdownAtExit);
  }
  if (!keeper.joinable()) keeper = std::thread(KeeperLoop);
  SDL_LogSetOutputFunction(LogToFile, nullptr);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  sdlUp = true;
  return true;
}

// With deviceLock held: SDL's audio goes down once no device is open, so
// that nothing of it runs (no threads, no connection to a server) while the
// program makes no sound.
void QuitSdlIfUnused() {
  if (!sdlUp || outputDevice != 0 || captureDevice != 0) return;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  sdlUp = false;
}

void OutputCallback(void*, Uint8* stream, int length) {
  auto* out = reinterpret_cast<float*>(stream);
  const int channels = toneChannels.load(std::memory_order_relaxed);
  const size_t frames = static_cast<size_t>(length) / (sizeof(float) * channels);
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
  AudioVoice.Mix(out, frames, channels);
  if (std::any_of(out, out + frames * channels, [](float x) { return x != 0.0f; })) {
    lastSoundedAt.store(Ticks(std::chrono::steady_clock::now()), std::memory_order_relaxed);
  }
}

void CaptureCallback(void*, Uint8* stream, int length) {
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

// With deviceLock held: whether the host still has the device. SDL keeps
// calling a lost device's callback (into nowhere) and reports it stopped.
bool DeviceLost(SDL_AudioDeviceID device) {
  return SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED;
}

void CloseCaptureLocked() {
  if (captureDevice == 0) return;
  SDL_CloseAudioDevice(captureDevice);
  captureDevice = 0;
  QuitSdlIfUnused();
}

// With deviceLock held: until what the output last handed over has had
// time to leave the host's buffers, the callback feeding silence meanwhile
// (closing the device drops what the host still holds). No wait when the
// device has been silent for that long or the host loses it.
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

// With deviceLock held. lost: the host lost it, and a voice that was
// playing ends with the loss reported.
void CloseOutputLocked(bool lost = false) {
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

bool OutputInUse() {
  return toneHz.load(std::memory_order_acquire) > 0 || !AudioVoice.Done();
}

void KeeperLoop() {
  std::unique_lock<std::mutex> guard(deviceLock);
  while (!keeperStop) {
    if (outputDevice == 0 && captureDevice == 0) {
      keeperWake.wait(guard);
      continue;
    }
    keeperWake.wait_for(guard, kWatchInterval);
    if (keeperStop) break;
    if (captureDevice != 0 && DeviceLost(captureDevice)) {
      // Its last callbacks run while it closes, and keep what came in.
      CloseCaptureLocked();
      captureLost.store(true, std::memory_order_release);
    }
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

// With deviceLock held. throttled: a failure less than a second ago is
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
  want.samples = kOutputFrames;
  want.callback = OutputCallback;
  SDL_AudioSpec have{};
  // SDL converts format and channels if the host wants others; a different
  // rate is taken as it is (the voice is resampled to it anyway).
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device == 0) {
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
  toneRate.store(have.freq, std::memory_order_relaxed);
  toneChannels.store(have.channels, std::memory_order_relaxed);
  SDL_PauseAudioDevice(device, 0);
  keeperWake.notify_all();
  return true;
}

// Runs f while the output callback is not running (and with the device
// list stable).
template <typename F>
void WithOutputLocked(F f) {
  std::lock_guard<std::mutex> guard(deviceLock);
  if (outputDevice != 0) SDL_LockAudioDevice(outputDevice);
  f();
  if (outputDevice != 0) SDL_UnlockAudioDevice(outputDevice);
}

}  // namespace

void AudioTone(int hz) {
  if (hz < 0) hz = 0;
  std::lock_guard<std::mutex> guard(deviceLock);
  if (hz > 0 && !OpenOutputLocked(true, false)) return;
  toneHz.store(hz, std::memory_order_release);
  // The idle time counts from the end of the tone.
  if (outputDevice != 0) outputLastUsed = std::chrono::steady_clock::now();
}

bool AudioOpenOutput() {
  std::lock_guard<std::mutex> guard(deviceLock);
  return OpenOutputLocked(false, true);
}

bool AudioKeepOutput() {
  std::lock_guard<std::mutex> guard(deviceLock);
  return OpenOutputLocked(false, false);
}

bool AudioOutputIsOpen() {
  std::lock_guard<std::mutex> guard(deviceLock);
  return outputDevice != 0;
}

bool AudioOutputFormatOf(AudioOutputFormat& format) {
  std::lock_guard<std::mutex> guard(deviceLock);
  if (!outputFormatKnown) return false;
  format = outputFormat;
  return true;
}

void AudioCloseOutput() {
  AudioVoice.Stop();
  std::lock_guard<std::mutex> guard(deviceLock);
  CloseOutputLocked();
}

void AudioShutdown() {
  AudioVoice.Stop();
  std::lock_guard<std::mutex> guard(deviceLock);
  CloseCaptureLocked();
  toneHz.store(0, std::memory_order_release);
  CloseOutputLocked();
  if (sdlUp) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  sdlUp = false;
  outputFailed = false;
  outputFormatKnown = false;
  outputFormat = {};
}

bool AudioCaptureExists() {
  std::lock_guard<std::mutex> guard(deviceLock);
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
  if (device != 0) SDL_CloseAudioDevice(device);
  QuitSdlIfUnused();
  return device != 0;
}

bool AudioOpenCapture(int rateHz) {
  std::lock_guard<std::mutex> guard(deviceLock);
  CloseCaptureLocked();
  captureLost.store(false, std::memory_order_release);
  if (!EnsureSdl()) return false;
  AudioCaptured.Clear(std::max(rateHz, 1), std::chrono::steady_clock::now());
  SDL_AudioSpec want{};
  want.freq = std::max(rateHz, 1);
  want.format = AUDIO_U8;
  want.channels = 1;
  want.samples = kCaptureFrames;
  want.callback = CaptureCallback;
  SDL_AudioSpec have{};
  // SDL converts whatever the device delivers to exactly this.
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
  if (device == 0 && outputDevice != 0 && !OutputInUse()) {
    // SDL came up before a server restarted: an idle output goes, and with
    // it SDL's audio, and the host is asked again.
    CloseOutputLocked(DeviceLost(outputDevice));
    if (EnsureSdl()) device = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
  }
  if (device == 0) {
    QuitSdlIfUnused();
    return false;
  }
  captureDevice = device;
  captureRunning.store(device, std::memory_order_release);
  SDL_PauseAudioDevice(device, 0);
  keeperWake.notify_all();
  return true;
}

bool AudioCaptureLost() {
  return captureLost.load(std::memory_order_acquire);
}

void AudioCloseCapture() {
  std::lock_guard<std::mutex> guard(deviceLock);
  CloseCaptureLocked();
}

// ---- The voice feed.
//
// Begin and Stop run while no callback does (with the device locked), so the
// callback sees their changes whole from its next call.

bool AudioVoiceFeed::Begin(std::atomic<uint16_t>* status) {
  bool begun = false;
  WithOutputLocked([&] {
    if (outputDevice == 0 || DeviceLost(outputDevice)) return;
    const int state = state_.load(std::memory_order_relaxed);
    const uint64_t end = endPos_.load(std::memory_order_relaxed);
    // The previous voice's last frames are still to be handed over: this
    // one follows straight on, in the place of the tail.
    joined_ =
        state == kEnding || (state == kTail && readPos_.load(std::memory_order_relaxed) == end);
    if (joined_) {
      writePos_.store(end, std::memory_order_relaxed);
      startPos_.store(end, std::memory_order_relaxed);
    } else {
      // Whatever is left of a tail goes unplayed.
      const uint64_t w = writePos_.load(std::memory_order_relaxed);
      readPos_.store(w, std::memory_order_relaxed);
      startPos_.store(w, std::memory_order_relaxed);
    }
    eventRead_.store(eventWrite_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    paused_.store(false, std::memory_order_relaxed);
    finished_.store(false, std::memory_order_relaxed);
    done_.store(false, std::memory_order_relaxed);
    lost_.store(false, std::memory_order_relaxed);
    status_.store(status, std::memory_order_relaxed);
    state_.store(kPlaying, std::memory_order_release);
    begun = true;
  });
  return begun;
}

void AudioVoiceFeed::Stop() {
  bool wasPlaying = false;
  // An ended voice's last frames and tail go on sounding; a playing one
  // stops here.
  WithOutputLocked([&] {
    int playing = kPlaying;
    wasPlaying = state_.compare_exchange_strong(playing, kIdle, std::memory_order_acq_rel);
  });
  roomSignal_.fetch_add(1, std::memory_order_acq_rel);
  roomSignal_.notify_all();
  if (wasPlaying) {
    status_.load(std::memory_order_relaxed)->store(0, std::memory_order_release);
  }
  done_.store(true, std::memory_order_release);
}

void AudioVoiceFeed::Release(bool lost) {
  // No callback runs any more.
  if (lost && state_.load(std::memory_order_acquire) == kPlaying) {
    lost_.store(true, std::memory_order_release);
    status_.load(std::memory_order_relaxed)->store(0, std::memory_order_release);
  }
  state_.store(kIdle, std::memory_order_release);
  done_.store(true, std::memory_order_release);
  roomSignal_.fetch_add(1, std::memory_order_acq_rel);
  roomSignal_.notify_all();
  RingWake();
}

void AudioVoiceFeed::AwaitEnded(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    const int state = state_.load(std::memory_order_acquire);
    const bool left =
        state == kEnding || (state == kTail && readPos_.load(std::memory_order_acquire) <
                                                   writePos_.load(std::memory_order_acquire));
    if (!left || std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

size_t AudioVoiceFeed::Writable() const {
  const uint64_t used =
      writePos_.load(std::memory_order_relaxed) - readPos_.load(std::memory_order_acquire);
  return kFrames - static_cast<size_t>(used);
}

void AudioVoiceFeed::WaitForRoom() {
  const uint32_t seen = roomSignal_.load(std::memory_order_acquire);
  roomWanted_.store(true);
  if (state_.load(std::memory_order_acquire) != kPlaying || Writable() >= kFrames / 2) return;
  roomSignal_.wait(seen, std::memory_order_acquire);
}

void AudioVoiceFeed::CopyIn(uint64_t at, const int16_t* frames, size_t count) {
  const size_t start = static_cast<size_t>(at % kFrames);
  const size_t first = std::min(count, kFrames - start);
  std::memcpy(&ring_[start * 2], frames, first * 2 * sizeof(int16_t));
  std::memcpy(&ring_[0], frames + first * 2, (count - first) * 2 * sizeof(int16_t));
}

void AudioVoiceFeed::Write(const int16_t* frames, size_t count) {
  const uint64_t w = writePos_.load(std::memory_order_relaxed);
  CopyIn(w, frames, count);
  writePos_.store(w + count, std::memory_order_release);
}

bool AudioVoiceFeed::PushMarker(uint16_t value) {
  const uint64_t w = eventWrite_.load(std::memory_order_relaxed);
  if (w - eventRead_.load(std::memory_order_acquire) >= kEvents) return false;
  events_[w % kEvents] = {writePos_.load(std::memory_order_relaxed), value};
  eventWrite_.store(w + 1, std::memory_order_release);
  return true;
}

void AudioVoiceFeed::Finish(const int16_t* tail, size_t count) {
  // The tail goes into the ring first and becomes visible only with the
  // end: a callback that sees it sees the voice finished (MixPlaying reads
  // the write position before the finish).
  const uint64_t end = writePos_.load(std::memory_order_relaxed);
  count = std::min(count, Writable());
  if (count > 0) CopyIn(end, tail, count);
  endPos_.store(end, std::memory_order_relaxed);
  finished_.store(true, std::memory_order_release);
  writePos_.store(end + count, std::memory_order_release);
  // A voice whose rest is already shorter than a device buffer (a short
  // one, or one that came late) commits its end now, so that a next voice
  // can join it in the buffer it ends in.
  const uint64_t r = readPos_.load(std::memory_order_acquire);
  if (end - std::min(r, end) < bufferFrames_.load(std::memory_order_relaxed) &&
      eventRead_.load(std::memory_order_acquire) == eventWrite_.load(std::memory_order_relaxed)) {
    CommitEnd();
  }
}

size_t AudioVoiceFeed::MixFrames(float* out, size_t frames, int channels, uint64_t limit,
                                 float gain) {
  const uint64_t r = readPos_.load(std::memory_order_relaxed);
  const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, limit > r ? limit - r : 0));
  for (size_t i = 0; i < n; ++i) {
    const size_t at = static_cast<size_t>((r + i) % kFrames) * 2;
    const float left = ring_[at] * gain;
    const float right = ring_[at + 1] * gain;
    if (channels == 1) {
      out[i] += (left + right) * 0.5f;
    } else {
      out[i * channels] += left;
      out[i * channels + 1] += right;
    }
  }
  readPos_.store(r + n, std::memory_order_release);
  return n;
}

void AudioVoiceFeed::MixTail(float* out, size_t from, size_t frames, int channels) {
  MixFrames(out + from * static_cast<size_t>(channels), frames - from, channels,
            writePos_.load(std::memory_order_acquire), endGain_.load(std::memory_order_relaxed));
}

void AudioVoiceFeed::CommitEnd() {
  int playing = kPlaying;
  // The last frames sound as the voice did, whatever the speaker does next.
  endGain_.store(Gain(), std::memory_order_relaxed);
  if (!state_.compare_exchange_strong(playing, kEnding, std::memory_order_acq_rel)) return;
  status_.load(std::memory_order_relaxed)->store(0, std::memory_order_release);
  done_.store(true, std::memory_order_release);
  RingWake();
}

void AudioVoiceFeed::MixPlaying(float* out, size_t frames, int channels) {
  std::atomic<uint16_t>* status = status_.load(std::memory_order_relaxed);
  // The write position first: one that takes in the tail comes with the
  // finish. Once finished is seen, every frame and marker is in.
  const uint64_t w = writePos_.load(std::memory_order_acquire);
  const bool finished = finished_.load(std::memory_order_acquire);
  const uint64_t end = finished ? endPos_.load(std::memory_order_relaxed) : w;
  // A voice that has not begun to sound (and follows no other) waits until
  // a whole buffer of it is there, or all of it: a decoder slow to start
  // never leaves its first buffer half silent.
  const uint64_t r0 = readPos_.load(std::memory_order_relaxed);
  if (!joined_ && r0 == startPos_.load(std::memory_order_relaxed) && !finished && w - r0 < frames) {
    return;
  }
  uint64_t er = eventRead_.load(std::memory_order_relaxed);
  const uint64_t ew = eventWrite_.load(std::memory_order_acquire);
  const size_t n = MixFrames(out, frames, channels, end, Gain());
  const uint64_t r = readPos_.load(std::memory_order_relaxed);
  // Wakes the decoding thread once half the ring is free: a wake-up or two a
  // second instead of one a buffer. Waking it is a system call that never
  // blocks.
  if (w - r <= kFrames / 2 && roomWanted_.load() && roomWanted_.exchange(false)) {
    roomSignal_.fetch_add(1, std::memory_order_acq_rel);
    roomSignal_.notify_one();
  }
  const uint64_t firstEvent = er;
  while (er < ew && events_[er % kEvents].position <= r) {
    status->store(events_[er % kEvents].value, std::memory_order_release);
    ++er;
  }
  eventRead_.store(er, std::memory_order_release);
  if (finished && er == ew && end - r < frames) {
    // What is left no longer fills the next buffer (or nothing is): the end
    // is committed now, so that a next voice can be there when that buffer
    // is filled. A marker still to come keeps it for the buffer it is in.
    CommitEnd();
    if (r == end) {
      state_.store(kTail, std::memory_order_release);
      MixTail(out, n, frames, channels);
    }
    return;
  }
  // The status changed: whoever waits on it is woken (a write to a
  // non-blocking pipe, at a marker or at the end, never once a buffer).
  if (er != firstEvent) RingWake();
}

void AudioVoiceFeed::Mix(float* out, size_t frames, int channels) {
  // Sequentially consistent with SetPaused and Callbacks: a pause made
  // before Callbacks() was read is seen by every later callback.
  callbacks_.fetch_add(1);
  bufferFrames_.store(frames, std::memory_order_relaxed);
  switch (state_.load(std::memory_order_acquire)) {
    case kPlaying:
      if (!paused_.load()) MixPlaying(out, frames, channels);
      return;
    case kEnding: {
      // No next voice came: the last frames, then the tail.
      const size_t n = MixFrames(out, frames, channels, endPos_.load(std::memory_order_relaxed),
                                 endGain_.load(std::memory_order_relaxed));
      state_.store(kTail, std::memory_order_release);
      MixTail(out, n, frames, channels);
      return;
    }
    case kTail:
      // Idle once a whole buffer has had nothing of it: until then a next
      // voice still joins one that ended on a buffer's last frame.
      if (readPos_.load(std::memory_order_relaxed) == writePos_.load(std::memory_order_acquire)) {
        state_.store(kIdle, std::memory_order_release);
        return;
      }
      MixFrames(out, frames, channels, writePos_.load(std::memory_order_acquire),
                endGain_.load(std::memory_order_relaxed));
      return;
    default:
      return;
  }
}

// ---- The capture ring.

void AudioCaptureRing::Clear(int rateHz, Clock::time_point opened) {
  writePos_.store(0, std::memory_order_relaxed);
  readPos_.store(0, std::memory_order_relaxed);
  rate_ = rateHz;
  openedAt_ = Ticks(opened);
  lastAt_ = openedAt_;
  delivered_ = 0;
  ahead_.store(0, std::memory_order_relaxed);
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
  if (ahead > ahead_.load(std::memory_order_relaxed)) {
    ahead_.store(ahead, std::memory_order_release);
    const double most = std::chrono::duration<double>(kMostHistory).count() * rate_;
    if (static_cast<double>(ahead) > most) {
      fasterThanRealTime_.store(true, std::memory_order_release);
    }
  }
  const int64_t cut = cutAt_.load(std::memory_order_acquire);
  if (cut <= at) {
    // This delivery's frames were captured between the one before and now.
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
  if (cut <= at) cutReached_.store(true, std::memory_order_release);
}
