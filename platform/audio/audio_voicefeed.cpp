// The voice feed: the ring of stereo frames the decoding thread fills and
// the output callback plays, with the markers that set the status word as
// their place is heard, and a voice's end, its tail, and the join of a next
// voice into the same stream (see AudioVoiceFeed in audiodevice.h).
//
// Begin and Stop run while no callback does (with the device locked), so the
// callback sees their changes whole from its next call.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/audio/audio_internal.h"
#include "platform/audio/audiodevice.h"
#include "platform/wake.h"

AudioVoiceFeed AudioVoice;

bool AudioVoiceFeed::Begin(std::atomic<uint16_t>* status) {
  bool begun = false;
  WithOutputLocked([&] {
    if (!OutputPlayable()) return;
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

void AudioVoiceFeed::SetPaused(bool paused) {
  // The server's stream stops before the callback would feed it silence,
  // and goes on after the voice does: nothing is lost or added at either.
  if (paused) OutputVoicePaused(true);
  paused_.store(paused);
  if (!paused) OutputVoicePaused(false);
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
    OutputVoiceStopped();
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
