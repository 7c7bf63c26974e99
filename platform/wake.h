// The wake of the program's waits: news from another thread (the voice
// engine's status word changed) or from a signal handler ends the text
// screen's WaitForInputOrWake at once, so that the program can sleep until
// there is something to look at instead of looking every few milliseconds.
#pragma once

// Rings the wake. Safe from any thread, the audio callback and signal
// handlers included: one write to a non-blocking pipe, never blocking. The
// ringer changes what the waiter looks at first, then rings: the waiter,
// woken, finds the change.
void RingWake();

// For the screen's backends: the read end to watch while they wait (-1 when
// no pipe could be made), what rang taken off it, and a wait on it alone:
// true when it rang before timeoutMs (-1: no limit) passed.
int WakeFd();
void DrainWake();
bool SleepUntilWake(int timeoutMs);
