// Reading the headless screen back in the shell's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/headless.h"

// The attribute byte of a text-mode colour pair, worked out by hand.
inline uint8_t Colours(int fore, int back) {
  return static_cast<uint8_t>(fore + 16 * back);
}

// text stands at (column, row) in fore on back, cell for cell.
inline ::testing::AssertionResult TextIs(int column, int row, std::string_view text, int fore,
                                         int back) {
  const std::string seen = TextAt(column, row, static_cast<int>(text.size()));
  if (seen != text) {
    return ::testing::AssertionFailure() << "at (" << column << "," << row << ") seen \"" << seen
                                         << "\", expected \"" << text << "\"";
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const int c = column + static_cast<int>(i);
    const ScreenCell cell = CellAt((c - 1) % 80 + 1, row + (c - 1) / 80);
    if (cell.attr != Colours(fore, back)) {
      return ::testing::AssertionFailure()
             << "at (" << c << "," << row << ") attribute 0x" << std::hex << int(cell.attr)
             << ", expected 0x" << int(Colours(fore, back));
    }
  }
  return ::testing::AssertionSuccess();
}

// count copies of ch from (column, row) in fore on back.
inline ::testing::AssertionResult RunIs(int column, int row, int count, char ch, int fore,
                                        int back) {
  return TextIs(column, row, std::string(count, ch), fore, back);
}

// Runs a screen until it waits for a key that the test did not queue.
template <typename F>
void UntilKeysRunOut(F&& run) {
  try {
    run();
    ADD_FAILURE() << "returned instead of waiting for a key";
  } catch (const NoMoreKeys&) {
  }
}

// Runs a screen that must end the program; gives the exit.
template <typename F>
ProgramExit UntilProgramEnds(F&& run) {
  try {
    run();
  } catch (const ProgramExit& exit) {
    return exit;
  } catch (const NoMoreKeys&) {
    ADD_FAILURE() << "waited for a key instead of ending the program";
    return {-1, ExitKind::Plain};
  }
  ADD_FAILURE() << "returned instead of ending the program";
  return {-1, ExitKind::Plain};
}

// How many menu clicks (100 Hz tones) were started.
inline int Clicks() {
  int clicks = 0;
  for (const ToneCall& call : ToneLog()) clicks += call == ToneCall{ToneCall::Start, 100};
  return clicks;
}
