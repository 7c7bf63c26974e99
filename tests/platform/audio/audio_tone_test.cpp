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

}  // namespace
