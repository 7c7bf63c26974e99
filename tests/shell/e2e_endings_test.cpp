// Every way the real program ends gives the terminal back as it was: the
// alternate screen left, the cursor shown, the line settings exactly as
// `stty -a` listed them before the start, mouse reporting and the
// application keypad off. From the main menu, during playback, during a
// recording (which is kept as a whole file) and on the error screen; by
// Quit, by the error screen's key, by the I/O error stop, by every signal
// that would otherwise end the program and by the crash signals. The signals that are ignored (a
// file-size limit, a reader gone) end nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/picker/picker_fixture.h"
#include "tests/support/e2e_steps.h"
#include "tests/support/pty_harness.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"
#include "tests/voice/recorded_voc.h"

namespace {

constexpr int Timeout = 15000;

enum class Place { Menu, Playback, Recording, ErrorScreen, ShortFile };
// Ignored: the signal ends nothing, the program is then left by Quit.
enum class Way { Quit, Key, Itself, Signal, Ignored };

struct Ending {
  std::string name;
  Place place;
  Way way;
  int sig;       // for Way::Signal
  int exitCode;  // -N: killed by signal N
};
void PrintTo(const Ending& e, std::ostream* os) {
  *os << e.name;
}

class Endings : public ::testing::TestWithParam<Ending> {
 protected:
  pickertest::PrivateTempParent parent;
  TempDir dir;
  std::unique_ptr<PtySession> pty;

  void Start(bool withDevice) {
    pty = std::make_unique<PtySession>(
        std::vector<std::string>{TEBRO_BINARY},
        std::vector<std::string>{
            withDevice ? "SDL_AUDIODRIVER=disk" : "SDL_AUDIODRIVER=nosuchdriver",
            "SDL_DISKAUDIOFILE=" + dir.File("out.raw"), "SDL_DISKAUDIOFILEIN=" + dir.File("in.raw"),
            "SDL_DISKAUDIODELAY=1"},
        dir.path());
  }

  void ToTheMenu() {
    ASSERT_TRUE(ToTheMainMenu(*pty, Timeout));
    ASSERT_TRUE(pty->WaitQuiet(200, Timeout));
  }

  // Play: the picker, Down onto the only file (".." is first), Enter.
  void ChooseTheOnlyFile() {
    ASSERT_TRUE(IntoThePlayPicker(*pty, Timeout));
    pty->Send(pty->CursorKey('B'));
    ASSERT_TRUE(pty->WaitFor([&] { return pty->Cell(14, 7).bgIndex == TextModeIndex(3); }, Timeout))
        << pty->Screen();
    pty->Send("\r");
  }

  void StartRecording() {
    pty->Send(pty->CursorKey('B'));
    ASSERT_TRUE(pty->WaitForText(50, 7, "Record VOC File", Timeout)) << pty->Screen();
    pty->Send("\r");
    ASSERT_TRUE(pty->WaitForText(28, 11, "Enter Filename :", Timeout)) << pty->Screen();
    pty->Send("end");
    ASSERT_TRUE(pty->WaitForText(44, 11, "END", Timeout)) << pty->Screen();
    pty->Send("\r");
    ASSERT_TRUE(pty->WaitForText(28, 13, "Sampling Rate : ", Timeout)) << pty->Screen();
    pty->Send("\r");
    ASSERT_TRUE(pty->WaitForText(32, 15, "Are You Sure : Y", Timeout)) << pty->Screen();
    pty->Send("\r");
    ASSERT_TRUE(pty->WaitForScreenText("Recording ...", Timeout)) << pty->Screen();
    // A first block is in the file.
    ASSERT_TRUE(pty->WaitFor(
        [&] { return ReadFileBytes(dir.File("END.VOC")).size() >= 26 + recordtest::FullBlock; },
        Timeout));
  }

