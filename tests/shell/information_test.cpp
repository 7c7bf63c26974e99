// The general-information and about windows, and the farewell screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/screen/headless.h"
#include "platform/screen/textscreen.h"
#include "shell/shell.h"
#include "tests/shell/shell_screen.h"

namespace {

class ShellScreens : public HeadlessShellTest {};

// The cells of a row between columns from and to hold one text, at most
// maxLength long, centred as PutCentred places it (from column
// 40 - length div 2), in fore on back, and nothing else.
void ExpectCentredText(int row, int from, int to, int fore, int back, int maxLength) {
  int first = 0, last = 0;
  for (int column = from; column <= to; ++column) {
    if (CellAt(column, row).ch != ' ') {
      if (first == 0) first = column;
      last = column;
    }
  }
  ASSERT_NE(first, 0) << "row " << row << " is blank";
  const int length = last - first + 1;
  EXPECT_LE(length, maxLength) << "row " << row;
  EXPECT_EQ(first, 40 - length / 2) << "row " << row;
  EXPECT_TRUE(TextIs(first, row, TextAt(first, row, length), fore, back)) << row;
}

// A row inside the frame holds one centred text, white on back.
void ExpectCentredLine(int row, int back) {
  ExpectCentredText(row, 2, 79, 15, back, 78);
}

struct WindowCase {
  const char* name;
  std::function<void()> show;
  int back;
  std::string heading;
  std::vector<std::pair<int, std::string>> fixedRows;  // text and its exact columns
  std::vector<int> ownRows;                            // lines of our own wording
};

void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.name;
}

const WindowCase WindowCases[] = {
    {"GeneralInformation",
     ShowGeneralInformation,
     1,
     "Tebro, Version 1.00\xE1. General Information",
     {{14, "This programme can play, and record VOC files of unlimited length"},
      {15, "with a sampling rate between 5,000 and 13,000 Khz"}},
     {6, 8, 10, 12, 17, 18}},
    {"About",
     ShowAbout,
     4,
     "Tebro, Version 1.00\xE1. Author Information",
     {{21, "Please read the Document file, as it contains a lot of useful information"}},
     {6, 8, 9, 11, 12, 14, 15, 16, 18, 19}},
};

class ShellWindows : public ShellScreens, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(ShellWindows, PageOfCentredLinesInTheFrame) {
  const WindowCase& c = GetParam();
  DrawMainMenu();
  UntilKeysRunOut(c.show);

  // The double frame over the whole screen in yellow on back.
  ExpectFrame(1, 1, 80, 25, 14, c.back, 2);
  // The heading at columns 20-59/60 and a rule exactly as long under it.
  EXPECT_TRUE(TextIs(20, 3, c.heading, 15, c.back));
  EXPECT_TRUE(RunIs(20, 4, static_cast<int>(c.heading.size()), '\xC4', 15, c.back));
  EXPECT_EQ(CellAt(39, 3).ch, 0xE1);
  EXPECT_TRUE(TextIs(28, 23, "Press Any Key To Continue", 15, c.back));
  for (const auto& [row, text] : c.fixedRows) {
    EXPECT_TRUE(TextIs(40 - static_cast<int>(text.size()) / 2, row, text, 15, c.back)) << row;
  }

  std::vector<int> written = {3, 4, 23};
  for (const auto& [row, text] : c.fixedRows) written.push_back(row);
  for (int row : c.ownRows) {
    ExpectCentredLine(row, c.back);
    written.push_back(row);
  }
  for (int row = 2; row <= 24; ++row) {
    if (std::find(written.begin(), written.end(), row) == written.end()) {
      SCOPED_TRACE(row);
      ExpectBlankCells(row, 2, 79, c.back);
    }
  }
}

