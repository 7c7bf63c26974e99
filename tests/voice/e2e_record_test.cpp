// The real program on a pseudo-terminal recording from SDL's disk driver:
// a name typed in small letters becomes NAME.VOC holding the input, the
// rate limits as the screen shows them, the ways back that create nothing,
// no sound device, and recordings cut short by signals and by a full disk
// that still leave a file other programs read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/picker/picker_fixture.h"
#include "tests/support/e2e_steps.h"
#include "tests/support/pty_harness.h"
#include "tests/support/sound.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"
#include "tests/voice/recorded_voc.h"

namespace {

using namespace recordtest;

constexpr int Timeout = 15000;

size_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
}

class RecordEndToEnd : public ::testing::Test {
 protected:
  pickertest::PrivateTempParent parent;
  TempDir dir;
  std::unique_ptr<PtySession> pty;

  void Start(const std::string& driver = "disk", const std::string& output = "",
             const std::vector<std::string>& argv = {TEBRO_BINARY}) {
    pty = std::make_unique<PtySession>(
        argv,
        std::vector<std::string>{
            "SDL_AUDIODRIVER=" + driver,
            "SDL_DISKAUDIOFILE=" + (output.empty() ? dir.File("out.raw") : output),
            "SDL_DISKAUDIOFILEIN=" + dir.File("in.raw"), "SDL_DISKAUDIODELAY=1"},
        dir.path());
  }

  void Input(const std::vector<uint8_t>& bytes) { WriteFileBytes(dir.File("in.raw"), bytes); }

  std::string Arrow(char letter) const { return pty->CursorKey(letter); }
  std::string Arrows(int n, char letter) const {
    std::string keys;
    for (int i = 0; i < n; ++i) keys += Arrow(letter);
    return keys;
  }

  // Past the title, the menu with "Record VOC File" chosen, as it stands.
  std::string ToTheMenu() {
    EXPECT_TRUE(ToTheMainMenu(*pty, Timeout));
    pty->Send(Arrow('B'));
    EXPECT_TRUE(pty->WaitForText(50, 7, "Record VOC File", Timeout)) << pty->Screen();
    EXPECT_TRUE(pty->WaitForText(10, 13, ">", Timeout)) << pty->Screen();
    EXPECT_TRUE(pty->WaitQuiet(200, Timeout));
    return pty->Screen();
  }

  void ToTheNamePrompt() {
    pty->Send("\r");
    ASSERT_TRUE(pty->WaitForText(33, 2, "Record VOC File", Timeout)) << pty->Screen();
    ASSERT_TRUE(pty->WaitForText(28, 11, "Enter Filename :", Timeout)) << pty->Screen();
    ASSERT_TRUE(
        pty->WaitForText(44, 11, "\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7", Timeout))
        << pty->Screen();
  }

  // Name typed, rate step reached.
  void Name(const std::string& typed, const std::string& shown) {
    pty->Send(typed);
    ASSERT_TRUE(pty->WaitForText(44, 11, shown, Timeout)) << pty->Screen();
    pty->Send("\r");
    ASSERT_TRUE(pty->WaitForText(28, 13, "Sampling Rate : ", Timeout)) << pty->Screen();
    ASSERT_TRUE(pty->WaitForText(44, 13, "8000", Timeout)) << pty->Screen();
  }

  void ToTheQuestion() {
    pty->Send("\r");
    ASSERT_TRUE(pty->WaitForText(32, 15, "Are You Sure : Y", Timeout)) << pty->Screen();
  }

  // The recording box is up and the file holds its first full block.
  void RecordingUntilABlock(const std::string& file) {
    ASSERT_TRUE(pty->WaitForText(34, 14, "Recording ...", Timeout)) << pty->Screen();
    ASSERT_TRUE(pty->WaitForText(32, 8, "Voice File Record", Timeout)) << pty->Screen();
    ASSERT_TRUE(pty->WaitFor([&] { return SizeOf(dir.File(file)) >= 26 + 32768; }, Timeout));
  }

  void BackToThe(const std::string& menu) {
    ASSERT_TRUE(pty->WaitFor([&] { return pty->Screen() == menu; }, Timeout)) << pty->Screen();
  }

