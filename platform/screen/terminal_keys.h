// What a terminal sends, turned into DOS key bytes and mouse reports.
//
// Ordinary keys come out as their character (Enter 13, Esc 27, Backspace 8,
// Tab 9, typed non-ASCII characters as their CP437 code); extended keys as 0
// followed by the PC scan code (cursor keys, Home, End, PgUp, PgDn, Ins, Del,
// their Ctrl forms, F1-F12 with Shift, Ctrl and Alt, Alt+letters and digits,
// Shift+Tab). The escape sequences of xterm and its relatives (VT220, rxvt,
// the Linux console) are known, each a row of the table in terminal_keys.cpp;
// a terminal's own key strings (from its description) can be added.
// Mouse reports (SGR "ESC [ < b ; x ; y M/m" and the older "ESC [ M b x y")
// update a MouseState with cells from 0.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/textscreen.h"

class KeyDecoder {
 public:
  // A sequence the terminal sends for a key, and the DOS bytes it stands
  // for. Added sequences are matched before the built-in ones.
  void AddSequence(std::string sequence, std::string dosBytes);

  // Decodes keys and mouse reports from the front of input and returns how
  // many bytes were used. An escape sequence cut short at the end of input
  // waits for more, unless final is set (no more bytes came in time): then a
  // lone Esc is the Esc key and "Esc letter" is Alt+letter. At most one
  // mouse report is taken per call; what follows it is left for the next.
  size_t Decode(std::string_view input, bool final, std::deque<uint8_t>& keys,
                MouseState& mouse) const;

 private:
  // Decode's step for input that starts with Esc: how many bytes one key
  // or mouse report uses, 0 when the rest has yet to come.
  size_t DecodeEscape(std::string_view input, bool final, std::deque<uint8_t>& keys,
                      MouseState& mouse) const;

  struct Extra {
    std::string sequence;
    std::string bytes;
  };
  std::vector<Extra> extras_;
};
