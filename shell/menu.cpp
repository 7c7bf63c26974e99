// The title screen, the main menu and its loop, and the small effects they
// share with the farewell screen: the click, the sweep and the wipe.
#include <array>
#include <string>
#include <string_view>

#include "platform/screen/textscreen.h"
#include "shell/shell.h"
#include "voice/playflow.h"
#include "voice/recordflow.h"

namespace {

// Runs the program's front end. ShowTitleScreen waits for a key, DrawMainMenu paints the parts
// that stay the same, and RunMainMenu then loops without end: it turns the last key into a new
// MenuSelection, redraws the markers and the description, and runs the item on Enter.
// MenuSelection and LastKey are the state shared between the passes, and the MenuItems table
// supplies each item's label, row and text. The loop paints over what DrawMainMenu left, so that
// has to be called first.
constexpr uint8_t LightShade = 0xB0;
constexpr char Rule = '\xC4';

constexpr uint8_t KeyEnter = 13;
// Scan codes, valid only as the character after a 0; read alone, 0x48 is the letter H.
constexpr uint8_t ScanUp = 0x48;
constexpr uint8_t ScanDown = 0x50;

struct MenuItem {
  std::string_view label;
  int row;
  std::string_view heading;
  // Description rows 10 to 15; an empty text leaves its row blank.
  std::array<std::string_view, 6> text;
};

// Indexed by MenuSelection - 1.
constexpr std::array<MenuItem, 5> MenuItems = {{
    {"Play   VOC File",
     12,
     "Play VOC File",
     {"This section will", "allow you to play VOC", "files, of unlimited", "length through your",
      "SoundBlaster Card", ""}},
    {"Record VOC File",
     13,
     "Record VOC File",
     {"This Section allows", "you to record sounds", "of any length through", "your Soundblasters",
      "Input jack", ""}},
    {"General Information",
     14,
     "General Information",
     {"This section displays", "General information", "about Tebro, and how",
      "and why it was created", "", ""}},
    {"About The Author",
     15,
     "About The Author",
     {"This area contains", "a bit of information", "about the person who", "wrote this package",
      "and his involvement", "with the soundblaster"}},
    {"Quit Back To DOS",
     17,
     "Quit To DOS",
     {"", "", "This Quits Tebro And", "Returns you to the", "DOS Operating System", ""}},
}};

const MenuItem& CurrentItem() {
  // MenuSelection must be 1 to 5 here; RunMainMenu wraps it before anything is drawn.
  return MenuItems[MenuSelection - 1];
}

void WriteAt(int column, int row, std::string_view text) {
  MoveCursor(column, row);
  WriteText(text);
}

void SelectionMarkers() {
  SetForeground(14);
  SetBackground(1);
  // Wiping every row spares remembering the former selection. The longest label, 19 characters
  // from column 11, ends at column 29, so columns 10 and 30 are free for the markers.
  for (int row = 12; row <= 17; ++row) {
    WriteAt(10, row, " ");
    WriteAt(30, row, " ");
  }
  WriteAt(10, CurrentItem().row, ">");
  WriteAt(30, CurrentItem().row, "<");
}

void DescriptionPanel() {
  const MenuItem& item = CurrentItem();
  // Filling the box again removes the former item's text, which is why empty rows can be skipped
  // below.
  FillBox(45, 5, 70, 20, 15, 4, 1);
  PutBetween(45, 70, 7, 15, 4, item.heading);
  PutBetween(45, 70, 8, 15, 4, std::string(item.heading.size(), Rule));
  for (int i = 0; i < static_cast<int>(item.text.size()); ++i) {
    if (!item.text[i].empty()) PutBetween(45, 70, 10 + i, 15, 4, item.text[i]);
  }
}

void RunCurrentItem() {
  switch (MenuSelection) {
    case 1:
      PlayFlow();
      break;
    case 2:
      RecordFlow();
      break;
    case 3:
      ShowGeneralInformation();
      break;
    case 4:
      ShowAbout();
      break;
    default:
      // Selection 5. This call never returns, whereas the other cases come back to the menu loop.
      ShowFarewellScreen();
  }
}

}  // namespace

