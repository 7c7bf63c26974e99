// What terminals send for each key, and the DOS key bytes the program gets.
#include "platform/screen/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Ext(int scan) {
  return std::string{'\0', static_cast<char>(scan)};
}

// Decodes everything (as after the escape delay) and returns the key bytes.
std::string Keys(const KeyDecoder& decoder, std::string_view input, bool final = true,
                 size_t* used = nullptr) {
  std::deque<uint8_t> keys;
  MouseState mouse;
  size_t n = decoder.Decode(input, final, keys, mouse);
  if (used) *used = n;
  return std::string(keys.begin(), keys.end());
}

struct KeyCase {
  const char* name;
  std::string sent;
  std::string dos;
};

TEST(TerminalKeys, XtermSequencesGiveTheirDosCodes) {
  const KeyCase cases[] = {
      // Ordinary keys.
      {"a", "a", "a"},
      {"Enter", "\r", "\r"},
      {"Backspace (DEL)", "\x7f", "\b"},
      {"Backspace (BS)", "\b", "\b"},
      {"Tab", "\t", "\t"},
      {"Ctrl-C", "\x03", "\x03"},
      {"space", " ", " "},
      {"H is no cursor key", "H", "H"},
      // Cursor keys, normal and application mode.
      {"Up", "\033[A", Ext(0x48)},
      {"Down", "\033[B", Ext(0x50)},
      {"Right", "\033[C", Ext(0x4D)},
      {"Left", "\033[D", Ext(0x4B)},
      {"Up (app)", "\033OA", Ext(0x48)},
      {"Down (app)", "\033OB", Ext(0x50)},
      {"Right (app)", "\033OC", Ext(0x4D)},
      {"Left (app)", "\033OD", Ext(0x4B)},
      {"Home", "\033[H", Ext(0x47)},
      {"End", "\033[F", Ext(0x4F)},
      {"Home (app)", "\033OH", Ext(0x47)},
      {"End (app)", "\033OF", Ext(0x4F)},
      {"Home (vt220)", "\033[1~", Ext(0x47)},
      {"End (vt220)", "\033[4~", Ext(0x4F)},
      {"Home (rxvt)", "\033[7~", Ext(0x47)},
      {"End (rxvt)", "\033[8~", Ext(0x4F)},
      {"Ins", "\033[2~", Ext(0x52)},
      {"Del", "\033[3~", Ext(0x53)},
      {"PgUp", "\033[5~", Ext(0x49)},
      {"PgDn", "\033[6~", Ext(0x51)},
      // Ctrl forms.
      {"Ctrl+Home", "\033[1;5H", Ext(0x77)},
      {"Ctrl+End", "\033[1;5F", Ext(0x75)},
      {"Ctrl+Left", "\033[1;5D", Ext(0x73)},
      {"Ctrl+Right", "\033[1;5C", Ext(0x74)},
      {"Ctrl+PgUp", "\033[5;5~", Ext(0x84)},
      {"Ctrl+PgDn", "\033[6;5~", Ext(0x76)},
      {"Ctrl+Home (rxvt)", "\033[7^", Ext(0x77)},
      {"Ctrl+Left (rxvt)", "\033Od", Ext(0x73)},
      // Shift on a cursor key is the key itself.
      {"Shift+Up", "\033[1;2A", Ext(0x48)},
      {"Shift+Tab", "\033[Z", Ext(0x0F)},
      // Function keys.
      {"F1", "\033OP", Ext(0x3B)},
      {"F2", "\033OQ", Ext(0x3C)},
      {"F3", "\033OR", Ext(0x3D)},
      {"F4", "\033OS", Ext(0x3E)},
      {"F5", "\033[15~", Ext(0x3F)},
      {"F6", "\033[17~", Ext(0x40)},
      {"F7", "\033[18~", Ext(0x41)},
      {"F8", "\033[19~", Ext(0x42)},
      {"F9", "\033[20~", Ext(0x43)},
      {"F10", "\033[21~", Ext(0x44)},
      {"F1 (vt220)", "\033[11~", Ext(0x3B)},
      {"F1 (linux)", "\033[[A", Ext(0x3B)},
      {"F5 (linux)", "\033[[E", Ext(0x3F)},
      {"Shift+F1", "\033[1;2P", Ext(0x54)},
      {"Ctrl+F5", "\033[15;5~", Ext(0x62)},
      {"Alt+F10", "\033[21;3~", Ext(0x71)},
      {"F11", "\033[23~", Ext(0x85)},
      {"F12", "\033[24~", Ext(0x86)},
      // Alt + letters: Esc at once followed by the letter.
      {"Alt+Q", "\033q", Ext(0x10)},
      {"Alt+P", "\033p", Ext(0x19)},
      {"Alt+A", "\033a", Ext(0x1E)},
      {"Alt+D", "\033d", Ext(0x20)},
      {"Alt+L", "\033l", Ext(0x26)},
      {"Alt+Z", "\033z", Ext(0x2C)},
      {"Alt+M", "\033m", Ext(0x32)},
      {"Alt+Shift+X", "\033X", Ext(0x2D)},
      {"Alt+1", "\0331", Ext(0x78)},
      {"Alt+0", "\0330", Ext(0x81)},
      // Esc.
      {"Esc alone", "\033", "\033"},
      {"Esc twice", "\033\033", "\033\033"},
      {"Esc then Enter", "\033\r", "\033\r"},
      // The keypad in application mode.
      {"keypad Enter", "\033OM", "\r"},
      {"keypad 7", "\033Ow", "7"},
      {"keypad -", "\033Om", "-"},
      // Typed characters that CP437 has come as their code; others not at all.
      {"e acute", "\xc3\xa9", "\x82"},
      {"u umlaut", "\xc3\xbc", "\x81"},
      {"sharp s", "\xc3\x9f", "\xe1"},
      {"light shade", "\xe2\x96\x91", "\xb0"},
      {"euro sign (none)", "\xe2\x82\xac", ""},
      // xterm's Alt-d as an 8-bit character is the same bytes as the key
      // with the letter on it: that letter, never an Alt key (with Alt sent
      // as Esc, asked for at start, xterm sends "Esc d").
      {"a umlaut, or xterm's 8-bit Alt-d", "\xc3\xa4", "\x84"},
      // Sequences that are no key leave nothing behind.
      {"focus in", "\033[I", ""},
      {"unknown CSI", "\033[99;3x", ""},
      // Keys in a row.
      {"Up, a, Down", "\033[Aa\033OB", Ext(0x48) + "a" + Ext(0x50)},
  };
  KeyDecoder decoder;
  for (const KeyCase& c : cases) {
    EXPECT_EQ(Keys(decoder, c.sent), c.dos) << c.name;
  }
}

