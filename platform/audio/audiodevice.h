// The audio device's inside, for the voice engine and for tests: the output
// device and its format, the voice feed into the output mix, the capture
// device and its byte ring.
//
// Threads: the output and capture callbacks run on SDL's threads and only
// touch the feed and the ring below (lock-free, single producer and single
// consumer). Everything else is called from the program's thread or the
// engine's threads; calls that open, close or lock a device are serialised
// inside.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

// What the output device plays.
struct AudioOutputFormat {
  int rate = 0;          // frames per second
  int channels = 0;      // 2 unless the host insisted otherwise
  bool isFloat = false;  // 32-bit float samples, else 16-bit signed
  int bufferFrames = 0;  // frames per callback
  // Frames the sound server holds ahead of what is heard, as it told (0:
  // not told: SDL's output, whose own buffer is what it holds).
  int serverFrames = 0;
};

// Opens the output device unless it is open, for the card's detection: the
// answer is the host's at this moment, so an open device serves once it
// has been called back again and the host still has it; one the host lost,
// or that is no longer called back, is retired (a voice on it ending as
// lost) and a new one opened. False when no device opens. The device stays
// open while a tone or the voice sounds and closes by itself once it has
// been idle for a second. No call waits for a device to close: closes run
// on a thread of their own, and with no device open or closing SDL's audio
// is down, so the next open finds the host's sound server as it is then.
bool AudioOpenOutput();
// The same, but an open device the host still has is kept as it is (a
// voice that follows another joins it without a break).
bool AudioKeepOutput();
// True while the output device is open.
bool AudioOutputIsOpen();
// True when the output is the sound server's own stream: a pause or a
// continue then takes effect on the server (the stream corked or uncorked
// there) before the call returns.
bool AudioOutputPausesOnServer();
// The format of the open output device, or of the last one opened since
// AudioShutdown; false when none was.
bool AudioOutputFormatOf(AudioOutputFormat& format);
// The frames per buffer the output device is asked for from its next open
// on; 0 (as at start) asks for the usual size.
void AudioAskOutputFrames(int frames);
// Closes the output device and waits until it is closed (the disk driver's
// file is complete then). One that has just sounded is closed once what it
// handed over has had time to play (a few tens of milliseconds), so that
// the sound server does not drop its end; AudioShutdown, the idle close
// and the program's exit do the same.
void AudioCloseOutput();
// Closes every device and SDL's audio, and waits for them; the next use
// starts afresh (and reads SDL's environment variables again).
void AudioShutdown();
// True when a capture device can be opened now.
bool AudioCaptureExists();

// The voice part of the output: stereo 16-bit frames at the device's rate,
// with markers at frame positions. The decoding thread writes; the output
// callback plays them and sets the status word to a marker's value once the
// marker's place has been played.
//
// The end: once the frames left of a finished voice no longer fill a
// device buffer, the end is committed: the status word goes to 0 then, and
// the next callback hands those last frames to the device. A voice begun
// before that callback continues the same stream in it, with no gap; else
// the last frames are followed by the tail (see Finish) and silence. Either
// way the last frames sound, also after Stop.
class AudioVoiceFeed {
 public:
  static constexpr size_t kFrames = 1 << 15;  // about 0.7 s at 48 kHz
  static constexpr size_t kEvents = 256;

