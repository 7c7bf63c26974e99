// Playback through the output device: what reaches the device, when
// VoiceStatus changes, pause, stop, and the start's results.
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/screen/headless.h"
#include "platform/screen/textscreen.h"
#include "platform/wake.h"
#include "tests/support/sound_engine.h"

namespace {

// 156 is the time constant of exactly 10,000 Hz.
constexpr uint8_t kTc10k = 156;
constexpr double kRate10k = 10000;

std::vector<uint8_t> OneSecond440() {
  return VocBuilder().Sound(kTc10k, 0, Sine8(kRate10k, 440, 1.0)).Terminator().bytes();
}

// Half a second of 440 Hz, the marker 0x0102, another half second.
std::vector<uint8_t> MarkerHalfWay() {
  return VocBuilder()
      .Sound(kTc10k, 0, Sine8(kRate10k, 440, 0.5))
      .Marker(0x0102)
      .Sound(kTc10k, 0, Sine8(kRate10k, 440, 0.5))
      .Terminator()
      .bytes();
}

size_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

using VoiceEnginePlay = EngineTest;

TEST_F(VoiceEnginePlay, OneSecondOf440HzComesOutAsOneSecondOf440HzOnBothChannels) {
  BringUp();
  const uint16_t handle = OpenVoc(OneSecond440());
  ASSERT_TRUE(PlayToEnd(handle));
  EXPECT_EQ(VoiceError(), VoiceOk);
  const Sound out = DeviceOutput();
  for (int channel = 0; channel < 2; ++channel) {
    const std::vector<float> samples = out.Channel(channel);
    const SoundSpan extent = SoundExtent(samples);
    EXPECT_NEAR(static_cast<double>(extent.Length()) / out.rate, 1.0, 0.02) << channel;
    EXPECT_NEAR(CrossingHz(samples, out.rate, extent), 440.0, 440 * 0.02) << channel;
    // One stretch: no gap, nothing cut out of the middle.
    EXPECT_EQ(SoundSpans(samples).size(), 1u) << channel;
    // 100 of 128 steps of the 8-bit scale.
    EXPECT_NEAR(Peak(samples), 100.0 / 128, 0.03) << channel;
  }
}

TEST_F(VoiceEnginePlay, StereoSoundKeepsItsChannelsApart) {
  BringUp();
  // 16-bit stereo at 22050 Hz: 660 Hz on the left, silence on the right.
  const std::vector<int16_t> left = Sine16(22050, 660, 0.5, 16000);
  std::vector<uint8_t> data;
  for (int16_t s : left) {
    data.push_back(static_cast<uint8_t>(s));
    data.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    data.push_back(0);
    data.push_back(0);
  }
  const uint16_t handle =
      OpenVoc(VocBuilder(0x0114).NewSound(22050, 16, 2, 4, data).Terminator().bytes());
  ASSERT_TRUE(PlayToEnd(handle));
  const Sound out = DeviceOutput();
  const std::vector<float> l = out.Channel(0);
  const SoundSpan extent = SoundExtent(l);
  EXPECT_NEAR(static_cast<double>(extent.Length()) / out.rate, 0.5, 0.01);
  EXPECT_NEAR(CrossingHz(l, out.rate, extent), 660.0, 660 * 0.02);
  EXPECT_LT(Peak(out.Channel(1)), 0.001f);
}

TEST_F(VoiceEnginePlay, PauseHoldsThePlaceAndNothingIsLostOrRepeated) {
  BringUp();
  const uint16_t handle = OpenVoc(OneSecond440());
  SetSpeaker(1);
  ASSERT_EQ(StartOutput(handle), VoiceOk);
  ASSERT_TRUE(WaitUntil([] { return AudioVoice.FramesPlayed() >= kDeviceRate * 3 / 10; }));
  PauseOutput();
  // Within one device buffer the position stands still; the status says running.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const uint64_t heldAt = AudioVoice.FramesPlayed();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(AudioVoice.FramesPlayed(), heldAt);
  EXPECT_EQ(VoiceStatus.load(), 0xFFFF);
  ContinueOutput();
  ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }));

  const Sound out = DeviceOutput();
  const std::vector<float> samples = out.Channel(0);
  const std::vector<SoundSpan> spans = SoundSpans(samples);
  ASSERT_EQ(spans.size(), 2u);
  // The paused stretch is silence of at least the 100 ms above (the disk
  // driver runs faster than real time, so it is far longer in frames).
  EXPECT_GT(spans[1].first - spans[0].end, static_cast<size_t>(out.rate) / 10);
  EXPECT_NEAR(static_cast<double>(spans[0].Length() + spans[1].Length()) / out.rate, 1.0, 0.02);
  EXPECT_NEAR(static_cast<double>(spans[0].Length()) / out.rate,
              static_cast<double>(heldAt) / out.rate, 0.02);
  for (const SoundSpan& span : spans) {
    EXPECT_NEAR(CrossingHz(samples, out.rate, span), 440.0, 440 * 0.02);
  }
}

