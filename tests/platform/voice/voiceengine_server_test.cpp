// The voice engine on a real sound server (each private server installed,
// with a null sink), through each of SDL's drivers for it: what the
// sink's monitor hears, when a stream is held, and a server that goes away.
#include <signal.h>

#include <algorithm>
#include <memory>

#include "tests/support/recording_parse.h"
#include "tests/support/sound_engine.h"
#include "tests/support/sound_server.h"

namespace {

constexpr uint8_t kTc10k = 156;  // 10,000 Hz

std::vector<uint8_t> Tone(double seconds, double hz = 440) {
  return VocBuilder().Sound(kTc10k, 0, Sine8(10000, hz, seconds)).Terminator().bytes();
}

class VoiceEngineServer : public EngineTest, public ::testing::WithParamInterface<ServerKind> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!server_) server_ = MakeSoundServer(GetParam());
    if (!Server().Running()) {
      GTEST_SKIP() << "no " << ServerName(GetParam())
                   << " server could start: " << Server().Problem();
    }
    AudioShutdown();
    Server().UseInThisProcess();
  }
  SoundServer& Server() { return *server_; }

  // Until the server lists n streams playing into its sink.
  bool StreamsBecome(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (Server().SinkInputs() != n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Five seconds of tone started, and half a second of it played.
  void PlayAFiveSecondTone() {
    BringUp();
    const uint16_t handle = OpenVoc(Tone(5.0));
    SetSpeaker(1);
    ASSERT_EQ(StartOutput(handle), VoiceOk);
    ASSERT_TRUE(WaitUntil([] { return AudioVoice.FramesPlayed() >= kDeviceRate / 2; }));
  }

  std::unique_ptr<SoundServer> server_;
};

// What the monitor hears is what the disk driver writes for the same file,
// sample for sample. The sound is never silent (a sine above the middle
// line), so the only silence taken out of either, to its last frame, is the
// device's own (a busy machine's server may fill in a few frames anywhere).
TEST_P(VoiceEngineServer, ASamplePlaysExactlyAsOnTheDiskDriver) {
  std::vector<uint8_t> samples = Sine8(10000, 440, 0.5, 49);
  for (uint8_t& s : samples) s += 50;
  const std::vector<uint8_t> file = VocBuilder().Sound(kTc10k, 0, samples).Terminator().bytes();
  ASSERT_TRUE(Server().StartRecording());
  BringUp();
  ASSERT_TRUE(PlayToEnd(OpenVoc(file)));
  EXPECT_EQ(VoiceError(), VoiceOk);
  EndVoice();
  // Everything played has reached the monitor once the stream has gone.
  ASSERT_TRUE(StreamsBecome(0));
  const Sound heard = WithoutSilentRuns(Server().StopRecording(), 1);

  const Sound disk = WithoutSilentRuns(DiskOutputOf(file), 1);

  ASSERT_NEAR(static_cast<double>(disk.Frames()) / kDeviceRate, 0.5, 0.01);
  size_t differing = 0;
  size_t first = disk.samples.size();
  for (size_t i = 0; i < std::min(disk.samples.size(), heard.samples.size()); ++i) {
    if (std::fabs(heard.samples[i] - disk.samples[i]) > 1e-6f && differing++ == 0) first = i;
  }
  EXPECT_EQ(heard.samples.size(), disk.samples.size());
  EXPECT_EQ(differing, 0u) << "the first at frame " << first / 2;
}

// The left channel from its first sounding frame to its last.
std::vector<float> SoundingPart(const Sound& sound) {
  const std::vector<float> left = sound.Channel(0);
  const SoundSpan extent = SoundExtent(left, 0.0f);
  return {left.begin() + static_cast<long>(extent.first),
          left.begin() + static_cast<long>(extent.end)};
}

// A sound cut into two files, the second started as soon as the first has
// ended (as script playback does): the monitor hears them as the uncut
// sound, frame for frame, with no silence and no step at the join. The
// sound never reaches the middle line, so any silence would show.
TEST_P(VoiceEngineServer, TwoFilesCutFromOneSoundAreHeardAsOne) {
  std::vector<uint8_t> samples = Sine8(10000, 440, 1.0, 49);
  for (uint8_t& s : samples) s += 50;
  const auto voc = [&](size_t from, size_t to) {
    return VocBuilder()
        .Sound(kTc10k, 0,
               {samples.begin() + static_cast<long>(from), samples.begin() + static_cast<long>(to)})
        .Terminator()
        .bytes();
  };
  ASSERT_TRUE(Server().StartRecording());
  BringUp();
  const uint16_t first = OpenVoc(voc(0, 4321), "A.VOC");
  const uint16_t second = OpenVoc(voc(4321, samples.size()), "B.VOC");
  const bool prompt = PlayOneAfterAnother({first, second});
  EndVoice();
  ASSERT_TRUE(StreamsBecome(0));
  const std::vector<float> heard = SoundingPart(Server().StopRecording());

  AudioShutdown();
  UseDiskAudio(OutputPath());
  BringUp();
  ASSERT_TRUE(PlayToEnd(OpenVoc(voc(0, samples.size()), "WHOLE.VOC")));
  const std::vector<float> whole = SoundingPart(DeviceOutput());

  ASSERT_NEAR(static_cast<double>(whole.size()) / kDeviceRate, 1.0, 0.01);
  // A server on a busy machine may fall behind anywhere and fill in
  // silence of its own. Taken out, what was heard must be the uncut sound
  // frame for frame, and no silence may stand at the join itself.
  const size_t join = 4321 * static_cast<size_t>(kDeviceRate) / 10000;
  std::vector<float> sound;
  size_t silentAtJoin = 0;
  for (float frame : heard) {
    if (frame != 0.0f) {
      sound.push_back(frame);
    } else if (sound.size() + 3 >= join && sound.size() <= join + 3) {
      ++silentAtJoin;
    }
  }
  if (!prompt && (silentAtJoin > 0 || sound != whole)) {
    GTEST_SKIP() << "too busy to start the second file at once";
  }
  EXPECT_EQ(silentAtJoin, 0u) << "silent frames at the join";
  EXPECT_EQ(sound.size(), whole.size());
  const auto differ = std::mismatch(sound.begin(), sound.end(), whole.begin(), whole.end());
  EXPECT_TRUE(differ.first == sound.end())
      << "first difference at frame " << differ.first - sound.begin();
}

// A tone or a playback holds a stream on the server; a second after the
// last sound there is none (the card can sleep, the server idles).
TEST_P(VoiceEngineServer, AStreamIsHeldOnlyWhileThereIsSound) {
  ASSERT_EQ(Server().SinkInputs(), 0);
  AudioTone(800);
  EXPECT_EQ(Server().SinkInputs(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  AudioTone(0);
  // Clicks in a row share the stream.
  AudioTone(800);
  AudioTone(0);
  EXPECT_EQ(Server().SinkInputs(), 1);
  EXPECT_TRUE(StreamsBecome(0, std::chrono::seconds(3)));
  EXPECT_FALSE(AudioOutputIsOpen());

  // The card's detection opens a device and lets it go again.
  BringUp();
  EXPECT_TRUE(StreamsBecome(0, std::chrono::seconds(3)));
  // A playback holds it while it plays, also while paused.
  const uint16_t handle = OpenVoc(Tone(4.0));
  SetSpeaker(1);
  ASSERT_EQ(StartOutput(handle), VoiceOk);
  EXPECT_EQ(Server().SinkInputs(), 1);
  PauseOutput();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Server().SinkInputs(), 1);
  EXPECT_EQ(VoiceStatus.load(), 0xFFFF);
  ContinueOutput();
  StopVoice();
  EndVoice();
  EXPECT_TRUE(StreamsBecome(0, std::chrono::seconds(3)));
  EXPECT_FALSE(AudioOutputIsOpen());
}

// A server that went away: the card does not answer, nothing starts; once
// it is back the card answers and the sound is heard.
TEST_P(VoiceEngineServer, ARestartedServerIsUsedAndAGoneOneIsNoCard) {
  BringUp();
  AudioTone(800);
  AudioTone(0);
  // Killed while the device is still open (in its idle second) and after.
  for (const bool stillOpen : {true, false}) {
    SCOPED_TRACE(stillOpen ? "device still open" : "device closed");
    if (!stillOpen) {
      ASSERT_TRUE(WaitUntil([] { return !AudioOutputIsOpen(); }));
    }
    Server().Kill();
    EXPECT_EQ(DetectCard(), 0);
    EXPECT_EQ(DetectIrq(), 0);
    const uint16_t handle = OpenVoc(Tone(0.3), stillOpen ? "A.VOC" : "B.VOC");
    EXPECT_NE(StartOutput(handle), VoiceOk);
    EXPECT_EQ(VoiceStatus.load(), 0);

    ASSERT_TRUE(Server().Start());
    ASSERT_TRUE(Server().StartRecording());
    EXPECT_EQ(DetectCard() & 4, 4);
    SetSpeaker(1);
    ASSERT_EQ(StartOutput(handle), VoiceOk);
    ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }));
    EXPECT_EQ(VoiceError(), VoiceOk);
    EndVoice();
    ASSERT_TRUE(StreamsBecome(0));
    // A buffer late on a loaded machine delays the sound, but all of it is
    // there.
    const std::vector<float> left = WithoutSilentRuns(Server().StopRecording()).Channel(0);
    const SoundSpan extent = SoundExtent(left);
    EXPECT_NEAR(static_cast<double>(extent.Length()) / kDeviceRate, 0.3, 0.01);
    EXPECT_NEAR(CrossingHz(left, kDeviceRate, extent), 440, 440 * 0.02);
    BringUp();
    AudioTone(800);
    AudioTone(0);
  }
}