  // The program's side. Begin empties the feed and starts playing it with
  // status as the word to keep up to date; false (nothing starts) when the
  // output device is not open. Begun while the previous voice's end is
  // committed but not yet played, it continues that voice's stream
  // (Joined() is true then).
  bool Begin(std::atomic<uint16_t>* status);
  // Whether the last Begin continued the previous voice without a gap.
  bool Joined() const { return joined_; }
  // Takes effect in the next callback (Callbacks() read after it has grown);
  // on the sound server's own stream the stream is corked as well, so that
  // what the server holds is not heard until the voice continues.
  void SetPaused(bool paused);
  // The voice sounds or is muted (it goes on playing either way).
  void SetAudible(bool audible) { audible_.store(audible, std::memory_order_release); }
  // Stops playing and clears the status word if the feed was still playing
  // (the committed end of a voice still sounds); once it returns the
  // callback no longer touches the word.
  void Stop();
  // True once the end is committed (or after Stop).
  bool Done() const { return done_.load(std::memory_order_acquire); }
  // True when the device was lost while the feed played (until Begin).
  bool Lost() const { return lost_.load(std::memory_order_acquire); }
  // The device is closed (no callback runs): the feed is idle. lost: the
  // host lost it, and a voice still playing ends as lost, the status word
  // cleared.
  void Release(bool lost);
  // Until an ended voice's last frames and tail have been handed to the
  // device, at most limit (a device about to close waits for them).
  void AwaitEnded(std::chrono::milliseconds limit) const;
  // Frames of this voice the callback has played (not counting paused time).
  uint64_t FramesPlayed() const {
    const uint64_t r = readPos_.load(std::memory_order_acquire);
    const uint64_t start = startPos_.load(std::memory_order_acquire);
    return r > start ? r - start : 0;
  }
  // Output callbacks so far: a change made now is in the stream of the next.
  uint64_t Callbacks() const { return callbacks_.load(); }

  // The decoding thread's side.
  size_t Writable() const;
  // Sleeps until at least half the ring is free, or the feed is stopped.
  void WaitForRoom();
  // Appends frames (at most Writable()) of interleaved left/right samples.
  void Write(const int16_t* frames, size_t count);
  // A marker at the current end of what is written; false when the marker
  // queue is full (try again once some sound has been played).
  bool PushMarker(uint16_t value);
  // Nothing more will be written but the tail: count frames that are not
  // part of the voice and sound after its end only when no next voice
  // continues the stream (the next one then brings its own way there). As
  // much of it as there is room for is kept.
  void Finish(const int16_t* tail = nullptr, size_t count = 0);

  // The output callback's side: adds the voice to out (frames x channels
  // floats, already holding the tone).
  void Mix(float* out, size_t frames, int channels);

 private:
  enum State : int {
    kIdle,     // the callback leaves the feed alone
    kPlaying,  // the callback plays it
    kEnding,   // the end is committed; the callback plays the last frames
    kTail,     // the voice is over; the callback plays the tail
  };
  struct Event {
    uint64_t position;
    uint16_t value;
  };
  // Puts count frames into the ring at position at (wrapping round).
  void CopyIn(uint64_t at, const int16_t* frames, size_t count);
  // Plays written frames from the read position up to limit at gain.
  size_t MixFrames(float* out, size_t frames, int channels, uint64_t limit, float gain);
  // Plays the tail, straight after the last frame (out's first from frames
  // already hold the voice's last ones).
  void MixTail(float* out, size_t from, size_t frames, int channels);
  // Plays the voice while it is playing (markers, the end).
  void MixPlaying(float* out, size_t frames, int channels);
  float Gain() const { return audible_.load(std::memory_order_acquire) ? 1.0f / 32768.0f : 0.0f; }
  // Commits the end, unless it is already (or the voice was stopped): the
  // status word goes to 0.
  void CommitEnd();

  std::array<int16_t, kFrames * 2> ring_{};
  std::array<Event, kEvents> events_{};
  // Positions count frames ever written and played, across voices.
  std::atomic<uint64_t> writePos_{0};
  std::atomic<uint64_t> readPos_{0};
  std::atomic<uint64_t> startPos_{0};  // where this voice begins
  std::atomic<uint64_t> endPos_{0};    // where it ends, once finished
  std::atomic<uint64_t> eventWrite_{0};
  std::atomic<uint64_t> eventRead_{0};
  std::atomic<uint64_t> callbacks_{0};
  // Bumped (and waited on) when the ring has room again or the feed stops.
  std::atomic<uint32_t> roomSignal_{0};
  std::atomic<bool> roomWanted_{false};
  // Changed by the callback, or by the program while no callback runs.
  std::atomic<int> state_{kIdle};
  std::atomic<size_t> bufferFrames_{0};  // of the last callback
  std::atomic<float> endGain_{0};        // of an ended voice's last frames
  bool joined_ = false;                  // set while no callback runs, read by the callback
  std::atomic<bool> paused_{false};
  std::atomic<bool> audible_{true};
  std::atomic<bool> finished_{false};
  std::atomic<bool> done_{true};
  std::atomic<bool> lost_{false};
  std::atomic<std::atomic<uint16_t>*> status_{nullptr};
};