void ShowTitleScreen() {
  ClearScreen();
  HideCursor();
  FillArea(1, 1, 80, 25, 12, 0, LightShade);
  FillBox(1, 1, 80, 3, 3, 0, 1);
  FillBox(1, 23, 80, 25, 2, 0, 1);

  SetForeground(11);
  SetBackground(1);
  std::string title =
      std::string(5, ' ') + "Tebro, The complete VOC file Player, Version 1.00\xE1.";
  // 78 characters fill columns 2 to 79, between the sides of the box.
  title.resize(78, ' ');
  WriteAt(2, 2, title);

  SetForeground(15);
  SetBackground(5);
  WriteAt(2, 24, std::string(27, ' ') + "Press Any Key To Continue" + std::string(26, ' '));

  // Only the one character is taken: a cursor key leaves its scan code for
  // the menu's first pass.
  while (!KeyWaiting()) WaitForInput(-1);
  LastKey = ReadKeyChar();

  PlaySweep();
  WipeScreen();
}

void DrawMainMenu() {
  ClearScreen();
  FillArea(1, 2, 80, 24, 7, 0, LightShade);

  SetBackground(0);
  MoveCursor(1, 1);
  SetForeground(3);
  WriteText(std::string(30, Rule) + "  ");
  SetForeground(11);
  WriteText("TEBRO : Main Menu  ");
  SetForeground(3);
  WriteText(std::string(29, Rule));

  MoveCursor(1, 25);
  SetForeground(6);
  // This row gets 25 + 1 + 28 + 25 = 79 characters, one short of the full width.
  WriteText(std::string(25, Rule) + " ");
  SetForeground(14);
  WriteText(" Use cursor keys to select  ");
  SetForeground(6);
  WriteText(std::string(25, Rule));
  // Writing the last cell at the cursor would scroll the screen.
  FillArea(80, 25, 80, 25, 6, 0, Rule);

  FillBox(5, 7, 35, 18, 15, 1, 1);
  SetForeground(15);
  SetBackground(1);
  WriteAt(12, 9, "Available Areas");
  WriteAt(12, 10, std::string(15, Rule));
  for (const MenuItem& item : MenuItems) WriteAt(11, item.row, item.label);

  // The shadows of the menu box and of the description panel.
  SetForeground(8);
  SetBackground(0);
  const std::string shade(1, static_cast<char>(LightShade));
  // Each shadow lies one cell right of and below its box: the menu box spans columns 5 to 35 and
  // rows 7 to 18, so its shadow takes row 19 and column 36.
  for (int column = 6; column <= 35; ++column) WriteAt(column, 19, shade);
  for (int row = 8; row <= 19; ++row) WriteAt(36, row, shade);
  for (int column = 46; column <= 70; ++column) WriteAt(column, 21, shade);
  for (int row = 6; row <= 21; ++row) WriteAt(71, row, shade);
}

void RunMainMenu() {
  for (;;) {
    // A cursor key arrives as two characters. The read at the end of one pass gives 0, and this
    // one fetches the scan code, so a key that moves the bar costs a single redraw.
    if (LastKey == 0) {
      LastKey = ReadKeyChar();
      if (LastKey == ScanUp) {
        // Up from item 1 gives 0 and wraps to 5; Down from 5 gives 6 and wraps to 1.
        if (--MenuSelection == 0) MenuSelection = 5;
      } else if (LastKey == ScanDown) {
        if (++MenuSelection == 6) MenuSelection = 1;
      }
    }
    SelectionMarkers();
    DescriptionPanel();
    PlayClick();
    if (LastKey == KeyEnter) RunCurrentItem();
    // Reading anew after the item has run replaces the Enter, which would otherwise start the item
    // again.
    LastKey = ReadKeyChar();
  }
}

void PlayClick() {
  StartTone(100);
  WaitMs(5);
  StopTone();
}

void PlaySweep() {
  // The tone climbs from 1000 to 5000 in steps of 10 with no wait between them; only the last is
  // held for the 50 ms.
  for (int i = 100; i <= 500; ++i) StartTone(10 * i);
  WaitMs(50);
  StopTone();
}

void WipeScreen() {
  SetForeground(0);
  SetBackground(0);
  const std::string blank(80, ' ');
  // Opens from the middle: rows 12 and 13 first, rows 1 and 24 last. Row 25 is left out, since 80
  // characters there would scroll the screen.
  for (int i = 1; i <= 12; ++i) {
    WriteAt(1, 13 - i, blank);
    WriteAt(1, 12 + i, blank);
  }
  SetForeground(7);
}
