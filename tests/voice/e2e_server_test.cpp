// The real program on a real sound server (each private server installed,
// with a null sink), through each of SDL's drivers for it: idle in the menu it
// holds no stream and its audio threads sleep; Play is answered at once and
// script mode ends soon after its sound; a server that restarts is used,
// one that is gone or goes during a playback (in the menu or in script
// mode) or a recording gives the error screen, and a recording keeps what
// came in before; a server without a sink is no card.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/picker/picker_fixture.h"
#include "tests/support/e2e_steps.h"
#include "tests/support/pty_harness.h"
#include "tests/support/recording_parse.h"
#include "tests/support/sound.h"
#include "tests/support/sound_engine.h"
#include "tests/support/sound_server.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"
#include "tests/voice/recorded_voc.h"

namespace {

constexpr int Timeout = 15000;
constexpr uint8_t kTc10k = 156;  // 10,000 Hz
constexpr int kRecordRate = 8000;

// Context switches of each of the process's threads but the first (the
// one reading the keyboard), by thread id.
std::map<std::string, long> OtherThreadsSwitches(pid_t pid) {
  std::map<std::string, long> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return out;
  while (dirent* entry = readdir(dir)) {
    const std::string tid = entry->d_name;
    if (tid == "." || tid == ".." || tid == std::to_string(pid)) continue;
    std::ifstream status(tasks + "/" + tid + "/status");
    long switches = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) {
        switches += std::stol(line.substr(line.find(':') + 1));
      }
    }
    out[tid] = switches;
  }
  closedir(dir);
  return out;
}

class ServerEndToEnd : public ::testing::TestWithParam<ServerKind> {
 protected:
  pickertest::PrivateTempParent parent;
  TempDir dir;
  std::unique_ptr<SoundServer> server;
  std::unique_ptr<PtySession> pty;

  // A rate at which a second sink's monitor is the default source.
  virtual int CaptureRate() const { return 0; }
  // The program's arguments: none, the menu.
  virtual std::vector<std::string> Arguments() const { return {}; }
  // Runs once the files are there, before the program starts.
  virtual void BeforeStart() {}

  void SetUp() override {
    server = MakeSoundServer(GetParam(), CaptureRate());
    if (!server->Running())
      GTEST_SKIP() << "no " << ServerName(GetParam())
                   << " server could start: " << server->Problem();
    // Half a second of 440 Hz, and five seconds of it.
    VocBuilder()
        .Sound(kTc10k, 0, Sine8(10000, 440, 0.5))
        .Terminator()
        .WriteTo(dir.File("A_HALF.VOC"));
    VocBuilder()
        .Sound(kTc10k, 0, Sine8(10000, 440, 5))
        .Terminator()
        .WriteTo(dir.File("B_LONG.VOC"));
    // Script mode plays the long one.
    std::ofstream(dir.File("tebro.scr")) << "B_LONG.VOC\r\n";
    BeforeStart();
    Start(Arguments());
    if (!Arguments().empty()) return;
    ASSERT_TRUE(ToTheMainMenu(*pty, Timeout));
    ASSERT_TRUE(pty->WaitQuiet(200, Timeout));
  }

  void Start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{TEBRO_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pty = std::make_unique<PtySession>(argv, server->ClientEnvironment(), dir.path());
  }

  void TearDown() override {
    // The program goes before its server.
    pty.reset();
  }

  // A sink as a desktop's server makes one by default (16-bit, 44100 Hz),
  // the default: the stream on it is resampled, the idle sink first asks
  // for it late, and a close waits long on it.
  void UseDesktopSink() {
    std::string out;
    ASSERT_EQ(server->Pactl("load-module module-null-sink sink_name=desktop", out), 0);
    ASSERT_EQ(server->Pactl("set-default-sink desktop", out), 0);
  }

  // The sink is a module of the PulseAudio daemon's, which pactl can take
  // away; PipeWire's come from its configuration.
  bool SinkCanBeRemoved() const { return GetParam() == ServerKind::PulseAudio; }

  bool NoStream() {
    return pty->WaitFor([&] { return server->SinkInputs() == 0; }, Timeout);
  }

  // From the menu, Play, the nth file of the listing (from 1) chosen.
  void Play(int nth) {
    ASSERT_TRUE(IntoThePlayPicker(*pty, Timeout));
    for (int i = 0; i < nth; ++i) pty->Send(pty->CursorKey('B'));
    ASSERT_TRUE(
        pty->WaitFor([&] { return pty->Cell(14, 6 + nth).bgIndex == TextModeIndex(3); }, Timeout))
        << pty->Screen();
    pty->Send("\r");
  }

