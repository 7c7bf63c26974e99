// A file that repeats for ever, played on the playback screen and in a
// playlist: Esc ends it, the sound stops, and nothing is left running.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/programexit.h"
#include "platform/screen/headless.h"
#include "shell/shell.h"
#include "tests/support/program_end.h"
#include "tests/support/sound_engine.h"
#include "tests/voice/voice_fixture.h"
#include "voice/playback.h"
#include "voice/script.h"

namespace {

using voicetest::Arguments;

constexpr uint8_t kTc10k = 156;  // 10,000 Hz

// A tenth of a second of 300 Hz, repeated for ever, inside a counted
// repeat that never gets to its end.
std::vector<uint8_t> EndlessVoc() {
  return VocBuilder()
      .RepeatStart(3)
      .RepeatStart(0xFFFF)
      .Sound(kTc10k, 0, Sine8(10000, 300, 0.1))
      .RepeatEnd()
      .RepeatEnd()
      .Terminator()
      .bytes();
}

class EndlessRepeat : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    UseHeadlessScreen();
    WriteFileBytes(dir_.File("LOOP.VOC"), EndlessVoc());
  }

  // After Esc the device goes quiet at once: a tenth of a second later,
  // nothing more of the voice has been played.
  void ExpectSoundStopped() {
    const uint64_t played = AudioVoice.FramesPlayed();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(AudioVoice.FramesPlayed(), played);
    EXPECT_EQ(VoiceStatus.load(), 0);
    // Far more than the three passes the outer repeat would give.
    EXPECT_GT(played, 10u * kDeviceRate / 10);
  }
};

TEST_F(EndlessRepeat, EscOnThePlaybackScreenEndsIt) {
  BringUp();
  // Esc after a second of real time; the disk driver has played far more
  // by then. Then the key that ends the end message.
  QueueKeysAfter(1000, "\x1b");
  QueueKeysAfter(1100, "x");
  PlayFile("LOOP.VOC");
  EXPECT_EQ(TextAt(11, 18, 59), "      Voice Output Ended... Press Any Key To Continue      ");
  EXPECT_EQ(LastKey, 'x');
  EXPECT_EQ(VoiceError(), VoiceOk);
  ExpectSoundStopped();
}

TEST_F(EndlessRepeat, EscInAPlaylistEndsTheProgram) {
  Arguments({"script"});
  WriteFileBytes(dir_.File("tebro.scr"), {'L', 'O', 'O', 'P', '.', 'V', 'O', 'C', '\r', '\n'});
  QueueKeysAfter(1000, "\x1b");
  const ProgramExit exit = UntilProgramEnds(ScriptPlayback);
  EXPECT_EQ(exit.code, 0);
  EXPECT_TRUE(ConsoleLines().empty());
  ExpectSoundStopped();
}

}  // namespace
