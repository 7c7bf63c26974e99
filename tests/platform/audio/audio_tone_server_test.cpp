// The speaker's tones through a real sound server (a private PulseAudio
// daemon with a null sink), as a desktop user hears them from its monitor.
#include <memory>

#include "tests/support/pulse_server.h"
#include "tests/support/sound_engine.h"

namespace {

class AudioToneServer : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    server_ = std::make_unique<PulseServer>();
    if (!server_->Running()) {
      GTEST_SKIP() << "no PulseAudio daemon could start: " << server_->Problem();
    }
    AudioShutdown();
    server_->UseInThisProcess();
  }

  std::unique_ptr<PulseServer> server_;
};

// Menu keys a few hundred milliseconds apart while the output stays open,
// then a refusal beep: every click is heard, and each tone as long as it
// was asked for, to the frame (a late buffer of a busy server may shift a
// tone, or cut it in two, but takes nothing away).
TEST_F(AudioToneServer, EveryClickIsHeardAndEachToneAsLongAsAsked) {
  using namespace std::chrono;
  ASSERT_TRUE(server_->StartRecording());
  ASSERT_TRUE(AudioOpenOutput());
  std::this_thread::sleep_for(milliseconds(200));
  constexpr int kClicks = 5;
  auto key = steady_clock::now();
  for (int i = 0; i <= kClicks; ++i) {
    key += milliseconds(400 + 100 * (i % 3));
    std::this_thread::sleep_until(key);
    const bool beep = i == kClicks;
    // Stamped when it is asked for, as the program does.
    const auto asked = steady_clock::now();
    AudioTone(beep ? 500 : 100, asked);
    AudioTone(0, asked + milliseconds(beep ? 50 : 5));
  }
  // Heard to the end once the stream has gone.
  ASSERT_TRUE(WaitUntil([&] { return server_->SinkInputs() == 0; }, seconds(10)));
  const std::vector<float> left = server_->StopRecording().Channel(0);
  const std::vector<SoundSpan> spans = SoundSpans(left, 0.01f, kDeviceRate / 10);
  ASSERT_EQ(spans.size(), static_cast<size_t>(kClicks + 1));
  for (size_t i = 0; i < spans.size(); ++i) {
    SCOPED_TRACE(i);
    size_t sounding = 0;
    for (size_t f = spans[i].first; f < spans[i].end; ++f) sounding += std::fabs(left[f]) > 0.01f;
    EXPECT_EQ(sounding, i < kClicks ? 240u : 2400u);
  }
}

}  // namespace