  // The long file played, and heard from the server for a second.
  void PlayTheLongFileForASecond() {
    ASSERT_NO_FATAL_FAILURE(Play(2));
    ASSERT_TRUE(pty->WaitForScreenText("\\B_LONG.VOC", Timeout)) << pty->Screen();
    ASSERT_TRUE(pty->WaitFor([&] { return server->SinkInputs() == 1; }, Timeout));
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  ::testing::AssertionResult PlaybackEnded() {
    if (!pty->WaitForScreenText("Voice Output Ended... Press Any Key To Continue", Timeout))
      return ::testing::AssertionFailure() << "no end message:\n" << pty->Screen();
    return ::testing::AssertionSuccess();
  }

  // The error screen, and the program ending at a key.
  void ErrorScreenThenExit() {
    ASSERT_TRUE(pty->WaitForScreenText("There is no Soundblaster Installed", Timeout))
        << pty->Screen() << "exit status " << pty->WaitExit(0);
    ASSERT_TRUE(pty->WaitForScreenText("An Programme Error Has Occured!", Timeout))
        << pty->Screen();
    pty->Send("x");
    EXPECT_EQ(pty->WaitExit(Timeout), 0);
  }
};

// Idle in the menu after the title's sweep and the first key's click: no
// stream on the server, and none of the program's threads but the one
// waiting for keys wakes up.
TEST_P(ServerEndToEnd, TheIdleMenuHoldsNoStreamAndItsAudioThreadsSleep) {
  ASSERT_TRUE(NoStream());
  // The stream goes from the server a moment before the device has closed:
  // once it has, a whole second passes without a wake-up.
  bool asleep = false;
  for (int second = 0; second < 5 && !asleep; ++second) {
    const auto before = OtherThreadsSwitches(pty->Pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    asleep = OtherThreadsSwitches(pty->Pid()) == before;
  }
  EXPECT_TRUE(asleep);
  EXPECT_EQ(server->SinkInputs(), 0);
  EXPECT_EQ(server->SourceOutputs(), 0);
}

// The server killed and started again while the program waits in the menu:
// the next playback is heard on the new server.
TEST_P(ServerEndToEnd, AServerRestartedInTheMenuIsPlayedOn) {
  ASSERT_TRUE(NoStream());
  server->Kill();
  ASSERT_TRUE(server->Start());
  ASSERT_TRUE(server->StartRecording());
  Play(1);
  ASSERT_TRUE(PlaybackEnded());
  // Everything played has reached the monitor once the stream has gone.
  ASSERT_TRUE(NoStream());
  // The key clicks are there too, and a buffer late on a loaded machine
  // may cut the tone in two. The tone is louder than any click (0.78 of
  // full scale against 0.2): the frames above 0.3 are the tone's, about
  // three quarters of its half second if all of it was heard.
  const std::vector<float> left = server->StopRecording().Channel(0);
  const auto loud =
      std::count_if(left.begin(), left.end(), [](float x) { return std::fabs(x) > 0.3f; });
  EXPECT_NEAR(static_cast<double>(loud) / (0.5 * kDeviceRate), 1 - 2 / M_PI * std::asin(0.3 / 0.78),
              0.03);
  pty->Send("x");
  ASSERT_TRUE(pty->WaitForText(51, 7, "Play VOC File", Timeout)) << pty->Screen();
}

// The server killed for good while the program waits in the menu: Play
// finds no card.
TEST_P(ServerEndToEnd, AServerGoneInTheMenuGivesTheErrorScreen) {
  server->Kill();
  pty->Send("\r");
  ErrorScreenThenExit();
}

// The server killed a second into five seconds of sound: the playback ends
// at once and the error screen follows the end message.
TEST_P(ServerEndToEnd, AServerLostDuringPlaybackEndsItWithTheErrorScreen) {
  ASSERT_NO_FATAL_FAILURE(PlayTheLongFileForASecond());
  server->Kill();
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(PlaybackEnded());
  // Within two seconds, also through SDL's pipewire driver, which never
  // tells of the loss (its stream is just no longer asked for sound).
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(2));
  pty->Send("x");
  ErrorScreenThenExit();
}

// On a desktop's sink, with nothing else playing on the server (no
// recorder on the monitor).
class DesktopSinkEndToEnd : public ServerEndToEnd {
 protected:
  void BeforeStart() override { UseDesktopSink(); }
};

// Enter on Play: the picker lists the directory well within a second,
// whether the output is still open after a key's click or has closed since.
TEST_P(DesktopSinkEndToEnd, PlayIsAnsweredAtOnce) {
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "output closed" : "output open after a click");
    if (closed) {
      ASSERT_TRUE(NoStream());
    } else {
      pty->Send(pty->CursorKey('B'));
      pty->Send(pty->CursorKey('A'));
      ASSERT_TRUE(pty->WaitFor([&] { return server->SinkInputs() == 1; }, Timeout));
    }
    const auto pressed = std::chrono::steady_clock::now();
    pty->Send("\r");
    // The listing is read once the card has been found.
    ASSERT_TRUE(pty->WaitForText(15, 6, "..", Timeout)) << pty->Screen();
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(500));
    pty->Send("\x1b");
    ASSERT_TRUE(pty->WaitForText(51, 7, "Play VOC File", Timeout)) << pty->Screen();
    ASSERT_TRUE(pty->WaitQuiet(200, Timeout));
  }
}