// One key closes the window and every cell, the cursor and the windows saved
// before it are as they were.
TEST_P(ShellWindows, KeyClosesTheWindowAndRestoresTheScreen) {
  const WindowCase& c = GetParam();
  DrawMainMenu();
  PutText(50, 23, 13, 2, "under the window");
  MoveCursor(17, 9);
  const std::vector<ScreenCell> menu = ScreenSnapshot();
  // A window of the caller's own, open while the information is shown.
  OpenWindow(3, 3, 20, 8, 14, 3, 1);
  const std::vector<ScreenCell> underneath = ScreenSnapshot();
  MoveCursor(4, 4);

  for (const char* key : {"x", "\x1b", "\r", "\x03"}) {
    SCOPED_TRACE(int(key[0]));
    QueueKeys(key);
    c.show();
    EXPECT_EQ(LastKey, uint8_t(key[0]));
    EXPECT_EQ(QueuedKeyCount(), 0u);
    EXPECT_TRUE(ScreenSnapshot() == underneath);
    EXPECT_EQ(CursorColumn(), 4);
    EXPECT_EQ(CursorRow(), 4);
  }

  // The caller's window is still the last one saved.
  CloseWindow();
  EXPECT_TRUE(ScreenSnapshot() == menu);
  EXPECT_EQ(CursorColumn(), 17);
  EXPECT_EQ(CursorRow(), 9);
}

// An extended key closes the window with its first byte only.
TEST_P(ShellWindows, CursorKeyLeavesItsScanCode) {
  QueueKeys(std::string("\0P", 2));
  GetParam().show();
  EXPECT_EQ(LastKey, 0);
  EXPECT_EQ(QueuedKeyCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Windows, ShellWindows, ::testing::ValuesIn(WindowCases),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Farewell.

// A centred line on black in the given colour.
void ExpectCentredOnBlack(int row, int fore, int maxLength) {
  ExpectCentredText(row, 1, 80, fore, 0, maxLength);
}

TEST_F(ShellScreens, FarewellPageEndsWithCodeZero) {
  DrawMainMenu();
  SetForeground(14);
  SetBackground(1);
  ClearToneLog();
  const ProgramExit exit = UntilProgramEnds([] { ShowFarewellScreen(); });
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(exit.kind, ExitKind::Farewell);
  EXPECT_EQ(ToneLog(), SweepTones());

  // The bars at the top: cyan double rules round a solid blue row.
  EXPECT_TRUE(RunIs(1, 1, 80, '\xCD', 3, 0));
  EXPECT_TRUE(RunIs(1, 2, 28, ' ', 14, 1));
  EXPECT_TRUE(TextIs(29, 2, "Thankyou for running Tebro.", 14, 1));
  EXPECT_TRUE(RunIs(56, 2, 25, ' ', 14, 1));
  EXPECT_TRUE(RunIs(1, 3, 80, '\xCD', 3, 0));

  // The contact block.
  for (int row : {5, 6, 7}) ExpectCentredOnBlack(row, 15, 79);
  for (int row = 9; row <= 12; ++row) {
    EXPECT_TRUE(RunIs(1, row, 29, ' ', 7, 0)) << row;
    EXPECT_NE(CellAt(30, row).ch, ' ') << row;
    EXPECT_EQ(CellAt(30, row).attr, Colours(14, 0)) << row;
  }
  for (int row : {14, 15}) ExpectCentredOnBlack(row, 11, 79);

  EXPECT_TRUE(TextIs(22, 17, "Thankyou for supporting this product!", 10, 0));
  EXPECT_TRUE(RunIs(22, 18, 37, '\xC4', 12, 0));

  // Everything else is blank on black, the wiped menu's last row included.
  for (int row : {4, 8, 13, 16, 19, 20, 21, 22, 23, 24, 25}) {
    EXPECT_TRUE(RunIs(1, row, 80, ' ', 7, 0)) << row;
  }

  EXPECT_TRUE(CursorVisible());
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 19);
  EXPECT_EQ(ConsoleForeground(), 7);
  EXPECT_EQ(ConsoleBackground(), 0);
}

}  // namespace
