// How a text-mode attribute is shown on a terminal: colour numbers and
// pairs for curses, SGR sequences for text printed outside curses, and the
// cursor's shape.
#pragma once

#include <cstdint>
#include <string>

#include "platform/screenbackend.h"

enum class ColourMode {
  Palette256,  // the VGA colours through their nearest xterm 256-colour entries
  Ansi8,       // the 8 ANSI colours, bold for the bright foregrounds
  Monochrome,  // bold, reverse and blink only
};

// From the terminal's colour count (0 or less: none) and NO_COLOR.
ColourMode ChooseColourMode(int colours, bool noColour);

struct CellStyle {
  int pair = 0;  // curses colour pair (0: the default pair)
  int fg = -1;   // terminal colour numbers of the pair
  int bg = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
};

// The terminal colour of a text-mode colour (0-15 in Palette256, 0-7 in
// Ansi8).
int TerminalColour(int colour, ColourMode mode);
CellStyle StyleOf(uint8_t attr, ColourMode mode);
// The SGR sequence that sets all of an attribute, starting from a reset.
std::string SgrFor(uint8_t attr, ColourMode mode);

// 0 hidden, 1 underline, 2 block (half and full block).
int CursorShape(const CursorState& cursor);