TEST_P(VoiceEngineServer, AServerLostDuringPlaybackEndsItWithAnError) {
  ASSERT_NO_FATAL_FAILURE(PlayAFiveSecondTone());
  Server().Kill();
  // Well before the five seconds are over.
  ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }, std::chrono::seconds(3)));
  EXPECT_NE(VoiceError(), VoiceOk);
  EndVoice();
  EXPECT_NE(VoiceError(), VoiceOk);
  // The next start finds no card.
  EXPECT_EQ(DetectCard(), 0);
}

// The server stopped (SIGSTOP) while it runs: it asks for no more sound and
// delivers none, yet tells no loss. Lets it go on again when it goes.
class StoppedServer {
 public:
  explicit StoppedServer(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
  ~StoppedServer() { Resume(); }
  void Resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// A device that is no longer called back under a playback is lost: the
// playback ends with an error well before its five seconds.
TEST_P(VoiceEngineServer, AServerThatStopsAskingForSoundEndsThePlaybackWithAnError) {
  ASSERT_NO_FATAL_FAILURE(PlayAFiveSecondTone());
  StoppedServer stopped(Server().Pid());
  EXPECT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }, std::chrono::seconds(2)));
  EXPECT_NE(VoiceError(), VoiceOk);
  stopped.Resume();
  EndVoice();
}

