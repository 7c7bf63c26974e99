// What the audio device's own files share, and nothing outside them uses:
// the lock that serialises the devices, SDL's audio brought up and down,
// the output device as the voice feed and the capture side need it, and
// the tone the output callback renders.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/audio/audiodevice.h"

// Serialises opening, closing and locking the devices, bringing SDL's audio
// up and down, and everything the keeper thread looks at. The callbacks
// never take it.
extern std::mutex audioDeviceLock;

// ---- SDL's audio subsystem (audio_sdl.cpp), with audioDeviceLock held.

// Brings SDL's audio up unless it is; the first time, the diagnostics of
// SDL and of the libraries under it are first kept off the screen.
bool SdlAudioStart();
// Tells the host's cause of a failure (hostcause.h): what, and SDL's error.
void TellSdlCause(const char* what);
// Takes SDL's audio down, if it is up.
void SdlAudioStop();
bool SdlAudioIsUp();
// A device was lost since SDL's audio came up: it may hold on to a sound
// server that has gone (SDL's pipewire driver then opens devices that never
// play), and is brought up afresh before the next open where it can be.
void SdlAudioMarkStale();
bool SdlAudioIsStale();
// Whether SDL's audio is up on its pipewire driver.
bool SdlAudioIsPipeWire();
// Whether SDL's driver reports a lost device itself (its pipewire driver
// does not: a stream of a server that went just stops being asked for).
bool SdlAudioTellsLosses();
// True when SDL may use its pulseaudio driver and the PulseAudio server
// answers without a default sink or source (audio_pulse.cpp): that driver
// must not be brought up there.
bool PulseServerLacksDevices();
// Whether SDL may try its pulseaudio driver: SDL_AUDIODRIVER unset, or
// naming it among the drivers to try. The output then goes to such a
// server through its own client library first (audio_pulseoutput.cpp).
bool SdlMayUsePulse();

// ---- The devices' life (audio_output.cpp), with audioDeviceLock held.

// A device's progress: its callback notes each call. A device calls back
// at its steady pace once it has been called kSteadyCalls times since it
// opened (a server may first take seconds before it asks for more than the
// first buffer, as an idle null sink does, 2 s); from then on, one whose
// callback has not run for kStalled while it was watched is lost (a buffer
// is a few tens of milliseconds; a driver that stopped calling may never
// say so). One that never gets there within kNeverSteady is lost too (a
// stream with no sink to play into).
class DeviceProgress {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kStalled{500};
  static constexpr uint64_t kSteadyCalls = 8;
  static constexpr std::chrono::milliseconds kNeverSteady{4000};

  // The callback's side.
  void Called();
  // With audioDeviceLock held, before the device's first callback.
  void Opened(Clock::time_point at);
  // With audioDeviceLock held: no stall is counted before at (the watcher
  // did not run before).
  void WatchFrom(Clock::time_point at);
  // True once the device calls back at its steady pace.
  bool Steady() const { return Calls() >= kSteadyCalls; }
  bool Stalled(Clock::time_point now) const;
  // Calls since the device opened.
  uint64_t Calls() const { return calls_.load(std::memory_order_acquire); }

 private:
  std::atomic<int64_t> lastCall_{0};
  std::atomic<uint64_t> calls_{0};
  Clock::time_point watchedFrom_;
};