  void Quit() {
    pty->Send(Arrow('A'));
    pty->Send(Arrow('A'));
    ASSERT_TRUE(pty->WaitForText(10, 17, ">", Timeout)) << pty->Screen();
    pty->Send("\r");
    EXPECT_EQ(pty->WaitExit(Timeout), 0);
  }

  std::vector<std::string> VocFiles() const { return FilesMadeIn(dir); }
};

TEST_F(RecordEndToEnd, FiveSmallLettersRecordTheInputOverAnExistingFile) {
  const std::vector<uint8_t> input = InputBytes(20000);
  Input(input);
  WriteFileBytes(dir.File("HELLO.VOC"), std::vector<uint8_t>(3000000, 0x55));
  Start();
  const std::string menu = ToTheMenu();
  ToTheNamePrompt();
  Name("hello", "HELLO\u00B7\u00B7\u00B7");
  EXPECT_EQ(pty->Text(28, 11, 25), "File Name     : HELLO.VOC");
  ToTheQuestion();
  pty->Send("\r");
  RecordingUntilABlock("HELLO.VOC");
  EXPECT_EQ(pty->Text(25, 11, 25), "File          : HELLO.VOC");
  EXPECT_EQ(pty->Text(25, 12, 24), "Sampling Rate : 8000 Khz");
  pty->Send("\x1b");
  BackToThe(menu);
  Quit();

  EXPECT_EQ(VocFiles(), std::vector<std::string>{"HELLO.VOC"});
  const std::vector<uint8_t> file = ReadFileBytes(dir.File("HELLO.VOC"));
  ASSERT_LT(file.size(), 3000000u);
  const Recording r = ParseRecording(file);
  ExpectWellFormed(r, 131);
  ExpectInputThenSilence(r.Samples(), input);
  ExpectReadBack(dir.File("HELLO.VOC"), 8000, r.Samples());
}

TEST_F(RecordEndToEnd, RateLimitsOnTheScreenAndARecordingAtTheTop) {
  const std::vector<uint8_t> input = InputBytes(20000);
  Input(input);
  Start();
  const std::string menu = ToTheMenu();
  ToTheNamePrompt();
  Name("lim", "LIM\u00B7\u00B7\u00B7\u00B7\u00B7");
  pty->Send(Arrows(15, 'B'));
  ASSERT_TRUE(pty->WaitForText(44, 13, "5000 ", Timeout)) << pty->Screen();
  pty->Send(Arrow('B'));
  pty->Send("7");  // not a key of the rate step
  ASSERT_TRUE(pty->WaitQuiet(300, Timeout));
  EXPECT_EQ(pty->Text(44, 13, 5), "5000 ");
  EXPECT_EQ(pty->Cell(44, 13).fgIndex, TextModeIndex(12));
  // Esc in the rate step: back to the menu, no file.
  pty->Send("\x1b");
  BackToThe(menu);
  EXPECT_TRUE(VocFiles().empty());

  // Again from the start: the rate begins at 8000 once more.
  ToTheNamePrompt();
  Name("lim", "LIM\u00B7\u00B7\u00B7\u00B7\u00B7");
  // 25 presses, in two runs that the keyboard's queue holds.
  pty->Send(Arrows(12, 'A'));
  ASSERT_TRUE(pty->WaitForText(44, 13, "10400", Timeout)) << pty->Screen();
  pty->Send(Arrows(13, 'A'));
  ASSERT_TRUE(pty->WaitForText(44, 13, "13000", Timeout)) << pty->Screen();
  pty->Send(Arrow('A'));
  ASSERT_TRUE(pty->WaitQuiet(300, Timeout));
  EXPECT_EQ(pty->Text(44, 13, 5), "13000");
  ToTheQuestion();
  pty->Send("y");
  RecordingUntilABlock("LIM.VOC");
  EXPECT_EQ(pty->Text(25, 12, 25), "Sampling Rate : 13000 Khz");
  pty->Send("\x1b");
  BackToThe(menu);
  Quit();

  const Recording r = ParseRecording(ReadFileBytes(dir.File("LIM.VOC")));
  ExpectWellFormed(r, 180);  // 256 - floor(1,000,000 / 13000)
  ExpectInputThenSilence(r.Samples(), input);
  ExpectReadBack(dir.File("LIM.VOC"), 1e6 / 76, r.Samples());
}