  void GoTo(Place place) {
    switch (place) {
      case Place::Menu:
        return ToTheMenu();
      case Place::Playback: {
        // A minute of silence: seconds on the disk driver.
        VocBuilder voc;
        for (int i = 0; i < 10; ++i) voc.Silence(65535, 156);
        voc.Terminator().WriteTo(dir.File("LONG.VOC"));
        ToTheMenu();
        ChooseTheOnlyFile();
        ASSERT_TRUE(pty->WaitForScreenText("Playback Commencing ...", Timeout)) << pty->Screen();
        return;
      }
      case Place::Recording:
        WriteFileBytes(dir.File("in.raw"), std::vector<uint8_t>(1 << 20, 0x90));
        ToTheMenu();
        return StartRecording();
      case Place::ErrorScreen:
        ToTheMenu();
        pty->Send("\r");
        ASSERT_TRUE(pty->WaitForScreenText("An Programme Error Has Occured!", Timeout))
            << pty->Screen();
        return;
      case Place::ShortFile:
        // Byte 30 cannot be read: the I/O error stop.
        WriteFileBytes(dir.File("SHORT.VOC"), std::vector<uint8_t>(30, 0x55));
        ToTheMenu();
        return ChooseTheOnlyFile();
    }
  }

  // From the menu, whatever item is chosen: up to Quit, and Enter.
  void Quit() {
    for (int i = 0; i < 5 && pty->Text(52, 7, 11) != "Quit To DOS"; ++i) {
      pty->Send(pty->CursorKey('A'));
      pty->WaitForText(52, 7, "Quit To DOS", 1000);
    }
    ASSERT_EQ(pty->Text(52, 7, 11), "Quit To DOS") << pty->Screen();
    pty->Send("\r");
  }

  // The signal changed nothing: a recording goes on until Esc.
  void GoOn(Place place) {
    if (place == Place::Recording) {
      const size_t size = ReadFileBytes(dir.File("END.VOC")).size();
      ASSERT_TRUE(pty->WaitFor(
          [&] { return ReadFileBytes(dir.File("END.VOC")).size() > size + recordtest::FullBlock; },
          Timeout))
          << "the recording stopped";
      pty->Send("\x1b");
      ASSERT_TRUE(pty->WaitFor(
          [&] { return pty->Screen().find("Recording ...") == std::string::npos; }, Timeout))
          << pty->Screen();
    }
    Quit();
  }

