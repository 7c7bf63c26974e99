// The real program started with some of its standard descriptors closed
// (`tebro 2>&-` and the like): nothing it opens takes their place, so
// waiting costs nothing. With standard input closed there is no keyboard,
// with standard output closed no screen, and it ends at once; otherwise it
// waits at the title and a signal ends it. A full screen whose output is no
// terminal is not started; script mode writes its lines wherever they go.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/e2e_steps.h"
#include "tests/support/pty_harness.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"

namespace {

constexpr int Timeout = 15000;

class ClosedDescriptors : public ::testing::TestWithParam<int> {};

std::string Closed(int mask) {
  std::string names;
  for (int fd = 0; fd <= 2; ++fd) {
    if (mask & (1 << fd)) names += std::to_string(fd);
  }
  return names;
}

TEST_P(ClosedDescriptors, WaitingCostsNothing) {
  const int mask = GetParam();
  std::string redirections;
  for (int fd = 0; fd <= 2; ++fd) {
    if (mask & (1 << fd)) redirections += " " + std::to_string(fd) + ">&-";
  }
  TempDir dir;
  PtySession pty({"sh", "-c", "exec \"$0\"" + redirections, TEBRO_BINARY},
                 {"SDL_AUDIODRIVER=dummy"}, dir.path());
  if (mask & 3) {
    // No keyboard, or no screen: the program ends at once.
    EXPECT_EQ(pty.WaitExit(Timeout), 1);
    return;
  }
  ASSERT_TRUE(TitleScreenShown(pty, Timeout)) << pty.Screen();
  ASSERT_TRUE(pty.WaitQuiet(300, Timeout));
  ASSERT_TRUE(pty.Running());
  const long before = CpuTicks(pty.Pid());
  pty.Pump(2000);
  // A spinning wait would take the whole of a core: a fifth of it over two
  // seconds is far from that and far above an idle wait.
  EXPECT_LT(CpuTicks(pty.Pid()) - before, 2 * sysconf(_SC_CLK_TCK) / 5);
  pty.Signal(SIGTERM);
  EXPECT_EQ(pty.WaitExit(Timeout), 128 + SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(EveryCombination, ClosedDescriptors, ::testing::Range(1, 8),
                         [](const auto& param) { return "Closed" + Closed(param.param); });

// Standard output elsewhere than the terminal: one line on standard error,
// exit 1, and the terminal never touched.
TEST(OutputNotATerminal, AFullScreenStartSaysSoAndEnds) {
  for (const char* output : {"> screen.txt", ">&-", "> /dev/full"}) {
    SCOPED_TRACE(output);
    TempDir dir;
    PtySession pty({"sh", "-c", std::string("\"$0\" 2> errors.txt ") + output, TEBRO_BINARY},
                   {"SDL_AUDIODRIVER=dummy"}, dir.path());
    termios before{};
    ASSERT_TRUE(pty.TerminalModes(before));
    EXPECT_EQ(pty.WaitExit(Timeout), 1);
    const std::vector<uint8_t> errors = ReadFileBytes(dir.File("errors.txt"));
    EXPECT_EQ(std::string(errors.begin(), errors.end()),
              "tebro: standard output is not a terminal, so no screen can be shown\n");
    EXPECT_TRUE(ReadFileBytes(dir.File("screen.txt")).empty());
    EXPECT_EQ(pty.RawOutput(), "");
    EXPECT_EQ(pty.Stty(), pty.SttyAtStart());
  }
}

TEST(OutputNotATerminal, ScriptModeWritesItsLinesThere) {
  TempDir dir;
  WriteFileBytes(dir.File("tebro.scr"), {'N', 'O', 'N', 'E', '.', 'V', 'O', 'C', '\r', '\n'});
  PtySession pty({"sh", "-c", "\"$0\" script > lines.txt", TEBRO_BINARY}, {"SDL_AUDIODRIVER=dummy"},
                 dir.path());
  EXPECT_EQ(pty.WaitExit(Timeout), 0);
  const std::vector<uint8_t> lines = ReadFileBytes(dir.File("lines.txt"));
  EXPECT_EQ(std::string(lines.begin(), lines.end()), "File Not Found!\n");
}

}  // namespace