TEST_F(RecordEndToEnd, EscAnEmptyNameAndNoCreateNothing) {
  Input(InputBytes(1000));
  Start();
  const std::string menu = ToTheMenu();
  const size_t shownBefore = pty->CursorShows().size();
  ToTheNamePrompt();
  // The cursor stands in the field, underlined; Ins makes it a block.
  EXPECT_TRUE(pty->WaitFor(
      [&] { return pty->CursorVisible() && pty->CursorShape() == 2 && pty->CursorRow() == 11; },
      Timeout));
  EXPECT_EQ(pty->CursorColumn(), 44);
  EXPECT_EQ(pty->CursorRow(), 11);
  EXPECT_EQ(pty->CursorShape(), 2);
  // It shows up there and so: never first where it stood before, nor as
  // the block it was.
  const std::vector<PtySession::ShownCursor> shows = pty->CursorShows();
  ASSERT_GT(shows.size(), shownBefore);
  EXPECT_EQ(shows[shownBefore].column, 44);
  EXPECT_EQ(shows[shownBefore].row, 11);
  EXPECT_EQ(shows[shownBefore].shape, 2);
  pty->Send("abc\x1b[2~");
  ASSERT_TRUE(pty->WaitFor([&] { return pty->CursorShape() == 1; }, Timeout));
  EXPECT_EQ(pty->CursorColumn(), 47);
  pty->Send("\x1b");
  BackToThe(menu);
  EXPECT_FALSE(pty->CursorVisible());
  ToTheNamePrompt();
  pty->Send("\r");
  BackToThe(menu);
  ToTheNamePrompt();
  Name("abc", "ABC\u00B7\u00B7\u00B7\u00B7\u00B7");
  ToTheQuestion();
  pty->Send("n");
  BackToThe(menu);
  EXPECT_TRUE(VocFiles().empty());
  Quit();
  EXPECT_TRUE(VocFiles().empty());
}

// A mouse button as the terminal reports it (SGR form, cells from 1): press,
// a pause, release at the same cell.
void Click(PtySession& pty, int button) {
  pty.Send("\x1b[<" + std::to_string(button) + ";40;13M");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pty.Send("\x1b[<" + std::to_string(button) + ";40;13m");
}

TEST_F(RecordEndToEnd, TheRightButtonLeavesTheNameAndTheLeftTakesIt) {
  Input(InputBytes(1000));
  Start();
  const std::string menu = ToTheMenu();
  ToTheNamePrompt();
  pty->Send("abc");
  ASSERT_TRUE(pty->WaitForText(44, 11, "ABC\u00B7\u00B7\u00B7\u00B7\u00B7", Timeout))
      << pty->Screen();
  Click(*pty, 2);
  BackToThe(menu);
  ToTheNamePrompt();
  pty->Send("abc");
  ASSERT_TRUE(pty->WaitForText(44, 11, "ABC\u00B7\u00B7\u00B7\u00B7\u00B7", Timeout))
      << pty->Screen();
  Click(*pty, 0);
  ASSERT_TRUE(pty->WaitForText(28, 11, "File Name     : ABC.VOC", Timeout)) << pty->Screen();
  ASSERT_TRUE(pty->WaitForText(44, 13, "8000", Timeout)) << pty->Screen();
  pty->Send("\x1b");
  BackToThe(menu);
  EXPECT_TRUE(VocFiles().empty());
}

// A paste into the name field, far longer than the field, mostly of keys it
// refuses, each with its beep; or the pointer moving all the while.
struct Paste {
  const char* name;
  std::string bytes;
};
void PrintTo(const Paste& p, std::ostream* os) {
  *os << p.name;
}

std::string Repeated(std::string_view piece, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

// The pointer moving over the screen, no button held (SGR motion reports).
std::string PointerMoving(size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) {
    out += "\x1b[<35;" + std::to_string(1 + i % 80) + ";" + std::to_string(1 + i / 80 % 25) + "M";
  }
  return out;
}