// The sink removed a second into five seconds of sound: the playback ends
// at once with the error screen, and the program's farewell on a server
// with no sink ends it normally.
TEST_P(ServerEndToEnd, ASinkRemovedDuringPlaybackGivesTheErrorScreen) {
  if (!SinkCanBeRemoved()) GTEST_SKIP() << "its sink comes from its configuration";
  ASSERT_NO_FATAL_FAILURE(PlayTheLongFileForASecond());
  std::string out;
  ASSERT_EQ(server->Pactl("unload-module module-null-sink", out), 0);
  const auto removed = std::chrono::steady_clock::now();
  ASSERT_TRUE(PlaybackEnded());
  EXPECT_LT(std::chrono::steady_clock::now() - removed, std::chrono::seconds(3));
  pty->Send("x");
  ErrorScreenThenExit();
}

// A server without a sink from the start: the title screen and the menu
// as ever, and Play finds no card.
class NoSinkEndToEnd : public ServerEndToEnd {
 protected:
  void BeforeStart() override {
    if (!SinkCanBeRemoved()) GTEST_SKIP() << "its sink comes from its configuration";
    std::string out;
    ASSERT_EQ(server->Pactl("unload-module module-null-sink", out), 0);
  }
};

TEST_P(NoSinkEndToEnd, PlayFindsNoCard) {
  pty->Send("\r");
  ErrorScreenThenExit();
}

class ScriptOnServer : public ServerEndToEnd {
 protected:
  std::vector<std::string> Arguments() const override { return {"script"}; }
};

// The same in script mode: the error screen, not the next line.
TEST_P(ScriptOnServer, PlaybackOnALostServerEndsWithTheErrorScreen) {
  ASSERT_TRUE(pty->WaitFor([&] { return server->SinkInputs() == 1; }, Timeout));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  server->Kill();
  ErrorScreenThenExit();
  EXPECT_NE(BelowTheFarewell(*pty).find("tebro: the sound device was lost during the playback"),
            std::string::npos)
      << pty->Screen();
}

// Script mode with a half-second file on a desktop's sink: the program ends
// soon after its sound, not once its device has closed.
class ShortScriptOnServer : public ScriptOnServer {
 protected:
  void BeforeStart() override {
    UseDesktopSink();
    std::ofstream(dir.File("tebro.scr"), std::ios::trunc) << "A_HALF.VOC\r\n";
  }
};

TEST_P(ShortScriptOnServer, TheProgramEndsSoonAfterItsLastSound) {
  ASSERT_TRUE(pty->WaitFor([&] { return server->SinkInputs() == 1; }, Timeout));
  const auto streaming = std::chrono::steady_clock::now();
  ASSERT_EQ(pty->WaitExit(Timeout), 0) << pty->Screen();
  // The idle sink may ask for its stream's second buffer 2 s after its
  // first; then the half second of sound, and a margin well under the two
  // seconds a close may wait on this sink.
  EXPECT_LT(std::chrono::steady_clock::now() - streaming, std::chrono::milliseconds(3300));
}

// Script mode with a playlist of one file, heard from before the program
// starts until after it has ended.
class ScriptTailOnServer : public ScriptOnServer {
 protected:
  // 250 Hz at 10,000 Hz: a period of 40 samples. The sine stays above the
  // middle line (no frame of it is silent) and its last sample is its
  // peak, so a cut end shows as frames missing.
  static constexpr size_t kSamples = 40 * 125 + 11;