// SDL's audio brought up unless it is (the keeper and the closer run from
// the first time on).
bool EnsureSdl();
// After an open failed, or before one after a loss: when SDL's audio is
// kept up only by devices still closing, waits for them (at most limit),
// and brings it up afresh (it may have been brought up before the sound
// server changed); true when it is up anew.
bool RestartSdlLocked(std::chrono::steady_clock::duration limit);
// How long those waits are, before an open after a loss (a device that was
// only slow to answer may take a sink's latency to close: SDL's audio is
// then used as it is) and after an open that failed (a lost device closes
// at once).
inline constexpr std::chrono::milliseconds kStaleCloseWait{150};
inline constexpr std::chrono::milliseconds kFailedOpenWait{1000};
// SDL's audio goes down once no device is open or closing, so that nothing
// of it runs (no threads, no connection to a server) while the program
// makes no sound.
void QuitSdlIfUnused();
// Whether SDL reports the device lost. SDL keeps calling a lost device's
// callback (into nowhere) and reports it stopped.
bool DeviceLost(SDL_AudioDeviceID device);
// The output device when it is the sound server's own stream
// (audio_pulseoutput.cpp) rather than one of SDL's.
constexpr SDL_AudioDeviceID kServerStream = 0xFFFFFFFFu;
// The output callback kept from running (and let run again).
void LockOutput(SDL_AudioDeviceID device);
void UnlockOutput(SDL_AudioDeviceID device);
// Takes the device out of use (its callback, whose generation serving held,
// no longer serves once this returns) and hands it to the closer.
void RetireLocked(SDL_AudioDeviceID device, std::atomic<uintptr_t>& serving);
// Hands the device to the closer as it is.
void CloseLaterLocked(SDL_AudioDeviceID device);
// True while a tone or the voice sounds on the output.
bool OutputInUse();
// True when the output device is open and the host still has it.
bool OutputPlayable();
// The open output device, or 0.
SDL_AudioDeviceID OutputDevice();
// Retires the output device (lost: the host lost it, and a voice that was
// playing ends with the loss reported).
void CloseOutputLocked(bool lost = false);
// Wakes the keeper: a device has just been opened.
void WakeKeeper();
// For a tone: the output opened unless it is; a failure less than a second
// ago is taken as the answer (tones come often).
bool OpenToneOutputLocked();
// The output's idle time counts from now (when it is open).
void MarkOutputUsedLocked();
// One buffer of the output, on the output's callback thread: the tone, the
// voice mixed in, and the time of the last sound noted (frames x channels
// floats).
void MixOutput(float* out, size_t frames, int channels);
// The server's own stream was called back (for the watch on its progress).
void OutputCalledBack();
// Without audioDeviceLock: the voice paused or continued (the server's own
// stream is corked while it is paused), or stopped while it played (what
// that stream holds of it is dropped).
void OutputVoicePaused(bool paused);
void OutputVoiceStopped();

// ---- The sound server's own stream (audio_pulseoutput.cpp), with
// audioDeviceLock held.

enum class PulseOutputOpened {
  NoServer,  // none answers: SDL's drivers are tried as ever
  Failed,    // one answers but gives no stream (no sink): no output
  Opened,    // MixOutput is called from the client library's thread
};
PulseOutputOpened PulseOutputOpen(AudioOutputFormat& format);
// Takes the stream and the connection down (at once: nothing blocks on the
// server); no write callback runs after.
void PulseOutputClose();
// True once the stream or the connection failed (the server or the sink
// went away).
bool PulseOutputLost();
// Asks the server (a round trip, at most two seconds): false when it no
// longer answers, though the connection may not have noticed yet.
bool PulseOutputAnswers();
void PulseOutputLock();
void PulseOutputUnlock();
// Corks the stream (no callback runs while it is corked) or uncorks it.
void PulseOutputPause(bool paused);
bool PulseOutputPaused();
// Drops what the server holds of the stream.
void PulseOutputDrop();

// Runs f while the output callback is not running (and with the device
// list stable).
template <typename F>
void WithOutputLocked(F f) {
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  const SDL_AudioDeviceID device = OutputDevice();
  if (device != 0) LockOutput(device);
  f();
  if (device != 0) UnlockOutput(device);
}

// ---- The capture device (audio_capture.cpp), with audioDeviceLock held.

// The open capture device, or 0.
SDL_AudioDeviceID CaptureDevice();
DeviceProgress& CaptureProgress();
// Retires the capture device: once it returns nothing more arrives.
void CloseCaptureLocked();
// The keeper found the capture device lost: it is retired, what came in
// kept, and the loss is reported.
void CaptureLostLocked();

// ---- The tone (audio_tone.cpp).

// The output's rate, for a device just opened (no callback runs yet): the
// tone starts afresh on it.
void ToneUseRate(int rate);
// True while a tone is asked for, or a change of it is still to be played.
bool ToneSounding();
// With audioDeviceLock held: silences the tone (the device is shutting
// down).
void ToneSilence();
// The output callback's side: writes the tone (or silence) into out's
// frames x channels floats.
void ToneRender(float* out, size_t frames, int channels);
