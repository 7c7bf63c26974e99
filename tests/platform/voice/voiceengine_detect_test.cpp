// What the card detection answers on hosts with and without devices.
#include "tests/support/sound_engine.h"

namespace {

using VoiceEngineDetect = EngineTest;

TEST_F(VoiceEngineDetect, AnswersFollowTheDevicesTheHostHas) {
  struct Case {
    const char* driver;
    bool inputFile;  // the disk driver captures from a file that exists
    uint8_t card;
    uint8_t irq;
  };
  const Case cases[] = {
      {"nonexistent", false, 0, 0},
      {"disk", false, 4, 7},
      {"disk", true, 5, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.driver) + (c.inputFile ? " with input" : ""));
    AudioShutdown();
    UseDiskAudio(OutputPath(), c.inputFile ? InputPath() : dir_.File("missing.raw"));
    setenv("SDL_AUDIODRIVER", c.driver, 1);
    if (c.inputFile) WriteFileBytes(InputPath(), {128, 128});
    SoundCardIrq = 7;
    EXPECT_EQ(DetectCard(), c.card);
    EXPECT_EQ(DetectIrq(), c.irq);
    // The line is kept for InitVoice; a failed search leaves it alone.
    EXPECT_EQ(SoundCardIrq, 7);
  }
}

TEST_F(VoiceEngineDetect, TheInterruptLineFoundIsTheOneSet) {
  SoundCardIrq = 5;
  EXPECT_EQ(DetectIrq(), 5);
  EXPECT_EQ(SoundCardIrq, 5);
  SoundCardIrq = 7;
}

TEST_F(VoiceEngineDetect, WithoutADeviceTonesAreSilentAndNothingStarts) {
  AudioShutdown();
  setenv("SDL_AUDIODRIVER", "nonexistent", 1);
  EXPECT_EQ(DetectCard(), 0);
  for (int i = 0; i < 100; ++i) AudioTone(i % 2 == 0 ? 440 : 0);
  AudioOutputFormat format;
  EXPECT_FALSE(AudioOutputFormatOf(format));
  // The engine itself comes up (it needs no device for that), but a file
  // cannot start without the device.
  ASSERT_EQ(InitVoice(16), VoiceOk);
  const uint16_t handle =
      OpenVoc(VocBuilder().Sound(156, 0, Sine8(10000, 440, 0.1)).Terminator().bytes());
  EXPECT_NE(StartOutput(handle), VoiceOk);
  EXPECT_EQ(VoiceStatus.load(), 0);
}

// A failed open is not retried on every tone, but a device that turns up
// later is found.
TEST_F(VoiceEngineDetect, AFailedDeviceIsTriedAgainAfterASecond) {
  AudioShutdown();
  setenv("SDL_AUDIODRIVER", "nonexistent", 1);
  AudioTone(440);
  AudioOutputFormat format;
  EXPECT_FALSE(AudioOutputFormatOf(format));
  setenv("SDL_AUDIODRIVER", "disk", 1);
  AudioTone(440);
  EXPECT_FALSE(AudioOutputFormatOf(format));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  AudioTone(440);
  EXPECT_TRUE(AudioOutputFormatOf(format));
  AudioTone(0);
}

}  // namespace
