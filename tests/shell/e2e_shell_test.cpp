// The real program on a pseudo-terminal: through the menu to the about
// window and back, and Quit to the farewell page.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/e2e_steps.h"
#include "tests/support/pty_harness.h"
#include "tests/support/tempdir.h"

namespace {

// Steers the menu with cursor keys on a pseudo-terminal and reads text and colours back from the
// emulated screen. Each test has its own process and directory, and has to get past the title
// before it moves. Every step waits for its effect on the screen before the next key goes out, so
// keys never run ahead of the drawing.
constexpr int Timeout = 10000;

::testing::AssertionResult ColoursAre(const PtySession& pty, int column, int row, int fore,
                                      int back) {
  const PtyCell cell = pty.Cell(column, row);
  if (cell.fgIndex == TextModeIndex(fore) && cell.bgIndex == TextModeIndex(back)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "(" << column << "," << row << ") '" << cell.text << "' shows " << cell.fgIndex
         << " on " << cell.bgIndex << ", expected " << TextModeIndex(fore) << " on "
         << TextModeIndex(back);
}

class ShellEndToEnd : public ::testing::Test {
 protected:
  // Declared before the session because members are built in this order and the session starts in
  // this directory; on destruction the session goes first.
  TempDir dir;
  PtySession pty{{TEBRO_BINARY}, {"SDL_AUDIODRIVER=dummy"}, dir.path()};

  void PastTheTitle() {
    ASSERT_TRUE(ToTheMainMenu(pty, Timeout));
    ASSERT_TRUE(pty.WaitForText(10, 12, ">", Timeout)) << pty.Screen();
  }

  // Moves with one cursor key and waits until the markers stand on row.
  void Move(char letter, int row) {
    pty.Send(pty.CursorKey(letter));
    ASSERT_TRUE(pty.WaitForText(10, row, ">", Timeout)) << pty.Screen();
    ASSERT_TRUE(pty.WaitForText(30, row, "<", Timeout)) << pty.Screen();
  }
};

TEST_F(ShellEndToEnd, AboutWindowOpensAndClosesOverTheMenu) {
  PastTheTitle();
  Move('B', 13);
  Move('B', 14);
  Move('B', 15);
  ASSERT_TRUE(pty.WaitForText(50, 7, "About The Author", Timeout)) << pty.Screen();
  // The snapshot must be of a finished screen: a half-drawn one could never equal the menu that is
  // restored later.
  ASSERT_TRUE(pty.WaitQuiet(200, Timeout));
  const std::string menu = pty.Screen();

  pty.Send("\r");
  ASSERT_TRUE(pty.WaitForText(20, 3, "Tebro, Version 1.00\u00df. Author Information", Timeout))
      << pty.Screen();
  ASSERT_TRUE(pty.WaitForText(28, 23, "Press Any Key To Continue", Timeout)) << pty.Screen();
  EXPECT_TRUE(ColoursAre(pty, 20, 3, 15, 4));
  EXPECT_EQ(pty.Text(1, 1, 1), "\u2554");  // the double frame's corner
  EXPECT_TRUE(ColoursAre(pty, 1, 1, 14, 4));

  pty.Send("x");
  ASSERT_TRUE(pty.WaitFor([&] { return pty.Screen() == menu; }, Timeout)) << pty.Screen();
  // The comparison above is of text, so colours are checked separately, on the marker of row 15
  // and on the description.
  EXPECT_TRUE(ColoursAre(pty, 10, 15, 14, 1));
  EXPECT_TRUE(ColoursAre(pty, 50, 7, 15, 4));

  // Back up to the top: the menu still answers.
  Move('A', 14);
  Move('A', 13);
  Move('A', 12);
  ASSERT_TRUE(pty.WaitForText(51, 7, "Play VOC File", Timeout)) << pty.Screen();
  EXPECT_TRUE(pty.Running());
}

TEST_F(ShellEndToEnd, QuitEndsWithTheFarewellAndCodeZero) {
  PastTheTitle();
  // The markers start on row 12, the top item, so a single Up wraps round to the last one on row
  // 17.
  Move('A', 17);
  ASSERT_TRUE(pty.WaitForText(52, 7, "Quit To DOS", Timeout)) << pty.Screen();
  pty.Send("\r");
  EXPECT_EQ(pty.WaitExit(Timeout), 0);
  // Output written just before the exit may still be waiting in the pseudo-terminal; it is read in
  // before the screen is judged.
  pty.Pump(100);
  // The farewell page stays on the ordinary screen.
  EXPECT_FALSE(pty.AltScreen());
  EXPECT_EQ(pty.Text(29, 2, 27), "Thankyou for running Tebro.") << pty.Screen();
  EXPECT_EQ(pty.Text(22, 17, 37), "Thankyou for supporting this product!") << pty.Screen();
  // Rows and columns count from 1, so the cursor is left at the start of a line, two rows below
  // the last text checked.
  EXPECT_EQ(pty.CursorRow(), 19);
  EXPECT_EQ(pty.CursorColumn(), 1);
}

}  // namespace