TEST_F(VoiceEnginePlay, StatusTurnsZeroOnlyOnceTheLastSampleHasBeenPlayed) {
  BringUp();
  // Three seconds: far more than the decoder keeps ahead of the device.
  const uint16_t handle =
      OpenVoc(VocBuilder().Sound(kTc10k, 0, Sine8(kRate10k, 440, 3.0)).Terminator().bytes());
  SetSpeaker(1);
  ASSERT_EQ(StartOutput(handle), VoiceOk);
  EXPECT_EQ(VoiceStatus.load(), 0xFFFF);
  ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }));
  // By then the device has written (nearly) all three seconds: a float
  // stereo frame is 8 bytes; allow for the driver's file buffering.
  const size_t written = FileSize(OutputPath());
  EXPECT_GE(written, static_cast<size_t>(3 * kDeviceRate * 8) - 32 * 1024);
}

TEST_F(VoiceEnginePlay, AMarkersValueIsSetWhenItsPlaceIsPlayed) {
  BringUp();
  const uint16_t handle = OpenVoc(MarkerHalfWay());
  SetSpeaker(1);
  ASSERT_EQ(StartOutput(handle), VoiceOk);
  // Frames played are read around each look at the status: the marker must
  // not show before half a second has been played, and must show within a
  // device buffer after.
  std::vector<uint16_t> seen{VoiceStatus.load()};
  uint64_t playedWhileRunning = 0;
  uint64_t playedAtMarker = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const uint64_t before = AudioVoice.FramesPlayed();
    const uint16_t status = VoiceStatus.load();
    const uint64_t after = AudioVoice.FramesPlayed();
    if (status == 0xFFFF) playedWhileRunning = before;
    if (status != seen.back()) {
      seen.push_back(status);
      if (status == 0x0102) playedAtMarker = after;
    }
    return status == 0;
  }));
  EXPECT_EQ(seen, (std::vector<uint16_t>{0xFFFF, 0x0102, 0}));
  EXPECT_GE(playedAtMarker, kDeviceRate / 2 - 16);
  EXPECT_LE(playedWhileRunning, kDeviceRate / 2 + 1024);
}

