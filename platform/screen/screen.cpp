// The text screen's cells: console colours and cursor, the console writer,
// positioned writes, filled areas and frames, screen copies.
#include <algorithm>
#include <cstring>

#include "platform/screen/screen_core.h"

namespace {

// The core without the backend check. Installing and resetting use it directly, since Screen()
// would put in the headless backend when none is there yet.
ScreenCore& CoreInstance() {
  static ScreenCore core;
  return core;
}

// The setters mask fore to 0x8F and back to 0-7, so the two never share a bit: fore 0x8E on back 1
// gives 0x9E.
uint8_t ConsoleAttr(const ScreenCore& s) {
  return uint8_t(s.fore | (s.back << 4));
}

// Writes one cell; positions off the screen are left alone.
inline void SetCell(ScreenCore& s, int column, int row, uint8_t ch, uint8_t attr) {
  if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRowCount) return;
  s.cells[(row - 1) * ScreenColumns + (column - 1)] = ScreenCell{ch, attr};
}

// Up one row; the new bottom row is blank in the console colours.
void ScrollUp(ScreenCore& s) {
  // Source and target overlap by all but one row, hence memmove and not memcpy.
  std::memmove(s.cells, s.cells + ScreenColumns,
               sizeof(ScreenCell) * (ScreenCellCount - ScreenColumns));
  std::fill(s.cells + ScreenCellCount - ScreenColumns, s.cells + ScreenCellCount,
            ScreenCell{' ', ConsoleAttr(s)});
  s.changed = true;
}

// Text from (column, row) in one attribute: at most 80 characters, running
// on into the next row, never past the last cell.
void PutRun(int column, int row, uint8_t attr, std::string_view text) {
  ScreenCore& s = Screen();
  size_t length = std::min<size_t>(text.size(), ScreenColumns);
  // Only the resulting cell index is checked, not the column: column 0 of row 2 is index 79, the
  // last cell of row 1.
  long start = long(row - 1) * ScreenColumns + (column - 1);
  for (size_t i = 0; i < length; ++i) {
    long at = start + long(i);
    // Text that starts before the first cell loses only its leading characters; the rest is still
    // drawn.
    if (at < 0) continue;
    if (at >= ScreenCellCount) break;
    s.cells[at] = ScreenCell{uint8_t(text[i]), attr};
  }
  NoteDrawn(s);
}

struct Clipped {
  int left, top, right, bottom;
  bool empty() const { return right < left || bottom < top; }
};

// Edges are inclusive and count from 1. An area wholly off the screen comes out reversed, which
// empty() reports: columns 90 to 95 become 90 to 80.
Clipped Clip(int left, int top, int right, int bottom) {
  return {std::max(left, 1), std::max(top, 1), std::min(right, ScreenColumns),
          std::min(bottom, ScreenRowCount)};
}

void Fill(int left, int top, int right, int bottom, uint8_t attr, uint8_t ch) {
  ScreenCore& s = Screen();
  Clipped c = Clip(left, top, right, bottom);
  if (c.empty()) return;
  for (int row = c.top; row <= c.bottom; ++row) {
    ScreenCell* line = s.cells + (row - 1) * ScreenColumns;
    // The right edge counted from 1 is also the exclusive end counted from 0: columns 3 to 5 fill
    // offsets 2, 3 and 4.
    std::fill(line + c.left - 1, line + c.right, ScreenCell{ch, attr});
  }
  NoteDrawn(s);
}

// top-left, top-right, bottom-left, bottom-right, horizontal, vertical
struct FrameChars {
  uint8_t topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};