TEST(TerminalKeys, CutShortSequencesWaitForTheRest) {
  KeyDecoder decoder;
  // Until the escape delay has passed, the beginning of a sequence is kept.
  for (std::string partial :
       {"\033", "\033[", "\033[1;", "\033[1;5", "\033O", "\033[<0;10", "\xc3", "\033[M\x20"}) {
    size_t used = 99;
    EXPECT_EQ(Keys(decoder, "x" + partial, false, &used), "x") << partial.size();
    EXPECT_EQ(used, 1u);
  }
  // Once it has passed: a lone Esc is Esc, "Esc [" is Esc and "[", "Esc O"
  // is Alt+O.
  EXPECT_EQ(Keys(decoder, "\033"), "\033");
  EXPECT_EQ(Keys(decoder, "\033["), "\033[");
  EXPECT_EQ(Keys(decoder, "\033O"), Ext(0x18));
  // The rest of a sequence arriving later completes it.
  std::string buffer = "\033[1";
  size_t used = 0;
  EXPECT_EQ(Keys(decoder, buffer, false, &used), "");
  EXPECT_EQ(used, 0u);
  buffer += ";5H";
  EXPECT_EQ(Keys(decoder, buffer, false, &used), Ext(0x77));
  EXPECT_EQ(used, buffer.size());
}

