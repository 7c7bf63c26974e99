// The speaker's tones: a square wave the output callback writes under the
// voice. AudioTone opens the output device when a tone first needs it.
//
// Each change of the speaker is stamped with the time it was asked for and
// queued; the callback places it at the matching frame of the stream, so a
// tone lasts what its two stamps say, to the frame, whatever the device's
// buffer size, and a click shorter than a buffer is never lost between two
// callbacks.
//
// Where a stamp lands: the first change after silence is placed as if the
// buffer being filled ends at the moment the callback runs (a frame of it
// then stands for a time the program has already passed, so every change
// that belongs in it has been asked for by then); the changes after it, up
// to the next silence, keep their distance from it in frames exactly. A
// buffer shorter than kToneSlack is taken as ending that long after its
// start: a change that follows its run's first by a few milliseconds (a
// click's end) then still finds its frame unfilled when the program's
// thread comes back that much late, whatever the buffer. A
// change that comes too late for its place (the program was slow, or the
// device runs faster than the clock, as the disk driver may) sounds at the
// first frame still to be filled; the ones after it keep their places.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/audio/audio.h"
#include "platform/audio/audio_internal.h"
#include "platform/audio/audiodevice.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr float kToneLevel = 0.2f;
// Changes waiting for their frame: the farewell's sweep asks for 401 at
// once.
constexpr size_t kChanges = 1024;
// How long after its time a change still waiting for its frame keeps the
// output in use: well beyond any latency an output runs at.
constexpr std::chrono::nanoseconds kPendingDue = std::chrono::milliseconds(500);
// The stream a run's first change is placed behind: a buffer of 1024 frames
// at 48000 Hz.
constexpr std::chrono::nanoseconds kToneSlack = std::chrono::microseconds(21333);

struct ToneChange {
  int64_t at;  // nanoseconds of the steady clock
  int hz;      // 0: silence
};

