// Passes counted from the time, for the polling loops of the voice screens.
#include "voice/passclock.h"

#include <algorithm>
#include <cmath>

#include "platform/screen/textscreen.h"

namespace {

constexpr double PassWaitMs = 2.0;

double PassMs(const PassClock& clock) {
  return PassWaitMs + std::max(clock.ownMs, 0.0);
}

}  // namespace

void StartPasses(PassClock& clock) {
  clock.startMs = ScreenClockMs();
  clock.wokeMs = clock.startMs;
  clock.made = 0;
  clock.keyPass = 0;
}

void StartPassesAfterKey(PassClock& clock) {
  const double look = clock.startMs + static_cast<double>(clock.keyPass) * PassMs(clock);
  StartPasses(clock);
  clock.startMs = std::max(clock.startMs, look);
}

long PassesDue(PassClock& clock, bool keyWaiting) {
  const double since = (ScreenClockMs() - clock.startMs) / PassMs(clock);
  // Pass n begins at (n - 1) pass lengths and looks at the keyboard at n.
  const double due = keyWaiting ? std::ceil(since) : std::floor(since) + 1;
  long passes = std::max({clock.made, 1L, static_cast<long>(due)});
  if (keyWaiting) {
    passes = std::max(passes, clock.keyPass + 1);
    clock.keyPass = passes;
  }
  return passes;
}

void SleepUntilPass(PassClock& clock, long pass) {
  // What the thread did since it woke is what a pass of the literal loop
  // does on its own: a draw and a look at the keyboard.
  const double now = ScreenClockMs();
  const double own = now - clock.wokeMs;
  clock.ownMs = clock.ownMs < 0 ? own : clock.ownMs + (own - clock.ownMs) / 8;
  const double at = clock.startMs + static_cast<double>(pass - 1) * PassMs(clock);
  WaitForInputOrWake(std::max(0, static_cast<int>(std::ceil(at - now))));
  clock.wokeMs = ScreenClockMs();
}

char SpinnerPass(int16_t& counter) {
  switch (++counter) {
    case 30:
      return '|';
    case 60:
      return '/';
    case 90:
      return '-';
    case 120:
      counter = 0;
      return '\\';
    default:
      return 0;
  }
}