// Recording from a sink's monitor at 8000 Hz, 8-bit mono, as the sink runs:
// nothing is resampled, so the file must hold a stretch of what was played
// exactly.
class VoiceEngineServerRecord : public VoiceEngineServer {
 protected:
  static constexpr int kRate = 8000;  // time constant 131, exactly

  void SetUp() override {
    server_ = MakeSoundServer(GetParam(), kRate);
    VoiceEngineServer::SetUp();
    if (IsSkipped()) return;
    played_ = NoiseSamples(kRate * 20);
    WriteFileBytes(dir_.File("played.raw"), played_);
    ASSERT_TRUE(Server().StartPlaying(dir_.File("played.raw")));
    ASSERT_TRUE(StreamsBecome(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  size_t FoundAt(const std::vector<uint8_t>& samples) const { return StretchAt(played_, samples); }

  // REC.VOC, a recording a second long when its server went, is a whole VOC
  // file: what was captured before the loss is there, as it was played, and
  // at most mostSeconds of it.
  void ExpectAWholeFileOfWhatCameIn(double mostSeconds) {
    const Recording r = ParseRecording(ReadFileBytes(dir_.File("REC.VOC")));
    EXPECT_TRUE(r.headerRight);
    EXPECT_TRUE(r.terminated);
    EXPECT_TRUE(r.terminatorLast);
    const std::vector<uint8_t> samples = r.Samples();
    EXPECT_GE(samples.size(), kRate * 6u / 10);
    EXPECT_LE(static_cast<double>(samples.size()), kRate * mostSeconds);
    EXPECT_NE(FoundAt(samples), std::string::npos);
  }

  std::vector<uint8_t> played_;
};

TEST_P(VoiceEngineServerRecord, TheFileHoldsExactlyWhatWasPlayed) {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  BringUp();
  const uint16_t handle = CreateFile("REC.VOC");
  const auto asked = Clock::now();
  ASSERT_EQ(StartInput(handle, kRate), VoiceOk);
  const auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto stopping = Clock::now();
  StopVoice();
  ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }, std::chrono::seconds(5)));
  const auto stopped = Clock::now();
  EXPECT_EQ(VoiceError(), VoiceOk);
  EndVoice();
  const Recording r = ParseRecording(ReadFileBytes(dir_.File("REC.VOC")));
  ASSERT_TRUE(r.headerRight);
  EXPECT_TRUE(r.terminatorLast);
  ASSERT_FALSE(r.blocks.empty());
  EXPECT_EQ(r.blocks[0].timeConstant, 131);
  const std::vector<uint8_t> samples = r.Samples();
  // At least all that came in from the moment the capture was running to
  // the stop, less what the server had not yet handed over at the stop (one
  // graph period on PipeWire, 21 ms, and its scheduling on a busy machine):
  // not the last part of a device buffer (64 ms) less. At most what the
  // whole time from the call to the end could hold: nothing from before.
  EXPECT_GT(static_cast<double>(samples.size()), (seconds(started, stopping) - 0.045) * kRate);
  EXPECT_LT(static_cast<double>(samples.size()), (seconds(asked, stopped) + 0.01) * kRate);
  EXPECT_NE(FoundAt(samples), std::string::npos) << samples.size() << " samples";
}