int64_t Nanoseconds(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// Frames at rate in ns nanoseconds, rounded (within a few hours either way).
int64_t FramesIn(int64_t ns, int64_t rate) {
  const double frames = static_cast<double>(ns) * static_cast<double>(rate) / 1e9;
  return std::llround(std::clamp(frames, -1e12, 1e12));
}

// The program's side (with audioDeviceLock held) writes changes, the
// callback reads them.
std::array<ToneChange, kChanges> changes;
std::atomic<uint64_t> changeWrite{0};
std::atomic<uint64_t> changeRead{0};
// The last change asked for (the program's side).
std::atomic<int> askedHz{0};
int64_t lastStamp = 0;

// Set while no callback runs, read by the callback.
std::atomic<int> toneRate{48000};

// Only the output callback touches these (or the program, while no callback
// runs).
struct ToneStream {
  uint64_t rendered = 0;  // frames of the stream filled so far
  int hz = 0;             // what sounds now
  double phase = 0;
  bool anchored = false;  // a run of changes is being placed
  int64_t anchorAt = 0;   // the stamp of the run's placed change
  uint64_t anchorFrame = 0;
};
ToneStream stream;

// The frame of the stream where change belongs; the buffer being filled
// starts at frame first and has frames frames, of which those before cursor
// are written; now is the callback's time.
uint64_t FrameOf(const ToneChange& change, uint64_t first, size_t frames, uint64_t cursor,
                 int64_t now) {
  const int64_t rate = toneRate.load(std::memory_order_relaxed);
  if (!stream.anchored) {
    // Frames before the buffer's end stand for times before now.
    const int64_t before = FramesIn(now - change.at, rate);
    const int64_t slack = FramesIn(kToneSlack.count(), rate);
    const int64_t end = static_cast<int64_t>(first) + std::max(static_cast<int64_t>(frames), slack);
    stream.anchored = true;
    stream.anchorAt = change.at;
    stream.anchorFrame =
        static_cast<uint64_t>(std::max(end - before, static_cast<int64_t>(cursor)));
    return stream.anchorFrame;
  }
  const int64_t since = std::max<int64_t>(change.at - stream.anchorAt, 0);
  const uint64_t at = stream.anchorFrame + static_cast<uint64_t>(FramesIn(since, rate));
  // Too late for its place: it sounds at once.
  return std::max(at, cursor);
}

// Writes frames [from, to) of out with the tone as it is.
void RenderSpan(float* out, size_t from, size_t to, int channels) {
  if (stream.hz <= 0) {
    std::fill(out + from * channels, out + to * channels, 0.0f);
    stream.phase = 0;
    return;
  }
  const double step = static_cast<double>(stream.hz) / toneRate.load(std::memory_order_relaxed);
  for (size_t i = from; i < to; ++i) {
    const float value = stream.phase < 0.5 ? kToneLevel : -kToneLevel;
    for (int c = 0; c < channels; ++c) out[i * channels + c] = value;
    stream.phase += step;
    stream.phase -= static_cast<int>(stream.phase);
  }
}

// With audioDeviceLock held: queues the change for an open output.
void AskToneLocked(int hz, Clock::time_point at) {
  if (!OutputPlayable()) {
    askedHz.store(0, std::memory_order_release);
    return;
  }
  // Stamps never go back: a change is never placed before one asked for
  // earlier.
  lastStamp = std::max(lastStamp, Nanoseconds(at));
  const uint64_t w = changeWrite.load(std::memory_order_relaxed);
  // A full queue is emptied by the next callback or two.
  for (int tries = 0; w - changeRead.load(std::memory_order_acquire) >= kChanges; ++tries) {
    if (tries == 100) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  changes[w % kChanges] = {lastStamp, hz};
  changeWrite.store(w + 1, std::memory_order_release);
  askedHz.store(hz, std::memory_order_release);
}

}  // namespace

void AudioTone(int hz, Clock::time_point at) {
  if (hz < 0) hz = 0;
  std::lock_guard<std::mutex> guard(audioDeviceLock);
  if (hz > 0 && !OpenToneOutputLocked()) return;
  AskToneLocked(hz, at);
  // The idle time counts from the end of the tone.
  MarkOutputUsedLocked();
}

void ToneUseRate(int rate) {
  toneRate.store(rate, std::memory_order_relaxed);
  // A fresh stream: what was asked of the last device goes with it.
  changeRead.store(changeWrite.load(std::memory_order_relaxed), std::memory_order_release);
  askedHz.store(0, std::memory_order_release);
  stream = ToneStream{};
}

bool ToneSounding() {
  if (askedHz.load(std::memory_order_acquire) > 0) return true;
  // Changes still to be played are due within the output's latency; a
  // device no longer called back (one the host lost) never plays them.
  return changeRead.load(std::memory_order_acquire) !=
             changeWrite.load(std::memory_order_acquire) &&
         Nanoseconds(Clock::now()) - lastStamp < kPendingDue.count();
}

void ToneSilence() {
  AskToneLocked(0, Clock::time_point{});
}

void ToneRender(float* out, size_t frames, int channels) {
  const int64_t now = Nanoseconds(Clock::now());
  const uint64_t first = stream.rendered;
  uint64_t r = changeRead.load(std::memory_order_relaxed);
  const uint64_t w = changeWrite.load(std::memory_order_acquire);
  size_t done = 0;
  while (done < frames) {
    size_t until = frames;
    if (r < w) {
      const ToneChange& change = changes[r % kChanges];
      const uint64_t at = FrameOf(change, first, frames, first + done, now);
      if (at <= first + done) {
        stream.hz = change.hz;
        changeRead.store(++r, std::memory_order_release);
        continue;
      }
      until = static_cast<size_t>(std::min<uint64_t>(at - first, frames));
    }
    RenderSpan(out, done, until, channels);
    done = until;
  }
  stream.rendered = first + frames;
  // Silence with nothing more asked: the next change starts a new run.
  if (stream.hz == 0 && r == w) stream.anchored = false;
}