  void BeforeStart() override {
    std::vector<uint8_t> samples = Sine8(10000, 250, kSamples / 10000.0, 49);
    ASSERT_EQ(samples.size(), kSamples);
    for (uint8_t& s : samples) s += 50;
    ASSERT_EQ(samples.back(), 128 + 50 + 49);
    VocBuilder().Sound(kTc10k, 0, samples).Terminator().WriteTo(dir.File("C_PEAK.VOC"));
    std::ofstream(dir.File("tebro.scr"), std::ios::trunc) << "C_PEAK.VOC\r\n";
    ASSERT_TRUE(server->StartRecording());
  }
};

// The program ends as soon as the last file has been played: all of it is
// heard, its end too, not just what had left the server by then.
TEST_P(ScriptTailOnServer, TheLastFileIsHeardToItsEnd) {
  ASSERT_EQ(pty->WaitExit(Timeout), 0) << pty->Screen();
  // What the monitor still holds reaches the recording.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<float> left = server->StopRecording().Channel(0);
  const auto sounding = std::count_if(left.begin(), left.end(), [](float x) { return x != 0.0f; });
  EXPECT_NEAR(static_cast<double>(sounding), kSamples * kDeviceRate / 10000.0, 2.0);
}

// Recording noise played into the sink whose monitor is the default source.
class ServerRecordEndToEnd : public ServerEndToEnd {
 protected:
  int CaptureRate() const override { return kRecordRate; }
};

// The server killed a second into a recording: the error screen, and the
// file a whole VOC file holding what came in, as it was played.
TEST_P(ServerRecordEndToEnd, AServerLostDuringARecordingKeepsWhatCameIn) {
  const std::vector<uint8_t> played = NoiseSamples(kRecordRate * 20);
  WriteFileBytes(dir.File("played.raw"), played);
  ASSERT_TRUE(server->StartPlaying(dir.File("played.raw")));
  pty->Send(pty->CursorKey('B'));
  ASSERT_TRUE(pty->WaitForText(50, 7, "Record VOC File", Timeout)) << pty->Screen();
  pty->Send("\r");
  ASSERT_TRUE(pty->WaitForText(28, 11, "Enter Filename :", Timeout)) << pty->Screen();
  pty->Send("take\r");
  ASSERT_TRUE(pty->WaitForText(44, 13, "8000", Timeout)) << pty->Screen();
  pty->Send("\r");
  ASSERT_TRUE(pty->WaitForText(32, 15, "Are You Sure : Y", Timeout)) << pty->Screen();
  pty->Send("\r");
  ASSERT_TRUE(pty->WaitForText(34, 14, "Recording ...", Timeout)) << pty->Screen();
  ASSERT_TRUE(pty->WaitFor([&] { return server->SourceOutputs() == 1; }, Timeout));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  server->Kill();
  ErrorScreenThenExit();

  const Recording r = ParseRecording(ReadFileBytes(dir.File("TAKE.VOC")));
  recordtest::ExpectWellFormed(r, 131);
  const std::vector<uint8_t> samples = r.Samples();
  EXPECT_GE(samples.size(), kRecordRate / 2u);
  EXPECT_NE(StretchAt(played, samples), std::string::npos) << samples.size() << " samples";
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerEndToEnd, ::testing::ValuesIn(ServersToTest()),
                         ServerTestName);
INSTANTIATE_TEST_SUITE_P(Servers, DesktopSinkEndToEnd, ::testing::ValuesIn(ServersToTest()),
                         ServerTestName);
INSTANTIATE_TEST_SUITE_P(Servers, NoSinkEndToEnd, ::testing::ValuesIn(ServersToTest()),
                         ServerTestName);
INSTANTIATE_TEST_SUITE_P(Servers, ShortScriptOnServer, ::testing::ValuesIn(ServersToTest()),
                         ServerTestName);
INSTANTIATE_TEST_SUITE_P(Servers, ScriptOnServer, ::testing::ValuesIn(ServersToTest()),
                         ServerTestName);
INSTANTIATE_TEST_SUITE_P(Servers, ScriptTailOnServer, ::testing::ValuesIn(ServersToTest()),
                         ServerTestName);
INSTANTIATE_TEST_SUITE_P(Servers, ServerRecordEndToEnd, ::testing::ValuesIn(ServersToTest()),
                         ServerTestName);

}  // namespace