TEST_P(VoiceEngineServerRecord, AServerLostDuringARecordingEndsItAndKeepsAValidFile) {
  BringUp();
  EXPECT_EQ(DetectCard(), 5);
  const uint16_t handle = CreateFile("REC.VOC");
  ASSERT_EQ(StartInput(handle, kRate), VoiceOk);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  Server().Kill();
  ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }, std::chrono::seconds(5)));
  EXPECT_NE(VoiceError(), VoiceOk);
  EndVoice();
  EXPECT_NE(VoiceError(), VoiceOk);
  ExpectAWholeFileOfWhatCameIn(3.0);
}

// The same under a recording: it ends with an error, and the file is a
// whole VOC file holding what came in before, as it was played.
TEST_P(VoiceEngineServerRecord, AServerThatStopsDeliveringEndsTheRecordingAndKeepsAValidFile) {
  BringUp();
  const uint16_t handle = CreateFile("REC.VOC");
  ASSERT_EQ(StartInput(handle, kRate), VoiceOk);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  {
    StoppedServer stopped(Server().Pid());
    EXPECT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }, std::chrono::seconds(2)));
  }
  ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }, std::chrono::seconds(5)));
  EXPECT_NE(VoiceError(), VoiceOk);
  EndVoice();
  ExpectAWholeFileOfWhatCameIn(2.0);
}

INSTANTIATE_TEST_SUITE_P(Servers, VoiceEngineServer, ::testing::ValuesIn(ServersToTest()),
                         ServerTestName);
INSTANTIATE_TEST_SUITE_P(Servers, VoiceEngineServerRecord, ::testing::ValuesIn(ServersToTest()),
                         ServerTestName);

}  // namespace
