// Shared by the voice tests: the screen read back, the window both flows
// open, the command line, the DOS handles left.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/programexit.h"
#include "platform/screen/headless.h"
#include "platform/screen/textscreen.h"
#include "tests/support/program_end.h"
#include "tests/support/screen_text.h"

namespace voicetest {

// The engine's buffer of 16 x 4 KB that InitVoice asks for; refusing it
// (tests/support/nothrow_refusal.h) makes InitVoice fail.
constexpr std::size_t EngineBufferBytes = 16 * 4096;

// text stands from (column, row) on, in fore on back.
inline void ExpectRun(int column, int row, const std::string& text, int fore, int back) {
  EXPECT_TRUE(TextIs(column, row, text, fore, back));
}

// The screen's text, a row a line.
inline std::string WholeScreen() {
  std::string screen;
  for (int row = 1; row <= 25; ++row) screen += TextAt(1, row, 80) + "\n";
  return screen;
}

// The window over the whole screen: the single frame, titleRow (78 cells)
// yellow on blue on row 2, the double separators of rows 3 and 23, the
// pattern on rows 4 and 22, and the bottom line: 39 cells on red, one on
// black, the 38-character credit line on red.
inline void ExpectVoiceWindow(const std::string& titleRow) {
  EXPECT_EQ(CellAt(1, 1).ch, 0xDA);
  EXPECT_EQ(CellAt(80, 1).ch, 0xBF);
  EXPECT_EQ(CellAt(1, 25).ch, 0xC0);
  EXPECT_EQ(CellAt(80, 25).ch, 0xD9);
  EXPECT_EQ(CellAt(1, 12).attr, Colours(7, 0));
  ExpectRun(2, 2, titleRow, 14, 1);
  ExpectRun(2, 3, std::string(78, '\xCD'), 14, 0);
  ExpectRun(2, 23, std::string(78, '\xCD'), 14, 0);
  ExpectRun(2, 4, std::string(78, '\xB0'), 4, 0);
  ExpectRun(2, 22, std::string(78, '\xB0'), 4, 0);
  ExpectRun(2, 24, "   Tebro, Version 1.00\xE1, July 1991     ", 15, 4);
  ExpectRun(41, 24, " ", 15, 0);
  for (int column = 42; column <= 79; ++column) {
    EXPECT_EQ(CellAt(column, 24).attr, Colours(15, 4)) << column;
  }
  EXPECT_NE(TextAt(42, 24, 38), std::string(38, ' '));
  EXPECT_EQ(CellAt(80, 24).ch, 0xB3);  // the frame stays
}

// Runs what must end the program through the farewell screen with code 0;
// cameBack says what it means when it returns instead.
template <typename Run>
void ExpectEndsInTheFarewell(Run&& run, const char* cameBack) {
  SCOPED_TRACE(cameBack);
  const ProgramExit exit = UntilProgramEnds(run);
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(exit.kind, ExitKind::Farewell);
}

// The program's command line: "tebro" and then args.
inline void Arguments(std::vector<std::string> args) {
  static std::vector<std::string> kept;
  static std::vector<char*> argv;
  kept = std::move(args);
  kept.insert(kept.begin(), "tebro");
  argv.clear();
  for (std::string& arg : kept) argv.push_back(arg.data());
  argv.push_back(nullptr);
  SetCommandLine(static_cast<int>(kept.size()), argv.data());
}

// How many more DOS handles can be opened: a file left open takes one.
inline int FreeHandles(const std::string& name) {
  std::vector<uint16_t> taken;
  uint16_t handle = 0;
  while (taken.size() < 100 && DosOpen(name, 0, handle) == DosOk) taken.push_back(handle);
  for (uint16_t h : taken) DosClose(h);
  return static_cast<int>(taken.size());
}

// The spinner of the voice screens as the literal loops draw it: on the pass that brings
// the counter to 30, 60, 90 or 120, "|", "/", "-" or "\\" at columns 15 and
// 65 of row 14, in the console colours.
inline void DrawLiteralSpinner(int counter) {
  const char* turn = counter == 30    ? "|"
                     : counter == 60  ? "/"
                     : counter == 90  ? "-"
                     : counter == 120 ? "\\"
                                      : nullptr;
  if (turn == nullptr) return;
  MoveCursor(15, 14);
  WriteText(turn);
  MoveCursor(65, 14);
  WriteText(turn);
}

}  // namespace voicetest
