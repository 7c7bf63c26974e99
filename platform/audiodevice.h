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
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// What the output device plays.
struct AudioOutputFormat {
  int rate = 0;          // frames per second
  int channels = 0;      // 2 unless the host insisted otherwise
  bool isFloat = false;  // 32-bit float samples, else 16-bit signed
  int bufferFrames = 0;  // frames per callback
};

// Opens the output device now: one that is open but silent is opened
// again (and one the host lost is closed, a voice on it ending as lost), so
// that the answer is the host's at this moment; one that is sounding is
// kept. False when no device opens. The device stays open while a tone or
// the voice sounds and closes by itself once it has been idle for a
// second; with no device open SDL's audio is down, so the next open finds
// the host's sound server as it is then.
bool AudioOpenOutput();
// The same, but an open device the host still has is kept as it is (a
// voice that follows another joins it without a break).
bool AudioKeepOutput();
// True while the output device is open.
bool AudioOutputIsOpen();
// The format of the open output device, or of the last one opened since
// AudioShutdown; false when none was.
bool AudioOutputFormatOf(AudioOutputFormat& format);
// Closes the output device (the disk driver's file is complete then).
void AudioCloseOutput();
// How long the output stays open after its last sound (for tests; reset by
// AudioShutdown).
void AudioSetIdleClose(std::chrono::milliseconds idle);
// Closes every device and SDL's audio; the next use starts afresh (and reads
// SDL's environment variables again).
void AudioShutdown();
// True when a capture device can be opened now.
bool AudioCaptureExists();

// The voice part of the output: stereo 16-bit frames at the device's rate,
// with markers at frame positions. The decoding thread writes; the output
// callback plays them, sets the status word to a marker's value once the
// marker's place has been played and to 0 in the callback that hands the
// last frame to the device.
//
// Joins: once the last frame is handed over, the callback waits a moment
// (kJoinWait) for a next Begin, and the rest of that same device buffer is
// the next output's first frames; the stream goes on without a gap. The
// last frames written may be a tail (see Finish) that sounds only when no
// output follows at once.
class AudioVoiceFeed {
 public:
  static constexpr size_t kFrames = 1 << 15;  // about 0.7 s at 48 kHz
  static constexpr size_t kEvents = 256;
  // How long a finished voice waits for the next one inside the callback.
  // On a real device the buffers queued ahead cover part of it; a voice
  // that comes later starts after a gap, as one that comes after the wait.
  static constexpr std::chrono::milliseconds kJoinWait{20};

  // The program's side. Begin empties the feed and starts playing it with
  // status as the word to keep up to date; false (nothing starts) when the
  // output device is not open or the host has lost it. When the previous
  // voice has just ended and its callback still waits, the new one
  // continues the same stream (Joined() is true then).
  bool Begin(std::atomic<uint16_t>* status);
  // Whether the last Begin continued the previous voice without a gap.
  bool Joined() const { return joined_; }
  // Takes effect in the next callback (Callbacks() read after it has grown).
  void SetPaused(bool paused) { paused_.store(paused); }
  // The voice sounds or is muted (it goes on playing either way).
  void SetAudible(bool audible) { audible_.store(audible, std::memory_order_release); }
  // Stops playing and clears the status word if the feed was still playing
  // (an ended voice's tail still sounds); once it returns the callback
  // touches neither the feed nor the word again.
  void Stop();
  // True once everything written has been handed to the device (or after
  // Stop).
  bool Done() const { return done_.load(std::memory_order_acquire); }
  // True when the device was lost while the feed played (until Begin).
  bool Lost() const { return lost_.load(std::memory_order_acquire); }
  // The device is gone (closed, no callback runs): ends the feed as lost if
  // it was playing, clearing the status word.
  void Lose();
  // Frames the callback has played (not counting paused time).
  uint64_t FramesPlayed() const { return readPos_.load(std::memory_order_acquire); }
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
  // Nothing more will be written. The last tailFrames written are not part
  // of the voice: they sound after its end only when no next voice
  // continues the stream (the next one then brings its own way there).
  void Finish(size_t tailFrames = 0);

  // The output callback's side: adds the voice to out (frames x channels
  // floats, already holding the tone).
  void Mix(float* out, size_t frames, int channels);

 private:
  enum State : int {
    kIdle,     // the callback leaves the feed alone
    kPlaying,  // the callback plays it
    kJoining,  // ended; the callback waits inside for a next Begin
    kTail,     // ended, nobody followed: the callback plays the tail
  };
  struct Event {
    uint64_t position;
    uint16_t value;
  };
  // Plays what is written, up to the end, into out; frames used, and
  // whether the last one (and every marker) has been handed over.
  size_t MixVoice(float* out, size_t frames, int channels, bool& ended);
  // Plays written frames from the read position up to limit.
  size_t MixFrames(float* out, size_t frames, int channels, uint64_t limit);
  // In the callback that handed the last frame over: clears the status
  // word and waits for a next voice; false when stopped meanwhile.
  bool End();
  // While joining, in the callback: waits for a next voice (and its first
  // frames) up to kJoinWait after the end; false when none came, and then
  // the rest of the buffer is the tail.
  bool AwaitNext(float*& out, size_t& frames, int channels);

  std::array<int16_t, kFrames * 2> ring_{};
  std::array<Event, kEvents> events_{};
  std::atomic<uint64_t> writePos_{0};  // frames ever written
  std::atomic<uint64_t> readPos_{0};   // frames ever played
  std::atomic<uint64_t> endPos_{0};    // where the voice ends, once finished
  std::atomic<uint64_t> eventWrite_{0};
  std::atomic<uint64_t> eventRead_{0};
  std::atomic<uint64_t> callbacks_{0};
  // Bumped (and waited on) when the ring has room again or the feed stops.
  std::atomic<uint32_t> roomSignal_{0};
  std::atomic<bool> roomWanted_{false};
  // Changed under joinLock_ (the callback reads it without).
  std::atomic<int> state_{kIdle};
  std::mutex joinLock_;
  std::condition_variable joinWake_;
  bool joined_ = false;                              // the program's thread only
  std::chrono::steady_clock::time_point joinUntil_;  // the callback only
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
// thread reads.
class AudioCaptureRing {
 public:
  static constexpr size_t kBytes = 1 << 18;

  void Clear();
  size_t Readable() const;
  size_t Read(uint8_t* out, size_t count);
  // The callback's side: keeps what fits, counts the rest as lost.
  void Write(const uint8_t* in, size_t count);
  uint64_t Lost() const { return lost_.load(std::memory_order_acquire); }

 private:
  std::array<uint8_t, kBytes> ring_{};
  std::atomic<uint64_t> writePos_{0};
  std::atomic<uint64_t> readPos_{0};
  std::atomic<uint64_t> lost_{0};
};

extern AudioCaptureRing AudioCaptured;

// Opens the capture device at rateHz, 8-bit unsigned mono, and starts filling
// AudioCaptured (emptied first). False when no capture device opens.
bool AudioOpenCapture(int rateHz);
// True when the host lost the capture device opened last (it is closed
// then: nothing more arrives).
bool AudioCaptureLost();
// Stops and closes the capture device: once it returns nothing more arrives.
void AudioCloseCapture();
