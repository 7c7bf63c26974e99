// The passes of the polling loops that wait while a voice plays or records:
// the literal loop waits 2 ms a pass and does a little on each, but
// what reaches the screen changes only every few dozen passes. So passes
// are counted from the time instead of made one by one: the number made by
// a moment is what the literal loop would have made by then, at the pass
// length it really has (the 2 ms wait and the pass's own work, measured),
// and the thread sleeps until the next pass that changes the screen, a key
// or news from the voice engine.
#pragma once

#include <cstdint>

struct PassClock {
  double startMs = 0;  // when the first pass of this stretch began
  long made = 0;       // passes made in this stretch
  double ownMs = -1;   // a pass's own work, measured; -1 before the first
  double wokeMs = 0;   // when the thread last woke
  long keyPass = 0;    // the pass whose look at the keyboard found a key
};

// A stretch of passes begins now: the loop starts.
void StartPasses(PassClock& clock);
// The next stretch begins where the literal loop would begin it after the
// key that the last pass found: at that pass's look at the keyboard, or now
// if that is later (the loop waited for a key meanwhile).
void StartPassesAfterKey(PassClock& clock);
// The passes the literal loop has made by now in this stretch, at least one
// and never fewer than made. With a key waiting: the passes up to the one
// whose look at the keyboard finds it (a pass takes one key: keys that wait
// together are found by passes one after another); without: the passes
// begun so far.
long PassesDue(PassClock& clock, bool keyWaiting);
// Sleeps until pass begins, a key arrives or the voice engine has news.
void SleepUntilPass(PassClock& clock, long pass);

// One pass's step of the voice screens' spinner: counter goes up by one,
// and the spinner drawn on that pass is given: "|" at 30, "/" at 60, "-" at
// 90, "\" at 120 (where the counter starts again from 0); 0 on every other
// pass.
char SpinnerPass(int16_t& counter);
