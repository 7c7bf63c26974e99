// Drawing operations with any coordinates, texts and frame styles: nothing
// may be written outside the screen, the cursor stays on it, and a window
// opened and closed at once, with room to save it, leaves no trace.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/screen/headless.h"
#include "platform/screen/textscreen.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool empty() const { return at >= size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  // Coordinates around the screen, off it on every side.
  int Coord() { return int(int8_t(Byte())); }
  std::string Text() {
    size_t length = Byte() % 100;
    std::string text;
    while (length-- > 0 && !empty()) text.push_back(char(Byte()));
    return text;
  }
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UseHeadlessScreen();
  HeadlessRealWaits(false);
  Input in{data, size};
  // Windows opened and not closed; the screen saves at most ten of them, so
  // while fewer than ten are open there is room for one more.
  int open = 0;
  while (!in.empty()) {
    uint8_t op = in.Byte() % 16;
    int a = in.Coord(), b = in.Coord(), c = in.Coord(), d = in.Coord();
    int fore = in.Byte(), back = in.Byte();
    switch (op) {
      case 0:
        MoveCursor(a, b);
        break;
      case 1:
        SetForeground(fore);
        SetBackground(back);
        WriteText(in.Text());
        break;
      case 2:
        PutText(a, b, fore, back, in.Text());
        break;
      case 3:
        PutAttrText(a, b, uint8_t(fore), in.Text());
        break;
      case 4:
        PutCentred(a, fore, back, in.Text());
        break;
      case 5:
        PutBetween(a, b, c, fore, back, in.Text());
        break;
      case 6:
        FillArea(a, b, c, d, fore, back, in.Byte());
        break;
      case 7:
        ClearArea(a, b, c, d, fore, back);
        break;
      case 8:
        DrawFrame(a, b, c, d, fore, back, in.Byte());
        break;
      case 9:
        FillBox(a, b, c, d, fore, back, in.Byte());
        break;
      case 10:
        ++open;
        OpenWindow(a, b, c, d, fore, back, in.Byte());
        break;
      case 11:
        ++open;
        OpenGrowingWindow(a, b, c, d, fore, back, in.Byte());
        break;
      case 12:
        CloseWindow();
        if (open > 0) --open;
        break;
      case 13: {
        std::vector<ScreenCell> copy(2000);
        ReadScreenCells(copy.data(), a * 20);
        ClearScreen();
        WriteScreenCells(copy.data(), b * 20);
        break;
      }
      case 14:
        if (a & 1)
          HideCursor();
        else
          ShowCursor();
        SetCursorShape(b, c);
        break;
      case 15: {
        std::vector<ScreenCell> before = ScreenSnapshot();
        int column, row, top, bottom;
        ReadCursor(column, row, top, bottom);
        OpenWindow(a, b, c, d, fore, back, in.Byte());
        // Drawing inside the window and moving the cursor anywhere.
        FillArea(a + 1, b + 1, c - 1, d - 1, fore, back, in.Byte());
        if (a >= 1 && a <= 80 && a <= c && b <= d) {
          std::string text = in.Text();
          PutText(a, b, fore, back, text.substr(0, size_t(std::max(0, std::min(c, 80) - a + 1))));
        }
        MoveCursor(in.Coord(), in.Coord());
        HideCursor();
        CloseWindow();
        int column2, row2, top2, bottom2;
        ReadCursor(column2, row2, top2, bottom2);
        // With room on the stack, a window opened and closed leaves no trace.
        if (open < 10) {
          Check(ScreenSnapshot() == before);
          Check(column == column2 && row == row2 && top == top2 && bottom == bottom2);
        }
        break;
      }
    }
    Check(CursorColumn() >= 1 && CursorColumn() <= 80);
    Check(CursorRow() >= 1 && CursorRow() <= 25);
  }
  return 0;
}