FrameChars FrameStyleChars(int style) {
  switch (style) {
    case 0:
      return {0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    case 1:
      return {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
    case 2:
      return {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
    case 3:
      return {0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA};
    case 4:
      return {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3};
    // Any other style number is itself the character for all six parts, cut to a byte: style 42
    // draws the frame in '*'.
    default: {
      uint8_t n = uint8_t(style);
      return {n, n, n, n, n, n};
    }
  }
}

}  // namespace

// The first use without a backend installs the headless one. The reference taken before that stays
// good, because the core is a static object that is changed in place.
ScreenCore& Screen() {
  ScreenCore& s = CoreInstance();
  if (!s.backend) UseHeadlessScreen();
  return s;
}

void InstallScreenBackend(std::unique_ptr<ScreenBackend> backend) {
  ScreenCore& s = CoreInstance();
  s.backend = std::move(backend);
  // A borrowed pointer into the backend that s.backend owns, null for any other kind. It has to be
  // set again at each install, or it would point at the destroyed backend.
  s.headless = dynamic_cast<HeadlessBackend*>(s.backend.get());
  s.changed = true;
  s.shownValid = false;
  // A new speaker: no run of tones goes on on it yet.
  s.tonePaced = ScreenCore::TonePace::None;
}

void ResetScreenCells() {
  ScreenCore& s = CoreInstance();
  std::fill(std::begin(s.cells), std::end(s.cells), ScreenCell{});
  s.cursor = CursorState{};
  s.fore = 7;
  s.back = 0;
  for (SavedWindow& w : s.windows) w = SavedWindow{};
  s.windowCount = 0;
  s.breakCheck = true;
  s.everDrawn = false;
  s.changed = true;
  s.shownValid = false;
  s.ended = false;
}

int ScreenRows() {
  return ScreenRowCount;
}

// Bits 4 to 6 of fore are dropped so they cannot leak into the background, while bit 7 is kept:
// MakeAttr(0x1E, 9) is 0x0E with background 1, so 0x1E.
uint8_t MakeAttr(int fore, int back) {
  return uint8_t((fore & 0x8F) | ((back & 7) << 4));
}

void SetForeground(int colour) {
  Screen().fore = uint8_t(colour & 0x8F);
}
void SetBackground(int colour) {
  Screen().back = uint8_t(colour & 7);
}

// Blanks take the console colours in force now, so a caller sets them before clearing.
void ClearScreen() {
  ScreenCore& s = Screen();
  std::fill(std::begin(s.cells), std::end(s.cells), ScreenCell{' ', ConsoleAttr(s)});
  s.cursor.column = 1;
  s.cursor.row = 1;
  NoteDrawn(s);
}

// Clamping keeps the cursor on a real cell; WriteText indexes the cells from it without a check of
// its own.
void MoveCursor(int column, int row) {
  ScreenCore& s = Screen();
  s.cursor.column = std::clamp(column, 1, ScreenColumns);
  s.cursor.row = std::clamp(row, 1, ScreenRowCount);
}

// Column and row are references into the cursor, so each character moves the real cursor. After
// every step both are back on the screen, which keeps the next cell index valid.
void WriteText(std::string_view text) {
  ScreenCore& s = Screen();
  uint8_t attr = ConsoleAttr(s);
  int& column = s.cursor.column;
  int& row = s.cursor.row;
  for (char c : text) {
    switch (c) {
      case '\r':
        column = 1;
        break;
      case '\n':
        // Moves down only and keeps the column; a new line from column 1 needs "\r\n".
        if (++row > ScreenRowCount) {
          ScrollUp(s);
          row = ScreenRowCount;
        }
        break;
      case '\b':
        // Steps back without erasing, and does not go up to the previous row.
        if (column > 1) --column;
        break;
      case '\a':
        break;
      default: {
        // Text written again as it stands (a polling loop's pass) is no change.
        ScreenCell& cell = s.cells[(row - 1) * ScreenColumns + (column - 1)];
        const ScreenCell next{uint8_t(c), attr};
        if (!(cell == next)) {
          cell = next;
          s.changed = true;
        }
        // The wrap comes at once, not with the next character: writing in column 80 of row 25
        // scrolls the screen and leaves the cursor at column 1 of row 25.
        if (++column > ScreenColumns) {
          column = 1;
          if (++row > ScreenRowCount) {
            ScrollUp(s);
            row = ScreenRowCount;
          }
        }
      }
    }
  }
  // The first text starts the full screen even where it changed no cell.
  s.everDrawn = true;
}

int CursorColumn() {
  return Screen().cursor.column;
}
int CursorRow() {
  return Screen().cursor.row;
}

void PutText(int column, int row, int fore, int back, std::string_view text) {
  PutRun(column, row, MakeAttr(fore, back), text);
}

void PutAttrText(int column, int row, uint8_t attr, std::string_view text) {
  PutRun(column, row, attr, text);
}

void PutCentred(int row, int fore, int back, std::string_view text) {
  int length = int(std::min<size_t>(text.size(), 255));
  // Ten characters start at column 35 and end at 44; with five, the halving rounds down and they
  // cover 38 to 42.
  PutRun(40 - length / 2, row, MakeAttr(fore, back), text);
}

void PutBetween(int left, int right, int row, int fore, int back, std::string_view text) {
  int length = int(std::min<size_t>(text.size(), 255));
  int span = right - left + 1;
  // Text as wide as the span or wider starts at left and may run past right. An odd remainder goes
  // to the right: five characters in a span of ten leave two cells before and three after.
  int column = length >= span ? left : left + (span - length) / 2;
  PutRun(column, row, MakeAttr(fore, back), text);
}

void FillArea(int left, int top, int right, int bottom, int fore, int back, uint8_t ch) {
  Fill(left, top, right, bottom, MakeAttr(fore, back), ch);
}

void ClearArea(int left, int top, int right, int bottom, int fore, int back) {
  Fill(left, top, right, bottom, MakeAttr(fore, back), ' ');
}

void DrawFrame(int left, int top, int right, int bottom, int fore, int back, int style) {
  if (right < left || bottom < top) return;
  ScreenCore& s = Screen();
  FrameChars f = FrameStyleChars(style);
  uint8_t attr = MakeAttr(fore, back);
  // Rows and columns beyond the screen are skipped cell by cell, so the
  // loops are bounded by the screen as well as by the frame.
  int firstColumn = std::max(left + 1, 1), lastColumn = std::min(right - 1, ScreenColumns);
  for (int column = firstColumn; column <= lastColumn; ++column) {
    SetCell(s, column, top, f.horizontal, attr);
    SetCell(s, column, bottom, f.horizontal, attr);
  }
  int firstRow = std::max(top + 1, 1), lastRow = std::min(bottom - 1, ScreenRowCount);
  for (int row = firstRow; row <= lastRow; ++row) {
    SetCell(s, left, row, f.vertical, attr);
    SetCell(s, right, row, f.vertical, attr);
  }
  // Corners come last, so they win where edges coincide. In a frame one row high the bottom
  // corners replace the top ones, and a single cell ends as the bottom-right corner.
  SetCell(s, left, top, f.topLeft, attr);
  SetCell(s, right, top, f.topRight, attr);
  SetCell(s, left, bottom, f.bottomLeft, attr);
  SetCell(s, right, bottom, f.bottomRight, attr);
  NoteDrawn(s);
}

void FillBox(int left, int top, int right, int bottom, int fore, int back, int style) {
  if (right < left || bottom < top) return;
  // Only the inside is cleared, as the frame covers the border. For a box two cells wide or high
  // the inside is reversed, and Fill returns without drawing.
  ClearArea(left + 1, top + 1, right - 1, bottom - 1, fore, back);
  DrawFrame(left, top, right, bottom, fore, back, style);
}

void ShowCursor() {
  ScreenCore& s = Screen();
  s.cursor.top = 6;
  s.cursor.bottom = 7;
}

void HideCursor() {
  ScreenCore& s = Screen();
  s.cursor.top |= 0x20;
}

// The top value includes the hidden bit, so handing top and bottom back to SetCursorShape restores
// a hidden cursor as hidden.
void ReadCursor(int& column, int& row, int& top, int& bottom) {
  const ScreenCore& s = Screen();
  column = s.cursor.column;
  row = s.cursor.row;
  top = s.cursor.top;
  bottom = s.cursor.bottom;
}

void SetCursorShape(int top, int bottom) {
  ScreenCore& s = Screen();
  s.cursor.top = top;
  s.cursor.bottom = bottom;
}

void ReadScreenCells(ScreenCell* buffer, int count) {
  if (buffer == nullptr || count <= 0) return;
  const ScreenCore& s = Screen();
  // A smaller count copies just the first cells in row order; a larger one stops at the screen's
  // end and leaves the rest of the buffer as it was.
  std::copy_n(s.cells, std::min(count, ScreenCellCount), buffer);
}

void WriteScreenCells(const ScreenCell* buffer, int count) {
  if (buffer == nullptr || count <= 0) return;
  ScreenCore& s = Screen();
  // The buffer must hold count cells, or a full screen's worth if count is larger. Cells after the
  // copied ones keep their content.
  std::copy_n(buffer, std::min(count, ScreenCellCount), s.cells);
  NoteDrawn(s);
}
