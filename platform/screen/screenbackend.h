// What the text screen needs of whatever shows it: the real terminal
// (terminal_backend.h) or the headless screen (tests).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>

#include "platform/programexit.h"
#include "platform/screen/textscreen.h"

struct CursorState {
  int column = 1;  // 1-based
  int row = 1;
  int top = 6;  // scan lines; top & 0x20: hidden
  int bottom = 7;
  bool operator==(const CursorState&) const = default;
};

class ScreenBackend {
 public:
  virtual ~ScreenBackend() = default;
  // Brings the display up to date with the 80 x 25 cells and the cursor.
  // Called at the waiting points once anything has been drawn, and only
  // when cells or cursor differ from the last call; the first call is where
  // the full screen starts.
  virtual void Show(const ScreenCell* cells, const CursorState& cursor) = 0;
  // Waits up to timeoutMs (0: only look, -1: no limit) for input. Appends key
  // bytes in DOS form (a character, or 0 then the scan code) to keys and
  // updates mouse (mouse.events grows with each report). Returns when
  // something arrived or the time is up. May throw ProgramExit (a signal).
  virtual void Poll(int timeoutMs, std::deque<uint8_t>& keys, MouseState& mouse) = 0;
  // As Poll, but also returns once the wake has rung (wake.h), and it is no
  // wait for a key: without a keyboard a wait without limit lasts until the
  // wake rings. A backend that cannot watch the wake only polls.
  virtual void PollOrWake(int timeoutMs, std::deque<uint8_t>& keys, MouseState& mouse) {
    Poll(timeoutMs, keys, mouse);
  }
  virtual bool Monochrome() = 0;
  // A console line of script mode before the full screen is up (CP437).
  virtual void ConsoleLine(std::string_view text) = 0;
  // Starts a square-wave tone (hz > 0) or stops it (0), as from at (the
  // time the program asked for it).
  virtual void Tone(int hz, std::chrono::steady_clock::time_point at) = 0;
  // The program ends: give the terminal back. For ExitKind::Farewell the
  // farewell page (rows 1-18 of cells) stays on the ordinary screen with the
  // cursor at the start of row 19. Called once, also when Show never ran.
  virtual void Shutdown(ExitKind kind, const ScreenCell* cells, const CursorState& cursor) = 0;
};

// The keyboard's queue holds at most KeyQueueLimit keys; an extended key (0
// and its scan code) is one. A key that comes while it is full is dropped,
// as a full keyboard buffer drops it, so that a paste or a key held down
// keeps the program busy for a second or two at most. Mouse reports take no
// place in it.
constexpr size_t KeyQueueLimit = 24;
// Appends the keys of fresh (DOS form) to the queue keys while it has room;
// the rest are dropped.
void QueueKeysWithRoom(std::deque<uint8_t>& keys, const std::deque<uint8_t>& fresh);

// Takes ownership; the text screen uses it from then on.
void InstallScreenBackend(std::unique_ptr<ScreenBackend> backend);
