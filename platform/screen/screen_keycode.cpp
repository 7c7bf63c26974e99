// Toolkit input: keys and mouse events as one-byte codes.
//
// The pointer is judged by how far it has travelled from where it was
// parked. A terminal cannot move the user's pointer, so parking means taking
// the pointer's cell as the new centre when a code is asked for (and so once
// the previous code has been delivered); moves made while no code was awaited
// do not count. Travel then means what it meant from the parked cell (column
// 39, row 12 counted from 0): down once the row is more than 2 below, up at
// one row above, right once the column is more than threshold + 1 to the
// right, left at threshold columns to the left.
#include "platform/screen/textscreen.h"

uint8_t MouseColumnThreshold = 1;

namespace {

constexpr int ParkColumn = 39;
constexpr int ParkRow = 12;

bool FromMouse = false;  // the last code returned
bool Centred = false;
int CentreColumn = 0;
int CentreRow = 0;

// 128 + scan code, scan code + 6, or 0 for an extended key that is dropped.
uint8_t ExtendedCode(uint8_t scan) {
  bool kept = scan == 0x0F || (scan >= 0x10 && scan <= 0x19) || (scan >= 0x1E && scan <= 0x26) ||
              (scan >= 0x2C && scan <= 0x32) || (scan >= 0x3B && scan <= 0x44) ||
              (scan >= 0x47 && scan <= 0x49) || scan == 0x4B || scan == 0x4D ||
              (scan >= 0x4F && scan <= 0x7F);
  if (kept) return static_cast<uint8_t>(128 + scan);
  if (scan >= 0x80 && scan <= 0x8C) return static_cast<uint8_t>(scan + 6);
  return 0;
}

bool Held(const MouseState& mouse, bool left) {
  return left ? mouse.left : mouse.right;
}

// A press whose release never came (a terminal may lose it on a focus
// change): the button is not looked at again until a report shows it up.
bool LeftLost = false;
bool RightLost = false;

// Waits until the button is up, without spinning; true then. A key typed
// meanwhile ends the wait (false): the release may never come, and the key
// is read as itself.
bool WaitForRelease(bool left) {
  while (Held(ReadMouse(), left)) {
    if (KeyWaiting()) return false;
    const uint32_t before = ReadMouse().events;
    if (Held(ReadMouse(), left) && ReadMouse().events == before) WaitForInput(-1);
  }
  return true;
}

// A click of the button: the pause, then its release; 0 when a key came
// first.
uint8_t Click(bool left, uint8_t code) {
  WaitMs(200);
  if (WaitForRelease(left)) return code;
  (left ? LeftLost : RightLost) = true;
  return 0;
}

// The code the mouse gives in this pass, or 0.
uint8_t JudgeMouse() {
  MouseState mouse = ReadMouse();
  // Until the first report the pointer's cell is not known.
  if (!mouse.present || mouse.events == 0) return 0;
  if (!Centred) {
    Centred = true;
    CentreColumn = mouse.column;
    CentreRow = mouse.row;
  }
  if (!mouse.left) LeftLost = false;
  if (!mouse.right) RightLost = false;
  uint8_t code = 0;
  if (mouse.left && !mouse.right && !LeftLost) {
    code = Click(true, 133);
  } else if (mouse.right && !mouse.left && !RightLost) {
    code = Click(false, 132);
  }
  // A move found in this pass overrides a button.
  mouse = ReadMouse();
  int column = ParkColumn + (mouse.column - CentreColumn);
  int row = ParkRow + (mouse.row - CentreRow);
  int threshold = MouseColumnThreshold;
  if (row > 14) {
    code = 129;
  } else if (row < 12) {
    code = 128;
  } else if (column > 40 + threshold) {
    code = 131;
  } else if (column < 40 - threshold) {
    code = 130;
  }
  return code;
}

}  // namespace

uint8_t ReadKeyCode() {
  // Parked where the pointer is now; until its first report, where that
  // report puts it.
  MouseState mouse = ReadMouse();
  Centred = mouse.present && mouse.events != 0;
  CentreColumn = mouse.column;
  CentreRow = mouse.row;
  uint32_t judged = mouse.events;
  bool fresh = true;  // the state at the call is judged once too
  for (;;) {
    if (fresh || ReadMouse().events != judged) {
      fresh = false;
      judged = ReadMouse().events;
      uint8_t code = JudgeMouse();
      if (code != 0) {
        FromMouse = true;
        return code;
      }
      judged = ReadMouse().events;
    }
    bool key = KeyWaiting();
    if (ReadMouse().events != judged) continue;  // a report came with the look: judge it first
    if (key) {
      FromMouse = false;
      uint8_t ch = ReadKeyChar();
      if (ch != 0) return ch;
      uint8_t code = ExtendedCode(ReadKeyChar());
      if (code != 0) return code;
      continue;
    }
    WaitForInput(-1);
  }
}

bool LastCodeFromMouse() {
  return FromMouse;
}
