// The one failure report: the same five reasons whatever went wrong, one
// key, then the farewell screen.
#include <string>
#include <string_view>

#include "platform/hostcause.h"
#include "platform/screen/textscreen.h"
#include "shell/shell.h"

namespace {

constexpr char Rule = '\xC4';

// Each reason is padded to 60 characters, so that the centred bullets line up.
std::string Reason(std::string_view text) {
  std::string line = "\xFE " + std::string(text);
  line.resize(60, ' ');
  return line;
}

}  // namespace

void ShowErrorScreen() {
  // What the host said went wrong is reported once the terminal is back.
  HoldHostCause();
  // The cleared screen takes whatever background the caller left set.
  ClearScreen();
  SetForeground(7);
  WriteText(std::string(80, Rule));
  SetForeground(11);
  WriteText("\r\n");
  PutCentred(3, 11, 0, "An Programme Error Has Occured!");
  PutCentred(4, 14, 0, std::string(31, Rule));
  PutCentred(6, 10, 0, "This can occur because of several Reasons :");
  const std::string_view reasons[] = {
      "There is no Soundblaster Installed",
      "There is an Internal Interrupt Error",
      "A Severe Disk error was detected During voice Output/Input",
      "Files could not be created/found due to disk error",
      "Not Enough Disk Space to continue Function",
  };
  for (int i = 0; i < 5; ++i) PutCentred(8 + i, 12, 0, Reason(reasons[i]));
  PutCentred(14, 15, 0, "The Programme cannot be run, until the problem is rectified");

  SetForeground(7);
  MoveCursor(1, 16);
  WriteText(std::string(80, Rule));
  SetForeground(14);
  SetBackground(1);
  WriteText(std::string(27, ' ') + "Press Any Key To Continue" + std::string(28, ' '));
  SetForeground(7);
  SetBackground(0);
  MoveCursor(1, 18);
  WriteText(std::string(80, Rule));
  WriteText("\r\n");
  SetForeground(7);

  LastKey = ReadKeyChar();
  ShowFarewellScreen();
}
