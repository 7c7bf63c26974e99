// The error screen: the same five reasons on whatever background the caller
// left, one key, then the farewell screen and exit code 0.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/screen/headless.h"
#include "platform/screen/textscreen.h"
#include "shell/shell.h"
#include "tests/shell/shell_screen.h"

namespace {

// Runs ShowErrorScreen on the headless screen in two ways. With an empty key queue the call stops
// at its key wait, so the page, cursor and colours can be read back, once for each caller's
// background. With one key queued the call runs on through the farewell to the program's end, and
// the exit, the bytes left and the tones are checked. Both fixtures get a fresh screen from
// HeadlessShellTest before each case.
class ShellErrorScreen : public HeadlessShellTest, public ::testing::WithParamInterface<int> {};

// Fills a reason out to the 60 cells of columns 10-69; resize would also cut a longer text without
// notice.
std::string Padded(std::string text) {
  text.resize(60, ' ');
  return text;
}

// Every cell of the row outside [from, to] is a blank on back.
void ExpectBlankOutside(int row, int from, int to, int back) {
  // With from and to both 0 the first call covers nothing and the second covers columns 1-80,
  // which is how a wholly blank row is checked.
  ExpectBlankCells(row, 1, from - 1, back);
  ExpectBlankCells(row, to + 1, 80, back);
}

TEST_P(ShellErrorScreen, ReasonsOnTheCallersBackground) {
  const int back = GetParam();
  DrawMainMenu();  // something to clear away
  SetForeground(14);
  SetBackground(back);
  // No key is queued, so the wait throws NoMoreKeys and leaves the page standing for the checks
  // below.
  UntilKeysRunOut([] { ShowErrorScreen(); });

  EXPECT_TRUE(RunIs(1, 1, 80, '\xC4', 7, back));
  ExpectBlankOutside(2, 0, 0, back);
  EXPECT_TRUE(TextIs(25, 3, "An Programme Error Has Occured!", 11, 0));
  ExpectBlankOutside(3, 25, 55, back);
  EXPECT_TRUE(RunIs(25, 4, 31, '\xC4', 14, 0));
  ExpectBlankOutside(4, 25, 55, back);
  ExpectBlankOutside(5, 0, 0, back);
  EXPECT_TRUE(TextIs(19, 6, "This can occur because of several Reasons :", 10, 0));
  ExpectBlankOutside(6, 19, 61, back);
  ExpectBlankOutside(7, 0, 0, back);

  // The third reason is 60 characters long already and needs no padding.
  const std::string reasons[] = {
      Padded("\xFE There is no Soundblaster Installed"),
      Padded("\xFE There is an Internal Interrupt Error"),
      "\xFE A Severe Disk error was detected During voice Output/Input",
      Padded("\xFE Files could not be created/found due to disk error"),
      Padded("\xFE Not Enough Disk Space to continue Function"),
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(TextIs(10, 8 + i, reasons[i], 12, 0)) << 8 + i;
    ExpectBlankOutside(8 + i, 10, 69, back);
  }
  ExpectBlankOutside(13, 0, 0, back);
  EXPECT_TRUE(TextIs(11, 14, "The Programme cannot be run, until the problem is rectified", 15, 0));
  ExpectBlankOutside(14, 11, 69, back);
  ExpectBlankOutside(15, 0, 0, back);

  EXPECT_TRUE(RunIs(1, 16, 80, '\xC4', 7, back));
  // The bar fills the row in three pieces: 27 blanks, 25 cells of text and 28 blanks make 80.
  EXPECT_TRUE(RunIs(1, 17, 27, ' ', 14, 1));
  EXPECT_TRUE(TextIs(28, 17, "Press Any Key To Continue", 14, 1));
  EXPECT_TRUE(RunIs(53, 17, 28, ' ', 14, 1));
  // This rule is on black, unlike the one in row 16, which keeps the caller's background.
  EXPECT_TRUE(RunIs(1, 18, 80, '\xC4', 7, 0));
  for (int row = 19; row <= 25; ++row) ExpectBlankOutside(row, 0, 0, back);

  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 20);
  EXPECT_EQ(ConsoleForeground(), 7);
  EXPECT_EQ(ConsoleBackground(), 0);
}

// On blue, cells drawn on black stand out from those that keep the caller's colour; on black the
// two coincide.
INSTANTIATE_TEST_SUITE_P(Backgrounds, ShellErrorScreen, ::testing::Values(1, 0),
                         [](const auto& param) {
                           return param.param == 1 ? std::string("Blue") : std::string("Black");
                         });

struct KeyCase {
  const char* name;
  std::string keys;
  uint8_t taken;
  size_t left;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class ShellErrorScreenKeys : public HeadlessShellTest,
                             public ::testing::WithParamInterface<KeyCase> {};

// Whatever the key, exactly one byte is taken and the program ends in the
// farewell page with code 0.
TEST_P(ShellErrorScreenKeys, AnyKeyLeadsToTheFarewell) {
  const KeyCase& c = GetParam();
  SetBreakCheck(false);
  QueueKeys(c.keys);
  // The log must start empty, because its first entry and its size are checked below.
  ClearToneLog();
  const ProgramExit exit = UntilProgramEnds([] { ShowErrorScreen(); });
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(exit.kind, ExitKind::Farewell);
  EXPECT_EQ(LastKey, c.taken);
  EXPECT_EQ(QueuedKeyCount(), c.left);
  EXPECT_TRUE(TextIs(29, 2, "Thankyou for running Tebro.", 14, 1));
  EXPECT_TRUE(TextIs(22, 17, "Thankyou for supporting this product!", 10, 0));
  EXPECT_EQ(CursorRow(), 19);
  // The sweep of the farewell, no click.
  ASSERT_FALSE(ToneLog().empty());
  EXPECT_EQ(ToneLog().front(), (ToneCall{ToneCall::Start, 1000}));
  // 401 tones from 1000 to 5000 Hz in steps of 10, one wait and one stop; a click would add to the
  // count.
  EXPECT_EQ(ToneLog().size(), 403u);
}

// CursorUp needs its explicit length, since a plain literal would end at the zero byte and queue
// nothing. Its first byte is taken as 0 and the H stays queued.
INSTANTIATE_TEST_SUITE_P(Keys, ShellErrorScreenKeys,
                         ::testing::Values(KeyCase{"Escape", "\x1b", 27, 0},
                                           KeyCase{"Enter", "\r", 13, 0},
                                           KeyCase{"CursorUp", std::string("\0H", 2), 0, 1},
                                           KeyCase{"CtrlBreak", "\x03", 3, 0},
                                           KeyCase{"Letter", "q", 'q', 0}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
