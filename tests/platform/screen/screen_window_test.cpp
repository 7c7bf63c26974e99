// Windows on the text screen: what they cover comes back with the cursor,
// last in first out, ten deep; the growing window's boxes.
#include <gtest/gtest.h>

#include <vector>

#include "platform/screen/headless.h"
#include "platform/screen/screen_core.h"
#include "platform/screen/textscreen.h"

namespace {

class ScreenWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    UseHeadlessScreen();
    HeadlessRealWaits(false);
    std::vector<ScreenCell> cells(80 * 25);
    for (int i = 0; i < 80 * 25; ++i)
      cells[i] = ScreenCell{uint8_t('a' + i % 26), uint8_t(i % 127)};
    WriteScreenCells(cells.data(), int(cells.size()));
  }
};

struct Cursor {
  int column, row, top, bottom;
  bool operator==(const Cursor&) const = default;
};

Cursor CursorNow() {
  Cursor c;
  ReadCursor(c.column, c.row, c.top, c.bottom);
  return c;
}

TEST_F(ScreenWindow, CloseRestoresCellsCursorAndShape) {
  MoveCursor(11, 12);
  HideCursor();
  const std::vector<ScreenCell> before = ScreenSnapshot();
  const Cursor cursorBefore = CursorNow();

  OpenWindow(10, 5, 30, 15, 14, 1, 2);
  EXPECT_EQ(CellAt(10, 5), (ScreenCell{0xC9, 0x1E}));
  EXPECT_EQ(CellAt(30, 15), (ScreenCell{0xBC, 0x1E}));
  EXPECT_EQ(CellAt(20, 10), (ScreenCell{' ', 0x1E}));
  EXPECT_EQ(CellAt(31, 15), before[14 * 80 + 30]);
  EXPECT_EQ(CursorNow(), cursorBefore);  // opening does not move the cursor

  MoveCursor(12, 6);
  ShowCursor();
  SetForeground(15);
  WriteText("inside");
  CloseWindow();
  EXPECT_EQ(ScreenSnapshot(), before);
  EXPECT_EQ(CursorNow(), cursorBefore);
}

TEST_F(ScreenWindow, WindowsCloseLastInFirstOut) {
  const std::vector<ScreenCell> original = ScreenSnapshot();
  OpenWindow(5, 5, 40, 20, 15, 1, 1);
  PutText(6, 6, 15, 1, "first window");
  const std::vector<ScreenCell> withFirst = ScreenSnapshot();
  OpenWindow(20, 10, 60, 22, 14, 4, 2);
  PutText(21, 11, 14, 4, "second window");

  CloseWindow();
  EXPECT_EQ(ScreenSnapshot(), withFirst);
  CloseWindow();
  EXPECT_EQ(ScreenSnapshot(), original);
}

TEST_F(ScreenWindow, CloseWithNoWindowOpenDoesNothing) {
  MoveCursor(33, 9);
  const std::vector<ScreenCell> before = ScreenSnapshot();
  const Cursor cursorBefore = CursorNow();
  CloseWindow();
  EXPECT_EQ(ScreenSnapshot(), before);
  EXPECT_EQ(CursorNow(), cursorBefore);

  OpenWindow(1, 1, 80, 25, 7, 0, 1);
  CloseWindow();
  CloseWindow();  // one more than was opened
  EXPECT_EQ(ScreenSnapshot(), before);
  EXPECT_EQ(CursorNow(), cursorBefore);
}

// Ten windows are saved; the eleventh is drawn but has nothing to restore, so
// the eleven closes give back the tenth, ninth, ... first window's cover, and
// the last close finds nothing left.
TEST_F(ScreenWindow, OnlyTenWindowsAreSaved) {
  std::vector<std::vector<ScreenCell>> before;
  std::vector<Cursor> cursors;
  for (int i = 0; i < 11; ++i) {
    MoveCursor(i + 1, i + 2);
    before.push_back(ScreenSnapshot());
    cursors.push_back(CursorNow());
    OpenWindow(10, 5, 50, 20, 15, i % 8, 1);
    PutText(12, 6, 15, i % 8, std::string("window ") + char('A' + i));
  }
  EXPECT_EQ(TextAt(12, 6, 8), "window K");

  for (int close = 0; close < 10; ++close) {
    SCOPED_TRACE(close);
    CloseWindow();
    EXPECT_EQ(ScreenSnapshot(), before[9 - close]);
    EXPECT_EQ(CursorNow(), cursors[9 - close]);
  }
  CloseWindow();
  EXPECT_EQ(ScreenSnapshot(), before[0]);

  // The stack is usable again afterwards.
  OpenWindow(1, 1, 80, 25, 7, 0, 2);
  CloseWindow();
  EXPECT_EQ(ScreenSnapshot(), before[0]);
}

