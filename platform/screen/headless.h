// The headless screen: the text screen without a terminal, for tests.
// Keys are queued, cells and the cursor are read back, tones are logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/textscreen.h"

// Installs the headless backend and resets the text screen to its start-up
// state: blank cells in 7 on 0, cursor at (1,1), no windows saved, empty key
// queue, empty logs, no mouse.
void UseHeadlessScreen();

// Thrown when the program waits for a key (ReadKeyChar, ReadKeyCode,
// WaitForInput without limit) and nothing is queued or timed: the test has
// run out of input.
struct NoMoreKeys {};

// DOS key bytes, e.g. "\r", "\x1b", std::string("\0H", 2) for cursor up.
void QueueKeys(std::string_view bytes);
// Bytes that become available ms milliseconds after this call (on the
// screen's clock: real time, unless the own clock runs).
void QueueKeysAfter(int ms, std::string_view bytes);
// A mouse report: pointer cell (from 0) and buttons; the mouse becomes present.
void QueueMouse(int column, int row, bool left, bool right);
// Key bytes not read yet.
size_t QueuedKeyCount();

// Reading back (positions from 1).
ScreenCell CellAt(int column, int row);
// length CP437 characters from (column, row), running on into the next row.
std::string TextAt(int column, int row, int length);
// The whole screen, 80 x 25 cells, row by row.
std::vector<ScreenCell> ScreenSnapshot();
bool CursorVisible();
int ConsoleForeground();
int ConsoleBackground();

// Every StartTone, StopTone and WaitMs, in order.
struct ToneCall {
  enum Kind { Start, Stop, Wait } kind;
  int value;  // Hz for Start, ms for Wait, 0 for Stop
  bool operator==(const ToneCall&) const = default;
};
const std::vector<ToneCall>& ToneLog();
// The time each tone change was handed to the speaker as asked for, in
// order (ClearToneLog empties it too).
const std::vector<std::chrono::steady_clock::time_point>& ToneStamps();
void ClearToneLog();

// Lines given to WriteConsoleLine, in order.
const std::vector<std::string>& ConsoleLines();

// Whether WaitMs really sleeps (true at start-up): flows that wait on the
// voice engine need real time; pure screen tests may turn it off.
void HeadlessRealWaits(bool on);
// The own clock (off at start-up): the screen's clock (ScreenClockMs)
// stands still but for the waits, and each wait passes its time on it at
// once, up to the next timed key bytes: a wait of 2 ms moves it 2 ms on, in
// no real time, however busy the machine. A wait for the wake ends at once
// when the wake has rung, and waits for it in real time only when nothing
// else would end it.
void HeadlessOwnClock(bool on);
// Every screen handed to the backend from now on, kept in order (off at
// start-up): what a terminal would have shown, step by step, and when (on
// the screen's clock, from the moment the own clock was started or the
// headless screen installed).
struct ShownScreen {
  double atMs;
  std::vector<ScreenCell> cells;
};
void HeadlessKeepShownScreens(bool on);
const std::vector<ShownScreen>& ShownScreens();
// Answer of MonochromeScreen (false at start-up).
void HeadlessMonochrome(bool on);
