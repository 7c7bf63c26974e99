// The title screen, the static main menu, the loop's markers and panels,
// the click and the sweep.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/screen/headless.h"
#include "platform/screen/textscreen.h"
#include "platform/voice/voiceengine.h"
#include "shell/shell.h"
#include "tests/shell/shell_screen.h"

namespace {

const std::string CursorUp("\0H", 2);
const std::string CursorDown("\0P", 2);
const std::string CursorLeft("\0K", 2);
const std::string CursorRight("\0M", 2);
const std::string F1Key("\0;", 2);

std::vector<ToneCall> ClickTones() {
  return {{ToneCall::Start, 100}, {ToneCall::Wait, 5}, {ToneCall::Stop, 0}};
}

class ShellMenu : public HeadlessShellTest {
 protected:
  // The menu as start-up leaves it, then the loop until the keys run out.
  void RunMenuWith(const std::string& keys) {
    HideCursor();  // as the title screen leaves it
    LastKey = 0xFF;
    DrawMainMenu();
    MenuSelection = 1;
    LastKey = 0xFF;
    ClearToneLog();
    QueueKeys(keys);
    UntilKeysRunOut([] { RunMainMenu(); });
  }
};

// ---- Title screen.

TEST_F(ShellMenu, TitleScreenWaitsForAKeyOverTheShadedScreen) {
  UntilKeysRunOut([] { ShowTitleScreen(); });

  EXPECT_FALSE(CursorVisible());
  for (int row = 4; row <= 22; ++row) EXPECT_TRUE(RunIs(1, row, 80, '\xB0', 12, 0)) << row;

  // Cyan frame rows 1-3, with the title bar inside.
  ExpectFrame(1, 1, 80, 3, 3, 0, 1);
  std::string bar = "     Tebro, The complete VOC file Player, Version 1.00\xE1.";
  bar += std::string(78 - bar.size(), ' ');
  EXPECT_TRUE(TextIs(2, 2, bar, 11, 1));
  EXPECT_EQ(CellAt(56, 2).ch, 0xE1);

  // Green frame rows 23-25, with the prompt inside.
  ExpectFrame(1, 23, 80, 25, 2, 0, 1);
  EXPECT_TRUE(RunIs(2, 24, 27, ' ', 15, 5));
  EXPECT_TRUE(TextIs(29, 24, "Press Any Key To Continue", 15, 5));
  EXPECT_TRUE(RunIs(54, 24, 26, ' ', 15, 5));

  // Nothing sounds before the key.
  EXPECT_TRUE(ToneLog().empty());
}

TEST_F(ShellMenu, TitleScreenKeyGivesTheSweepAndTheWipe) {
  QueueKeys("x");
  ShowTitleScreen();

  EXPECT_EQ(LastKey, 'x');
  EXPECT_EQ(ToneLog(), SweepTones());
  for (int row = 1; row <= 24; ++row) EXPECT_TRUE(RunIs(1, row, 80, ' ', 0, 0)) << row;
  // The wipe leaves the bottom row of the frame.
  EXPECT_TRUE(RunIs(2, 25, 78, '\xC4', 2, 0));
  EXPECT_EQ(ConsoleForeground(), 7);
  EXPECT_EQ(ConsoleBackground(), 0);
}

TEST_F(ShellMenu, TitleScreenTakesOnlyOneByteOfACursorKey) {
  QueueKeys(CursorDown);
  ShowTitleScreen();
  EXPECT_EQ(LastKey, 0);
  EXPECT_EQ(QueuedKeyCount(), 1u);
}

TEST_F(ShellMenu, CtrlBreakEndsTheTitleScreen) {
  SetBreakCheck(false);
  QueueKeys("\x03");
  ShowTitleScreen();
  EXPECT_EQ(LastKey, 3);
  EXPECT_EQ(QueuedKeyCount(), 0u);
}

// ---- The static menu.

TEST_F(ShellMenu, StaticMenuRowsAndBox) {
  DrawMainMenu();

  // Row 1: exactly 80 cells, nothing scrolled.
  EXPECT_TRUE(RunIs(1, 1, 30, '\xC4', 3, 0));
  EXPECT_TRUE(TextIs(31, 1, "  ", 3, 0));
  EXPECT_TRUE(TextIs(33, 1, "TEBRO : Main Menu  ", 11, 0));
  EXPECT_TRUE(RunIs(52, 1, 29, '\xC4', 3, 0));

  // Row 25: 79 cells written at the cursor and the last one filled.
  EXPECT_TRUE(RunIs(1, 25, 25, '\xC4', 6, 0));
  EXPECT_TRUE(TextIs(26, 25, " ", 6, 0));
  EXPECT_TRUE(TextIs(27, 25, " Use cursor keys to select  ", 14, 0));
  EXPECT_TRUE(RunIs(55, 25, 26, '\xC4', 6, 0));

  // The shaded background, where no box or shadow is.
  EXPECT_TRUE(RunIs(1, 2, 80, '\xB0', 7, 0));
  EXPECT_TRUE(RunIs(1, 24, 80, '\xB0', 7, 0));
  EXPECT_TRUE(RunIs(1, 10, 4, '\xB0', 7, 0));
  EXPECT_TRUE(TextIs(5, 19, "\xB0", 7, 0));
  EXPECT_TRUE(TextIs(36, 7, "\xB0", 7, 0));
  EXPECT_TRUE(RunIs(37, 12, 34, '\xB0', 7, 0));  // the panel is not drawn yet

  // The menu box (5,7)-(35,18), single frame, white on blue.
  ExpectFrame(5, 7, 35, 18, 15, 1, 1);
  EXPECT_TRUE(TextIs(6, 9, "      Available Areas      ", 15, 1));
  EXPECT_TRUE(TextIs(12, 10, std::string(15, '\xC4'), 15, 1));
  EXPECT_TRUE(TextIs(6, 12, "     Play   VOC File     ", 15, 1));
  EXPECT_TRUE(TextIs(6, 13, "     Record VOC File     ", 15, 1));
  EXPECT_TRUE(TextIs(6, 14, "     General Information ", 15, 1));
  EXPECT_TRUE(TextIs(6, 15, "     About The Author    ", 15, 1));
  EXPECT_TRUE(RunIs(6, 16, 29, ' ', 15, 1));
  EXPECT_TRUE(TextIs(6, 17, "     Quit Back To DOS    ", 15, 1));
}

TEST_F(ShellMenu, StaticMenuShadows) {
  DrawMainMenu();
  // The menu box's shadow: row 19 columns 6-35, column 36 rows 8-19.
  EXPECT_TRUE(RunIs(6, 19, 30, '\xB0', 8, 0));
  for (int row = 8; row <= 19; ++row) EXPECT_TRUE(TextIs(36, row, "\xB0", 8, 0)) << row;
  // The panel's shadow: row 21 columns 46-70, column 71 rows 6-21.
  EXPECT_TRUE(RunIs(46, 21, 25, '\xB0', 8, 0));
  for (int row = 6; row <= 21; ++row) EXPECT_TRUE(TextIs(71, row, "\xB0", 8, 0)) << row;
  // Next to the shadows the background stays light grey.
  EXPECT_TRUE(TextIs(37, 19, "\xB0", 7, 0));
  EXPECT_TRUE(TextIs(45, 21, "\xB0", 7, 0));
  EXPECT_TRUE(TextIs(71, 5, "\xB0", 7, 0));
  EXPECT_TRUE(TextIs(71, 22, "\xB0", 7, 0));
  EXPECT_TRUE(TextIs(72, 10, "\xB0", 7, 0));
}

// ---- The loop: markers, panels, clicks.

struct PanelCase {
  const char* name;
  std::string keys;
  int selection;
  int markerRow;
  std::string heading;
  std::vector<std::pair<int, std::string>> text;  // rows 10-15 that hold text
};

void PrintTo(const PanelCase& c, std::ostream* os) {
  *os << c.name;
}

// Rows 6-19 of the panel's interior as they must look: blank, or a text
// centred between columns 45 and 70.
void ExpectPanel(const PanelCase& c) {
  ExpectFrame(45, 5, 70, 20, 15, 4, 1);
  std::vector<std::string> rows(21, std::string(24, ' '));
  auto place = [&rows](int row, const std::string& text) {
    const int start = 45 + (26 - static_cast<int>(text.size())) / 2;
    rows[row].replace(start - 46, text.size(), text);
  };
  place(7, c.heading);
  place(8, std::string(c.heading.size(), '\xC4'));
  for (const auto& [row, text] : c.text) place(row, text);
  for (int row = 6; row <= 19; ++row) EXPECT_TRUE(TextIs(46, row, rows[row], 15, 4)) << row;
}

void ExpectMarkersOn(int markerRow) {
  for (int row = 12; row <= 17; ++row) {
    EXPECT_TRUE(TextIs(10, row, row == markerRow ? ">" : " ", 14, 1)) << row;
    EXPECT_TRUE(TextIs(30, row, row == markerRow ? "<" : " ", 14, 1)) << row;
  }
}

const std::vector<std::pair<int, std::string>> PlayText = {{10, "This section will"},
                                                           {11, "allow you to play VOC"},
                                                           {12, "files, of unlimited"},
                                                           {13, "length through your"},
                                                           {14, "SoundBlaster Card"}};
const std::vector<std::pair<int, std::string>> RecordText = {{10, "This Section allows"},
                                                             {11, "you to record sounds"},
                                                             {12, "of any length through"},
                                                             {13, "your Soundblasters"},
                                                             {14, "Input jack"}};
const std::vector<std::pair<int, std::string>> InformationText = {{10, "This section displays"},
                                                                  {11, "General information"},
                                                                  {12, "about Tebro, and how"},
                                                                  {13, "and why it was created"}};
const std::vector<std::pair<int, std::string>> AuthorText = {
    {10, "This area contains"}, {11, "a bit of information"}, {12, "about the person who"},
    {13, "wrote this package"}, {14, "and his involvement"},  {15, "with the soundblaster"}};
const std::vector<std::pair<int, std::string>> QuitText = {
    {12, "This Quits Tebro And"}, {13, "Returns you to the"}, {14, "DOS Operating System"}};

// ---- Start-up.

TEST_F(ShellMenu, StartUpSetsTheCardAndShowsTheTitle) {
  SoundCardPort = 0;
  SoundCardIrq = 0;
  UntilKeysRunOut([] { RunTebro(); });
  EXPECT_EQ(SoundCardPort, 0x220);
  EXPECT_EQ(SoundCardIrq, 7);
  EXPECT_TRUE(TextIs(29, 24, "Press Any Key To Continue", 15, 5));
  EXPECT_TRUE(ToneLog().empty());
}

// A cursor key on the title screen leaves its scan code, which the menu takes
// as an ordinary key: the first pass and one more, no move.
TEST_F(ShellMenu, CursorKeyOnTheTitleGivesTwoPassesWithoutMoving) {
  QueueKeys(CursorUp);
  UntilKeysRunOut([] { RunTebro(); });
  EXPECT_EQ(Clicks(), 2);
  EXPECT_EQ(MenuSelection, 1);
  ExpectMarkersOn(12);
  EXPECT_TRUE(TextIs(51, 7, "Play VOC File", 15, 4));
  EXPECT_TRUE(TextIs(33, 1, "TEBRO : Main Menu", 11, 0));
  EXPECT_FALSE(CursorVisible());
}

TEST_F(ShellMenu, WholeRunFromTitleToQuit) {
  QueueKeys("x" + CursorUp + "\r");
  const ProgramExit exit = UntilProgramEnds([] { RunTebro(); });
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(exit.kind, ExitKind::Farewell);
  EXPECT_EQ(Clicks(), 3);
  // The title's sweep and the farewell's.
  int sweeps = 0;
  for (const ToneCall& call : ToneLog()) sweeps += call == ToneCall{ToneCall::Start, 5000};
  EXPECT_EQ(sweeps, 2);
  EXPECT_TRUE(TextIs(29, 2, "Thankyou for running Tebro.", 14, 1));
}

class ShellMenuPanels : public ShellMenu, public ::testing::WithParamInterface<PanelCase> {};

// Every item reached from a neighbour whose longer text must be cleared away.
TEST_P(ShellMenuPanels, MarkersAndPanelFollowTheSelection) {
  const PanelCase& c = GetParam();
  RunMenuWith(c.keys);
  EXPECT_EQ(MenuSelection, c.selection);
  ExpectMarkersOn(c.markerRow);
  ExpectPanel(c);
}

INSTANTIATE_TEST_SUITE_P(
    Items, ShellMenuPanels,
    ::testing::Values(
        PanelCase{"PlayAtStart", "", 1, 12, "Play VOC File", PlayText},
        PanelCase{"RecordFromPlay", CursorDown, 2, 13, "Record VOC File", RecordText},
        PanelCase{"InformationFromAbout", CursorDown + CursorDown + CursorDown + CursorUp, 3, 14,
                  "General Information", InformationText},
        PanelCase{"AboutFromInformation", CursorDown + CursorDown + CursorDown, 4, 15,
                  "About The Author", AuthorText},
        PanelCase{"QuitFromAbout", CursorDown + CursorDown + CursorDown + CursorDown, 5, 17,
                  "Quit To DOS", QuitText},
        PanelCase{"QuitByUpFromPlay", CursorUp, 5, 17, "Quit To DOS", QuitText},
        PanelCase{"PlayByDownFromQuit", CursorUp + CursorDown, 1, 12, "Play VOC File", PlayText},
        PanelCase{"AboutByUpFromQuit", CursorUp + CursorUp, 4, 15, "About The Author", AuthorText}),
    [](const auto& param) { return std::string(param.param.name); });

struct KeyCase {
  const char* name;
  std::string keys;
  int selection;
  int clicks;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class ShellMenuKeys : public ShellMenu, public ::testing::WithParamInterface<KeyCase> {};

// One pass and one click per key; only cursor up and down move.
TEST_P(ShellMenuKeys, EveryKeyGivesOnePass) {
  const KeyCase& c = GetParam();
  RunMenuWith(c.keys);
  EXPECT_EQ(MenuSelection, c.selection);
  EXPECT_EQ(Clicks(), c.clicks);
  EXPECT_EQ(QueuedKeyCount(), 0u);
  const int rows[] = {12, 13, 14, 15, 17};
  ExpectMarkersOn(rows[c.selection - 1]);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ShellMenuKeys,
    ::testing::Values(
        KeyCase{"FirstPassOnly", "", 1, 1}, KeyCase{"Down", CursorDown, 2, 2},
        KeyCase{"DownFourTimes", CursorDown + CursorDown + CursorDown + CursorDown, 5, 5},
        KeyCase{"DownFiveTimesWraps",
                CursorDown + CursorDown + CursorDown + CursorDown + CursorDown, 1, 6},
        KeyCase{"UpWraps", CursorUp, 5, 2}, KeyCase{"UpTwice", CursorUp + CursorUp, 4, 3},
        KeyCase{"LetterH", CursorDown + "H", 2, 3}, KeyCase{"LetterP", "P", 1, 2},
        KeyCase{"Left", CursorDown + CursorLeft, 2, 3}, KeyCase{"Right", CursorRight, 1, 2},
        KeyCase{"Escape", CursorUp + "\x1b", 5, 3}, KeyCase{"F1", F1Key, 1, 2},
        KeyCase{"CtrlBreak", CursorDown + CursorDown + "\x03", 3, 4}, KeyCase{"Space", " ", 1, 2}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ShellMenu, FirstPassClicksOnce) {
  RunMenuWith("");
  EXPECT_EQ(ToneLog(), ClickTones());
}

TEST_F(ShellMenu, ClickIsAShortLowTone) {
  PlayClick();
  EXPECT_EQ(ToneLog(), ClickTones());
}

TEST_F(ShellMenu, SweepRisesFrom1000To5000HzAndHolds) {
  PlaySweep();
  EXPECT_EQ(ToneLog(), SweepTones());
}

TEST_F(ShellMenu, WipeBlanksRowsOneTo24InBlack) {
  DrawMainMenu();
  SetForeground(14);
  SetBackground(1);
  WipeScreen();
  for (int row = 1; row <= 24; ++row) EXPECT_TRUE(RunIs(1, row, 80, ' ', 0, 0)) << row;
  EXPECT_TRUE(RunIs(1, 25, 25, '\xC4', 6, 0));
  EXPECT_TRUE(TextIs(27, 25, " Use cursor keys to select  ", 14, 0));
  EXPECT_EQ(ConsoleForeground(), 7);
  EXPECT_EQ(ConsoleBackground(), 0);
}

// ---- Items run from the loop.

// The menu after a window has come and gone looks as it did before Enter,
// and the key that closed the window gives no pass of its own.
TEST_F(ShellMenu, InformationWindowsLeaveTheMenuAsItWas) {
  struct Case {
    const char* name;
    std::string toItem;
    std::string closingKey;
  } cases[] = {
      {"information, x", CursorDown + CursorDown, "x"},
      {"information, Esc", CursorDown + CursorDown, "\x1b"},
      {"about, Enter", CursorUp + CursorUp, "\r"},
      {"about, Ctrl-Break", CursorUp + CursorUp, "\x03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshShellScreen();
    RunMenuWith(c.toItem);
    const std::vector<ScreenCell> before = ScreenSnapshot();
    const int column = CursorColumn();
    const int row = CursorRow();
    const int clicks = Clicks();

    FreshShellScreen();
    RunMenuWith(c.toItem + "\r" + c.closingKey);
    EXPECT_EQ(QueuedKeyCount(), 0u);
    EXPECT_TRUE(ScreenSnapshot() == before);
    EXPECT_EQ(CursorColumn(), column);
    EXPECT_EQ(CursorRow(), row);
    EXPECT_FALSE(CursorVisible());
    EXPECT_EQ(Clicks(), clicks + 1);
  }
}

// A cursor key closes the window with its first byte; the menu takes the
// scan code as an ordinary key: one pass, one click, no move.
TEST_F(ShellMenu, CursorKeyClosingAWindowGivesOneMorePass) {
  RunMenuWith(CursorDown + CursorDown);
  const std::vector<ScreenCell> before = ScreenSnapshot();

  FreshShellScreen();
  RunMenuWith(CursorDown + CursorDown + "\r" + CursorDown);
  EXPECT_EQ(MenuSelection, 3);
  EXPECT_EQ(Clicks(), 5);
  EXPECT_TRUE(ScreenSnapshot() == before);
}

TEST_F(ShellMenu, EnterAgainOpensTheWindowAgain) {
  RunMenuWith(CursorDown + CursorDown + "\rx\r");
  // Waiting inside the second window.
  EXPECT_TRUE(TextIs(20, 3, "Tebro, Version 1.00\xE1. General Information", 15, 1));
  EXPECT_EQ(Clicks(), 5);
}

TEST_F(ShellMenu, EnterOnAboutOpensTheAuthorWindow) {
  RunMenuWith(CursorUp + CursorUp + "\r");
  EXPECT_TRUE(TextIs(20, 3, "Tebro, Version 1.00\xE1. Author Information", 15, 4));
}

TEST_F(ShellMenu, QuitEndsInTheFarewellWithCodeZero) {
  for (const std::string& keys :
       {CursorUp + "\r", CursorDown + CursorDown + CursorDown + CursorDown + "\r"}) {
    FreshShellScreen();
    LastKey = 0xFF;
    DrawMainMenu();
    MenuSelection = 1;
    LastKey = 0xFF;
    QueueKeys(keys);
    const ProgramExit exit = UntilProgramEnds([] { RunMainMenu(); });
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(exit.kind, ExitKind::Farewell);
    EXPECT_TRUE(TextIs(22, 17, "Thankyou for supporting this product!", 10, 0));
    EXPECT_EQ(MenuSelection, 5);
  }
}

}  // namespace