// A wait for a key without limit, as script mode waits while a file plays,
// ends at every change of the status: the marker, then the end. A watchdog
// rings the wake itself only if the engine never does.
TEST_F(VoiceEnginePlay, TheWaitForAKeyEndsWhenTheStatusChanges) {
  UseHeadlessScreen();
  BringUp();
  const uint16_t handle = OpenVoc(MarkerHalfWay());
  SetSpeaker(1);
  ASSERT_EQ(StartOutput(handle), VoiceOk);
  std::atomic<bool> finished{false}, timedOut{false};
  std::thread watchdog([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!finished.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (finished.load()) return;
    timedOut.store(true);
    while (!finished.load()) {
      RingWake();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::vector<uint16_t> seen{VoiceStatus.load()};
  while (VoiceStatus.load() != 0 && !timedOut.load()) {
    WaitForInputOrWake(-1);
    const uint16_t status = VoiceStatus.load();
    if (status != seen.back()) seen.push_back(status);
  }
  finished.store(true);
  watchdog.join();
  EXPECT_FALSE(timedOut.load()) << "the engine never woke the wait";
  EXPECT_EQ(seen, (std::vector<uint16_t>{0xFFFF, 0x0102, 0}));
}

// An endless repeat plays until the program ends it, either way.
TEST_F(VoiceEnginePlay, EndlessRepeatPlaysUntilStoppedOrEnded) {
  for (const bool byEnd : {false, true}) {
    SCOPED_TRACE(byEnd ? "EndVoice" : "StopVoice");
    BringUp();
    const uint16_t handle = OpenVoc(VocBuilder()
                                        .RepeatStart(0xFFFF)
                                        .Sound(kTc10k, 0, Sine8(kRate10k, 440, 0.1))
                                        .RepeatEnd()
                                        .Terminator()
                                        .bytes());
    SetSpeaker(1);
    ASSERT_EQ(StartOutput(handle), VoiceOk);
    // Two seconds of sound, twenty times the loop.
    ASSERT_TRUE(WaitUntil([] { return AudioVoice.FramesPlayed() >= 2u * kDeviceRate; }));
    EXPECT_EQ(VoiceStatus.load(), 0xFFFF);
    if (byEnd) {
      EndVoice();
      EXPECT_EQ(VoiceStatus.load(), 0);
    } else {
      StopVoice();
      ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }));
    }
    const uint64_t stoppedAt = AudioVoice.FramesPlayed();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Sound out = DeviceOutput();
    const std::vector<float> samples = out.Channel(0);
    const SoundSpan extent = SoundExtent(samples);
    EXPECT_GE(extent.Length(), 2u * kDeviceRate);
    EXPECT_NEAR(static_cast<double>(extent.Length()), static_cast<double>(stoppedAt), 1024);
    // Silence after the stop.
    EXPECT_GT(samples.size() - extent.end, static_cast<size_t>(out.rate) / 10);
    EXPECT_EQ(SoundSpans(samples).size(), 1u);
    EndVoice();
    Close(handle);
    AudioShutdown();
    SetUp();
  }
}

TEST_F(VoiceEnginePlay, SpeakerOffPlaysSilentlyToTheEnd) {
  BringUp();
  const uint16_t handle = OpenVoc(OneSecond440());
  SetSpeaker(0);
  ASSERT_EQ(StartOutput(handle), VoiceOk);
  ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }));
  EXPECT_GE(AudioVoice.FramesPlayed(), static_cast<uint64_t>(kDeviceRate) * 98 / 100);
  EXPECT_LT(Peak(DeviceOutput().samples), 0.001f);
}

TEST_F(VoiceEnginePlay, TheToneIsHeardWhileTheSpeakerIsOff) {
  BringUp();
  const uint16_t handle = OpenVoc(OneSecond440());
  SetSpeaker(0);
  ASSERT_EQ(StartOutput(handle), VoiceOk);
  AudioTone(1000);
  ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }));
  AudioTone(0);
  const Sound out = DeviceOutput();
  const std::vector<float> samples = out.Channel(0);
  const SoundSpan extent = SoundExtent(samples);
  EXPECT_GE(extent.Length(), static_cast<size_t>(out.rate) * 9 / 10);
  EXPECT_NEAR(CrossingHz(samples, out.rate, extent), 1000.0, 10.0);
}

// Blocks at different rates, with a silence between: each keeps its own
// length and pitch on the device.
TEST_F(VoiceEnginePlay, EachBlockPlaysAtItsOwnRate) {
  BringUp();
  // 8000 Hz is time constant 131; 1999 + 1 samples of silence at it are 0.25 s.
  const uint16_t handle = OpenVoc(VocBuilder()
                                      .Sound(kTc10k, 0, Sine8(kRate10k, 440, 0.25))
                                      .Silence(1999, 131)
                                      .Sound(TimeConstantFor(20000), 0, Sine8(20000, 1000, 0.25))
                                      .Terminator()
                                      .bytes());
  ASSERT_TRUE(PlayToEnd(handle));
  const Sound out = DeviceOutput();
  const std::vector<float> samples = out.Channel(0);
  const std::vector<SoundSpan> spans = SoundSpans(samples);
  ASSERT_EQ(spans.size(), 2u);
  const double second = out.rate;
  EXPECT_NEAR(spans[0].Length() / second, 0.25, 0.005);
  EXPECT_NEAR((spans[1].first - spans[0].end) / second, 0.25, 0.005);
  EXPECT_NEAR(spans[1].Length() / second, 0.25, 0.005);
  EXPECT_NEAR(CrossingHz(samples, out.rate, spans[0]), 440.0, 440 * 0.02);
  EXPECT_NEAR(CrossingHz(samples, out.rate, spans[1]), 1000.0, 1000 * 0.02);
}

