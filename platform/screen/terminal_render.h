// How a text-mode attribute is shown on a terminal: colour numbers and
// pairs for curses, SGR sequences for text printed outside curses, and the
// cursor's shape.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen/screenbackend.h"

enum class ColourMode {
  Palette256,   // the VGA colours through their nearest xterm 256-colour entries
  Ansi16,       // the 16 ANSI colours, as the terminal's description numbers them
  Ansi8Bright,  // the 8 ANSI colours, bright foregrounds by their own codes (SGR 90-97)
  Ansi8,        // the 8 ANSI colours, bold for the bright foregrounds
  Monochrome,   // bold, reverse and blink only
};

// From the terminal's description: its colour count (0 or less: none), its
// colour pairs, whether the terminal is of a kind that shows the bright
// foreground codes, and NO_COLOR.
ColourMode ChooseColourMode(int colours, int pairs, bool brightCodes, bool noColour);

// Whether a terminal type (TERM's value) names a kind of terminal that shows
// the bright foreground codes SGR 90-97 as bright colours, even where its
// description counts only 8 colours.
bool ShowsBrightForegrounds(std::string_view term);

struct CellStyle {
  int pair = 0;  // curses colour pair (0: the default pair)
  int fg = -1;   // terminal colour numbers of the pair
  int bg = -1;
  // Bold type; in Ansi8Bright it marks a bright foreground, which
  // BrightForegrounds turns into its colour code on the way out.
  bool bold = false;
  bool blink = false;
  bool reverse = false;
};

// The terminal colour of a text-mode colour (0-15 in Palette256 and Ansi16,
// 0-7 otherwise).
int TerminalColour(int colour, ColourMode mode);
CellStyle StyleOf(uint8_t attr, ColourMode mode);
// The SGR sequence that sets all of an attribute, starting from a reset.
std::string SgrFor(uint8_t attr, ColourMode mode);

// 0 hidden, 1 underline, 2 block (half and full block).
int CursorShape(const CursorState& cursor);

// What curses writes for an 8-colour description, made to show the bright
// foregrounds in Ansi8Bright: in every SGR sequence bold is taken out and
// the foreground it brightens is sent as its bright code (90-97) instead of
// 30-37. curses' default pair stands for light grey on black (see StyleOf),
// so the default colours are sent as those. Other bytes pass unchanged.
class BrightForegrounds {
 public:
  // The bytes to send for what curses wrote. A sequence cut short at the
  // end is kept for the next call.
  std::string Filter(std::string_view bytes);

 private:
  void Sgr(std::string_view params, std::string& out);

  std::string pending_;
  bool bold_ = false;  // as curses has set them
  int fg_ = -1, bg_ = -1;
  int sentFg_ = 39, sentBg_ = 49;  // the codes the terminal has now
};
