// Drawing on the text screen: the console writer, positioned writes, areas,
// frames and screen copies, observed cell by cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/screen/headless.h"
#include "platform/screen/textscreen.h"

namespace {

// The screen is global state reached through free functions, so SetUp gives each test a new
// headless screen: blank cells, colours 7 on 0, a visible cursor at column 1, row 1 and empty
// input queues. With real waits off, a test that calls WaitMs doesn't spend the time.
class ScreenDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    UseHeadlessScreen();
    HeadlessRealWaits(false);
  }
};

// Every cell different, so that a stray write anywhere shows.
std::vector<ScreenCell> Pattern() {
  std::vector<ScreenCell> cells(80 * 25);
  // Letters repeat after 26 cells and attributes after 127. The two numbers share no factor, so a
  // pair comes back only after 26 * 127 = 3302 cells, more than the 2000 on the screen. Tests that
  // count changed cells also lean on the capital letters: a space, a '#' or a frame character
  // can't equal what stood there before.
  for (int i = 0; i < 80 * 25; ++i) cells[i] = ScreenCell{uint8_t('A' + i % 26), uint8_t(i % 127)};
  return cells;
}

// Lays down the baseline that ChangedCells compares with, so it has to run after UseHeadlessScreen
// and before the drawing under test.
void FillPattern() {
  std::vector<ScreenCell> cells = Pattern();
  WriteScreenCells(cells.data(), int(cells.size()));
}

// Cells that differ from the pattern, as (column, row).
std::vector<std::pair<int, int>> ChangedCells() {
  // Cells are stored row by row from index 0 while coordinates count from 1: index 79 is (80, 1),
  // index 80 is (1, 2) and index 1999 is (80, 25). The result is therefore ordered by row and then
  // by column, and expected lists must follow that order. A cell rewritten with its own pattern
  // value isn't reported.
  std::vector<ScreenCell> now = ScreenSnapshot(), before = Pattern();
  std::vector<std::pair<int, int>> changed;
  for (int i = 0; i < 80 * 25; ++i)
    if (!(now[i] == before[i])) changed.emplace_back(i % 80 + 1, i / 80 + 1);
  return changed;
}

TEST_F(ScreenDraw, MakeAttrPacksForegroundBackgroundAndBlink) {
  EXPECT_EQ(MakeAttr(14, 1), 0x1E);
  EXPECT_EQ(MakeAttr(15, 4), 0x4F);
  EXPECT_EQ(MakeAttr(0, 7), 0x70);
  // The foreground fills the low four bits and the background the three above them; 128 added to
  // the foreground lands in bit 7 as blink. Here 7 + 128 is 0x87 and background 1 adds 0x10, which
  // gives 0x97.
  EXPECT_EQ(MakeAttr(7 + 128, 1), 0x97);
  EXPECT_EQ(ScreenRows(), 25);
}

TEST_F(ScreenDraw, WriteTextDrawsAtTheCursorInTheConsoleColours) {
  SetForeground(11);
  SetBackground(1);
  MoveCursor(5, 3);
  WriteText("Tebro");
  EXPECT_EQ(TextAt(5, 3, 5), "Tebro");
  for (int column = 5; column <= 9; ++column) EXPECT_EQ(CellAt(column, 3).attr, 0x1B);
  // The neighbours on both sides must still be blank, so the write covered exactly columns 5 to 9.
  EXPECT_EQ(CellAt(4, 3), ScreenCell{});
  EXPECT_EQ(CellAt(10, 3), ScreenCell{});
  EXPECT_EQ(CursorColumn(), 10);
  EXPECT_EQ(CursorRow(), 3);
}

TEST_F(ScreenDraw, WriteTextWrapsAfterColumn80) {
  MoveCursor(78, 2);
  // A, B and C fill columns 78 to 80, D goes on in column 1 of row 3, and the cursor ends after E
  // in column 3.
  WriteText("ABCDE");
  EXPECT_EQ(TextAt(78, 2, 3), "ABC");
  EXPECT_EQ(TextAt(1, 3, 2), "DE");
  EXPECT_EQ(CursorColumn(), 3);
  EXPECT_EQ(CursorRow(), 3);
}

