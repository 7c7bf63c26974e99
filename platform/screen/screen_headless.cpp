// The headless screen of the tests: queued keys and mouse reports, cells read
// back, tones and console lines logged, no terminal and no audio device.
#include <algorithm>
#include <thread>

#include "platform/screen/screen_core.h"
#include "platform/wake.h"

namespace {

HeadlessBackend& Headless() {
  ScreenCore& s = Screen();
  if (!s.headless) UseHeadlessScreen();
  return *Screen().headless;
}

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Hands over what is at the front of the input: a run of key bytes, or one
// mouse report once every delivered key has been read (so that keys and
// reports reach the program in the order they were queued).
bool Deliver(std::deque<HeadlessBackend::Input>& pending, std::deque<uint8_t>& keys,
             MouseState& mouse) {
  if (pending.empty()) return false;
  if (!pending.front().isMouse) {
    while (!pending.empty() && !pending.front().isMouse) {
      keys.push_back(pending.front().key);
      pending.pop_front();
    }
    return true;
  }
  if (!keys.empty()) return false;
  const HeadlessBackend::Input& report = pending.front();
  mouse.present = true;
  mouse.column = report.column;
  mouse.row = report.row;
  mouse.left = report.left;
  mouse.right = report.right;
  ++mouse.events;
  pending.pop_front();
  return true;
}

}  // namespace

void HeadlessBackend::Show(const ScreenCell* cells, const CursorState&) {
  ++shows;
  if (keepShown) {
    const std::chrono::duration<double, std::milli> at = Now() - ownStart;
    shown.push_back({at.count(), std::vector<ScreenCell>(cells, cells + ScreenCellCount)});
  }
}

void HeadlessBackend::TakeDueKeys() {
  const Clock::time_point now = Now();
  size_t due = 0;
  while (due < timed.size() && timed[due].due <= now) {
    for (char c : timed[due].bytes) pending.push_back(Input{false, uint8_t(c)});
    ++due;
  }
  timed.erase(timed.begin(), timed.begin() + long(due));
}

size_t HeadlessBackend::PendingKeyCount() const {
  size_t count = 0;
  for (const Input& in : pending) count += in.isMouse ? 0 : 1;
  for (const TimedKeys& t : timed) count += t.bytes.size();
  return count;
}

// On the own clock a wait takes no real time: the clock moves on at once to
// the next timed bytes or to the end of the wait, whichever comes first.
void PassOwnTime(HeadlessBackend& h, int timeoutMs) {
  if (h.timed.empty() && timeoutMs < 0) return;
  auto wait = std::chrono::milliseconds(timeoutMs);
  if (!h.timed.empty()) {
    auto untilDue = std::max(h.timed.front().due - h.ownNow, HeadlessBackend::Clock::duration{});
    if (timeoutMs < 0 || untilDue < wait) {
      h.ownNow += untilDue;
      return;
    }
  }
  h.ownNow += wait;
}

void HeadlessBackend::Poll(int timeoutMs, std::deque<uint8_t>& keys, MouseState& mouse) {
  TakeDueKeys();
  if (Deliver(pending, keys, mouse) || timeoutMs == 0) return;
  if (ownClock) {
    if (timed.empty() && timeoutMs < 0) {
      if (keys.empty()) throw NoMoreKeys{};
      return;
    }
    PassOwnTime(*this, timeoutMs);
    TakeDueKeys();
    Deliver(pending, keys, mouse);
    return;
  }
  if (timed.empty()) {
    if (timeoutMs < 0) {
      if (keys.empty()) throw NoMoreKeys{};
      return;
    }
    if (realWaits) SleepMs(timeoutMs);
    return;
  }
  // Timed bytes are real time, whatever the waits: sleep until they fall due
  // or the time is up.
  auto untilDue = std::chrono::ceil<std::chrono::milliseconds>(timed.front().due - Clock::now());
  int wait = int(std::max<long long>(untilDue.count(), 0));
  if (timeoutMs > 0) wait = std::min(wait, timeoutMs);
  SleepMs(wait);
  TakeDueKeys();
  Deliver(pending, keys, mouse);
}

