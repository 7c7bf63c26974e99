// Windows: boxes whose covered cells and cursor are saved and restored, last
// in first out, and the box that grows from the centre.
#include <algorithm>

#include "platform/screen/screen_core.h"

namespace {

// The stack has a fixed number of slots. Past the last slot a window is
// drawn but nothing is saved for it, so its CloseWindow takes the newest
// saved window instead: with eleven windows open, the eleventh close restores
// what the tenth covered, and the last close finds the stack empty and does
// nothing.
void SaveWindow(int left, int top, int right, int bottom) {
  ScreenCore& s = Screen();
  if (s.windowCount >= SavedWindowLimit) return;
  SavedWindow& w = s.windows[s.windowCount++];
  w.left = std::max(left, 1);
  w.top = std::max(top, 1);
  w.right = std::min(right, ScreenColumns);
  w.bottom = std::min(bottom, ScreenRowCount);
  w.cursor = s.cursor;
  w.cells.clear();
  if (w.right < w.left || w.bottom < w.top) return;
  w.cells.reserve(size_t(w.right - w.left + 1) * size_t(w.bottom - w.top + 1));
  for (int row = w.top; row <= w.bottom; ++row) {
    const ScreenCell* line = s.cells + (row - 1) * ScreenColumns;
    w.cells.insert(w.cells.end(), line + w.left - 1, line + w.right);
  }
}

}  // namespace

void OpenWindow(int left, int top, int right, int bottom, int fore, int back, int style) {
  SaveWindow(left, top, right, bottom);
  FillBox(left, top, right, bottom, fore, back, style);
}

std::vector<BoxEdges> GrowingWindowBoxes(int left, int top, int right, int bottom) {
  std::vector<BoxEdges> boxes;
  int step = 2 * (bottom - top + 1) > right - left + 1 ? 2 : 1;
  BoxEdges box{left, top, right, bottom};
  if (right - left >= 3) {
    box.right = (right - left) / 2 + left + 2;
    box.left = box.right - 3;
  }
  if (bottom - top >= 3) {
    box.bottom = (bottom - top) / 2 + top + 2;
    box.top = box.bottom - 3;
  }
  const BoxEdges full{left, top, right, bottom};
  // Each edge moves towards the window's and stops there; the first box lies
  // inside the window, so every edge arrives.
  do {
    boxes.push_back(box);
    box.left = std::max(box.left - step, left);
    box.top = std::max(box.top - 1, top);
    box.right = std::min(box.right + step, right);
    box.bottom = std::min(box.bottom + 1, bottom);
  } while (!(box == full));
  boxes.push_back(full);
  return boxes;
}

void OpenGrowingWindow(int left, int top, int right, int bottom, int fore, int back, int style) {
  SaveWindow(left, top, right, bottom);
  for (const BoxEdges& b : GrowingWindowBoxes(left, top, right, bottom))
    FillBox(b.left, b.top, b.right, b.bottom, fore, back, style);
}

void CloseWindow() {
  ScreenCore& s = Screen();
  if (s.windowCount == 0) return;
  SavedWindow& w = s.windows[--s.windowCount];
  if (!w.cells.empty()) {
    const ScreenCell* from = w.cells.data();
    int width = w.right - w.left + 1;
    for (int row = w.top; row <= w.bottom; ++row, from += width)
      std::copy_n(from, width, s.cells + (row - 1) * ScreenColumns + (w.left - 1));
  }
  s.cursor = w.cursor;
  NoteDrawn(s);
}
