// The tones of the text screen on the output device.
#include "tests/support/sound_engine.h"

namespace {

using AudioToneTest = EngineTest;

// The frames between successive rising zero crossings.
std::vector<size_t> Periods(const std::vector<float>& samples) {
  std::vector<size_t> periods;
  size_t last = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (last != 0) periods.push_back(i - last);
      last = i;
    }
  }
  return periods;
}

TEST_F(AudioToneTest, ASquareWaveAtTheAskedPitchUntilStopped) {
  ASSERT_TRUE(AudioOpenOutput());
  AudioOutputFormat format;
  ASSERT_TRUE(AudioOutputFormatOf(format));
  ASSERT_EQ(format.rate, kDeviceRate);
  AudioTone(1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  AudioTone(250);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  AudioTone(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const Sound out = DeviceOutput();
  for (int channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE(channel);
    const std::vector<float> samples = out.Channel(channel);
    // The two tones follow each other without a gap, then silence.
    const std::vector<SoundSpan> spans = SoundSpans(samples, 0.01f, 8);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_GT(samples.size() - spans[0].end, static_cast<size_t>(out.rate) / 100);
    // A square wave of modest level: every sounding sample is +peak or -peak.
    const float peak = Peak(samples);
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(peak, 0.5f);
    for (size_t i = spans[0].first; i < spans[0].end; ++i) {
      ASSERT_NEAR(std::fabs(samples[i]), peak, 1e-6) << i;
    }
    // 1000 Hz is 48 frames a period, 250 Hz 192: first one, then the other,
    // with at most one period in between where the pitch changed.
    const std::vector<size_t> periods =
        Periods({samples.begin() + static_cast<long>(spans[0].first),
                 samples.begin() + static_cast<long>(spans[0].end)});
    ASSERT_GE(periods.size(), 4u);
    size_t i = 0;
    while (i < periods.size() && periods[i] == 48) ++i;
    EXPECT_GE(i, 5u);
    if (i < periods.size() && periods[i] != 192) ++i;
    size_t lows = 0;
    while (i < periods.size() && periods[i] == 192) ++i, ++lows;
    EXPECT_GE(lows, 2u);
    EXPECT_EQ(i, periods.size());
  }
}

// The changes a case asks for, each at a time from the first.
struct ToneStep {
  int ms;
  int hz;
};
struct ToneCase {
  const char* name;
  std::vector<ToneStep> steps;
  size_t frames;  // of sound, at 48000 Hz
  double hz;      // the pitch heard
};

const ToneCase kToneCases[] = {
    {"the menu click", {{0, 100}, {5, 0}}, 240, 100},
    {"the refusal beep", {{0, 500}, {50, 0}}, 2400, 500},
    // The farewell's sweep: 401 pitches asked for at once, the last held.
    {"the sweep's hold",
     [] {
       std::vector<ToneStep> steps;
       for (int i = 100; i <= 500; ++i) steps.push_back({0, 10 * i});
       steps.push_back({50, 0});
       return steps;
     }(),
     2400, 5000},
    {"two pitches in a row", {{0, 1000}, {10, 250}, {30, 0}}, 1440, 0},
};

// Each tone sounds exactly as many frames as its stamps are apart, whatever
// the size of the device's buffer (a 5 ms click is a quarter of a usual
// one).
TEST_F(AudioToneTest, ATonesLengthIsTheTimeBetweenItsStampsWhateverTheBufferSize) {
  struct AskedFramesReset {
    ~AskedFramesReset() { AudioAskOutputFrames(0); }
  } reset;
  for (int bufferFrames : {256, 1024, 4096}) {
    for (const ToneCase& c : kToneCases) {
      SCOPED_TRACE(std::string(c.name) + ", buffers of " + std::to_string(bufferFrames));
      AudioAskOutputFrames(bufferFrames);
      ASSERT_TRUE(AudioOpenOutput());
      AudioOutputFormat format;
      ASSERT_TRUE(AudioOutputFormatOf(format));
      ASSERT_EQ(format.bufferFrames, bufferFrames);
      const auto start = std::chrono::steady_clock::now();
      for (const ToneStep& step : c.steps) {
        AudioTone(step.hz, start + std::chrono::milliseconds(step.ms));
      }
      // The disk driver goes four times faster than the clock: the last
      // change is long played by then.
      std::this_thread::sleep_for(std::chrono::milliseconds(c.steps.back().ms + 40));
      const std::vector<float> samples = DeviceOutput().Channel(0);
      const std::vector<SoundSpan> spans = SoundSpans(samples, 0.01f, 1);
      ASSERT_EQ(spans.size(), 1u);
      EXPECT_EQ(spans[0].Length(), c.frames);
      if (c.hz > 0 && c.frames >= 2 * kDeviceRate / c.hz) {
        EXPECT_NEAR(CrossingHz(samples, kDeviceRate, spans[0]), c.hz, c.hz * 0.02);
      }
    }
  }
}

// The output device paced like a real one (a buffer of 1024 frames every
// 21 ms), so that the clicks come while it plays, as keys do.
class AudioToneRealTimeTest : public EngineTest {
 protected:
  int DiskDelayMs() const override { return 21; }
};

// Keys a few hundred milliseconds apart while the output stays open: each
// click is there, and each as long as asked.
TEST_F(AudioToneRealTimeTest, EveryClickOfKeysAFewHundredMillisecondsApartIsHeard) {
  using namespace std::chrono;
  constexpr int kClicks = 5;
  auto key = steady_clock::now() + milliseconds(50);
  for (int i = 0; i < kClicks; ++i) {
    key += milliseconds(400 + 100 * (i % 3));
    std::this_thread::sleep_until(key);
    // Both changes are queued before the callback reaches the click's
    // place: the stop is not left to how soon this thread comes back after
    // the start (a callback between the two would sound the whole buffer).
    const auto asked = steady_clock::now() + milliseconds(100);
    AudioTone(100, asked);
    AudioTone(0, asked + milliseconds(5));
  }
  // The last click has sounded (its place is 100 ms after it was asked).
  std::this_thread::sleep_for(milliseconds(250));
  ASSERT_TRUE(AudioOutputIsOpen());
  const std::vector<float> samples = DeviceOutput().Channel(0);
  const std::vector<SoundSpan> spans = SoundSpans(samples, 0.01f, 1);
  ASSERT_EQ(spans.size(), static_cast<size_t>(kClicks));
  for (const SoundSpan& span : spans) EXPECT_EQ(span.Length(), 240u);
  for (size_t i = 1; i < spans.size(); ++i) {
    // Apart by about the keys' time (placed within a buffer or so of it).
    EXPECT_GT(spans[i].first - spans[i - 1].first, static_cast<size_t>(kDeviceRate) * 3 / 10);
  }
}

}  // namespace
