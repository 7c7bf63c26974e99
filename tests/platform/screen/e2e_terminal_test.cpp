// The program on a real (pseudo-)terminal: what the user sees of the title
// screen, the main menu and the farewell page, the keys and signals that do
// and do not end it, small terminals and other kinds of terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/e2e_steps.h"
#include "tests/support/pty_harness.h"
#include "tests/support/tempdir.h"

namespace {

constexpr int kStartMs = 10000;

PtySession StartTebro(const TempDir& dir, const std::vector<std::string>& env = {},
                      int columns = 80, int rows = 25) {
  return PtySession({TEBRO_BINARY}, env, dir.path(), columns, rows);
}

bool WaitForTitle(PtySession& p) {
  return TitleScreenShown(p, kStartMs);
}

// From the title screen to the main menu with its first panel drawn.
bool WaitForMenu(PtySession& p) {
  return MainMenuShown(p, kStartMs);
}

std::string Describe(const PtyCell& c) {
  std::ostringstream out;
  out << "'" << c.text << "' fg " << c.fgIndex << " bg " << c.bgIndex << " bold " << c.bold;
  return out.str();
}

// The cell shows text-mode colours fore on back (256-colour palette).
void ExpectColours(const PtySession& p, int column, int row, int fore, int back) {
  PtyCell c = p.Cell(column, row);
  EXPECT_EQ(c.fgIndex, TextModeIndex(fore)) << "(" << column << "," << row << ") " << Describe(c);
  EXPECT_EQ(c.fg, TextModeRgb(fore)) << "(" << column << "," << row << ")";
  EXPECT_EQ(c.bgIndex, TextModeIndex(back)) << "(" << column << "," << row << ") " << Describe(c);
  EXPECT_EQ(c.bg, TextModeRgb(back)) << "(" << column << "," << row << ")";
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Every terminal mode the program set in what it wrote (mouse reports in
// the SGR form, Alt sent as Esc) is reset after it was last set.
::testing::AssertionResult ModesResetAfterSet(const std::string& raw) {
  for (const char* mode : {"1003", "1006", "1036"}) {
    size_t set = raw.rfind(std::string("\033[?") + mode + "h");
    if (set == std::string::npos) continue;
    size_t reset = raw.rfind(std::string("\033[?") + mode + "l");
    if (reset == std::string::npos || reset < set) {
      return ::testing::AssertionFailure() << "mode " << mode << " left set";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(TerminalEndToEnd, TitleScreenAsTheTerminalShowsIt) {
  TempDir dir;
  PtySession p = StartTebro(dir);
  ASSERT_TRUE(WaitForTitle(p)) << p.Screen();
  ASSERT_TRUE(p.WaitQuiet(200, 3000));
  EXPECT_TRUE(p.AltScreen());
  EXPECT_FALSE(p.CursorVisible());

  // Frames: cyan at the top, green at the bottom, single lines.
  EXPECT_EQ(p.Text(1, 1, 3), "┌──");
  EXPECT_EQ(p.Cell(80, 1).text, "┐");
  EXPECT_EQ(p.Cell(1, 2).text, "│");
  EXPECT_EQ(p.Cell(80, 3).text, "┘");
  ExpectColours(p, 1, 1, 3, 0);
  ExpectColours(p, 40, 3, 3, 0);
  EXPECT_EQ(p.Text(1, 23, 2), "┌─");
  ExpectColours(p, 1, 23, 2, 0);
  ExpectColours(p, 80, 25, 2, 0);

  // Title bar: light cyan (bright) on blue, the text from column 7, 0xE1 as ß.
  EXPECT_EQ(p.Text(2, 2, 78),
            "     Tebro, The complete VOC file Player, Version 1.00ß.                      ");
  ExpectColours(p, 7, 2, 11, 1);
  ExpectColours(p, 2, 2, 11, 1);
  ExpectColours(p, 79, 2, 11, 1);

  // The light shade in light red over the middle of the screen.
  for (int row : {4, 12, 22}) {
    EXPECT_EQ(p.Text(1, row, 80), Repeat("░", 80)) << "row " << row;
  }
  ExpectColours(p, 1, 4, 12, 0);
  ExpectColours(p, 80, 22, 12, 0);

  // The key prompt: white on magenta; blue and red are not swapped anywhere.
  EXPECT_EQ(p.Text(29, 24, 25), "Press Any Key To Continue");
  ExpectColours(p, 29, 24, 15, 5);
  ExpectColours(p, 2, 24, 15, 5);
  EXPECT_EQ(p.Cell(7, 2).bg, 0x0000AFu);    // blue
  EXPECT_EQ(p.Cell(1, 4).fg, 0xFF5F5Fu);    // light red
  EXPECT_EQ(p.Cell(29, 24).bg, 0xAF00AFu);  // magenta
}

TEST(TerminalEndToEnd, CtrlCIsAKeyNotAnEnd) {
  TempDir dir;
  PtySession p = StartTebro(dir);
  ASSERT_TRUE(WaitForTitle(p));
  // On the title screen Ctrl-C is the key that ends the wait.
  p.Send("\x03");
  ASSERT_TRUE(WaitForMenu(p)) << p.Screen();
  // At the menu it is an ordinary key: one redraw, the selection stays.
  p.Send("\x03");
  p.Send("\x1c");  // Ctrl-\ neither
  EXPECT_EQ(p.WaitExit(500), PtySession::kStillRunning);
  EXPECT_EQ(p.Cell(10, 12).text, ">");
  EXPECT_EQ(p.Cell(30, 12).text, "<");
  EXPECT_TRUE(p.AltScreen());
}

TEST(TerminalEndToEnd, CursorKeysMoveTheMenuSelection) {
  TempDir dir;
  PtySession p = StartTebro(dir);
  ASSERT_TRUE(ToTheMainMenu(p, kStartMs, " "));
  // Down in both cursor-key modes, then Up: the markers follow.
  p.Send("\033[B");
  ASSERT_TRUE(p.WaitForText(10, 13, ">", 3000)) << p.Screen();
  p.Send("\033OB");
  ASSERT_TRUE(p.WaitForText(10, 14, ">", 3000)) << p.Screen();
  p.Send("\033[A");
  ASSERT_TRUE(p.WaitForText(10, 13, ">", 3000)) << p.Screen();
  EXPECT_EQ(p.Cell(10, 14).text, " ");
  // The panel follows: "Record VOC File" between columns 45 and 70, white on red.
  ASSERT_TRUE(p.WaitForText(50, 7, "Record VOC File", 3000)) << p.Screen();
  ExpectColours(p, 50, 7, 15, 4);
  ExpectColours(p, 10, 13, 14, 1);
}

TEST(TerminalEndToEnd, EndingSignalsRestoreTheTerminal) {
  // SIGINT only ever comes from a kill (Ctrl-C is a key), and ends as cleanly.
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
    TempDir dir;
    PtySession p = StartTebro(dir);
    ASSERT_TRUE(WaitForTitle(p)) << "signal " << sig;
    termios before{};
    ASSERT_TRUE(p.TerminalModes(before));
    EXPECT_FALSE(before.c_lflag & ECHO) << "signal " << sig;  // raw while running
    p.Signal(sig);
    EXPECT_EQ(p.WaitExit(5000), 128 + sig) << "signal " << sig;
    EXPECT_FALSE(p.AltScreen()) << "signal " << sig;
    EXPECT_TRUE(p.CursorVisible()) << "signal " << sig;
    termios after{};
    ASSERT_TRUE(p.TerminalModes(after));
    EXPECT_TRUE(after.c_lflag & ECHO) << "signal " << sig;
    EXPECT_TRUE(after.c_lflag & ICANON) << "signal " << sig;
    EXPECT_TRUE(after.c_lflag & ISIG) << "signal " << sig;
    // Mouse reporting and Alt as Esc are switched off again.
    EXPECT_NE(p.RawOutput().find("\033[?1036h"), std::string::npos) << "signal " << sig;
    EXPECT_TRUE(ModesResetAfterSet(p.RawOutput())) << "signal " << sig;
  }
}

TEST(TerminalEndToEnd, CrashStillGivesTheTerminalBack) {
  for (int sig : {SIGSEGV, SIGABRT}) {
    TempDir dir;
    PtySession p = StartTebro(dir);
    ASSERT_TRUE(WaitForTitle(p)) << "signal " << sig;
    p.Signal(sig);
    int code = p.WaitExit(5000);
    // Killed by it (or, under a sanitizer, ended by the sanitizer's report).
    EXPECT_TRUE(code == -sig || code == 1) << "signal " << sig << " code " << code;
    EXPECT_FALSE(p.AltScreen()) << "signal " << sig;
    EXPECT_TRUE(p.CursorVisible()) << "signal " << sig;
    EXPECT_TRUE(ModesResetAfterSet(p.RawOutput())) << "signal " << sig;
    termios after{};
    ASSERT_TRUE(p.TerminalModes(after));
    EXPECT_TRUE(after.c_lflag & ECHO) << "signal " << sig;
  }
}

// A stack that overflows (here at the start, under a tiny limit, once the
// keyboard is read raw) leaves no room for the crash handler but its own.
TEST(TerminalEndToEnd, StackOverflowStillGivesTheTerminalBack) {
  TempDir dir;
  PtySession p({"/bin/sh", "-c", "ulimit -s 64 && exec \"$0\"", TEBRO_BINARY},
               {"SDL_AUDIODRIVER=dummy"}, dir.path());
  const int code = p.WaitExit(kStartMs);
  // Killed by it (or, under a sanitizer, ended by the sanitizer's report).
  EXPECT_TRUE(code == -SIGSEGV || code == 1) << code;
  EXPECT_EQ(p.Stty(), p.SttyAtStart());
  termios after{};
  ASSERT_TRUE(p.TerminalModes(after));
  EXPECT_TRUE(after.c_lflag & ECHO);
  EXPECT_TRUE(after.c_lflag & ICANON);
}

TEST(TerminalEndToEnd, StoppedProgramGivesTheTerminalBackUntilItGoesOn) {
  // A shell with job control runs the program, reports when it stops and
  // brings it back.
  TempDir dir;
  std::string script = std::string("set -m; ") + TEBRO_BINARY +
                       "; echo \"[stopped $?]\"; stty -a | grep -o -- '-\\?echo ' | head -1;"
                       " sleep 1; fg >/dev/null; echo \"[ended $?]\"; sleep 5";
  PtySession p({"/bin/sh", "-c", script}, {}, dir.path());
  ASSERT_TRUE(WaitForTitle(p)) << p.Screen();
  ASSERT_TRUE(p.WaitFor([&] { return p.Running(); }, 1000));
  // The program's own process: the shell's only child.
  std::ifstream children("/proc/" + std::to_string(p.Pid()) + "/task/" + std::to_string(p.Pid()) +
                         "/children");
  pid_t program = 0;
  children >> program;
  ASSERT_GT(program, 0);
  kill(program, SIGTSTP);
  ASSERT_TRUE(p.WaitForScreenText("[stopped 148]", 5000)) << p.Screen();
  EXPECT_FALSE(p.AltScreen());
  EXPECT_TRUE(p.CursorVisible());
  EXPECT_TRUE(ModesResetAfterSet(p.RawOutput()));
  EXPECT_TRUE(p.WaitForScreenText("echo ", 3000)) << p.Screen();  // echo back on, not -echo
  EXPECT_EQ(p.Screen().find("-echo"), std::string::npos) << p.Screen();
  // Going on: the title screen again, exactly, and keys work.
  ASSERT_TRUE(p.WaitFor([&] { return p.AltScreen(); }, 5000)) << p.Screen();
  ASSERT_TRUE(WaitForTitle(p)) << p.Screen();
  ExpectColours(p, 7, 2, 11, 1);
  EXPECT_EQ(p.Text(1, 1, 2), "┌─");
  p.Send(" ");
  ASSERT_TRUE(WaitForMenu(p)) << p.Screen();
  kill(program, SIGTERM);
  ASSERT_TRUE(p.WaitForScreenText("[ended 143]", 5000)) << p.Screen();
  EXPECT_FALSE(p.AltScreen());
}

TEST(TerminalEndToEnd, QuitLeavesTheFarewellPageOnTheOrdinaryScreen) {
  TempDir dir;
  PtySession p = StartTebro(dir);
  ASSERT_TRUE(ToTheMainMenu(p, kStartMs, " "));
  for (int i = 0; i < 4; ++i) p.Send("\033[B");
  ASSERT_TRUE(p.WaitForText(10, 17, ">", 3000)) << p.Screen();
  p.Send("\r");
  ASSERT_EQ(p.WaitExit(15000), 0) << p.Screen();

  EXPECT_FALSE(p.AltScreen());
  EXPECT_TRUE(p.CursorVisible());
  EXPECT_EQ(p.CursorRow(), 19);
  EXPECT_EQ(p.CursorColumn(), 1);
  EXPECT_EQ(p.Row(1), Repeat("═", 80));
  EXPECT_EQ(p.Row(3), Repeat("═", 80));
  ExpectColours(p, 1, 1, 3, 0);
  ExpectColours(p, 80, 3, 3, 0);
  // Row 2: a solid yellow-on-blue bar, the words in columns 29-55.
  EXPECT_EQ(p.Text(29, 2, 27), "Thankyou for running Tebro.");
  ExpectColours(p, 1, 2, 14, 1);
  ExpectColours(p, 29, 2, 14, 1);
  ExpectColours(p, 80, 2, 14, 1);
  EXPECT_EQ(p.Text(22, 17, 37), "Thankyou for supporting this product!");
  ExpectColours(p, 22, 17, 10, 0);
  EXPECT_EQ(p.Text(22, 18, 37), Repeat("─", 37));
  ExpectColours(p, 22, 18, 12, 0);
  // Below the page the screen is empty, ready for the shell's prompt.
  for (int row = 19; row <= 25; ++row) EXPECT_EQ(p.Row(row), std::string(80, ' ')) << row;
  termios after{};
  ASSERT_TRUE(p.TerminalModes(after));
  EXPECT_TRUE(after.c_lflag & ECHO);
}

TEST(TerminalEndToEnd, IdleScreenSendsNothingAndWaitsWithoutSpinning) {
  TempDir dir;
  PtySession p = StartTebro(dir);
  ASSERT_TRUE(ToTheMainMenu(p, kStartMs, " "));
  ASSERT_TRUE(p.WaitQuiet(300, 5000));
  size_t before = p.RawOutput().size();
  // Waiting for a key costs next to no processor time: once the key's
  // click is over the program sleeps.
  EXPECT_TRUE(p.WaitAsleep(kStartMs));
  EXPECT_EQ(p.RawOutput().size(), before);
}

TEST(TerminalEndToEnd, NoKeyboardAtAllEndsWithAMessage) {
  // Standard input that is no terminal: no key can ever come, so the title
  // screen is not drawn to wait for one; the program says why it ends.
  TempDir dir;
  PtySession p({"/bin/sh", "-c", std::string("exec ") + TEBRO_BINARY + " </dev/null"}, {},
               dir.path());
  EXPECT_EQ(p.WaitExit(5000), 1);
  EXPECT_NE(p.Screen().find("standard input is not a terminal"), std::string::npos) << p.Screen();
  EXPECT_EQ(p.Screen().find("Press Any Key"), std::string::npos);
  EXPECT_FALSE(p.AltScreen());
}

TEST(TerminalEndToEnd, SmallTerminalWaitsWithKeysHeldThenDrawsEverything) {
  TempDir dir;
  PtySession p = StartTebro(dir, {}, 60, 20);
  ASSERT_TRUE(p.WaitForScreenText("80 x 25", kStartMs)) << p.Screen();
  EXPECT_TRUE(p.WaitForScreenText("60 x 20", 1000)) << p.Screen();
  // A key pressed meanwhile is kept for the title screen.
  p.Send("x");
  p.Pump(300);
  EXPECT_EQ(p.Screen().find("Press Any Key"), std::string::npos);
  // Still too small in one direction.
  p.Resize(100, 24);
  EXPECT_TRUE(p.WaitForScreenText("100 x 24", 3000)) << p.Screen();
  p.Resize(80, 25);
  // The title screen is drawn and the held key ends it: the menu follows.
  ASSERT_TRUE(WaitForMenu(p)) << p.Screen();
  ASSERT_TRUE(p.WaitQuiet(200, 3000));
  EXPECT_EQ(p.Screen().find("80 x 25"), std::string::npos);
  EXPECT_EQ(p.Text(10, 12, 1), ">");
  ExpectColours(p, 1, 2, 7, 0);  // the shade behind the menu, light grey
}

TEST(TerminalEndToEnd, SignalWhileWaitingForASizeStillRestores) {
  TempDir dir;
  PtySession p = StartTebro(dir, {}, 60, 20);
  ASSERT_TRUE(p.WaitForScreenText("80 x 25", kStartMs)) << p.Screen();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.WaitExit(5000), 128 + SIGTERM);
  EXPECT_FALSE(p.AltScreen());
  EXPECT_TRUE(p.CursorVisible());
}

TEST(TerminalEndToEnd, TerminalThatTellsNoSizeIsTakenAsLargeEnough) {
  TempDir dir;
  PtySession p({"/bin/sh", "-c", std::string("stty rows 0 cols 0; exec ") + TEBRO_BINARY}, {},
               dir.path());
  ASSERT_TRUE(WaitForTitle(p)) << p.Screen();
  EXPECT_EQ(p.Screen().find("80 x 25"), std::string::npos);
}

TEST(TerminalEndToEnd, ResizedTerminalIsRedrawnExactly) {
  TempDir dir;
  PtySession p = StartTebro(dir);
  ASSERT_TRUE(WaitForTitle(p));
  ASSERT_TRUE(p.WaitQuiet(200, 3000));
  std::vector<std::string> title;
  for (int row = 1; row <= 25; ++row) title.push_back(p.Row(row));
  // Larger: the 80 x 25 screen stays at the top-left corner.
  p.Resize(100, 30);
  ASSERT_TRUE(p.WaitQuiet(300, 3000));
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(p.Text(1, row, 80), title[row - 1]) << "row " << row;
  }
  // Smaller, then back: the notice, then everything as it was.
  p.Resize(70, 20);
  ASSERT_TRUE(p.WaitForScreenText("70 x 20", 3000)) << p.Screen();
  p.Resize(80, 25);
  ASSERT_TRUE(WaitForTitle(p));
  ASSERT_TRUE(p.WaitQuiet(200, 3000));
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(p.Row(row), title[row - 1]) << "row " << row;
  ExpectColours(p, 7, 2, 11, 1);
}

// How a terminal type's screen shows the 16 text-mode colours.
enum class Shows {
  Palette,  // the 256-colour palette's nearest entries
  Ansi,     // the 16 ANSI colours, each sent as a colour of its own
  Mono,     // no colours: bright as bold, dark on light reversed
};

struct TerminalType {
  const char* name;
  const char* term;  // nullptr: TERM unset
  Shows shows;
};

void PrintTo(const TerminalType& t, std::ostream* out) {
  *out << (t.term ? t.term : "TERM unset");
}

// ANSI numbers the colours red 1 and blue 4, the text mode blue 1 and red 4.
int AnsiIndex(int colour) {
  static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return (colour & 8) + ansi[colour & 7];
}

// The cell shows text-mode colours fore on back as that terminal type shows
// them (and never by bold alone where there are colours).
void ExpectShown(const PtySession& p, Shows shows, int column, int row, int fore, int back) {
  PtyCell c = p.Cell(column, row);
  std::string where = "(" + std::to_string(column) + "," + std::to_string(row) + ") " + Describe(c);
  if (shows == Shows::Mono) {
    EXPECT_EQ(c.fgIndex, -1) << where;
    EXPECT_EQ(c.bgIndex, -1) << where;
    EXPECT_EQ(c.bold, fore >= 8) << where;
    EXPECT_EQ(c.reverse, fore == 0 && back != 0) << where;
    return;
  }
  EXPECT_EQ(c.fgIndex, shows == Shows::Ansi ? AnsiIndex(fore) : TextModeIndex(fore)) << where;
  EXPECT_EQ(c.bgIndex, shows == Shows::Ansi ? AnsiIndex(back) : TextModeIndex(back)) << where;
  EXPECT_FALSE(c.bold) << where;
}

class TerminalTypes : public ::testing::TestWithParam<TerminalType> {};

TEST_P(TerminalTypes, ColoursCursorPickerAndTheEnd) {
  const TerminalType& t = GetParam();
  TempDir dir;
  dir.MakeDir("SUB");
  PtySession p = StartTebro(dir, {t.term ? std::string("TERM=") + t.term : std::string("TERM")});
  ASSERT_TRUE(WaitForTitle(p)) << p.Screen();
  ASSERT_TRUE(p.WaitQuiet(200, 5000));
  EXPECT_FALSE(p.CursorVisible());
  ASSERT_TRUE(ToTheMainMenu(p, kStartMs, " "));
  ASSERT_TRUE(p.WaitQuiet(200, 5000));
  EXPECT_FALSE(p.CursorVisible());

  // The main menu: rules, words, the box and its shadow, the panel.
  ExpectShown(p, t.shows, 1, 1, 3, 0);     // cyan rule
  ExpectShown(p, t.shows, 33, 1, 11, 0);   // "TEBRO : Main Menu", light cyan
  ExpectShown(p, t.shows, 1, 25, 6, 0);    // brown rule
  ExpectShown(p, t.shows, 28, 25, 14, 0);  // "Use cursor keys", yellow
  ExpectShown(p, t.shows, 1, 2, 7, 0);     // the shade, light grey
  ExpectShown(p, t.shows, 12, 9, 15, 1);   // "Available Areas", white on blue
  ExpectShown(p, t.shows, 10, 12, 14, 1);  // the marker, yellow on blue
  ExpectShown(p, t.shows, 6, 19, 8, 0);    // the shadow, dark grey
  ExpectShown(p, t.shows, 50, 7, 15, 4);   // the panel, white on red
  if (t.shows != Shows::Mono) {
    // As a person sees them: every bright colour differs from its dark one,
    // and the shadow from the black around it.
    EXPECT_NE(p.Cell(33, 1).fg, p.Cell(1, 1).fg);
    EXPECT_NE(p.Cell(28, 25).fg, p.Cell(1, 25).fg);
    EXPECT_NE(p.Cell(12, 9).fg, p.Cell(1, 2).fg);
    EXPECT_NE(p.Cell(6, 19).fg, p.Cell(6, 19).bg);
    EXPECT_NE(p.Cell(6, 19).fg, p.Cell(1, 2).fg);
  }

  // The picker in the same colour set as the screen: frame, bar, directory.
  ASSERT_TRUE(IntoThePlayPicker(p, kStartMs));
  ASSERT_TRUE(p.WaitForText(15, 7, "SUB", kStartMs)) << p.Screen();
  EXPECT_FALSE(p.CursorVisible());
  if (t.shows == Shows::Mono) {
    ExpectShown(p, t.shows, 13, 5, 15, 0);
    ExpectShown(p, t.shows, 14, 6, 0, 7);
    ExpectShown(p, t.shows, 15, 7, 7, 0);
  } else {
    ExpectShown(p, t.shows, 13, 5, 7, 1);
    ExpectShown(p, t.shows, 14, 6, 0, 3);
    ExpectShown(p, t.shows, 15, 7, 14, 0);
  }

  // Back to the menu and Quit: the terminal as it was.
  p.Send("\033");
  ASSERT_TRUE(p.WaitFor([&] { return p.Screen().find("Select File To Play") == std::string::npos; },
                        kStartMs))
      << p.Screen();
  p.Send(p.CursorKey('A'));
  ASSERT_TRUE(p.WaitForText(10, 17, ">", kStartMs)) << p.Screen();
  p.Send("\r");
  ASSERT_EQ(p.WaitExit(15000), 0) << p.Screen();
  EXPECT_FALSE(p.AltScreen());
  EXPECT_TRUE(p.CursorVisible());
  EXPECT_EQ(p.CursorRow(), 19);
  EXPECT_EQ(p.Text(29, 2, 27), "Thankyou for running Tebro.");
  termios after{};
  ASSERT_TRUE(p.TerminalModes(after));
  EXPECT_TRUE(after.c_lflag & ECHO);
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_TRUE(ModesResetAfterSet(p.RawOutput()));
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, TerminalTypes,
    ::testing::Values(TerminalType{"xterm", "xterm", Shows::Ansi},
                      TerminalType{"xterm16color", "xterm-16color", Shows::Ansi},
                      TerminalType{"xterm256color", "xterm-256color", Shows::Palette},
                      TerminalType{"screen", "screen", Shows::Ansi},
                      TerminalType{"screen256color", "screen-256color", Shows::Palette},
                      TerminalType{"tmux256color", "tmux-256color", Shows::Palette},
                      TerminalType{"linux", "linux", Shows::Ansi},
                      TerminalType{"vt100", "vt100", Shows::Mono},
                      TerminalType{"dumb", "dumb", Shows::Palette},
                      TerminalType{"unknown", "xterm-kitty", Shows::Palette},
                      TerminalType{"unset", nullptr, Shows::Palette}),
    [](const ::testing::TestParamInfo<TerminalType>& type) {
      return std::string(type.param.name);
    });

TEST(TerminalEndToEnd, NoColorGivesAMonochromeScreen) {
  TempDir dir;
  PtySession p = StartTebro(dir, {"NO_COLOR=1"});
  ASSERT_TRUE(WaitForTitle(p)) << p.Screen();
  ASSERT_TRUE(p.WaitQuiet(200, 3000));
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      PtyCell c = p.Cell(column, row);
      ASSERT_EQ(c.fgIndex, -1) << column << "," << row << " " << Describe(c);
      ASSERT_EQ(c.bgIndex, -1) << column << "," << row << " " << Describe(c);
    }
  }
  // Bright text stands out, the text is all there.
  EXPECT_TRUE(p.Cell(7, 2).bold);
  EXPECT_FALSE(p.Cell(1, 23).bold);
  EXPECT_EQ(p.Text(7, 2, 5), "Tebro");
}

TEST(TerminalEndToEnd, LocaleWithoutUtf8StillShowsTheGlyphs) {
  TempDir dir;
  PtySession p = StartTebro(dir, {"LANG=C", "LC_ALL=POSIX"});
  ASSERT_TRUE(WaitForTitle(p)) << p.Screen();
  EXPECT_EQ(p.Cell(1, 4).text, "░");
  EXPECT_EQ(p.Text(1, 1, 2), "┌─");
  EXPECT_EQ(p.Text(56, 2, 2), "ß.");
}

TEST(TerminalEndToEnd, UnknownOrDumbTerminalStillGetsTheFullScreen) {
  for (const char* term : {"TERM=dumb", "TERM=no-such-terminal"}) {
    TempDir dir;
    PtySession p = StartTebro(dir, {term});
    ASSERT_TRUE(WaitForTitle(p)) << term << "\n" << p.Screen();
    EXPECT_EQ(p.Text(1, 1, 2), "┌─") << term;
    EXPECT_EQ(p.Text(7, 2, 5), "Tebro") << term;
    p.Signal(SIGTERM);
    EXPECT_EQ(p.WaitExit(5000), 128 + SIGTERM) << term;
    EXPECT_FALSE(p.AltScreen()) << term;
  }
}

TEST(TerminalEndToEnd, MouseReportingIsOnWhileTheScreenIsUp) {
  TempDir dir;
  PtySession p = StartTebro(dir);
  ASSERT_TRUE(WaitForTitle(p));
  const std::string& raw = p.RawOutput();
  EXPECT_NE(raw.find("\033[?1003h"), std::string::npos);
  EXPECT_NE(raw.find("\033[?1006h"), std::string::npos);
  // A report is no key: the title screen still waits.
  p.Send("\033[<35;10;10M\033[<0;10;10M\033[<0;10;10m");
  p.Pump(300);
  EXPECT_EQ(p.Text(29, 24, 25), "Press Any Key To Continue");
}

TEST(TerminalEndToEnd, AltDEmptiesTheNameFieldAsXtermSendsIt) {
  // xterm sends Alt+letter as an 8-bit character unless asked for Esc and
  // the letter; once asked, Alt-D reaches the field as Alt-D. (Debian's
  // xterm sends Alt-d as "ä", which is also the right button's code.)
  TempDir dir;
  {
    std::ofstream in(dir.File("in.raw"), std::ios::binary);
    in << std::string(16384, '\x80');
  }
  PtySession p = StartTebro(
      dir, {"TERM=xterm", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir.File("out.raw"),
            "SDL_DISKAUDIOFILEIN=" + dir.File("in.raw")});
  ASSERT_TRUE(ToTheMainMenu(p, kStartMs, " "));
  const std::string& raw = p.RawOutput();
  const size_t asked = raw.rfind("\033[?1036h");
  ASSERT_NE(asked, std::string::npos);
  EXPECT_TRUE(raw.rfind("\033[?1036l") == std::string::npos || raw.rfind("\033[?1036l") < asked);

  p.Send(p.CursorKey('B'));
  ASSERT_TRUE(p.WaitForText(50, 7, "Record VOC File", kStartMs)) << p.Screen();
  p.Send("\r");
  ASSERT_TRUE(p.WaitForText(28, 11, "Enter Filename :", kStartMs)) << p.Screen();
  const std::string empty = Repeat("\u00B7", 8);
  ASSERT_TRUE(p.WaitForText(44, 11, empty, kStartMs)) << p.Screen();
  p.Send("abc");
  ASSERT_TRUE(p.WaitForText(44, 11, "ABC" + Repeat("\u00B7", 5), kStartMs)) << p.Screen();
  // The 8-bit form is the letter ä, as a keyboard with that key sends it:
  // refused like any key the field does not take, and no mouse button.
  p.Send("\xc3\xa4");
  p.Send("\033d");
  ASSERT_TRUE(p.WaitForText(44, 11, empty, kStartMs)) << p.Screen();
  // Still in the field: a new name goes on to the rate.
  p.Send("x\r");
  ASSERT_TRUE(p.WaitForText(28, 11, "File Name     : X.VOC", kStartMs)) << p.Screen();
  ASSERT_TRUE(p.WaitForText(44, 13, "8000", kStartMs)) << p.Screen();
  p.Send("\033");
  ASSERT_TRUE(p.WaitForText(10, 13, ">", kStartMs)) << p.Screen();
  ASSERT_TRUE(
      p.WaitFor([&] { return p.Screen().find("Enter Filename") == std::string::npos; }, kStartMs))
      << p.Screen();
}

// Home, End, Ctrl+Home and Ctrl+End as each kind of terminal sends them
// while the program runs (with the keypad in application mode where the
// description has a way to ask for it), from the terminals' descriptions
// and documentation. nullptr: the terminal cannot send that key at all
// (st sends Ctrl+Home as Home; the Linux console sends Ctrl+Home and
// Ctrl+End as Home and End).
struct HomeEndKeys {
  const char* name;
  const char* term;
  Shows shows;
  const char* home;
  const char* end;
  const char* ctrlHome;
  const char* ctrlEnd;
};

void PrintTo(const HomeEndKeys& k, std::ostream* out) {
  *out << k.name;
}

// The picker's entries here: ".." and the directories E02 to E47, entry k
// named E k.
constexpr int kEntries = 47;

std::string EntryName(int entry) {
  char name[8];
  std::snprintf(name, sizeof name, "E%02d", entry);
  return entry == 1 ? ".." : name;
}

struct Place {
  int column, row;  // of the entry's name
};

// Where entry k of the page that starts with entry top stands.
Place DetailedPlace(int k, int top) {
  return {15, 6 + k - top};
}
Place CompactPlace(int k, int top) {
  return {6 + 14 * ((k - top) % 5), 6 + (k - top) / 5};
}

// Waits until the page starts with entry top and the bar (black on cyan)
// stands on entry k.
::testing::AssertionResult BarOn(PtySession& p, Shows shows, Place page, Place bar, int top,
                                 int k) {
  const int cyan = shows == Shows::Ansi ? AnsiIndex(3) : TextModeIndex(3);
  const std::string topName = EntryName(top), name = EntryName(k);
  bool shown = p.WaitFor(
      [&] {
        return p.Text(page.column, page.row, int(topName.size())) == topName &&
               p.Text(bar.column, bar.row, int(name.size())) == name &&
               p.Cell(bar.column, bar.row).bgIndex == cyan;
      },
      kStartMs);
  if (shown) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no bar on " << name << " below " << topName << "\n"
                                       << p.Screen();
}

class HomeAndEnd : public ::testing::TestWithParam<HomeEndKeys> {};

TEST_P(HomeAndEnd, MoveThePickersBar) {
  const HomeEndKeys& k = GetParam();
  TempDir dir;
  for (int entry = 2; entry <= kEntries; ++entry) dir.MakeDir(EntryName(entry));
  PtySession p = StartTebro(dir, {std::string("TERM=") + k.term});
  ASSERT_TRUE(ToTheMainMenu(p, kStartMs, " "));
  ASSERT_TRUE(IntoThePlayPicker(p, kStartMs));

  // The detailed view: Home and End reach the first and the last entry, on
  // every terminal (what Ctrl+Home and Ctrl+End do there too).
  ASSERT_TRUE(BarOn(p, k.shows, DetailedPlace(1, 1), DetailedPlace(1, 1), 1, 1));
  p.Send(k.end);
  ASSERT_TRUE(BarOn(p, k.shows, DetailedPlace(40, 40), DetailedPlace(kEntries, 40), 40, kEntries));
  p.Send(k.home);
  ASSERT_TRUE(BarOn(p, k.shows, DetailedPlace(1, 1), DetailedPlace(1, 1), 1, 1));

  // The compact view: Home and End stay within the bar's row; Ctrl+Home and
  // Ctrl+End go to the first and the last entry.
  p.Send(" ");
  ASSERT_TRUE(BarOn(p, k.shows, CompactPlace(1, 1), CompactPlace(1, 1), 1, 1));
  p.Send(k.end);
  ASSERT_TRUE(BarOn(p, k.shows, CompactPlace(1, 1), CompactPlace(5, 1), 1, 5));
  p.Send(k.home);
  ASSERT_TRUE(BarOn(p, k.shows, CompactPlace(1, 1), CompactPlace(1, 1), 1, 1));
  if (k.ctrlEnd) {
    p.Send(k.ctrlEnd);
    ASSERT_TRUE(BarOn(p, k.shows, CompactPlace(11, 11), CompactPlace(kEntries, 11), 11, kEntries));
    p.Send(k.home);
    ASSERT_TRUE(BarOn(p, k.shows, CompactPlace(11, 11), CompactPlace(46, 11), 11, 46));
    p.Send(k.end);
    ASSERT_TRUE(BarOn(p, k.shows, CompactPlace(11, 11), CompactPlace(kEntries, 11), 11, kEntries));
  }
  if (k.ctrlHome) {
    p.Send(k.ctrlHome);
    ASSERT_TRUE(BarOn(p, k.shows, CompactPlace(1, 1), CompactPlace(1, 1), 1, 1));
  }
  if (!k.ctrlHome || !k.ctrlEnd) {
    // What the manual gives in their place: PgUp and PgDn (the same codes
    // on every one of these terminals) until the bar stops.
    p.Send("\033[5~\033[5~");
    ASSERT_TRUE(BarOn(p, k.shows, CompactPlace(1, 1), CompactPlace(1, 1), 1, 1));
    p.Send("\033[6~\033[6~");
    ASSERT_TRUE(BarOn(p, k.shows, CompactPlace(11, 11), CompactPlace(kEntries, 11), 11, kEntries));
    p.Send("\033[5~\033[5~");
    ASSERT_TRUE(BarOn(p, k.shows, CompactPlace(1, 1), CompactPlace(1, 1), 1, 1));
  }
  p.Signal(SIGTERM);
  EXPECT_EQ(p.WaitExit(5000), 128 + SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(
    EachTerminal, HomeAndEnd,
    ::testing::Values(
        // xterm: SS3 forms in application mode, CSI forms otherwise; Ctrl
        // as the modifier parameter 5.
        HomeEndKeys{"xterm", "xterm", Shows::Ansi, "\033OH", "\033OF", "\033[1;5H", "\033[1;5F"},
        HomeEndKeys{"xtermNormalCursorKeys", "xterm-256color", Shows::Palette, "\033[H", "\033[F",
                    "\033[1;5H", "\033[1;5F"},
        // rxvt-unicode: the VT220 codes 7 and 8, "^" for Ctrl.
        HomeEndKeys{"urxvt", "rxvt-unicode-256color", Shows::Palette, "\033[7~", "\033[8~",
                    "\033[7^", "\033[8^"},
        // ... and as it often runs, under xterm's name.
        HomeEndKeys{"urxvtAsXterm", "xterm-256color", Shows::Palette, "\033[7~", "\033[8~",
                    "\033[7^", "\033[8^"},
        // st: Home with any modifier is Home; Ctrl+End is xterm's.
        HomeEndKeys{"st", "st-256color", Shows::Palette, "\033[1~", "\033[4~", nullptr,
                    "\033[1;5F"},
        // The Linux console: Find and Select, no Ctrl forms.
        HomeEndKeys{"linux", "linux", Shows::Ansi, "\033[1~", "\033[4~", nullptr, nullptr},
        // tmux: the VT220 codes 1 and 4, Ctrl as xterm's, whatever TERM it
        // gives ("screen" by default).
        HomeEndKeys{"tmux", "tmux-256color", Shows::Palette, "\033[1~", "\033[4~", "\033[1;5H",
                    "\033[1;5F"},
        HomeEndKeys{"tmuxAsScreen", "screen", Shows::Ansi, "\033[1~", "\033[4~", "\033[1;5H",
                    "\033[1;5F"}),
    [](const ::testing::TestParamInfo<HomeEndKeys>& keys) { return std::string(keys.param.name); });

}  // namespace
