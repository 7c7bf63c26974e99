// The text screen's waiting points: keys, mouse, waits and tones, showing the
// cells through the backend, console lines, start-up and end.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/screen/screen_core.h"

namespace {

using Clock = std::chrono::steady_clock;

// Brings the backend up to date, once anything has been drawn: before that
// the terminal stays as it was (script mode's console lines).
// A polling loop rewrites the same cells pass after pass: what equals what
// was last shown is not handed to the backend again.
void ShowScreen(ScreenCore& s) {
  if (!s.everDrawn || s.ended) return;
  const bool sameCursor = s.shownValid && s.cursor == s.shownCursor;
  if (s.shownValid && !s.changed && sameCursor) return;
  if (s.changed || !s.shownValid) {
    s.changed = false;
    if (sameCursor && std::memcmp(s.cells, s.shownCells, sizeof s.cells) == 0) return;
    std::memcpy(s.shownCells, s.cells, sizeof s.cells);
  }
  s.shownCursor = s.cursor;
  s.shownValid = true;
  s.backend->Show(s.cells, s.cursor);
}

// Headless waits that return at once: the test asked for no real sleeping
// (on the own clock waits pass their time, in no real time).
bool InstantWaits(const ScreenCore& s) {
  return s.headless && !s.headless->realWaits && !s.headless->ownClock;
}

Clock::time_point Now(const ScreenCore& s) {
  return s.headless ? s.headless->Now() : Clock::now();
}

void LogTone(ScreenCore& s, ToneCall::Kind kind, int value) {
  if (s.headless) s.headless->toneLog.push_back(ToneCall{kind, value});
}

// How late a paced call may come and still count from the pace: a tone, or
// a wait after one, asked for later than this starts from the clock.
constexpr auto TonePaceSlack = std::chrono::milliseconds(50);

// The time a tone change is asked for: the pace while a run of tones and
// waits goes on, else now.
Clock::time_point ToneStamp(ScreenCore& s) {
  const Clock::time_point now = Now(s);
  if (s.tonePaced == ScreenCore::TonePace::None || now - s.tonePace > TonePaceSlack) {
    s.tonePace = now;
  }
  s.tonePaced = ScreenCore::TonePace::AfterTone;
  return s.tonePace;
}

int MsUntil(const ScreenCore& s, Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Now(s)).count();
  return left > 0 ? int(left) : 0;
}

}  // namespace

void QueueKeysWithRoom(std::deque<uint8_t>& keys, const std::deque<uint8_t>& fresh) {
  // The keys queued: the first byte may be the scan code of an extended key
  // whose 0 was read already, and is counted as a key of its own.
  size_t queued = 0;
  for (size_t i = 0; i < keys.size(); i += keys[i] == 0 ? 2 : 1) ++queued;
  for (size_t i = 0; i < fresh.size() && queued < KeyQueueLimit; ++queued) {
    const size_t length = fresh[i] == 0 && i + 1 < fresh.size() ? 2 : 1;
    keys.insert(keys.end(), fresh.begin() + long(i), fresh.begin() + long(i + length));
    i += length;
  }
}

void InitTextScreen() {
  Screen();  // installs the headless backend when none is there
  ResetScreenCells();
}

void EndTextScreen(ExitKind kind) {
  ScreenCore& s = Screen();
  if (s.ended) return;
  s.ended = true;
  s.backend->Tone(0, Now(s));
  s.backend->Shutdown(kind, s.cells, s.cursor);
}

void SetBreakCheck(bool on) {
  Screen().breakCheck = on;
}

bool KeyWaiting() {
  ScreenCore& s = Screen();
  ShowScreen(s);
  // Always looks, so that a signal or a resize is noticed while keys wait.
  s.backend->Poll(0, s.keys, s.mouse);
  return !s.keys.empty();
}

uint8_t ReadKeyChar() {
  ScreenCore& s = Screen();
  ShowScreen(s);
  while (s.keys.empty()) s.backend->Poll(-1, s.keys, s.mouse);
  uint8_t key = s.keys.front();
  s.keys.pop_front();
  return key;
}

MouseState ReadMouse() {
  return Screen().mouse;
}

void WaitForInput(int timeoutMs) {
  ScreenCore& s = Screen();
  ShowScreen(s);
  if (!s.keys.empty()) return;
  const uint32_t events = s.mouse.events;
  auto arrived = [&] { return !s.keys.empty() || s.mouse.events != events; };
  if (timeoutMs < 0) {
    while (!arrived()) s.backend->Poll(-1, s.keys, s.mouse);
    return;
  }
  if (timeoutMs == 0 || InstantWaits(s)) {
    s.backend->Poll(timeoutMs, s.keys, s.mouse);
    return;
  }
  const Clock::time_point deadline = Now(s) + std::chrono::milliseconds(timeoutMs);
  do {
    s.backend->Poll(MsUntil(s, deadline), s.keys, s.mouse);
  } while (!arrived() && Now(s) < deadline);
}

void WaitForInputOrWake(int timeoutMs) {
  ScreenCore& s = Screen();
  ShowScreen(s);
  if (!s.keys.empty()) return;
  s.backend->PollOrWake(timeoutMs, s.keys, s.mouse);
}

void WaitMs(int ms) {
  ScreenCore& s = Screen();
  LogTone(s, ToneCall::Wait, ms);
  // A wait right after a tone counts from the tone.
  const Clock::time_point now = Now(s);
  const bool paced =
      ms > 0 && s.tonePaced == ScreenCore::TonePace::AfterTone && now - s.tonePace <= TonePaceSlack;
  const Clock::time_point deadline =
      (paced ? s.tonePace : now) + std::chrono::milliseconds(std::max(ms, 0));
  s.tonePaced = paced ? ScreenCore::TonePace::AfterWait : ScreenCore::TonePace::None;
  if (paced) s.tonePace = deadline;
  ShowScreen(s);
  if (ms <= 0 || InstantWaits(s)) {
    s.backend->Poll(0, s.keys, s.mouse);
    return;
  }
  // Keys that arrive meanwhile join the queue; the backend's poll sleeps
  // until input or the time left, so nothing spins.
  int left = MsUntil(s, deadline);
  do {
    s.backend->Poll(left, s.keys, s.mouse);
  } while ((left = MsUntil(s, deadline)) > 0);
}

double ScreenClockMs() {
  const auto since = Now(Screen()).time_since_epoch();
  return std::chrono::duration<double, std::milli>(since).count();
}

void StartTone(int hz) {
  ScreenCore& s = Screen();
  LogTone(s, ToneCall::Start, hz);
  // The speaker's divider cannot reach below 19 Hz: nothing sounds.
  s.backend->Tone(hz >= 19 ? hz : 0, ToneStamp(s));
}

void StopTone() {
  ScreenCore& s = Screen();
  LogTone(s, ToneCall::Stop, 0);
  s.backend->Tone(0, ToneStamp(s));
}

bool MonochromeScreen() {
  return Screen().backend->Monochrome();
}

void WriteConsoleLine(std::string_view text) {
  ScreenCore& s = Screen();
  if (s.headless) s.headless->consoleLines.emplace_back(text);
  if (!s.everDrawn) {
    s.backend->ConsoleLine(text);
    return;
  }
  WriteText(text);
  WriteText("\r\n");
}