class RecordPaste : public RecordEndToEnd, public ::testing::WithParamInterface<Paste> {};

TEST_P(RecordPaste, TheScreenAnswersTheNextKeyWithinTwoSeconds) {
  Input(InputBytes(1000));
  Start();
  const std::string menu = ToTheMenu();
  ToTheNamePrompt();
  pty->Send(GetParam().bytes);
  // Esc, pressed again until it is taken (while the keyboard's queue is
  // full a key is dropped), leaves the field for the menu.
  const auto pasted = std::chrono::steady_clock::now();
  bool back = false;
  while (!back && std::chrono::steady_clock::now() - pasted < std::chrono::seconds(10)) {
    pty->Send("\x1b");
    back = pty->WaitFor([&] { return pty->Screen() == menu; }, 100);
  }
  const auto took = std::chrono::steady_clock::now() - pasted;
  ASSERT_TRUE(back) << pty->Screen();
  EXPECT_LT(took, std::chrono::seconds(2))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(VocFiles().empty());
  Quit();
}

INSTANTIATE_TEST_SUITE_P(
    Floods, RecordPaste,
    ::testing::Values(Paste{"ThirtyThousandTabs", Repeated("\t", 30000)},
                      Paste{"LinesOfText", Repeated("the quick brown fox\n", 30000)},
                      Paste{"PointerMoving", PointerMoving(30000)},
                      Paste{"AccentedLetters", Repeated("\u00E1\u00ED\u00F3\u00FA\u00F1", 3000)}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(RecordEndToEnd, NoSoundDeviceLeavesTheMenuUnchanged) {
  Start("nosuchdriver");
  const std::string menu = ToTheMenu();
  pty->Send("\r");
  ASSERT_TRUE(pty->WaitQuiet(500, Timeout));
  EXPECT_EQ(pty->Screen(), menu);
  // The menu still answers.
  pty->Send(Arrow('B'));
  ASSERT_TRUE(pty->WaitForText(10, 14, ">", Timeout)) << pty->Screen();
  EXPECT_TRUE(pty->Running());
  EXPECT_TRUE(VocFiles().empty());
}

// Even SIGKILL, which nothing can catch, leaves a valid file: each block
// goes into the file together with the terminator after it.
TEST_F(RecordEndToEnd, SignalsDuringARecordingLeaveAValidFile) {
  for (const int sig : {SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(sig);
    std::filesystem::remove(dir.File("SIG.VOC"));
    const std::vector<uint8_t> input = InputBytes(50000);
    Input(input);
    Start();
    ToTheMenu();
    ToTheNamePrompt();
    Name("sig", "SIG\u00B7\u00B7\u00B7\u00B7\u00B7");
    ToTheQuestion();
    pty->Send("\r");
    RecordingUntilABlock("SIG.VOC");
    pty->Signal(sig);
    if (sig == SIGKILL) {
      EXPECT_EQ(pty->WaitExit(Timeout), -SIGKILL);
    } else {
      EXPECT_EQ(pty->WaitExit(Timeout), 128 + sig);
      EXPECT_FALSE(pty->AltScreen());
    }

    // Everything captured up to the signal, then the terminator.
    const Recording r = ParseRecording(ReadFileBytes(dir.File("SIG.VOC")));
    ExpectWellFormed(r, 131);
    const std::vector<uint8_t> samples = r.Samples();
    ASSERT_GE(samples.size(), FullBlock);
    EXPECT_TRUE(samples == InputThenSilence(input, samples.size()));
    ExpectReadBack(dir.File("SIG.VOC"), 8000, samples);
  }
}

TEST_F(RecordEndToEnd, ATerminalThatVanishesEndsTheRecordingAsAHangUpWould) {
  // The program runs in a session of its own, as under setsid: when the
  // terminal closes, no SIGHUP reaches it; its reads of the keyboard fail.
  // The shell around it outlives the terminal to tell its exit code.
  const std::vector<uint8_t> input = InputBytes(50000);
  Input(input);
  const std::string pidFile = dir.File("pid"), exitFile = dir.File("exit");
  Start("disk", "",
        {"sh", "-c",
         "trap '' HUP; exec 3<&0; setsid \"$0\" <&3 3<&- & echo $! > \"$1\"; wait $!; "
         "echo $? > \"$2\"",
         TEBRO_BINARY, pidFile, exitFile});
  ToTheMenu();
  ToTheNamePrompt();
  Name("gone", "GONE\u00B7\u00B7\u00B7\u00B7");
  ToTheQuestion();
  pty->Send("\r");
  RecordingUntilABlock("GONE.VOC");
  const std::vector<uint8_t> pidText = ReadFileBytes(pidFile);
  const pid_t pid = std::stoi(std::string(pidText.begin(), pidText.end()));
  pty->CloseTerminal();

  const bool ended = pty->WaitExit(Timeout) == 0;
  if (!ended) kill(pid, SIGKILL);  // never left recording
  ASSERT_TRUE(ended) << "still recording with its terminal gone";
  const std::vector<uint8_t> code = ReadFileBytes(exitFile);
  EXPECT_EQ(std::string(code.begin(), code.end()), std::to_string(128 + SIGHUP) + "\n");
  const Recording r = ParseRecording(ReadFileBytes(dir.File("GONE.VOC")));
  ExpectWellFormed(r, 131);
  EXPECT_GE(r.Samples().size(), FullBlock);
  EXPECT_LT(r.Samples().size(), 20 * FullBlock) << "it went on recording";
}

TEST_F(RecordEndToEnd, AFullDiskShowsTheErrorScreenAndKeepsTheWrittenBlocks) {
  const std::vector<uint8_t> input = InputBytes(80000);
  Input(input);
  // The program may write files of at most 1000 bytes past a first block;
  // what would be heard goes to /dev/null, which no limit touches.
  const size_t limit = 26 + 32768 + 1000;
  FileSizeLimit tight(limit);
  ASSERT_TRUE(tight.set());
  Start("disk", "/dev/null");
  tight.Lift();

  ToTheMenu();
  ToTheNamePrompt();
  Name("full", "FULL\u00B7\u00B7\u00B7\u00B7");
  ToTheQuestion();
  pty->Send("\r");
  ASSERT_TRUE(pty->WaitForScreenText("An Programme Error Has Occured!", Timeout)) << pty->Screen();
  ASSERT_TRUE(pty->WaitForScreenText("Not Enough Disk Space to continue Function", Timeout));
  pty->Send("x");
  EXPECT_EQ(pty->WaitExit(Timeout), 0);
  // What the host said of the write, once the terminal is back.
  EXPECT_NE(BelowTheFarewell(*pty).find("tebro: writing " + dir.File("FULL.VOC") +
                                        " failed: File too large"),
            std::string::npos)
      << pty->Screen();

  ExpectCutAtTheDiskLimit(dir.File("FULL.VOC"), input, limit);
}

// No room for the header and its terminator: the error screen, and the
// directory is left as it was, with no empty NEW.VOC in it.
TEST_F(RecordEndToEnd, ADiskWithNoRoomForTheHeaderLeavesNoFileBehind) {
  for (const size_t room : {size_t(0), size_t(26)}) {
    SCOPED_TRACE(room);
    Input(InputBytes(20000));
    FileSizeLimit tight(room);
    ASSERT_TRUE(tight.set());
    Start("disk", "/dev/null");
    tight.Lift();

    ToTheMenu();
    ToTheNamePrompt();
    Name("new", "NEW\u00B7\u00B7\u00B7\u00B7\u00B7");
    ToTheQuestion();
    pty->Send("\r");
    ASSERT_TRUE(pty->WaitForScreenText("An Programme Error Has Occured!", Timeout))
        << pty->Screen();
    ASSERT_TRUE(pty->WaitForScreenText("Not Enough Disk Space to continue Function", Timeout));
    pty->Send("x");
    EXPECT_EQ(pty->WaitExit(Timeout), 0);
    EXPECT_TRUE(VocFiles().empty()) << VocFiles().front();
  }
}

}  // namespace
