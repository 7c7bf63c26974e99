// The terminal's modes (termios): kept as the user had them, keys read raw
// while the program runs, and given back while it is stopped from outside
// (suspend) and taken again when it goes on (resume).
#include <curses.h>
#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "platform/endsignal.h"
#include "platform/screen/terminal_backend.h"

namespace terminal {

void TerminalBackend::TakeTermios() {
  stdinTty_ = isatty(STDIN_FILENO);
  if (stdinTty_) {
    termios t;
    if (tcgetattr(STDIN_FILENO, &t) == 0) {
      savedTermios_ = t;
      CrashRestoresTermios(t);
      SetRawTermios(false);
    }
  }
}

void TerminalBackend::RestoreTermios() {
  if (!savedTermios_) return;
  // Interrupted while output drains: at once.
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &*savedTermios_) != 0 && errno == EINTR) {
    tcsetattr(STDIN_FILENO, TCSANOW, &*savedTermios_);
  }
}

// Keys are read raw: Ctrl-C is the character 3, Esc comes at once, nothing
// is echoed. Before the full screen, output keeps its line ends for console
// lines; with it, output is raw too, curses placing the cursor itself.
void TerminalBackend::SetRawTermios(bool fullScreen) {
  if (!savedTermios_) return;
  termios t = *savedTermios_;
  if (fullScreen) {
    cfmakeraw(&t);
  } else {
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  }
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

// Stopped from outside: the terminal as the user had it until the program
// goes on, then everything drawn again.
void TerminalBackend::Suspend() {
  gSuspend = 0;
  const bool wasUp = up_ && screen_ && !ended_;
  if (wasUp) {
    CrashResetsScreen(false);
    ResetModes();
    if (!cursorStyleReset_.empty()) Emit(cursorStyleReset_);
    endwin();
    Drain();
    Emit(cnorm_);
  }
  RestoreTermios();

  struct sigaction plain {
  }, ours{};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(SIGTSTP, &plain, &ours);
  raise(SIGTSTP);  // stops here, unless nobody could continue us
  sigaction(SIGTSTP, &ours, nullptr);

  SetRawTermios(wasUp);
  if (wasUp) {
    gResized = 1;  // the size may have changed meanwhile; draws in full
    TakeResize();
    if (TooSmall()) WaitUntilLargeEnough();
    if (EndSignalCaught != 0) return;  // the next Poll ends the program
    RedrawShown();
    CrashResetsScreen(true);
    SetModes();
  }
}

}  // namespace terminal