// Whatever the waits, the wake is real: the engine rings it in real time.
// On the own clock a wake that has rung ends the wait at once; otherwise the
// clock moves on, and only a wait without limit or timed bytes waits for the
// wake in real time.
void HeadlessBackend::PollOrWake(int timeoutMs, std::deque<uint8_t>& keys, MouseState& mouse) {
  TakeDueKeys();
  if (Deliver(pending, keys, mouse) || timeoutMs == 0) return;
  if (ownClock) {
    if (SleepUntilWake(0)) return;
    if (timed.empty() && timeoutMs < 0) {
      SleepUntilWake(-1);
      return;
    }
    PassOwnTime(*this, timeoutMs);
    TakeDueKeys();
    Deliver(pending, keys, mouse);
    return;
  }
  int wait = timeoutMs;
  if (!timed.empty()) {
    auto untilDue = std::chrono::ceil<std::chrono::milliseconds>(timed.front().due - Clock::now());
    int due = int(std::max<long long>(untilDue.count(), 0));
    wait = wait < 0 ? due : std::min(wait, due);
  }
  if (SleepUntilWake(wait)) return;
  TakeDueKeys();
  Deliver(pending, keys, mouse);
}

void HeadlessBackend::ConsoleLine(std::string_view) {}
void HeadlessBackend::Tone(int, Clock::time_point at) {
  toneStamps.push_back(at);
}
void HeadlessBackend::Shutdown(ExitKind, const ScreenCell*, const CursorState&) {
  ++shutdowns;
}

void UseHeadlessScreen() {
  auto backend = std::make_unique<HeadlessBackend>();
  backend->ownStart = HeadlessBackend::Clock::now();
  InstallScreenBackend(std::move(backend));
  ResetScreenCells();
  ScreenCore& s = Screen();
  s.keys.clear();
  s.mouse = MouseState{};
}

void QueueKeys(std::string_view bytes) {
  HeadlessBackend& h = Headless();
  // Timed bytes already due came first.
  h.TakeDueKeys();
  for (char c : bytes) h.pending.push_back(HeadlessBackend::Input{false, uint8_t(c)});
}

void QueueKeysAfter(int ms, std::string_view bytes) {
  HeadlessBackend& h = Headless();
  HeadlessBackend::TimedKeys t{h.Now() + std::chrono::milliseconds(ms), std::string(bytes)};
  auto at = std::upper_bound(h.timed.begin(), h.timed.end(), t.due,
                             [](auto due, const auto& other) { return due < other.due; });
  h.timed.insert(at, std::move(t));
}

void QueueMouse(int column, int row, bool left, bool right) {
  HeadlessBackend& h = Headless();
  h.TakeDueKeys();
  h.pending.push_back(HeadlessBackend::Input{true, 0, column, row, left, right});
  Screen().mouse.present = true;
}

size_t QueuedKeyCount() {
  return Screen().keys.size() + Headless().PendingKeyCount();
}

ScreenCell CellAt(int column, int row) {
  if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRowCount)
    return ScreenCell{0, 0};
  return Screen().cells[(row - 1) * ScreenColumns + (column - 1)];
}

std::string TextAt(int column, int row, int length) {
  std::string text;
  long start = long(row - 1) * ScreenColumns + (column - 1);
  const ScreenCore& s = Screen();
  for (long at = std::max(start, 0L); at < start + length && at < ScreenCellCount; ++at)
    text.push_back(char(s.cells[at].ch));
  return text;
}

std::vector<ScreenCell> ScreenSnapshot() {
  const ScreenCore& s = Screen();
  return std::vector<ScreenCell>(std::begin(s.cells), std::end(s.cells));
}

bool CursorVisible() {
  return (Screen().cursor.top & 0x20) == 0;
}
int ConsoleForeground() {
  return Screen().fore;
}
int ConsoleBackground() {
  return Screen().back;
}

const std::vector<ToneCall>& ToneLog() {
  return Headless().toneLog;
}
void ClearToneLog() {
  Headless().toneLog.clear();
  Headless().toneStamps.clear();
}
const std::vector<std::chrono::steady_clock::time_point>& ToneStamps() {
  return Headless().toneStamps;
}
const std::vector<std::string>& ConsoleLines() {
  return Headless().consoleLines;
}
void HeadlessRealWaits(bool on) {
  Headless().realWaits = on;
}
void HeadlessOwnClock(bool on) {
  HeadlessBackend& h = Headless();
  h.ownNow = h.ownStart = HeadlessBackend::Clock::now();
  h.ownClock = on;
}
void HeadlessKeepShownScreens(bool on) {
  Headless().keepShown = on;
}
const std::vector<ShownScreen>& ShownScreens() {
  return Headless().shown;
}
void HeadlessMonochrome(bool on) {
  Headless().monochrome = on;
}
