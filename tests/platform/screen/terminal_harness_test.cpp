// The pseudo-terminal harness itself, driven by the shell: what a program
// writes is read back as cells, keys reach it, sizes and signals work, and
// no wait outlasts its limit.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "tests/support/pty_harness.h"
#include "tests/support/tempdir.h"

namespace {

PtySession Shell(const std::string& script, const std::vector<std::string>& env = {},
                 const std::string& dir = "") {
  return PtySession({"/bin/sh", "-c", script}, env, dir);
}

TEST(PtyHarness, ReadsCharactersColoursAndCursor) {
  // Red on blue through the 256-colour palette, a bright white, blink, bold;
  // UTF-8 box characters; the cursor left at (5,3).
  PtySession p = Shell(
      "printf '\\033[2J\\033[1;1H\\033[38;5;124;48;5;19mAB\\033[0m"
      "\\033[2;3H\\033[1;5;38;5;231m\\342\\226\\221\\033[0m\\033[3;5H'; sleep 5");
  ASSERT_TRUE(p.WaitForText(3, 2, "░", 3000)) << p.Screen();
  PtyCell a = p.Cell(1, 1);
  EXPECT_EQ(a.text, "A");
  EXPECT_EQ(a.fgIndex, 124);
  EXPECT_EQ(a.bgIndex, 19);
  EXPECT_EQ(a.fg, 0xAF0000u);
  EXPECT_EQ(a.bg, 0x0000AFu);
  EXPECT_FALSE(a.blink);
  PtyCell shade = p.Cell(3, 2);
  EXPECT_EQ(shade.ch, U'░');
  EXPECT_TRUE(shade.blink);
  EXPECT_TRUE(shade.bold);
  EXPECT_EQ(shade.fg, 0xFFFFFFu);
  EXPECT_TRUE(p.Cell(10, 10).defaultBg);
  EXPECT_EQ(p.Text(1, 1, 3), "AB ");
  ASSERT_TRUE(p.WaitFor([&] { return p.CursorRow() == 3 && p.CursorColumn() == 5; }, 2000));
}

TEST(PtyHarness, TracksAlternateScreenAndCursorVisibility) {
  PtySession p = Shell(
      "printf 'normal'; sleep 0.2; printf '\\033[?1049h\\033[?25l\\033[Halt'; sleep 0.3;"
      "printf '\\033[?1049l\\033[?25h'; sleep 5");
  ASSERT_TRUE(p.WaitFor([&] { return p.AltScreen(); }, 3000));
  EXPECT_FALSE(p.CursorVisible());
  ASSERT_TRUE(p.WaitForText(1, 1, "alt", 2000));
  ASSERT_TRUE(p.WaitFor([&] { return !p.AltScreen(); }, 3000));
  EXPECT_TRUE(p.CursorVisible());
  // Back on the normal screen, as it was.
  EXPECT_EQ(p.Text(1, 1, 6), "normal");
  EXPECT_NE(p.RawOutput().find("\033[?1049h"), std::string::npos);
}

TEST(PtyHarness, SendsKeysAndReportsExitCode) {
  // The terminal in raw mode: what is typed arrives byte for byte.
  PtySession p = Shell(
      "stty raw -echo; printf ready; x=$(dd bs=1 count=4 2>/dev/null | od -An -tx1 | tr -d ' \\n');"
      "printf '\\r\\n[%s]' \"$x\"; exit 7");
  ASSERT_TRUE(p.WaitForText(1, 1, "ready", 3000));
  p.Send("\033[A\r");
  EXPECT_EQ(p.WaitExit(3000), 7);
  EXPECT_NE(p.Screen().find("[1b5b410d]"), std::string::npos) << p.Screen();
}

TEST(PtyHarness, PassesEnvironmentAndWorkingDirectory) {
  TempDir dir;
  PtySession p = Shell("printf '%s|%s|%s|%s' \"$TERM\" \"$LANG\" \"$EXTRA\" \"$(pwd)\"; sleep 5",
                       {"EXTRA=yes"}, dir.path());
  std::string expected = "xterm-256color|C.UTF-8|yes|" + dir.path();
  ASSERT_TRUE(p.WaitForText(1, 1, expected, 3000)) << p.Screen();
}

TEST(PtyHarness, ResizeReachesTheProgram) {
  PtySession p = Shell(
      "trap 'printf \"\\r\\nsize %s\" \"$(stty size)\"' WINCH; printf go;"
      " while :; do sleep 0.05; done");
  ASSERT_TRUE(p.WaitForText(1, 1, "go", 3000));
  p.Resize(100, 30);
  EXPECT_EQ(p.Columns(), 100);
  EXPECT_EQ(p.Rows(), 30);
  EXPECT_TRUE(p.WaitForScreenText("size 30 100", 3000)) << p.Screen();
}

TEST(PtyHarness, SignalEndsProgramAndWaitsAreBounded) {
  PtySession p = Shell("printf up; sleep 30");
  ASSERT_TRUE(p.WaitForText(1, 1, "up", 3000));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(p.WaitForText(1, 1, "never", 200));
  EXPECT_EQ(p.WaitExit(200), PtySession::kStillRunning);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(p.Running());
  p.Signal(SIGKILL);
  EXPECT_EQ(p.WaitExit(3000), -SIGKILL);
  EXPECT_FALSE(p.Running());
}

TEST(PtyHarness, MissingProgramExits127) {
  PtySession p({"/nonexistent/program"});
  EXPECT_EQ(p.WaitExit(3000), 127);
}

TEST(PtyHarness, TextModeColoursAreTheNearestPaletteEntries) {
  // Hand-worked: VGA levels 0x00/0x55/0xAA/0xFF against the xterm cube
  // levels 0x00/0x5F/0x87/0xAF/0xD7/0xFF and the grey ramp 8 + 10n.
  struct Case {
    int colour, index;
    uint32_t rgb;
  } cases[] = {
      {0, 16, 0x000000},   {1, 19, 0x0000AF},   {2, 34, 0x00AF00},   {3, 37, 0x00AFAF},
      {4, 124, 0xAF0000},  {5, 127, 0xAF00AF},  {6, 130, 0xAF5F00},  {7, 248, 0xA8A8A8},
      {8, 240, 0x585858},  {9, 63, 0x5F5FFF},   {10, 83, 0x5FFF5F},  {11, 87, 0x5FFFFF},
      {12, 203, 0xFF5F5F}, {13, 207, 0xFF5FFF}, {14, 227, 0xFFFF5F}, {15, 231, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextModeIndex(c.colour), c.index) << "colour " << c.colour;
    EXPECT_EQ(TextModeRgb(c.colour), c.rgb) << "colour " << c.colour;
  }
}

}  // namespace
