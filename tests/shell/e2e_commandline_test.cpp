// --help and --version: printed and ended before the terminal or the sound
// device is touched, with or without a terminal; every other first argument
// still starts the program.
#include <gtest/gtest.h>
#include <termios.h>

#include <filesystem>
#include <string>

#include "tests/support/e2e_steps.h"
#include "tests/support/pty_harness.h"
#include "tests/support/sound.h"
#include "tests/support/tempdir.h"

namespace {

// Runs the real binary on each row of one case table in three settings: from a shell with no
// terminal, on a pseudo-terminal, and with standard output on a device that refuses writes. A row
// added to the table therefore goes through all three. The last test takes the opposite side,
// starting the program with near misses of the two words and waiting for the title screen.
constexpr int Timeout = 10000;

struct InformationCase {
  const char* name;
  const char* argument;
  const char* begins;  // what the output starts with
  const char* holds;   // and holds somewhere
};

class InformationArgument : public testing::TestWithParam<InformationCase> {};

TEST_P(InformationArgument, PrintsAndEndsWithoutATerminal) {
  const InformationCase& c = GetParam();
  TempDir dir;
  // The disk driver creates this file when a device is opened, so its absence after the run shows
  // that no device was.
  const std::string sound = dir.File("heard.raw");
  std::string output;
  const int status =
      RunCommand("cd " + dir.path() + " && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + sound +
                     " timeout 20 " TEBRO_BINARY " " + c.argument + " </dev/null 2>&1",
                 output);
  EXPECT_EQ(status, 0) << output;
  // Searching backwards from position 0 can match only at position 0, which makes this a test of
  // the prefix.
  EXPECT_EQ(output.rfind(c.begins, 0), 0u) << output;
  EXPECT_NE(output.find(c.holds), std::string::npos) << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << "a terminal sequence in:\n" << output;
  EXPECT_FALSE(std::filesystem::exists(sound)) << "the sound device was opened";
}

TEST_P(InformationArgument, LeavesTheTerminalAsItWas) {
  const InformationCase& c = GetParam();
  TempDir dir;
  PtySession pty{{TEBRO_BINARY, c.argument}, {"SDL_AUDIODRIVER=dummy"}, dir.path()};
  termios before{};
  ASSERT_TRUE(pty.TerminalModes(before));
  ASSERT_EQ(pty.WaitExit(Timeout), 0) << pty.Screen();
  EXPECT_FALSE(pty.AltScreen());
  EXPECT_TRUE(pty.CursorVisible());
  EXPECT_EQ(pty.RawOutput().find('\x1b'), std::string::npos) << pty.RawOutput();
  EXPECT_NE(pty.Screen().find(c.holds), std::string::npos) << pty.Screen();
  termios after{};
  ASSERT_TRUE(pty.TerminalModes(after));
  // Raw mode would show here: echo and line editing sit in the local flags, carriage return
  // translation in the input flags, newline translation in the output flags.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST_P(InformationArgument, AWriteThatFailsIsNotSuccess) {
  std::string output;
  // Writes to /dev/full fail with "no space left". Buffered output may meet that error only when
  // it is flushed, so the exit code has to take in the flush too. A hang would give timeout's 124,
  // not 1.
  const int status = RunCommand(
      "timeout 20 " TEBRO_BINARY " " + std::string(GetParam().argument) + " </dev/null >/dev/full",
      output);
  EXPECT_EQ(status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, InformationArgument,
    testing::Values(InformationCase{"Help", "--help", "Usage: tebro", "man tebro"},
                    InformationCase{"Version", "--version", "tebro 1.00\n", "1.00"}),
    [](const testing::TestParamInfo<InformationCase>& p) { return p.param.name; });

// Only the exact two words are answered; anything else is ignored as before.
TEST(OtherArguments, StillStartTheProgram) {
  // Each word would slip through a different loose comparison: one that ignores case, one that
  // takes short options, one that matches only the beginning, one that drops the dashes.
  for (const char* argument : {"--HELP", "-h", "--versions", "help"}) {
    SCOPED_TRACE(argument);
    TempDir dir;
    PtySession pty{{TEBRO_BINARY, argument}, {"SDL_AUDIODRIVER=dummy"}, dir.path()};
    EXPECT_TRUE(TitleScreenShown(pty, Timeout)) << pty.Screen();
  }
}

}  // namespace