TEST(TerminalKeys, AddedSequencesComeFirst) {
  KeyDecoder decoder;
  decoder.AddSequence("\033[1;5H", Ext(0x47));  // a terminal that means Home by it
  decoder.AddSequence("\033Ox", Ext(0x3B));
  EXPECT_EQ(Keys(decoder, "\033[1;5H\033Ox"), Ext(0x47) + Ext(0x3B));
  size_t used = 9;
  EXPECT_EQ(Keys(decoder, "\033O", false, &used), "");
  EXPECT_EQ(used, 0u);
}

struct MouseCase {
  const char* name;
  std::string sent;
  int column, row;
  bool left, right;
};

TEST(TerminalKeys, MouseReportsUpdateTheMouse) {
  // Each step is applied after the ones before it.
  const MouseCase steps[] = {
      {"move", "\033[<35;10;5M", 9, 4, false, false},
      {"left down", "\033[<0;11;5M", 10, 4, true, false},
      {"drag", "\033[<32;12;6M", 11, 5, true, false},
      {"left up", "\033[<0;12;6m", 11, 5, false, false},
      // urxvt reports plain motion after a release as motion with the left
      // button held: no press for all that.
      {"urxvt motion after a release", "\033[<32;13;6M", 12, 5, false, false},
      {"urxvt motion again", "\033[<32;14;7M", 13, 6, false, false},
      {"right down", "\033[<2;1;1M", 0, 0, false, true},
      {"right up", "\033[<2;1;1m", 0, 0, false, false},
      // A button held stays held through motion that says no button, until
      // its release.
      {"right down again", "\033[<2;3;3M", 2, 2, false, true},
      {"motion with no button", "\033[<35;4;3M", 3, 2, false, true},
      {"right up again", "\033[<2;4;3m", 3, 2, false, false},
      {"past the screen", "\033[<35;120;40M", 79, 24, false, false},
      {"older report, left down", std::string("\033[M") + char(32) + char(33 + 20) + char(33 + 3),
       20, 3, true, false},
      {"older report, release", std::string("\033[M") + char(35) + char(33 + 21) + char(33 + 3), 21,
       3, false, false},
      {"older report, motion as if left held",
       std::string("\033[M") + char(64) + char(33 + 22) + char(33 + 3), 22, 3, false, false},
  };
  KeyDecoder decoder;
  MouseState mouse;
  uint32_t events = 0;
  for (const MouseCase& s : steps) {
    std::deque<uint8_t> keys;
    EXPECT_EQ(decoder.Decode(s.sent, false, keys, mouse), s.sent.size()) << s.name;
    EXPECT_TRUE(keys.empty()) << s.name;
    EXPECT_EQ(mouse.column, s.column) << s.name;
    EXPECT_EQ(mouse.row, s.row) << s.name;
    EXPECT_EQ(mouse.left, s.left) << s.name;
    EXPECT_EQ(mouse.right, s.right) << s.name;
    EXPECT_EQ(mouse.events, ++events) << s.name;
  }
  // The wheel is no pointer report; keys around reports still arrive.
  std::deque<uint8_t> keys;
  decoder.Decode("a\033[<64;5;5Mb", true, keys, mouse);
  EXPECT_EQ(std::string(keys.begin(), keys.end()), "ab");
  EXPECT_EQ(mouse.events, events);
  EXPECT_EQ(mouse.column, 22);
}

TEST(TerminalKeys, APressAndReleaseSentTogetherAreSeenOneAfterTheOther) {
  // A quick click often reaches us in one read; the program must still see
  // the button down before it sees it up, or the click is lost.
  const std::string click = "\033[<0;40;13M\033[<0;40;13mx";
  KeyDecoder decoder;
  MouseState mouse;
  std::deque<uint8_t> keys;
  size_t used = decoder.Decode(click, true, keys, mouse);
  EXPECT_TRUE(mouse.left);
  EXPECT_EQ(mouse.events, 1u);
  used += decoder.Decode(std::string_view(click).substr(used), true, keys, mouse);
  EXPECT_FALSE(mouse.left);
  EXPECT_EQ(mouse.events, 2u);
  used += decoder.Decode(std::string_view(click).substr(used), true, keys, mouse);
  EXPECT_EQ(used, click.size());
  EXPECT_EQ(std::string(keys.begin(), keys.end()), "x");
}

}  // namespace
