// Text-mode attributes as terminal colours and styles.
#include "platform/terminal_render.h"

namespace {

// The VGA colours' nearest entries among xterm's 16-255 (the first 16 differ
// from one terminal to the next).
constexpr int kPalette256[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                                 240, 63, 83, 87, 203, 207, 227, 231};
// Text mode numbers blue 1 and red 4; ANSI numbers red 1 and blue 4.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// Brightness of the VGA colours (0.299 R + 0.587 G + 0.114 B, out of 255).
constexpr int kLuma[16] = {0,  19,  100, 119, 51,  70,  101, 170,
                           85, 104, 185, 204, 136, 155, 236, 255};

}  // namespace

ColourMode ChooseColourMode(int colours, bool noColour) {
  if (noColour || colours < 8) return ColourMode::Monochrome;
  return colours >= 256 ? ColourMode::Palette256 : ColourMode::Ansi8;
}

int TerminalColour(int colour, ColourMode mode) {
  if (mode == ColourMode::Palette256) return kPalette256[colour & 15];
  return kAnsi[colour & 7];
}

CellStyle StyleOf(uint8_t attr, ColourMode mode) {
  const int fore = attr & 15, back = (attr >> 4) & 7;
  CellStyle s;
  s.blink = attr & 0x80;
  switch (mode) {
    case ColourMode::Palette256:
      s.pair = 1 + fore + 16 * back;
      s.fg = kPalette256[fore];
      s.bg = kPalette256[back];
      break;
    case ColourMode::Ansi8: {
      // 64 pairs; light grey on black is the default pair 0, so that
      // terminals with only 64 pairs have room for the rest.
      int k = (fore & 7) + 8 * back;
      s.pair = k == 7 ? 0 : k < 7 ? k + 1 : k;
      s.fg = kAnsi[fore & 7];
      s.bg = kAnsi[back];
      s.bold = fore >= 8;
      break;
    }
    case ColourMode::Monochrome:
      s.bold = fore >= 8;
      s.reverse = kLuma[back] > kLuma[fore];
      break;
  }
  return s;
}

std::string SgrFor(uint8_t attr, ColourMode mode) {
  CellStyle s = StyleOf(attr, mode);
  std::string out = "\033[0";
  if (mode == ColourMode::Palette256) {
    out += ";38;5;" + std::to_string(s.fg) + ";48;5;" + std::to_string(s.bg);
  } else if (mode == ColourMode::Ansi8) {
    out += ";" + std::to_string(30 + s.fg) + ";" + std::to_string(40 + s.bg);
  }
  if (s.bold) out += ";1";
  if (s.reverse) out += ";7";
  if (s.blink) out += ";5";
  return out + "m";
}

int CursorShape(const CursorState& cursor) {
  if (cursor.top & 0x20) return 0;
  return cursor.bottom - cursor.top >= 3 ? 2 : 1;
}