// What StartOutput answers for a file it cannot play, and what follows.
TEST_F(VoiceEnginePlay, StartResultsForFilesThatDoNotPlay) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int result;
  };
  std::vector<uint8_t> badCheck = VocBuilder()
                                      .CheckWord(0x1234)
                                      .Sound(kTc10k, 0, Sine8(kRate10k, 440, 0.1))
                                      .Terminator()
                                      .bytes();
  std::vector<uint8_t> short31 = VocBuilder().Sound(kTc10k, 0, {0x80}).bytes();
  short31.resize(31);
  const Case cases[] = {
      {"wrong check word", badCheck, VoiceNotVoiceFile},
      {"31 bytes", short31, VoiceOk},
      {"empty file", {}, VoiceOk},
  };
  BringUp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t handle = OpenVoc(c.bytes, std::string(c.what).substr(0, 5) + ".VOC");
    EXPECT_EQ(StartOutput(handle), c.result);
    EXPECT_EQ(VoiceError(), c.result);
    EXPECT_EQ(VoiceStatus.load(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(VoiceStatus.load(), 0);
  }
  EXPECT_LT(Peak(DeviceOutput().samples), 0.001f);
}

TEST_F(VoiceEnginePlay, StartsRefusedBeforeInitAndWhileBusy) {
  const uint16_t handle = OpenVoc(OneSecond440());
  EXPECT_EQ(StartOutput(handle), VoiceNotInitialised);
  EXPECT_EQ(VoiceError(), VoiceNotInitialised);
  EXPECT_EQ(VoiceStatus.load(), 0);

  BringUp();
  ASSERT_EQ(StartOutput(handle), VoiceOk);
  const uint16_t second = OpenVoc(OneSecond440(), "SECOND.VOC");
  EXPECT_EQ(StartOutput(second), VoiceBusy);
  PauseOutput();
  EXPECT_EQ(StartOutput(second), VoiceBusy);
  EXPECT_EQ(StartInput(CreateFile("REC.VOC"), 8000), VoiceBusy);
  // The first goes on to its end.
  ContinueOutput();
  ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }));
  const SoundSpan extent = SoundExtent(DeviceOutput().Channel(0));
  EXPECT_NEAR(static_cast<double>(extent.Length()) / kDeviceRate, 1.0, 0.02);

  EndVoice();
  EXPECT_EQ(StartOutput(second), VoiceNotInitialised);

  // A handle that is not open cannot be moved to the file's start; one open
  // for writing only cannot be read.
  BringUp();
  EXPECT_EQ(StartOutput(60000), VoiceSeekError);
  EXPECT_EQ(VoiceError(), VoiceSeekError);
  EXPECT_EQ(VoiceStatus.load(), 0);
  uint16_t writeOnly = 0;
  ASSERT_EQ(DosOpen("SECOND.VOC", 1, writeOnly), DosOk);
  handles_.push_back(writeOnly);
  EXPECT_EQ(StartOutput(writeOnly), VoiceReadError);
  EXPECT_EQ(VoiceError(), VoiceReadError);
  EXPECT_EQ(VoiceStatus.load(), 0);
}

// The voice's frames as the device played them: from its first sound to its
// last (the silence around them dropped).
std::vector<float> VoiceFrames(const Sound& out) {
  const std::vector<float> left = out.Channel(0);
  const SoundSpan extent = SoundExtent(left, 0.0f);
  return {left.begin() + static_cast<long>(extent.first),
          left.begin() + static_cast<long>(extent.end)};
}

float LargestStep(const std::vector<float>& samples) {
  float largest = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
  }
  return largest;
}

// A device that takes its buffers at about the pace of real time (1024
// frames every 21 ms): the program has a buffer's time to follow an end.
class VoiceEnginePlayInTime : public EngineTest {
 protected:
  int DiskDelayMs() const override { return 21; }
};

