// Reading the headless screen back in the shell's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/headless.h"
#include "tests/support/program_end.h"
#include "tests/support/screen_text.h"

// A fresh headless screen whose waits are not slept: where every shell test
// starts.
inline void FreshShellScreen() {
  UseHeadlessScreen();
  HeadlessRealWaits(false);
}

class HeadlessShellTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshShellScreen(); }
};

// Every cell of row from column `from` to column `to` is a blank on back.
inline void ExpectBlankCells(int row, int from, int to, int back) {
  for (int column = from; column <= to; ++column) {
    const ScreenCell cell = CellAt(column, row);
    EXPECT_EQ(cell.ch, ' ') << "(" << column << "," << row << ")";
    EXPECT_EQ((cell.attr >> 4) & 7, back) << "(" << column << "," << row << ")";
  }
}

// A frame from (left, top) to (right, bottom) in fore on back: single lines
// (style 1) or double lines (style 2).
inline void ExpectFrame(int left, int top, int right, int bottom, int fore, int back, int style) {
  SCOPED_TRACE(::testing::Message()
               << "frame (" << left << "," << top << ")-(" << right << "," << bottom << ")");
  const bool single = style == 1;
  const char across = single ? '\xC4' : '\xCD';
  const char* side = single ? "\xB3" : "\xBA";
  const int width = right - left - 1;
  EXPECT_TRUE(TextIs(left, top, single ? "\xDA" : "\xC9", fore, back));
  EXPECT_TRUE(RunIs(left + 1, top, width, across, fore, back));
  EXPECT_TRUE(TextIs(right, top, single ? "\xBF" : "\xBB", fore, back));
  for (int row = top + 1; row < bottom; ++row) {
    EXPECT_TRUE(TextIs(left, row, side, fore, back)) << row;
    EXPECT_TRUE(TextIs(right, row, side, fore, back)) << row;
  }
  EXPECT_TRUE(TextIs(left, bottom, single ? "\xC0" : "\xC8", fore, back));
  EXPECT_TRUE(RunIs(left + 1, bottom, width, across, fore, back));
  EXPECT_TRUE(TextIs(right, bottom, single ? "\xD9" : "\xBC", fore, back));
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

// How many menu clicks (100 Hz tones) were started.
inline int Clicks() {
  int clicks = 0;
  for (const ToneCall& call : ToneLog()) clicks += call == ToneCall{ToneCall::Start, 100};
  return clicks;
}

// The sweep of the title and farewell screens: 1000 Hz up to 5000 Hz in
// steps of 10, the last held for 50 ms.
inline std::vector<ToneCall> SweepTones() {
  std::vector<ToneCall> tones;
  for (int hz = 1000; hz <= 5000; hz += 10) tones.push_back({ToneCall::Start, hz});
  tones.push_back({ToneCall::Wait, 50});
  tones.push_back({ToneCall::Stop, 0});
  return tones;
}
