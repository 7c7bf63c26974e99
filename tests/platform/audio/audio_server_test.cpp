// The output device on a real sound server (each private server installed,
// with a null sink), reached as a desktop reaches it: the speaker's tones
// heard from the sink's monitor, the latency the server runs the stream
// at, and a pause that neither loses nor adds a frame.
#include <signal.h>

#include <cctype>
#include <memory>
#include <string>

#include "tests/support/sound_engine.h"
#include "tests/support/sound_server.h"

namespace {

constexpr uint8_t kTc10k = 156;  // 10,000 Hz

class AudioServer : public EngineTest, public ::testing::WithParamInterface<ServerKind> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    server_ = MakeSoundServer(GetParam());
    if (!server_->Running()) {
      GTEST_SKIP() << "no " << ServerName(GetParam())
                   << " server could start: " << server_->Problem();
    }
    AudioShutdown();
    server_->UseInThisProcess();
  }

  // Until no stream plays into the sink (what was played has all reached
  // the monitor then).
  bool StreamsGone() {
    return WaitUntil([&] { return server_->SinkInputs() == 0; }, std::chrono::seconds(10));
  }

  std::unique_ptr<SoundServer> server_;
};

// Menu keys a few hundred milliseconds apart while the output stays open,
// then a refusal beep: every click is heard, and each tone as long as it
// was asked for, to the frame (a late buffer of a busy server may shift a
// tone, or cut it in two, but takes nothing away).
TEST_P(AudioServer, EveryClickIsHeardAndEachToneAsLongAsAsked) {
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
  ASSERT_TRUE(StreamsGone());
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

// What the server says of the one stream playing: the latency PipeWire's
// graph runs it at (node.latency, frames at 48000 Hz), or what PulseAudio
// holds of it (its buffer and the sink's latency, in microseconds).
struct StreamLatency {
  long nodeFrames = 0;
  long heldUs = 0;
};

// The number that stands in text right after prefix, or 0 where none does.
long NumberAfter(const std::string& text, const std::string& prefix) {
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return 0;
  long value = 0;
  for (size_t i = at + prefix.size();
       i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

StreamLatency LatencyOf(const SoundServer& server) {
  std::string out;
  server.Pactl("list sink-inputs", out);
  StreamLatency latency;
  // "node.latency = \"1024/48000\"": the frames before the slash, at 48000 Hz only.
  const std::string node = "node.latency = \"";
  const size_t at = out.find(node);
  if (at != std::string::npos) {
    const long frames = NumberAfter(out.substr(at), node);
    const size_t slash = out.find('/', at + node.size());
    if (slash != std::string::npos && out.compare(slash, 7, "/48000\"") == 0)
      latency.nodeFrames = frames;
  }
  latency.heldUs = NumberAfter(out, "Buffer Latency: ") + NumberAfter(out, "Sink Latency: ");
  return latency;
}

// PipeWire runs the stream at a quantum of 1024 frames, as asked (through
// its pulse service SDL's pulseaudio driver got 256): light on the server,
// and a pause is heard within the quantum (21 ms). PulseAudio holds a
// large buffer while a voice plays (its sink wakes a few times a second),
// and a small one for tones, which are heard at once.
TEST_P(AudioServer, TheServerRunsTheStreamAtTheLatencyAskedFor) {
  ASSERT_TRUE(AudioOpenOutput());
  BringUp();
  const uint16_t handle =
      OpenVoc(VocBuilder().Sound(kTc10k, 0, Sine8(10000, 440, 3.0)).Terminator().bytes());
  SetSpeaker(1);
  ASSERT_EQ(StartOutput(handle), VoiceOk);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const StreamLatency playing = LatencyOf(*server_);
  StopVoice();
  EndVoice();
  if (GetParam() == ServerKind::PulseAudio) {
    EXPECT_GE(playing.heldUs, 150000);
    // A tone alone: the small buffer again.
    AudioTone(800);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const StreamLatency tone = LatencyOf(*server_);
    AudioTone(0);
    EXPECT_GT(tone.heldUs, 0);
    EXPECT_LE(tone.heldUs, 110000);
  } else if (GetParam() == ServerKind::PipeWirePulse) {
    EXPECT_GE(playing.nodeFrames, 1024);
    EXPECT_LT(playing.nodeFrames, 2048);
  } else {
    // SDL's pipewire driver: half of that, for a pause heard within 25 ms.
    EXPECT_GE(playing.nodeFrames, 512);
    EXPECT_LT(playing.nodeFrames, 1024);
  }
}

// A pause in the middle of a sound: what the monitor hears, with the
// pause's silence taken out, is the sound whole, sample for sample (what
// the server held at the pause is heard after it, once).
TEST_P(AudioServer, APauseLosesAndAddsNothing) {
  std::vector<uint8_t> samples = Sine8(10000, 440, 1.0, 49);
  for (uint8_t& s : samples) s += 50;  // never silent
  const std::vector<uint8_t> file = VocBuilder().Sound(kTc10k, 0, samples).Terminator().bytes();
  ASSERT_TRUE(server_->StartRecording());
  BringUp();
  SetSpeaker(1);
  ASSERT_EQ(StartOutput(OpenVoc(file)), VoiceOk);
  ASSERT_TRUE(WaitUntil([] { return AudioVoice.FramesPlayed() >= kDeviceRate / 2; }));
  PauseOutput();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ContinueOutput();
  ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }));
  EXPECT_EQ(VoiceError(), VoiceOk);
  EndVoice();
  ASSERT_TRUE(StreamsGone());
  const Sound heard = WithoutSilentRuns(server_->StopRecording(), 1);

  const Sound disk = WithoutSilentRuns(DiskOutputOf(file), 1);
  ASSERT_NEAR(static_cast<double>(disk.Frames()) / kDeviceRate, 1.0, 0.01);
  EXPECT_EQ(heard.samples.size(), disk.samples.size());
  size_t differing = 0;
  for (size_t i = 0; i < std::min(disk.samples.size(), heard.samples.size()); ++i) {
    differing += std::fabs(heard.samples[i] - disk.samples[i]) > 1e-6f;
  }
  EXPECT_EQ(differing, 0u);
}

// A server that takes connections but answers nothing (stopped): the card
// is not found, and the program goes on (SDL's pulseaudio driver would wait
// on such a server for ever, inside its start).
TEST_P(AudioServer, AServerThatHangsIsNoCard) {
  if (GetParam() == ServerKind::PipeWireNative) GTEST_SKIP() << "SDL's own driver there";
  const std::vector<pid_t> pids = server_->Pids();
  for (pid_t pid : pids) kill(pid, SIGSTOP);
  struct Resumed {
    const std::vector<pid_t>& pids;
    ~Resumed() {
      for (pid_t pid : pids) kill(pid, SIGCONT);
    }
  } resumed{pids};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DetectCard(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

INSTANTIATE_TEST_SUITE_P(Servers, AudioServer, ::testing::ValuesIn(ServersToTest()),
                         ServerTestName);

}  // namespace
