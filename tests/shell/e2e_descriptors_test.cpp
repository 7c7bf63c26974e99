// The real program started with some of its standard descriptors closed
// (`tebro 2>&-` and the like): nothing it opens takes their place, so
// waiting costs nothing. With standard input closed there is no keyboard
// and it ends at once; otherwise it waits at the title and a signal ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/e2e_steps.h"
#include "tests/support/pty_harness.h"
#include "tests/support/tempdir.h"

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
  if (mask & 1) {
    // No keyboard: the title's wait for a key ends the program.
    EXPECT_EQ(pty.WaitExit(Timeout), 1);
    return;
  }
  if (mask & 2) {
    pty.Pump(1500);  // nothing to see: the screen goes nowhere
  } else {
    ASSERT_TRUE(TitleScreenShown(pty, Timeout)) << pty.Screen();
    ASSERT_TRUE(pty.WaitQuiet(300, Timeout));
  }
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

}  // namespace