// The one voice feed of the output device.
extern AudioVoiceFeed AudioVoice;

// Captured 8-bit samples: the capture callback writes, the recording's writer
// thread reads. Each delivery comes with the time it arrived, which tells
// which of its frames were captured before the device was opened and,
// once a cut is set, which were captured before the cut.
class AudioCaptureRing {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kBytes = 1 << 18;
  // More than this many frames ahead of the clock is no history a sound
  // server keeps: such a device delivers faster than real time (it reads a
  // file), and none of its frames counts as early.
  static constexpr std::chrono::milliseconds kMostHistory{250};

  // Empties the ring for a capture of rateHz frames a second from a device
  // opened at opened.
  void Clear(int rateHz, Clock::time_point opened);
  size_t Readable() const;
  size_t Read(uint8_t* out, size_t count);
  // Drops up to count frames from the front; how many it dropped.
  size_t Skip(size_t count);
  // The callback's side: count frames delivered at at. Keeps what fits,
  // counts the rest as lost; past a cut, keeps only what was captured
  // before it.
  void Write(const uint8_t* in, size_t count, Clock::time_point at);
  uint64_t Lost() const { return lost_.load(std::memory_order_acquire); }
  // Frames delivered so far that were captured before the device was
  // opened: more than the clock allows since then (a server's history).
  size_t Early() const;
  // The capture ends at at: the frames captured up to it are kept, counted
  // on the clock from the open and lined up by the delivery that came
  // soonest after its frames (so the device's latency loses none of them),
  // later ones are dropped. Of a device that does not keep time, the part of
  // the delivery that spans at by its share of the time since the one
  // before.
  void CutAt(Clock::time_point at);
  bool CutAsked() const { return cutAt_.load(std::memory_order_acquire) != kNoCut; }
  // True once the delivery that holds the cut's frame has come.
  bool CutReached() const { return cutReached_.load(std::memory_order_acquire); }

 private:
  static constexpr int64_t kNoCut = INT64_MAX;
  static int64_t Ticks(Clock::time_point at) { return at.time_since_epoch().count(); }

  std::array<uint8_t, kBytes> ring_{};
  std::atomic<uint64_t> writePos_{0};
  std::atomic<uint64_t> readPos_{0};
  std::atomic<uint64_t> lost_{0};
  // Set by Clear while no callback runs; then the callback's.
  int rate_ = 0;
  int64_t openedAt_ = 0;
  int64_t lastAt_ = 0;             // the last delivery's time
  uint64_t delivered_ = 0;         // frames delivered, kept or not
  std::atomic<int64_t> ahead_{0};  // the most frames ahead of the clock yet (< 0: behind)
  std::atomic<bool> fasterThanRealTime_{false};
  std::atomic<int64_t> cutAt_{kNoCut};
  std::atomic<bool> cutReached_{false};
};

extern AudioCaptureRing AudioCaptured;

// Opens the capture device at rateHz, 8-bit unsigned mono, and starts filling
// AudioCaptured (emptied first, its clock starting now). False when no
// capture device opens.
bool AudioOpenCapture(int rateHz);
// True when the host lost the capture device opened last (it is closed
// then: nothing more arrives).
bool AudioCaptureLost();
// Stops and closes the capture device: once it returns nothing more arrives.
void AudioCloseCapture();
