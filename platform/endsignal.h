// The signal that asks the program to end, shared by the terminal (which
// catches it) and the file layer (whose blocking reads and writes it
// interrupts).
//
// The terminal's handler records the first ending signal here. Its handler
// is installed without SA_RESTART, so a read or an open that waits for ever
// on the program's own thread returns EINTR; the loops that retry after
// EINTR call EndOnSignal first, which ends the program as the terminal's
// next wait would.
#pragma once

#include <signal.h>
#include <unistd.h>

#include "platform/programexit.h"

// 0, or the first signal that asked the program to end.
inline volatile sig_atomic_t EndSignalCaught = 0;

// True on the program's own (first) thread.
inline bool OnProgramThread() {
  return gettid() == getpid();
}

// After EINTR: on the program's thread, once an ending signal came, the
// program ends (128 + the signal). Elsewhere, or without one, it returns and
// the caller tries again.
inline void EndOnSignal() {
  if (EndSignalCaught != 0 && OnProgramThread()) {
    throw ProgramExit{128 + EndSignalCaught, ExitKind::Signal};
  }
}
