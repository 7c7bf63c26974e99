// The first steps through the real program on a pseudo-terminal, shared by
// the end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/pty_harness.h"

// The title screen's prompt is up.
inline bool TitleScreenShown(PtySession& pty, int timeoutMs) {
  return pty.WaitForText(29, 24, "Press Any Key To Continue", timeoutMs);
}

// The main menu is up: its top line and the first item's panel.
inline bool MainMenuShown(PtySession& pty, int timeoutMs) {
  return pty.WaitForText(33, 1, "TEBRO : Main Menu", timeoutMs) &&
         pty.WaitForText(51, 7, "Play VOC File", timeoutMs);
}

// From the start past the title screen, with key, to the main menu.
inline ::testing::AssertionResult ToTheMainMenu(PtySession& pty, int timeoutMs,
                                                std::string_view key = "x") {
  if (!TitleScreenShown(pty, timeoutMs))
    return ::testing::AssertionFailure() << "no title screen:\n" << pty.Screen();
  pty.Send(key);
  if (!MainMenuShown(pty, timeoutMs))
    return ::testing::AssertionFailure() << "no main menu:\n" << pty.Screen();
  return ::testing::AssertionSuccess();
}

// From the main menu with Play chosen, Enter, to the picker listing the
// current directory (".." first), once the screen is still.
inline ::testing::AssertionResult IntoThePlayPicker(PtySession& pty, int timeoutMs) {
  pty.Send("\r");
  if (!pty.WaitForText(31, 17, "Select File To Play", timeoutMs))
    return ::testing::AssertionFailure() << "no play window:\n" << pty.Screen();
  if (!pty.WaitForText(15, 6, "..", timeoutMs))
    return ::testing::AssertionFailure() << "no listing:\n" << pty.Screen();
  if (!pty.WaitQuiet(200, timeoutMs))
    return ::testing::AssertionFailure() << "the screen did not settle:\n" << pty.Screen();
  return ::testing::AssertionSuccess();
}

// Once the program has ended: what the terminal shows below the farewell
// page (its last line and the rule under it; row 19 on, unless what was
// printed after it scrolled the page up), the rows run together, so that a
// line too long for one row is found whole.
inline std::string BelowTheFarewell(const PtySession& pty) {
  int first = 19;
  for (int row = 1; row <= pty.Rows(); ++row) {
    if (pty.Row(row).find("Thankyou for supporting this product!") != std::string::npos) {
      first = row + 2;
    }
  }
  std::string out;
  for (int row = first; row <= pty.Rows(); ++row) out += pty.Row(row);
  return out;
}
