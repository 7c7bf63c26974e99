// Texts and their colours read back from the headless screen, for the
// tests of everything that draws on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen/headless.h"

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
             << "at (" << c << "," << row << ") colours " << (cell.attr & 15) << " on "
             << (cell.attr >> 4) << ", expected " << fore << " on " << back;
    }
  }
  return ::testing::AssertionSuccess();
}

// count copies of ch from (column, row) in fore on back.
inline ::testing::AssertionResult RunIs(int column, int row, int count, char ch, int fore,
                                        int back) {
  return TextIs(column, row, std::string(count, ch), fore, back);
}
