// The real program on a pseudo-terminal with hostile things around it: file
// and directory names holding escape sequences, control characters and
// invalid UTF-8, a terminal made too small while a file plays, a 2 GB file,
// a terminal that sends random bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/picker/picker_fixture.h"
#include "tests/support/e2e_steps.h"
#include "tests/support/pty_harness.h"
#include "tests/support/sound.h"
#include "tests/support/sparsevoc.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"

namespace {

constexpr int Timeout = 15000;
constexpr uint8_t kTc10k = 156;  // 10,000 Hz

// seconds of a 300 Hz sine at 10,000 Hz.
std::vector<uint8_t> ToneVoc(double seconds) {
  std::vector<uint8_t> data(static_cast<size_t>(10000 * seconds));
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<uint8_t>(128 + 100 * std::sin(2 * M_PI * 300 * double(i) / 10000));
  }
  return VocBuilder().Sound(kTc10k, 0, data).Terminator().bytes();
}

// True when text is well-formed UTF-8.
bool ValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
    if (length == 0 || (length == 2 && c < 0xC2) || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// The process's peak resident memory in kB (VmHWM), or -1.
long PeakResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class HostileEndToEnd : public ::testing::Test {
 protected:
  pickertest::PrivateTempParent parent;
  TempDir dir;
  std::unique_ptr<PtySession> pty;

  void Start(const std::string& workdir, int columns = 80, int rows = 25) {
    pty = std::make_unique<PtySession>(
        std::vector<std::string>{TEBRO_BINARY},
        std::vector<std::string>{"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir.File("out.raw"),
                                 "SDL_DISKAUDIODELAY=1"},
        workdir, columns, rows);
  }

  void IntoThePicker() {
    ASSERT_TRUE(ToTheMainMenu(*pty, Timeout));
    ASSERT_TRUE(pty->WaitQuiet(200, Timeout));
    ASSERT_TRUE(IntoThePlayPicker(*pty, Timeout));
  }

  // Down n entries from the first, then Enter.
  void Choose(int n) {
    for (int i = 0; i < n; ++i) pty->Send(pty->CursorKey('B'));
    ASSERT_TRUE(
        pty->WaitFor([&] { return pty->Cell(14, 6 + n).bgIndex == TextModeIndex(3); }, Timeout))
        << pty->Screen();
    pty->Send("\r");
  }

  std::string Row(int row) const { return pty->Row(row); }

  // From the menu's first item: Quit, and the device's file is complete.
  void Quit() {
    ASSERT_TRUE(pty->WaitForText(51, 7, "Play VOC File", Timeout)) << pty->Screen();
    pty->Send(pty->CursorKey('A'));
    ASSERT_TRUE(pty->WaitForText(52, 7, "Quit To DOS", Timeout)) << pty->Screen();
    pty->Send("\r");
    ASSERT_EQ(pty->WaitExit(Timeout), 0);
  }
};

TEST_F(HostileEndToEnd, NamesWithEscapesAndBadUtf8ReachTheTerminalOnlyAsTheirShortNames) {
  // The program starts in a directory whose name is a title-setting escape
  // sequence; in it a subdirectory and files named with more of them.
  const std::string home = dir.MakeDir("\x1b]0;PWNED\x07 dir");
  WriteFileBytes(home + "/\x1b[6n.voc", ToneVoc(0.2));
  WriteFileBytes(home + "/\xff\xfe.voc", ToneVoc(0.2));
  WriteFileBytes(home + "/\xc3(.voc", ToneVoc(0.2));
  WriteFileBytes(home +
                     "/ok\xc2\x9b"
                     "31m.voc",
                 ToneVoc(0.2));
  std::filesystem::create_directory(home + "/sub\x1b[2J");
  WriteFileBytes(home + "/sub\x1b[2J/\x1b[5i.voc", ToneVoc(0.2));

  Start(home);
  IntoThePicker();
  // Each shown by its alias: the characters MS-DOS allows, ~1, the extension.
  EXPECT_TRUE(
      pty->WaitFor([&] { return Row(5).find("\\0PWNED~1\\*.voc") != std::string::npos; }, Timeout))
      << pty->Screen();
  for (const char* shown : {"SUB2J~1", "(~1.VOC", "6N~1.VOC", "OK31M~1.VOC", "~1.VOC"}) {
    EXPECT_TRUE(pty->WaitForScreenText(shown, Timeout)) << shown << "\n" << pty->Screen();
  }
  Choose(1);  // into the subdirectory
  ASSERT_TRUE(pty->WaitFor(
      [&] { return Row(5).find("\\0PWNED~1\\SUB2J~1\\*.voc") != std::string::npos; }, Timeout))
      << pty->Screen();
  ASSERT_TRUE(pty->WaitForText(15, 7, "5I~1.VOC", Timeout)) << pty->Screen();
  ASSERT_TRUE(pty->WaitQuiet(200, Timeout));
  Choose(1);  // and it plays
  ASSERT_TRUE(pty->WaitForScreenText("Voice Output Ended... Press Any Key To Continue", Timeout))
      << pty->Screen();
  // The name runs on into the next row when it is long.
  std::string rows;
  for (int row = 11; row <= 12; ++row) rows += Row(row);
  EXPECT_NE(rows.find("\\0PWNED~1\\SUB2J~1\\5I~1.VOC"), std::string::npos) << pty->Screen();

  // Nothing of the names went out as it stands: no title was set, no
  // report or printer asked for, no screen cleared by a name, no bell, and
  // every byte is part of well-formed UTF-8.
  const std::string& raw = pty->RawOutput();
  for (const char* sent : {"\x1b]", "\x07", "\x1b[6n", "\x1b[5i", "\xc2\x9b"}) {
    EXPECT_EQ(raw.find(sent), std::string::npos) << testing::PrintToString(std::string(sent));
  }
  EXPECT_TRUE(ValidUtf8(raw));
}

TEST_F(HostileEndToEnd, TerminalMadeTooSmallWhileAFilePlaysIsRestoredAndTheSoundGoesOn) {
  // A minute of sound: a few seconds on the disk driver.
  WriteFileBytes(dir.File("LONG.VOC"), ToneVoc(60));
  Start(dir.path());
  IntoThePicker();
  Choose(1);
  ASSERT_TRUE(pty->WaitForScreenText("Playback Commencing ...", Timeout)) << pty->Screen();
  pty->Pump(200);
  std::vector<std::string> before;
  for (int row = 1; row <= 25; ++row) before.push_back(Row(row));
  ASSERT_EQ(pty->Screen().find("Voice Output Ended"), std::string::npos)
      << "the file ended too soon to be resized during";

  pty->Resize(70, 20);
  ASSERT_TRUE(pty->WaitForScreenText("80 x 25", Timeout)) << pty->Screen();
  pty->Pump(300);
  pty->Resize(80, 25);
  ASSERT_TRUE(pty->WaitForText(32, 8, "Voice File Output", Timeout)) << pty->Screen();
  pty->Pump(100);
  // Everything as it was but what moves on its own: the spinner (row 14)
  // and the bar (row 16), which has only grown.
  for (int row = 1; row <= 25; ++row) {
    if (row == 14 || row == 16) continue;
    if (pty->Screen().find("Voice Output Ended") != std::string::npos && row == 18) continue;
    EXPECT_EQ(Row(row), before[row - 1]) << "row " << row;
  }
  EXPECT_EQ(pty->Text(25, 11, 9), "File   : ");
  EXPECT_EQ(pty->Screen().find("80 x 25"), std::string::npos);

  ASSERT_TRUE(pty->WaitForScreenText("Voice Output Ended... Press Any Key To Continue", 60000))
      << pty->Screen();
  pty->Send("x");
  Quit();

  // The minute was played through, in one piece. The program's own tones
  // may follow it with no silence between (the key's click, the farewell's
  // sweep): the end message comes once the last of the file is handed to
  // the device, and a device that a busy machine let fall behind plays the
  // tones the moment after it. They are quieter than the file's tone (0.2
  // of full scale against 0.78): the tone is what sounds louder than 0.3.
  const Sound out = ReadRawSound(dir.File("out.raw"));
  const std::vector<float> left = out.Channel(0);
  bool found = false;
  for (const SoundSpan& span : SoundSpans(left, 0.3f)) {
    const double seconds = double(span.Length()) / out.rate;
    if (seconds > 10) {
      EXPECT_NEAR(seconds, 60, 0.05) << "a gap or a cut in the sound";
      EXPECT_NEAR(CrossingHz(left, out.rate, span), 300, 3);
      found = true;
    }
  }
  EXPECT_TRUE(found) << "no long stretch of sound in " << out.Frames() << " frames";
}

TEST_F(HostileEndToEnd, TerminalsTooSmallForTheNoticeItselfAreWaitedOut) {
  Start(dir.path());
  ASSERT_TRUE(pty->WaitForText(29, 24, "Press Any Key To Continue", Timeout)) << pty->Screen();
  ASSERT_TRUE(pty->WaitQuiet(200, Timeout));
  const std::string title = pty->Screen();
  for (const auto& [columns, rows] : std::vector<std::pair<int, int>>{
           {1, 1}, {2, 80}, {200, 1}, {7, 3}, {79, 25}, {80, 24}, {1, 1}}) {
    SCOPED_TRACE(std::to_string(columns) + " x " + std::to_string(rows));
    pty->Resize(columns, rows);
    pty->Pump(150);
    ASSERT_TRUE(pty->Running());
  }
  pty->Resize(80, 25);
  ASSERT_TRUE(pty->WaitFor([&] { return pty->Screen() == title; }, Timeout)) << pty->Screen();
  // And the keys still work: past the title to the menu.
  pty->Send("x");
  ASSERT_TRUE(pty->WaitForText(51, 7, "Play VOC File", Timeout)) << pty->Screen();
}

TEST_F(HostileEndToEnd, TwoGigabyteFileShowsItsLengthPlaysItsEndAndStaysSmall) {
  const std::vector<uint8_t> tone = ToneVoc(0.5);
  ASSERT_TRUE(WriteSparseVoc(dir.File("BIG.VOC"), {tone.begin() + 26, tone.end()}));
  Start(dir.path());
  IntoThePicker();
  Choose(1);
  ASSERT_TRUE(pty->WaitForText(25, 12, "Length : 2147483647 Bytes", Timeout)) << pty->Screen();
  ASSERT_TRUE(pty->WaitForScreenText("Voice Output Ended... Press Any Key To Continue", Timeout))
      << pty->Screen();
  // Far less than the file: it was passed over, not read in.
  const long peak = PeakResidentKb(pty->Pid());
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak, 512 * 1024);
  pty->Send("x");
  Quit();

  // The half second at the very end of the file was heard (what sounds
  // louder than the program's own tones, which may follow it at once).
  const Sound out = ReadRawSound(dir.File("out.raw"));
  const std::vector<float> left = out.Channel(0);
  bool found = false;
  for (const SoundSpan& span : SoundSpans(left, 0.3f)) {
    const double seconds = double(span.Length()) / out.rate;
    if (std::abs(seconds - 0.5) < 0.02 && std::abs(CrossingHz(left, out.rate, span) - 300) < 5) {
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

// Random bytes as a terminal gone mad would send them: whatever they do in
// the menu, the picker, the fields and the screens, the program either ends
// by itself through the farewell screen or keeps going until it is told to
// end, and the terminal comes back either way.
class RandomInput : public HostileEndToEnd, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RandomInput, NeitherCrashesNorKeepsTheTerminal) {
  dir.MakeDir("SUB");
  WriteFileBytes(dir.File("TONE.VOC"), ToneVoc(0.2));
  WriteFileBytes(dir.File("in.raw"), std::vector<uint8_t>(20000, 0x90));
  pty = std::make_unique<PtySession>(
      std::vector<std::string>{TEBRO_BINARY},
      std::vector<std::string>{"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir.File("out.raw"),
                               "SDL_DISKAUDIOFILEIN=" + dir.File("in.raw"), "SDL_DISKAUDIODELAY=1"},
      dir.path());
  ASSERT_TRUE(pty->WaitForText(29, 24, "Press Any Key To Continue", Timeout)) << pty->Screen();
  std::mt19937 random(GetParam());
  for (int chunk = 0; chunk < 32 && pty->Running(); ++chunk) {
    std::string bytes(1 + random() % 64, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    pty->Send(bytes);
    pty->Pump(60);
  }
  pty->Pump(1000);
  if (pty->Running()) pty->Signal(SIGTERM);
  const int code = pty->WaitExit(30000);
  EXPECT_TRUE(code == 0 || code == 128 + SIGTERM) << "exit " << code << "\n" << pty->Screen();
  pty->Pump(100);
  EXPECT_FALSE(pty->AltScreen());
  EXPECT_TRUE(pty->CursorVisible());
  termios after{};
  ASSERT_TRUE(pty->TerminalModes(after));
  EXPECT_TRUE(after.c_lflag & ECHO);
  EXPECT_TRUE(after.c_lflag & ICANON);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomInput, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
