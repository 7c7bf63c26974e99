// Inside the text screen: the state that its operations share, the headless
// backend, and the growing window's box sequence. Only the screen*.cpp files
// and their tests include this.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/headless.h"
#include "platform/screen/screenbackend.h"
#include "platform/screen/textscreen.h"

constexpr int ScreenRowCount = 25;
constexpr int ScreenCellCount = ScreenColumns * ScreenRowCount;

// Windows whose covered cells are kept; further windows are drawn only.
constexpr int SavedWindowLimit = 10;

struct SavedWindow {
  int left = 0, top = 0, right = 0, bottom = 0;  // already clipped to the screen
  std::vector<ScreenCell> cells;                 // row by row
  CursorState cursor;
};

class HeadlessBackend;

struct ScreenCore {
  ScreenCell cells[ScreenCellCount];
  CursorState cursor;
  uint8_t fore = 7;  // console colours; fore may carry the blink bit 0x80
  uint8_t back = 0;
  SavedWindow windows[SavedWindowLimit];
  int windowCount = 0;
  std::deque<uint8_t> keys;
  MouseState mouse;
  bool breakCheck = true;
  bool everDrawn = false;  // the full screen starts with the first drawing
  // Cells written since the backend last showed them; the cursor is compared
  // with the one shown at each wait. false: the cells are the ones shown.
  bool changed = false;
  // What the backend last showed: a wait in which nothing differs from it
  // (the same cells written again) costs the backend nothing.
  ScreenCell shownCells[ScreenCellCount];
  CursorState shownCursor;
  bool shownValid = false;
  bool ended = false;
  // The time the program is at in a run of tones and the waits right after
  // them: a tone is stamped with it, and a wait after a tone counts from
  // the tone's time, so that the tone lasts what the wait asks however late
  // the wait began or ended. A wait after anything else is not paced.
  enum class TonePace { None, AfterTone, AfterWait };
  TonePace tonePaced = TonePace::None;
  std::chrono::steady_clock::time_point tonePace;
  std::unique_ptr<ScreenBackend> backend;
  HeadlessBackend* headless = nullptr;  // the backend, when it is the headless one
};

// The one text screen; the first use installs the headless backend.
ScreenCore& Screen();
// Cells, cursor, colours and windows back to their start-up values.
void ResetScreenCells();

// Marks cells as drawn.
inline void NoteDrawn(ScreenCore& s) {
  s.everDrawn = true;
  s.changed = true;
}

class HeadlessBackend : public ScreenBackend {
 public:
  using Clock = std::chrono::steady_clock;

  void Show(const ScreenCell* cells, const CursorState& cursor) override;
  void Poll(int timeoutMs, std::deque<uint8_t>& keys, MouseState& mouse) override;
  void PollOrWake(int timeoutMs, std::deque<uint8_t>& keys, MouseState& mouse) override;
  bool Monochrome() override { return monochrome; }
  void ConsoleLine(std::string_view text) override;
  void Tone(int hz, Clock::time_point at) override;
  void Shutdown(ExitKind kind, const ScreenCell* cells, const CursorState& cursor) override;

  // Input waiting to be delivered: key bytes and mouse reports in the order
  // they were queued; timed bytes join it when they fall due.
  struct Input {
    bool isMouse = false;
    uint8_t key = 0;
    int column = 0, row = 0;
    bool left = false, right = false;
  };
  struct TimedKeys {
    Clock::time_point due;
    std::string bytes;
  };
  std::deque<Input> pending;
  std::vector<TimedKeys> timed;  // in order of falling due

  std::vector<ToneCall> toneLog;
  std::vector<Clock::time_point> toneStamps;  // of each Tone, in order
  std::vector<std::string> consoleLines;
  bool realWaits = true;
  bool monochrome = false;
  int shows = 0;
  int shutdowns = 0;
  // The tests' own clock (HeadlessOwnClock): it moves only when a wait
  // passes time on it.
  bool ownClock = false;
  Clock::time_point ownNow{};
  Clock::time_point ownStart{};
  bool keepShown = false;
  std::vector<ShownScreen> shown;

  // The time on the screen's clock: the own clock's when it runs, else the host's.
  Clock::time_point Now() const { return ownClock ? ownNow : Clock::now(); }
  // Moves timed bytes that have fallen due into pending.
  void TakeDueKeys();
  size_t PendingKeyCount() const;
};

// The growing window's boxes, in drawing order, the final full box included.
struct BoxEdges {
  int left, top, right, bottom;
  bool operator==(const BoxEdges&) const = default;
};
std::vector<BoxEdges> GrowingWindowBoxes(int left, int top, int right, int bottom);