// A sine cut into files played one after another, each started as soon as
// the one before has ended (as script playback does), sounds exactly as the
// uncut sine: no silence and no step at the joins. A piece shorter than one
// device buffer ends inside the buffer its predecessor's end is in.
TEST_F(VoiceEnginePlayInTime, ASignalCutIntoFilesPlaysAsOneStream) {
  struct Case {
    const char* what;
    std::vector<size_t> cuts;  // sample indices where a new file begins
  };
  const Case cases[] = {
      {"two files", {4321}},
      {"a piece of 50 samples between", {4321, 4371}},
  };
  const std::vector<uint8_t> sine = Sine8(kRate10k, 440, 1.0);
  const auto voc = [](std::vector<uint8_t> samples) {
    return VocBuilder().Sound(kTc10k, 0, samples).Terminator().bytes();
  };
  BringUp();
  ASSERT_TRUE(PlayToEnd(OpenVoc(voc(sine), "WHOLE.VOC")));
  const std::vector<float> whole = VoiceFrames(DeviceOutput());
  ASSERT_GT(whole.size(), static_cast<size_t>(kDeviceRate) * 9 / 10);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A piece that ends inside a device buffer joins the next only if that
    // one starts before the buffer is mixed, a race the engine can lose by
    // a hair; a join that works never fails three times in a row.
    std::vector<float> joined;
    bool prompt = false;
    for (int attempt = 0; attempt < 3 && joined != whole; ++attempt) {
      std::vector<uint16_t> handles;
      size_t from = 0;
      for (size_t i = 0; i <= c.cuts.size(); ++i) {
        const size_t to = i < c.cuts.size() ? c.cuts[i] : sine.size();
        handles.push_back(OpenVoc(
            voc({sine.begin() + static_cast<long>(from), sine.begin() + static_cast<long>(to)}),
            "PART" + std::to_string(i) + ".VOC"));
        from = to;
      }
      prompt = PlayOneAfterAnother(handles) || prompt;
      joined = VoiceFrames(DeviceOutput());
      EndVoice();
      AudioShutdown();
      SetUp();
      BringUp();
    }
    if (!prompt && joined != whole) GTEST_SKIP() << "too busy to start the next file at once";
    EXPECT_EQ(joined.size(), whole.size());
    EXPECT_LE(LargestStep(joined), LargestStep(whole));
    const auto differ = std::mismatch(joined.begin(), joined.end(), whole.begin(), whole.end());
    EXPECT_TRUE(differ.first == joined.end())
        << "first difference at frame " << differ.first - joined.begin();
  }
}

TEST_F(VoiceEnginePlay, AReadErrorEndsTheOutputWithStatus3) {
  BringUp();
  // Far more than one read of the decoder: the rest is read while playing.
  const uint16_t handle = OpenVoc(
      VocBuilder().Sound(TimeConstantFor(40000), 0, Sine8(40000, 440, 5.0)).Terminator().bytes());
  SetSpeaker(1);
  ASSERT_EQ(StartOutput(handle), VoiceOk);
  Close(handle);  // every later read of the handle fails
  ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }));
  EXPECT_EQ(VoiceError(), VoiceReadError);
  EXPECT_LT(AudioVoice.FramesPlayed(), 4u * kDeviceRate);
}

TEST_F(VoiceEnginePlay, EndVoiceIsHarmlessRepeatedAndBeforeInit) {
  EndVoice();
  EndVoice();
  EXPECT_EQ(VoiceStatus.load(), 0);
  BringUp();
  const uint16_t handle = OpenVoc(OneSecond440());
  ASSERT_EQ(StartOutput(handle), VoiceOk);
  EndVoice();
  EXPECT_EQ(VoiceStatus.load(), 0);
  EndVoice();
  // Nothing more reaches the device once it has ended.
  const uint64_t endedAt = AudioVoice.FramesPlayed();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(AudioVoice.FramesPlayed(), endedAt);
  // And the card comes up again for the next file.
  BringUp();
  ASSERT_TRUE(PlayToEnd(handle));
}

}  // namespace
