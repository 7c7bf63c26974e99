// The general-information and about windows, and the farewell screen that
// ends the program.
#include <string>
#include <string_view>
#include <utility>

#include "platform/programexit.h"
#include "platform/screen/textscreen.h"
#include "shell/shell.h"

namespace {

// Puts up full-screen texts of two kinds. The information windows list their lines as pairs of
// screen row and string_view and hand them to ShowInformationWindow, which opens the window,
// centres the lines, waits for one key and closes it, so the caller goes on. The farewell screen
// paints straight onto the wiped screen and finishes in EndProgram, so no code after a call to it
// runs.
constexpr char Rule = '\xC4';
constexpr char DoubleRule = '\xCD';

using TextRow = std::pair<int, std::string_view>;

// A full-screen window of centred lines, closed again after one key.
template <size_t N>
void ShowInformationWindow(int back, const TextRow (&rows)[N]) {
  OpenGrowingWindow(1, 1, 80, 25, 14, back, 2);
  // The rows are only views of their text, so every string behind them has to live until this call
  // returns.
  for (const auto& [row, text] : rows) PutCentred(row, 15, back, text);
  // One character is taken. After a cursor key such as Up, LastKey is 0 here and the scan code
  // 0x48 stays unread; RunMainMenu's next read takes it as a plain character and redraws the menu
  // unmoved.
  LastKey = ReadKeyChar();
  CloseWindow();
}

// The full stop ends the hex escape. A letter from A to F or a digit directly after \xE1 would be
// read as part of it.
const std::string GeneralHeading = "Tebro, Version 1.00\xE1. General Information";
const std::string AuthorHeading = "Tebro, Version 1.00\xE1. Author Information";

}  // namespace

void ShowGeneralInformation() {
  // The rule is as long as its heading, 41 characters here, so both centre on the same columns. It
  // is a named local because the row keeps only a view of it.
  const std::string rule(GeneralHeading.size(), Rule);
  const TextRow rows[] = {
      {3, GeneralHeading},
      {4, rule},
      {6, "Written in C++20 for today's Linux systems, as plain procedures"},
      {8, "Its screens come from its own 80 x 25 text-screen layer, shown by ncurses"},
      {10, "Made because the VOC files of old games and tapes deserve a player on Linux"},
      {12, "Sound is played and recorded through SDL, on the host's own audio system"},
      {14, "This programme can play, and record VOC files of unlimited length"},
      {15, "with a sampling rate between 5,000 and 13,000 Khz"},
      {17, "ncurses and SDL are free software, each under the terms of its own licence"},
      {18, "The VOC format itself is read and written by Tebro's own voice engine"},
      {23, "Press Any Key To Continue"},
  };
  ShowInformationWindow(1, rows);
}

void ShowAbout() {
  const std::string rule(AuthorHeading.size(), Rule);
  const TextRow rows[] = {
      {3, AuthorHeading},
      {4, rule},
      {6, "Tebro was written in 2026 by the Tebro project's team."},
      {8, "It began as a way to hear VOC files again: the sounds of old games and"},
      {9, "old recordings, played and recorded on a modern machine's audio system."},
      {11, "Work went on so that the screens and keys stay as plain as they were on"},
      {12, "an MS-DOS text screen, while the sound is real and no file is ever lost."},
      {14, "There is no bulletin board: the project's home is its source repository,"},
      {15, "where the documentation, the issue tracker and the test files live."},
      {16, "Problems, questions and wishes are welcome there as issues."},
      {18, "Thanks to everyone who tried Tebro out before its release and reported"},
      {19, "what they found: every report has made the program better."},
      {21, "Please read the Document file, as it contains a lot of useful information"},
      {23, "Press Any Key To Continue"},
  };
  ShowInformationWindow(4, rows);
}

void ShowFarewellScreen() {
  // WipeScreen stops at row 24 and leaves the background at 0; the clear that follows blanks row
  // 25 as well, in black.
  WipeScreen();
  ClearScreen();
  PlaySweep();

  FillArea(1, 1, 80, 1, 3, 0, DoubleRule);
  SetForeground(14);
  SetBackground(1);
  MoveCursor(1, 2);
  std::string bar = std::string(28, ' ') + "Thankyou for running Tebro.";
  // 28 spaces and 27 letters make 55; the padding to 80 carries the blue background across the
  // whole row.
  bar.resize(80, ' ');
  WriteText(bar);
  FillArea(1, 3, 80, 3, 3, 0, DoubleRule);

  PutCentred(5, 15, 0, "If Tebro gives you any problem, or you miss something in it, please");
  PutCentred(6, 15, 0, "tell the project's team. Write to the address below: open an issue");
  PutCentred(7, 15, 0, "with the steps that led to the problem and the file that showed it.");

  SetForeground(14);
  SetBackground(0);
  const std::string_view address[] = {
      "The Tebro project's team",
      "The project's issue tracker",
      "One new issue per problem",
      "Steps, file and version",
  };
  for (int i = 0; i < 4; ++i) {
    MoveCursor(30, 9 + i);
    WriteText(address[i]);
  }

  PutCentred(14, 11, 0, "Home and documentation: the README in the project's source repository");
  PutCentred(15, 11, 0, "Open at all hours: any terminal of 80 x 25 cells with UTF-8, any speed");

  PutCentred(17, 10, 0, "Thankyou for supporting this product!");
  // 37 is the length of the line above it, so the rule underlines it exactly.
  PutCentred(18, 12, 0, std::string(37, Rule));

  SetForeground(7);
  SetBackground(0);
  MoveCursor(1, 19);
  // ShowTitleScreen hid the cursor; it has to be visible again when the shell gets the terminal
  // back.
  ShowCursor();
  // The function is declared noreturn, so this call must not come back.
  EndProgram(0, ExitKind::Farewell);
}