  void End(const Ending& e) {
    switch (e.way) {
      case Way::Quit:
        return Quit();
      case Way::Ignored:
        pty->Signal(e.sig);
        return GoOn(e.place);
      case Way::Key:
        pty->Send("x");
        return;
      case Way::Itself:
        return;
      case Way::Signal:
        pty->Signal(e.sig);
        return;
    }
  }
};

TEST_P(Endings, GiveTheTerminalBack) {
  const Ending& e = GetParam();
  Start(e.place != Place::ErrorScreen);
  GoTo(e.place);
  if (HasFatalFailure()) return;
  termios running{};
  ASSERT_TRUE(pty->TerminalModes(running));
  // Raw while the screen is up (a program that ends by itself may have
  // given the terminal back already).
  if (e.way != Way::Itself) {
    EXPECT_FALSE(running.c_lflag & ECHO);
  }
  End(e);
  const int code = pty->WaitExit(Timeout);
  // Under a sanitizer a crash ends with the sanitizer's report instead (1).
  const bool sanitizerReport = e.exitCode < 0 && code == 1;
  if (!sanitizerReport) {
    ASSERT_EQ(code, e.exitCode) << pty->Screen();
  }
  pty->Pump(100);

  EXPECT_FALSE(pty->AltScreen());
  EXPECT_TRUE(pty->CursorVisible());
  EXPECT_EQ(pty->Stty(), pty->SttyAtStart());
  // Whatever was switched on is switched off again afterwards.
  const std::string& raw = pty->RawOutput();
  for (const std::string mode : {"1003", "1006", "1000", "1"}) {
    const size_t on = raw.rfind("\x1b[?" + mode + "h");
    if (on == std::string::npos) continue;
    const size_t off = raw.rfind("\x1b[?" + mode + "l");
    EXPECT_TRUE(off != std::string::npos && off > on) << "mode " << mode << " left on";
  }

  // What stays on the ordinary screen.
  const std::string screen = pty->Screen();
  if (e.exitCode == 0) {
    EXPECT_EQ(pty->Text(29, 2, 27), "Thankyou for running Tebro.") << screen;
    // After the error screen, the host's cause stands on the cursor's row
    // and the cursor goes below it.
    EXPECT_EQ(pty->CursorRow(), e.place == Place::ErrorScreen ? 20 : 19);
  } else if (e.way == Way::Itself) {
    EXPECT_NE(screen.find("Runtime error 100"), std::string::npos) << screen;
  } else {
    EXPECT_EQ(screen.find("Thankyou"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Runtime error"), std::string::npos) << screen;
  }

  // What was recorded up to the end is a whole file.
  if (e.place == Place::Recording) {
    const Recording r = ParseRecording(ReadFileBytes(dir.File("END.VOC")));
    recordtest::ExpectWellFormed(r, 131);
    EXPECT_GE(r.Samples().size(), recordtest::FullBlock);
    ExpectReadBack(dir.File("END.VOC"), 8000, r.Samples());
  }
}

// The signals whose default would end the program, by name.
struct NamedSignal {
  const char* name;
  int sig;
};
std::vector<NamedSignal> EndingSignals() {
  return {{"Sigterm", SIGTERM},     {"Sighup", SIGHUP},    {"Sigquit", SIGQUIT},
          {"Sigint", SIGINT},       {"Sigusr1", SIGUSR1},  {"Sigusr2", SIGUSR2},
          {"Sigalrm", SIGALRM},     {"Sigxcpu", SIGXCPU},  {"Sigio", SIGIO},
          {"Sigvtalrm", SIGVTALRM}, {"Sigprof", SIGPROF},  {"Sigsys", SIGSYS},
          {"Sigtrap", SIGTRAP},     {"Sigpwr", SIGPWR},    {"Sigstkflt", SIGSTKFLT},
          {"Sigrtmin", SIGRTMIN},   {"Sigrtmax", SIGRTMAX}};
}

std::vector<Ending> Ways() {
  std::vector<Ending> ways = {
      {"QuitFromTheMenu", Place::Menu, Way::Quit, 0, 0},
      {"KeyOnTheErrorScreen", Place::ErrorScreen, Way::Key, 0, 0},
      {"RuntimeError", Place::ShortFile, Way::Itself, 0, 100},
      {"SigtermOnTheErrorScreen", Place::ErrorScreen, Way::Signal, SIGTERM, 128 + SIGTERM}};
  for (const auto& [place, where] :
       {std::pair{Place::Menu, "InTheMenu"}, std::pair{Place::Playback, "DuringPlayback"},
        std::pair{Place::Recording, "DuringRecording"}}) {
    for (const NamedSignal& s : EndingSignals()) {
      ways.push_back({std::string(s.name) + where, place, Way::Signal, s.sig, 128 + s.sig});
    }
  }
  // A crash (here sent by hand) ends the program by its signal, after the
  // terminal is given back and the recording finished.
  for (const NamedSignal& s : {NamedSignal{"Sigsegv", SIGSEGV}, NamedSignal{"Sigbus", SIGBUS},
                               NamedSignal{"Sigfpe", SIGFPE}, NamedSignal{"Sigill", SIGILL},
                               NamedSignal{"Sigabrt", SIGABRT}}) {
    ways.push_back(
        {std::string(s.name) + "DuringRecording", Place::Recording, Way::Signal, s.sig, -s.sig});
  }
  // Sent by hand, the signals of a file-size limit and of a reader gone.
  for (const auto& [place, where] :
       {std::pair{Place::Menu, "InTheMenu"}, std::pair{Place::Recording, "DuringRecording"}}) {
    for (const NamedSignal& s :
         {NamedSignal{"Sigxfsz", SIGXFSZ}, NamedSignal{"Sigpipe", SIGPIPE}}) {
      ways.push_back({std::string(s.name) + "Ignored" + where, place, Way::Ignored, s.sig, 0});
    }
  }
  return ways;
}

INSTANTIATE_TEST_SUITE_P(Ways, Endings, ::testing::ValuesIn(Ways()),
                         [](const auto& param) { return param.param.name; });

}  // namespace
