// Which colours a terminal type gets, and curses' output for an 8-colour
// description turned into the bright foreground codes.
#include "platform/screen/terminal_render.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TerminalRender, ColourModeOfEachKindOfDescription) {
  struct Case {
    const char* name;
    // 256 pairs are 16 foregrounds on 16 backgrounds; with only 64, which is 8 x 8, a 16-colour
    // description drops to an eight-colour mode.
    int colours, pairs;
    // In these rows brightCodes matters only where an eight-colour mode results, and noColour
    // overrides even 256 colours.
    bool brightCodes, noColour;
    ColourMode mode;
  } cases[] = {
      {"256 colours", 256, 65536, true, false, ColourMode::Palette256},
      {"88 colours", 88, 7744, true, false, ColourMode::Ansi16},
      {"16 colours", 16, 256, false, false, ColourMode::Ansi16},
      {"16 colours, too few pairs", 16, 64, true, false, ColourMode::Ansi8Bright},
      {"8 colours of a kind with bright codes", 8, 64, true, false, ColourMode::Ansi8Bright},
      {"8 colours of another kind", 8, 64, false, false, ColourMode::Ansi8},
      {"no colours", -1, -1, true, false, ColourMode::Monochrome},
      {"NO_COLOR", 256, 65536, true, true, ColourMode::Monochrome},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseColourMode(c.colours, c.pairs, c.brightCodes, c.noColour), c.mode) << c.name;
  }
}

TEST(TerminalRender, KindsThatShowTheBrightForegroundCodes) {
  // A family name also counts with a suffix after a dash or dot, and in capitals.
  for (const char* term : {"xterm", "xterm-color", "screen", "screen.linux", "tmux", "rxvt",
                           "rxvt-unicode", "linux", "st", "putty", "XTERM"}) {
    EXPECT_TRUE(ShowsBrightForegrounds(term)) << term;
  }
  // "xtermish" starts with a known name but has no separator after it, so a bare prefix match
  // would fail here.
  for (const char* term : {"vt100", "vt220", "ansi", "dumb", "cons25", "sun", "xtermish", ""}) {
    EXPECT_FALSE(ShowsBrightForegrounds(term)) << term;
  }
}

TEST(TerminalRender, BoldBecomesTheBrightForeground) {
  struct Step {
    const char* name;
    std::string curses;
    // While bold is on, a foreground code goes out 60 higher (33 becomes 93) and the 1 itself is
    // dropped. A reset is followed by explicit colours, 37;40 or 97;40 when bold.
    std::string sent;
  } steps[] = {
      // Each step follows the ones before it.
      {"text passes", "ab\033[5;10Hc", "ab\033[5;10Hc"},
      {"bold yellow on blue", "\033[0;1m\033[33m\033[44mX", "\033[0;97;40m\033[93m\033[44mX"},
      {"still bold, now red", "\033[31mY", "\033[91mY"},
      {"bold off, same colour", "\033[0m\033[31m\033[44mZ", "\033[0;37;40m\033[31m\033[44mZ"},
      {"default colours are light grey on black", "\033[39;49m ", "\033[37;40m "},
      {"bold on the default pair is white", "\033[0;1m.", "\033[0;97;40m."},
      {"blink kept, bold dropped", "\033[0;1;5m\033[30m+", "\033[0;5;97;40m\033[90m+"},
      {"bold alone says nothing new", "\033[1m", ""},
      {"sgr0 form", "\033(B\033[m!", "\033(B\033[0;37;40m!"},
      {"other sequences pass", "\033[?25l\033[2 q\033[?1049h", "\033[?25l\033[2 q\033[?1049h"},
  };
  // One filter serves all steps because bold and colour carry over: "\033[31m" becomes 91 only
  // since the step before it turned bold on.
  BrightForegrounds filter;
  for (const Step& s : steps) EXPECT_EQ(filter.Filter(s.curses), s.sent) << s.name;
}

TEST(TerminalRender, ASequenceCutBetweenWritesIsKeptWhole) {
  BrightForegrounds filter;
  EXPECT_EQ(filter.Filter("a\033"), "a");
  EXPECT_EQ(filter.Filter("[0;1"), "");
  // The m completes the held "\033[0;1", while the new "\033[3" waits for its end; bold survives
  // the cut, so 36 becomes 96.
  EXPECT_EQ(filter.Filter("m\033[3"), "\033[0;97;40m");
  EXPECT_EQ(filter.Filter("6mb"), "\033[96mb");
}

}  // namespace