TEST_F(ScreenWindow, WindowsOverTheScreenEdgeRestoreWhatIsOnIt) {
  const std::vector<ScreenCell> before = ScreenSnapshot();
  OpenWindow(70, 20, 95, 40, 15, 1, 2);
  EXPECT_EQ(CellAt(70, 20), (ScreenCell{0xC9, 0x1F}));
  EXPECT_EQ(CellAt(80, 25), (ScreenCell{' ', 0x1F}));
  OpenWindow(30, 10, 20, 5, 15, 1, 2);  // empty: draws and covers nothing
  CloseWindow();
  CloseWindow();
  EXPECT_EQ(ScreenSnapshot(), before);
}

TEST_F(ScreenWindow, GrowingWholeScreenBoxes) {
  const std::vector<BoxEdges> boxes = GrowingWindowBoxes(1, 1, 80, 25);
  ASSERT_EQ(boxes.size(), 39u);
  EXPECT_EQ(boxes[0], (BoxEdges{39, 12, 42, 15}));
  EXPECT_EQ(boxes[1], (BoxEdges{38, 11, 43, 16}));
  // The top reaches row 1 after 11 steps and the bottom row 25 after 10;
  // the sides need 38.
  EXPECT_EQ(boxes[11], (BoxEdges{28, 1, 53, 25}));
  EXPECT_EQ(boxes[37], (BoxEdges{2, 1, 79, 25}));
  EXPECT_EQ(boxes[38], (BoxEdges{1, 1, 80, 25}));
}

TEST_F(ScreenWindow, GrowingBoxesOfOtherWindows) {
  struct Case {
    const char* name;
    BoxEdges window;
    std::vector<BoxEdges> boxes;
  };
  const Case cases[] = {
      // Twice the height (32) exceeds the width (11): the sides move two
      // columns at a time, and the right one stops at the window's edge.
      {"tall, step 2",
       {30, 5, 40, 20},
       {{34, 11, 37, 14},
        {32, 10, 39, 15},
        {30, 9, 40, 16},
        {30, 8, 40, 17},
        {30, 7, 40, 18},
        {30, 6, 40, 19},
        {30, 5, 40, 20}}},
      // Narrower than 4 columns: the box takes the window's sides at once.
      {"narrow",
       {10, 3, 12, 12},
       {{10, 6, 12, 9}, {10, 5, 12, 10}, {10, 4, 12, 11}, {10, 3, 12, 12}}},
      // Lower than 4 rows: the box takes the window's top and bottom.
      {"flat", {10, 3, 19, 4}, {{13, 3, 16, 4}, {12, 3, 17, 4}, {11, 3, 18, 4}, {10, 3, 19, 4}}},
      {"tiny", {10, 10, 12, 11}, {{10, 10, 12, 11}, {10, 10, 12, 11}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GrowingWindowBoxes(c.window.left, c.window.top, c.window.right, c.window.bottom),
              c.boxes);
  }
}

TEST_F(ScreenWindow, GrowingWindowEndsAsItsFullBoxAndCloses) {
  MoveCursor(50, 20);
  const std::vector<ScreenCell> before = ScreenSnapshot();
  OpenGrowingWindow(20, 5, 60, 20, 14, 4, 2);
  EXPECT_EQ(CellAt(20, 5), (ScreenCell{0xC9, 0x4E}));
  EXPECT_EQ(CellAt(60, 5), (ScreenCell{0xBB, 0x4E}));
  EXPECT_EQ(CellAt(20, 20), (ScreenCell{0xC8, 0x4E}));
  EXPECT_EQ(CellAt(60, 20), (ScreenCell{0xBC, 0x4E}));
  EXPECT_EQ(CellAt(40, 5), (ScreenCell{0xCD, 0x4E}));
  EXPECT_EQ(CellAt(20, 12), (ScreenCell{0xBA, 0x4E}));
  // No trace of the smaller boxes inside.
  for (int row = 6; row <= 19; ++row)
    for (int column = 21; column <= 59; ++column)
      ASSERT_EQ(CellAt(column, row), (ScreenCell{' ', 0x4E})) << column << "," << row;
  // Nothing outside the window was touched.
  const std::vector<ScreenCell> now = ScreenSnapshot();
  for (int i = 0; i < 80 * 25; ++i) {
    int column = i % 80 + 1, row = i / 80 + 1;
    if (column < 20 || column > 60 || row < 5 || row > 20) {
      ASSERT_EQ(now[i], before[i]) << i;
    }
  }
  CloseWindow();
  EXPECT_EQ(ScreenSnapshot(), before);
  EXPECT_EQ(CursorColumn(), 50);
  EXPECT_EQ(CursorRow(), 20);
}

}  // namespace
