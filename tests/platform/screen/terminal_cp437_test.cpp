// The CP437 table as the terminal needs it: one narrow, printable glyph per
// code, and typed characters finding their way back to their codes.
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>

#include "platform/screen/cp437.h"

namespace {

TEST(TerminalCp437, EveryGlyphIsOnePrintableCell) {
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  for (int code = 0; code < 256; ++code) {
    char32_t c = Cp437ToUnicode(static_cast<uint8_t>(code));
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(c)), 1) << "code " << code;
    EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c < 0xA0)) << "code " << code;
  }
  // So no byte of a name can reach the terminal as a control code.
  std::string all;
  for (int code = 0; code < 256; ++code) all += static_cast<char>(code);
  for (unsigned char b : Cp437ToUtf8(all)) EXPECT_TRUE(b >= 0x20 && b != 0x7F) << int(b);
}

TEST(TerminalCp437, TypedCharactersComeBackAsTheirCodes) {
  // Hand-picked: the accented letters, the box and shade characters, ß.
  struct Case {
    char32_t typed;
    int code;
  } cases[] = {{U'A', 0x41},
               {U'~', 0x7E},
               {U'Ç', 0x80},
               {U'é', 0x82},
               {U'ÿ', 0x98},
               {U'£', 0x9C},
               {U'░', 0xB0},
               {U'─', 0xC4},
               {U'╬', 0xCE},
               {U'█', 0xDB},
               {U'ß', 0xE1},
               {U'µ', 0xE6},
               {U'■', 0xFE},
               {U'\u00A0', 0xFF},
               // Control characters are keys; characters CP437 lacks are nothing.
               {U'\r', -1},
               {U'\x7f', -1},
               {U'€', -1},
               {U'☺', -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(UnicodeToCp437(c.typed), c.code) << static_cast<uint32_t>(c.typed);
  }
  for (int code = 0x80; code < 256; ++code) {
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(code))), code) << code;
  }
}

}  // namespace
