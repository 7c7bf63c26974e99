// The CP437 character set as Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The glyph a CP437 code is shown as. Every code is printable: 0x00 and
// 0x20 are spaces, 0x01-0x1F and 0x7F the text mode's symbols, 0xFF a
// no-break space.
char32_t Cp437ToUnicode(uint8_t code);
// Appends c as UTF-8.
void AppendUtf8(std::string& out, char32_t c);
// CP437 text as UTF-8.
std::string Cp437ToUtf8(std::string_view text);
// The CP437 code of a typed character: printable ASCII as itself, the
// characters of 0x80-0xFF by the table; -1 for anything else.
int UnicodeToCp437(char32_t c);
