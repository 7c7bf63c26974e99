// The record flow's fields: a line of text and a yes/no answer, edited in
// place in black on light grey, with 0xFA in the places the text leaves
// empty. Keys come from ReadKeyCode: extended keys as 128 + scan code, the
// left button as 133 (take), the right one as 132 (leave). A typed character
// of the same code as a mouse event (ä is 132) is a key like any other.
#include <algorithm>
#include <string>

#include "platform/screen/screen_core.h"

namespace {

constexpr int FieldFore = 0;
constexpr int FieldBack = 7;
constexpr uint8_t Unfilled = 0xFA;

constexpr uint8_t KeyBackspace = 8;
constexpr uint8_t KeyEnter = 13;
constexpr uint8_t KeyEsc = 27;
constexpr uint8_t KeyAltD = 128 + 0x20;
constexpr uint8_t KeyHome = 128 + 0x47;
constexpr uint8_t KeyLeft = 128 + 0x4B;
constexpr uint8_t KeyRight = 128 + 0x4D;
constexpr uint8_t KeyEnd = 128 + 0x4F;
constexpr uint8_t KeyIns = 128 + 0x52;
constexpr uint8_t KeyDel = 128 + 0x53;
constexpr uint8_t PointerMovedFirst = 128;  // 128-131: the pointer travelled
constexpr uint8_t PointerMovedLast = 131;
constexpr uint8_t RightButton = 132;
constexpr uint8_t LeftButton = 133;

// Cursor shapes as scan lines.
constexpr int OvertypeTop = 6;
constexpr int InsertTop = 4;
constexpr int CursorBottom = 7;

struct SavedCursor {
  int column, row, top, bottom;
};

SavedCursor SaveCursor() {
  SavedCursor c{};
  ReadCursor(c.column, c.row, c.top, c.bottom);
  return c;
}

void RestoreCursor(const SavedCursor& c) {
  MoveCursor(c.column, c.row);
  SetCursorShape(c.top, c.bottom);
}

// The refusal of a key the field does not know.
void Refuse() {
  StartTone(500);
  WaitMs(50);
  StopTone();
}

bool PointerTravel(uint8_t code) {
  return LastCodeFromMouse() && code >= PointerMovedFirst && code <= PointerMovedLast;
}

// Enter or the left button: take.
bool Take(uint8_t code) {
  return code == KeyEnter || (code == LeftButton && LastCodeFromMouse());
}

// Esc or the right button: leave.
bool Leave(uint8_t code) {
  return code == KeyEsc || (code == RightButton && LastCodeFromMouse());
}

char Capital(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

std::string Capitals(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Capital(c);
  return out;
}

// The prompt and the frame around the field, in the console colours; the
// column where the field itself begins. An empty prompt and frame 0 draw
// nothing.
int DrawSurround(int column, int row, int width, std::string_view prompt, int frame) {
  const ScreenCore& s = Screen();
  const int fore = s.fore, back = s.back;
  if (!prompt.empty()) PutText(column, row, fore, back, prompt);
  const int field = column + int(std::min<size_t>(prompt.size(), ScreenColumns));
  if (frame != 0) DrawFrame(column - 1, row - 1, field + width, row + 1, fore, back, frame);
  return field;
}

void DrawField(int column, int row, int width, const std::string& text) {
  std::string cells = text.substr(0, size_t(width));
  cells.append(size_t(width) - cells.size(), char(Unfilled));
  PutText(column, row, FieldFore, FieldBack, cells);
}

int FieldWidth(int width) {
  return std::clamp(width, 1, ScreenColumns);
}

}  // namespace

void InputLine(int column, int row, int width, std::string_view prompt, int frame,
               std::string& text) {
  const SavedCursor saved = SaveCursor();
  width = FieldWidth(width);
  const int field = DrawSurround(column, row, width, prompt, frame);
  std::string edit = Capitals(text).substr(0, size_t(width));
  const int last = width - 1;
  // The cursor's place in the field, from 0; it may stand one past the end
  // of the text, but never past the field.
  int at = std::min(int(edit.size()), last);
  bool inserting = false;
  bool taken = false;
  for (;;) {
    DrawField(field, row, width, edit);
    MoveCursor(field + at, row);
    SetCursorShape(inserting ? InsertTop : OvertypeTop, CursorBottom);
    const uint8_t key = ReadKeyCode();
    const int length = int(edit.size());
    if (Take(key)) {
      taken = true;
      break;
    }
    if (Leave(key)) break;
    if (key >= 32 && key <= 126) {
      const char c = Capital(char(key));
      if (inserting) {
        if (length >= width) continue;
        edit.insert(size_t(at), 1, c);
      } else if (at < length) {
        edit[size_t(at)] = c;
      } else {
        edit.push_back(c);
      }
      if (at < last) ++at;
    } else if (key == KeyIns) {
      inserting = !inserting;
    } else if (key == KeyLeft) {
      if (at > 0) --at;
    } else if (key == KeyRight) {
      if (at < length && at < last) ++at;
    } else if (key == KeyHome) {
      at = 0;
    } else if (key == KeyEnd) {
      at = std::min(length, last);
    } else if (key == KeyBackspace) {
      if (at > 0) {
        edit.erase(size_t(at - 1), 1);
        --at;
      }
    } else if (key == KeyDel) {
      if (at < length) edit.erase(size_t(at), 1);
    } else if (key == KeyAltD) {
      edit.clear();
      at = 0;
    } else if (!PointerTravel(key)) {
      // Moving the pointer is not a key: only real keys are refused.
      Refuse();
    }
  }
  if (taken) text = edit;
  DrawField(field, row, width, Capitals(text));
  RestoreCursor(saved);
}

void AskYesNo(int column, int row, std::string_view prompt, int frame, bool& answer) {
  const SavedCursor saved = SaveCursor();
  const int field = DrawSurround(column, row, 1, prompt, frame);
  std::string shown = answer ? "Y" : "N";
  for (;;) {
    DrawField(field, row, 1, shown);
    MoveCursor(field, row);
    SetCursorShape(OvertypeTop, CursorBottom);
    const uint8_t key = ReadKeyCode();
    if (key == 'Y' || key == 'y') {
      answer = true;
      break;
    }
    if (key == 'N' || key == 'n') {
      answer = false;
      break;
    }
    if (Take(key)) {
      answer = shown == "Y";
      break;
    }
    if (Leave(key)) break;
    if (key == KeyDel || key == KeyAltD) {
      shown.clear();
    } else if (!PointerTravel(key)) {
      Refuse();
    }
  }
  DrawField(field, row, 1, answer ? "Y" : "N");
  RestoreCursor(saved);
}