TEST_F(ScreenDraw, WritingTheLastCellScrollsAtOnce) {
  PutText(1, 2, 7, 0, "second row");
  SetForeground(15);
  SetBackground(4);
  MoveCursor(79, 25);
  WriteText("Y");
  // Column 79 of the last row: no scroll yet.
  EXPECT_EQ(CursorColumn(), 80);
  EXPECT_EQ(CursorRow(), 25);
  EXPECT_EQ(TextAt(1, 2, 10), "second row");
  // Z fills column 80 of row 25, and the scroll comes with this character, not with the one after
  // it. Everything moves up a row: the text of row 2 is now in row 1 and YZ in row 24, with the
  // cursor in column 1 of the new last row.
  WriteText("Z");
  EXPECT_EQ(TextAt(1, 1, 10), "second row");
  EXPECT_EQ(TextAt(79, 24, 2), "YZ");
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 25);
  // The new bottom row is blank in the console colours.
  for (int column = 1; column <= 80; ++column)
    EXPECT_EQ(CellAt(column, 25), (ScreenCell{' ', 0x4F}));
}

TEST_F(ScreenDraw, WriteTextControlCharacters) {
  struct Case {
    const char* name;
    int column, row;
    std::string text;
    int endColumn, endRow;
    std::string row5;  // columns 1-6 of row 5 afterwards
  };
  // In the first case "ab" goes to columns 4 and 5, the return moves to column 1 and X leaves the
  // cursor in column 2. In the second, a is drawn in column 3 of row 4, so the line feed arrives
  // in column 4 of row 5, where b is drawn. In the third, the backspace steps from column 4 to 3
  // and X replaces c.
  const Case cases[] = {
      {"return to column 1", 4, 5, "ab\rX", 2, 5, "X  ab "},
      {"line feed keeps the column", 3, 4, "a\nb", 5, 5, "   b  "},
      {"backspace overwrites", 1, 5, "abc\bX", 4, 5, "abX   "},
      {"backspace stops at column 1", 1, 5, "\b\bQ", 2, 5, "Q     "},
      {"bell is not drawn", 1, 5, "a\ab", 3, 5, "ab    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not once per case, so the loop has to reset the screen itself;
    // otherwise text of the case before would still stand in row 5.
    UseHeadlessScreen();
    MoveCursor(c.column, c.row);
    WriteText(c.text);
    EXPECT_EQ(TextAt(1, 5, 6), c.row5);
    EXPECT_EQ(CursorColumn(), c.endColumn);
    EXPECT_EQ(CursorRow(), c.endRow);
  }
}

TEST_F(ScreenDraw, LineEndOnTheLastRowScrolls) {
  PutText(1, 25, 7, 0, "bottom");
  MoveCursor(1, 25);
  // On row 25 the line feed scrolls instead of moving down. The two blanks expected after "next"
  // show that the new row was emptied: remains of "bottom" would read "nextom".
  WriteText("\r\nnext");
  EXPECT_EQ(TextAt(1, 24, 6), "bottom");
  EXPECT_EQ(TextAt(1, 25, 6), "next  ");
  EXPECT_EQ(CursorRow(), 25);
}

TEST_F(ScreenDraw, ClearScreenBlanksInTheConsoleBackgroundAndHomesTheCursor) {
  FillPattern();
  SetForeground(14);
  SetBackground(1);
  MoveCursor(40, 20);
  ClearScreen();
  // The blanks carry the console foreground as well as the background, hence 0x1E. ASSERT ends the
  // test at the first wrong cell, where EXPECT could report 2000 of them.
  for (const ScreenCell& cell : ScreenSnapshot()) ASSERT_EQ(cell, (ScreenCell{' ', 0x1E}));
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
}

TEST_F(ScreenDraw, PositionedWritesLeaveConsoleColoursAndCursorAlone) {
  SetForeground(3);
  SetBackground(2);
  MoveCursor(7, 8);
  // The colours passed from here on differ from the console's 3 on 2, so a routine that stored its
  // own colours or moved the cursor would be caught by the four checks that follow.
  PutText(1, 1, 15, 4, "one");
  PutAttrText(1, 2, 0x9E, "two");
  PutCentred(3, 10, 0, "three");
  PutBetween(45, 70, 4, 15, 4, "four");
  FillArea(1, 5, 10, 6, 8, 0, 0xB0);
  ClearArea(1, 7, 10, 7, 0, 7);
  DrawFrame(20, 10, 30, 15, 14, 1, 2);
  FillBox(40, 10, 50, 15, 14, 1, 1);
  EXPECT_EQ(ConsoleForeground(), 3);
  EXPECT_EQ(ConsoleBackground(), 2);
  EXPECT_EQ(CursorColumn(), 7);
  EXPECT_EQ(CursorRow(), 8);
  // Two samples prove that the calls did draw: 15 on 4 gives 0x4F, while PutAttrText takes the
  // finished attribute byte as it is.
  EXPECT_EQ(CellAt(1, 1), (ScreenCell{'o', 0x4F}));
  EXPECT_EQ(CellAt(1, 2), (ScreenCell{'t', 0x9E}));
}

TEST_F(ScreenDraw, CentredAndBetweenPlacement) {
  struct Case {
    const char* name;
    bool centred;
    int left, right;
    std::string text;
    int start;
  };
  // \xE1 is a single byte and fills one cell, which makes the heading 41 characters. The full stop
  // after it isn't a hex digit and so ends the escape.
  const std::string heading41 = "Tebro, Version 1.00\xE1. General Information";
  // The centred cases follow start = 40 - length / 2 in whole numbers: 25 gives 40 - 12 = 28, and
  // 2 gives 39. Between columns 45 and 70 there are 26 places, so 13 characters start at 45 + 13 /
  // 2 = 51. Text longer than the span starts at the left edge and runs on past the right one, here
  // to column 74.
  const Case cases[] = {
      {"centred, odd length", true, 0, 0, "Press Any Key To Continue", 28},
      {"centred, 41 characters", true, 0, 0, heading41, 20},
      {"centred, even length", true, 0, 0, "AB", 39},
      {"centred, 37 characters", true, 0, 0, std::string(37, '\xC4'), 22},
      {"between, 13 in 26", false, 45, 70, "Play VOC File", 51},
      {"between, 16 in 26", false, 45, 70, "About The Author", 50},
      {"between, fills the span", false, 45, 70, std::string(26, 'x'), 45},
      {"between, longer than the span", false, 45, 70, std::string(30, 'y'), 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseHeadlessScreen();
    if (c.centred)
      PutCentred(10, 15, 1, c.text);
    else
      PutBetween(c.left, c.right, 10, 15, 1, c.text);
    int end = c.start + int(c.text.size()) - 1;
    EXPECT_EQ(TextAt(c.start, 10, int(c.text.size())), c.text);
    EXPECT_EQ(CellAt(c.start, 10).attr, 0x1F);
    EXPECT_EQ(CellAt(c.start - 1, 10), ScreenCell{});
    EXPECT_EQ(CellAt(end + 1, 10), ScreenCell{});
  }
}

TEST_F(ScreenDraw, PositionedTextRunsOnIntoTheNextRow) {
  PutText(78, 3, 14, 0, "ABCDE");
  EXPECT_EQ(TextAt(78, 3, 3), "ABC");
  EXPECT_EQ(TextAt(1, 4, 2), "DE");
  EXPECT_EQ(CellAt(2, 4).attr, 0x0E);
  EXPECT_EQ(CellAt(3, 4), ScreenCell{});
}

TEST_F(ScreenDraw, PositionedTextIsCutTo80Characters) {
  std::string text(80, 'x');
  text += "OVERFLOW";
  // Positioned text otherwise runs on into the next row, so without the cut the O of OVERFLOW
  // would stand in column 1 of row 7.
  PutText(1, 6, 7, 0, text);
  EXPECT_EQ(TextAt(1, 6, 80), std::string(80, 'x'));
  EXPECT_EQ(CellAt(1, 7), ScreenCell{});
}

TEST_F(ScreenDraw, PositionedTextStopsAtTheLastCell) {
  FillPattern();
  // Unlike WriteText, a positioned write into the last cell doesn't scroll. A scroll would move
  // the whole pattern and ChangedCells would list far more than these two cells.
  PutText(79, 25, 15, 1, "ABCDEFG");
  EXPECT_EQ(CellAt(79, 25), (ScreenCell{'A', 0x1F}));
  EXPECT_EQ(CellAt(80, 25), (ScreenCell{'B', 0x1F}));
  EXPECT_EQ(ChangedCells(), (std::vector<std::pair<int, int>>{{79, 25}, {80, 25}}));
}

TEST_F(ScreenDraw, WritesOffTheScreenChangeNothing) {
  FillPattern();
  PutText(1, 26, 15, 1, "below");
  PutText(1, 40, 15, 1, "far below");
  PutText(-200, -3, 15, 1, "above");
  PutCentred(0, 15, 1, "row zero");
  PutBetween(1, 80, 30, 15, 1, "row thirty");
  FillArea(1, 26, 80, 30, 15, 1, '#');
  // Column 81 is just past the edge. If it were turned into a cell index without clipping, it
  // would come out as column 1 of the next row.
  FillArea(81, 1, 90, 25, 15, 1, '#');
  // The area ends at column 0 and row 0, one short of the first cell on both axes.
  ClearArea(-10, -10, 0, 0, 15, 1);
  DrawFrame(82, 27, 90, 30, 15, 1, 2);
  DrawFrame(-20, -20, -5, -5, 15, 1, 2);
  FillBox(100, 100, 120, 120, 15, 1, 1);
  EXPECT_TRUE(ChangedCells().empty());
}

TEST_F(ScreenDraw, AreasAreClippedToTheScreen) {
  FillPattern();
  FillArea(78, 24, 90, 30, 15, 1, '#');
  std::vector<std::pair<int, int>> expected = {{78, 24}, {79, 24}, {80, 24},
                                               {78, 25}, {79, 25}, {80, 25}};
  EXPECT_EQ(ChangedCells(), expected);
  EXPECT_EQ(CellAt(80, 25), (ScreenCell{'#', 0x1F}));
}

TEST_F(ScreenDraw, DegenerateRectanglesDrawNothing) {
  FillPattern();
  // Edges given the wrong way round aren't swapped: such a rectangle counts as empty.
  FillArea(20, 5, 10, 9, 15, 1, '#');  // right < left
  FillArea(10, 9, 20, 5, 15, 1, '#');  // bottom < top
  ClearArea(20, 9, 10, 5, 15, 1);
  DrawFrame(20, 5, 10, 9, 15, 1, 1);
  DrawFrame(10, 9, 20, 5, 15, 1, 1);
  FillBox(20, 9, 10, 5, 15, 1, 2);
  EXPECT_TRUE(ChangedCells().empty());
}

TEST_F(ScreenDraw, FillAreaAndClearAreaCoverTheRectangleOnly) {
  FillPattern();
  FillArea(3, 4, 5, 6, 8, 0, 0xB0);
  ClearArea(10, 2, 11, 2, 15, 4);
  std::vector<std::pair<int, int>> changed = ChangedCells();
  std::vector<std::pair<int, int>> expected;
  for (int column : {10, 11}) expected.emplace_back(column, 2);
  for (int row = 4; row <= 6; ++row)
    for (int column = 3; column <= 5; ++column) expected.emplace_back(column, row);
  // ChangedCells lists row by row, but a pair compares its first member, the column, first. This
  // order puts the row in front.
  std::sort(expected.begin(), expected.end(), [](auto a, auto b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  EXPECT_EQ(changed, expected);
  EXPECT_EQ(CellAt(4, 5), (ScreenCell{0xB0, 0x08}));
  EXPECT_EQ(CellAt(11, 2), (ScreenCell{' ', 0x4F}));
}

struct FrameCase {
  int style;
  uint8_t topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};

// Styles 0 to 4 have a set of their own, while 7, 0xB0 and 0xDB serve as the character for all six
// places. Keep styles 0 to 4 at the front and in order, because another test takes FrameCases[2]
// as style 2.
const FrameCase FrameCases[] = {
    {0, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},    {1, 0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},
    {2, 0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},    {3, 0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA},
    {4, 0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3},    {7, 7, 7, 7, 7, 7, 7},
    {0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0}, {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB},
};

// The corners are compared first and the loops leave them out, since they differ from the edges in
// some styles. The frame must lie wholly on the screen. The column or row streamed after a check
// tells which cell of an edge failed.
void ExpectFrame(const FrameCase& f, int left, int top, int right, int bottom, uint8_t attr) {
  EXPECT_EQ(CellAt(left, top), (ScreenCell{f.topLeft, attr}));
  EXPECT_EQ(CellAt(right, top), (ScreenCell{f.topRight, attr}));
  EXPECT_EQ(CellAt(left, bottom), (ScreenCell{f.bottomLeft, attr}));
  EXPECT_EQ(CellAt(right, bottom), (ScreenCell{f.bottomRight, attr}));
  for (int column = left + 1; column < right; ++column) {
    EXPECT_EQ(CellAt(column, top), (ScreenCell{f.horizontal, attr})) << column;
    EXPECT_EQ(CellAt(column, bottom), (ScreenCell{f.horizontal, attr})) << column;
  }
  for (int row = top + 1; row < bottom; ++row) {
    EXPECT_EQ(CellAt(left, row), (ScreenCell{f.vertical, attr})) << row;
    EXPECT_EQ(CellAt(right, row), (ScreenCell{f.vertical, attr})) << row;
  }
}

TEST_F(ScreenDraw, FrameStylesDrawTheirSixCharactersAndLeaveTheInside) {
  for (const FrameCase& f : FrameCases) {
    SCOPED_TRACE(f.style);
    UseHeadlessScreen();
    // The pattern is laid again for each style, so that ChangedCells reports this frame and not
    // the one before.
    FillPattern();
    DrawFrame(10, 5, 20, 9, 14, 1, f.style);
    ExpectFrame(f, 10, 5, 20, 9, 0x1E);
    // Nothing inside or outside the frame changes.
    for (auto [column, row] : ChangedCells())
      EXPECT_TRUE(column == 10 || column == 20 || row == 5 || row == 9) << column << "," << row;
  }
}

TEST_F(ScreenDraw, FillBoxFramesAndBlanksTheInterior) {
  for (const FrameCase& f : FrameCases) {
    SCOPED_TRACE(f.style);
    UseHeadlessScreen();
    FillPattern();
    FillBox(5, 7, 35, 18, 15, 1, f.style);
    ExpectFrame(f, 5, 7, 35, 18, 0x1F);
    for (int row = 8; row <= 17; ++row)
      for (int column = 6; column <= 34; ++column)
        ASSERT_EQ(CellAt(column, row), (ScreenCell{' ', 0x1F})) << column << "," << row;
    // Columns 5 to 35 are 31 and rows 7 to 18 are 12, so border and interior together make 372
    // changed cells, with none outside the box.
    EXPECT_EQ(ChangedCells().size(), size_t(31 * 12));
  }
}

TEST_F(ScreenDraw, WholeScreenBoxAndFramesOverTheEdge) {
  // The bottom right corner falls on the last cell. The corners are then found where they were
  // drawn, so filling that cell didn't scroll.
  FillBox(1, 1, 80, 25, 14, 1, 2);
  ExpectFrame(FrameCases[2], 1, 1, 80, 25, 0x1E);
  EXPECT_EQ(CellAt(40, 13), (ScreenCell{' ', 0x1E}));

  // A frame that runs off the right and bottom edges keeps the visible parts.
  UseHeadlessScreen();
  FillPattern();
  DrawFrame(75, 22, 90, 30, 15, 1, 1);
  EXPECT_EQ(CellAt(75, 22), (ScreenCell{0xDA, 0x1F}));
  for (int column = 76; column <= 80; ++column)
    EXPECT_EQ(CellAt(column, 22), (ScreenCell{0xC4, 0x1F}));
  for (int row = 23; row <= 25; ++row) EXPECT_EQ(CellAt(75, row), (ScreenCell{0xB3, 0x1F}));
  // Of the top edge, columns 75 to 80 are visible, which is 6 cells; of the left edge, rows 23 to
  // 25, which is 3. The right and bottom edges are cut off, not pulled in to the screen's border.
  EXPECT_EQ(ChangedCells().size(), size_t(6 + 3));
}

TEST_F(ScreenDraw, ScreenCopiesRoundTripAndStayInBounds) {
  FillPattern();
  // The buffer is 1000 cells larger than the screen and filled with a marker, so a copy that ran
  // past cell 2000 would overwrite markers.
  std::vector<ScreenCell> copy(3000, ScreenCell{'!', 0x55});
  ReadScreenCells(copy.data(), 3000);
  EXPECT_EQ(std::vector<ScreenCell>(copy.begin(), copy.begin() + 2000), Pattern());
  EXPECT_EQ(copy[2000], (ScreenCell{'!', 0x55}));  // nothing copied past the screen

  ClearScreen();
  WriteScreenCells(copy.data(), 81);  // row 1 and the first cell of row 2
  EXPECT_EQ(CellAt(80, 1), Pattern()[79]);
  EXPECT_EQ(CellAt(1, 2), Pattern()[80]);
  EXPECT_EQ(CellAt(2, 2), ScreenCell{});

  // The count again exceeds the screen: the first 2000 cells are written and the markers behind
  // them are ignored.
  WriteScreenCells(copy.data(), 3000);
  EXPECT_EQ(ScreenSnapshot(), Pattern());
}

TEST_F(ScreenDraw, CursorShapes) {
  int column, row, top, bottom;
  MoveCursor(12, 7);
  ReadCursor(column, row, top, bottom);
  EXPECT_EQ(column, 12);
  EXPECT_EQ(row, 7);
  EXPECT_EQ(top, 6);
  EXPECT_EQ(bottom, 7);
  EXPECT_TRUE(CursorVisible());

  HideCursor();
  ReadCursor(column, row, top, bottom);
  // Hiding sets bit 0x20 in the top line of the cursor shape, and CursorVisible follows.
  EXPECT_NE(top & 0x20, 0);
  EXPECT_FALSE(CursorVisible());

  // Setting a shape without that bit makes the cursor visible again, with no call to ShowCursor.
  SetCursorShape(0, 7);
  ReadCursor(column, row, top, bottom);
  EXPECT_EQ(top, 0);
  EXPECT_EQ(bottom, 7);
  EXPECT_TRUE(CursorVisible());

  HideCursor();
  ShowCursor();
  ReadCursor(column, row, top, bottom);
  EXPECT_EQ(top, 6);
  EXPECT_EQ(bottom, 7);
  EXPECT_TRUE(CursorVisible());
}

TEST_F(ScreenDraw, CursorMovesStayOnTheScreen) {
  // The checks leave open which cell an impossible position is turned into; they require that it
  // is on the screen.
  MoveCursor(200, 300);
  WriteText("x");  // must land on the screen
  EXPECT_GE(CursorColumn(), 1);
  EXPECT_LE(CursorColumn(), 80);
  EXPECT_GE(CursorRow(), 1);
  EXPECT_LE(CursorRow(), 25);
  MoveCursor(-5, 0);
  WriteText("y");
  int drawn = 0;
  // Both letters must be found once. A write that was lost, or a y that landed on the x, would
  // make the count smaller than 2.
  for (const ScreenCell& cell : ScreenSnapshot()) drawn += cell.ch == 'x' || cell.ch == 'y';
  EXPECT_EQ(drawn, 2);
}

}  // namespace
