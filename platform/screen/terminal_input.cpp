// Reading the keyboard: the waits of the text screen on the keyboard and the
// wake, the keys decoded as they come, a lone Esc told from the start of an
// escape sequence by the time it stands alone; and the terminal's size: a
// resize taken, and the notice shown while the terminal is too small.
#include <curses.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/endsignal.h"
#include "platform/screen/terminal_backend.h"
#include "platform/wake.h"

namespace terminal {

void TerminalBackend::WatchInput() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ >= 0) {
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wakeRead_;
    epoll_event keys{};
    keys.events = EPOLLIN;
    keys.data.fd = STDIN_FILENO;
    if ((wakeRead_ >= 0 && epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeRead_, &wake) != 0) ||
        (stdinTty_ && epoll_ctl(epoll_, EPOLL_CTL_ADD, STDIN_FILENO, &keys) != 0)) {
      close(epoll_);
      epoll_ = -1;
    }
    epollStdin_ = epoll_ >= 0 && stdinTty_;
  }
}

void TerminalBackend::ShowSizeNotice() {
  erase();
  std::string notice[] = {
      "Tebro needs a terminal of at least 80 x 25.",
      "This one is " + std::to_string(COLS) + " x " + std::to_string(LINES) + ".",
      "Please make it larger.",
  };
  int row = 0;
  for (const std::string& line : notice) {
    // Wrapped to the width there is.
    for (size_t at = 0; at < line.size() && row < LINES; at += static_cast<size_t>(COLS), ++row) {
      mvaddnstr(row, 0, line.c_str() + at, COLS);
    }
  }
  SetCursorVisibility(0);
  cursorShape_ = -1;
  wnoutrefresh(stdscr);
  doupdate();
  Drain();
}

// Shows the notice and waits, holding the keys that arrive, until the
// terminal is large enough or a signal asks the program to end.
void TerminalBackend::WaitUntilLargeEnough() {
  while (TooSmall() && EndSignalCaught == 0) {
    ShowSizeNotice();
    while (!gResized && !gSuspend && EndSignalCaught == 0) ReadInput(-1);
    if (gSuspend && EndSignalCaught == 0) Suspend();
    TakeResize();
  }
  if (EndSignalCaught == 0) ForgetShown();
}

void TerminalBackend::TakeResize() {
  if (!gResized) return;
  gResized = 0;
  if (!up_ || !screen_) return;
  winsize ws{};
  if ((ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 || ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0) &&
      ws.ws_row > 0 && ws.ws_col > 0) {
    resizeterm(ws.ws_row, ws.ws_col);
  }
  // Everything is drawn again, in full.
  ForgetShown();
}

// Waits up to timeoutMs (-1: no limit) for input or the wake (a signal, the
// voice engine) and reads what came; true when the wake rang. Without a
// terminal to read, it only sleeps.
bool TerminalBackend::ReadInput(int timeoutMs, bool* timedOut) {
  const bool watchStdin = stdinTty_ && stdinOpen_;
  bool woken = false, keys = false;
  if (epoll_ >= 0) {
    if (epollStdin_ && !watchStdin) {
      epoll_ctl(epoll_, EPOLL_CTL_DEL, STDIN_FILENO, nullptr);
      epollStdin_ = false;
    }
    epoll_event events[2];
    const int r = epoll_wait(epoll_, events, 2, timeoutMs);
    if (timedOut) *timedOut = r == 0;
    for (int i = 0; i < r; ++i) {
      if (events[i].data.fd == STDIN_FILENO) {
        keys = watchStdin;
      } else {
        woken = true;
      }
    }
  } else {
    pollfd fds[2];
    int count = 0;
    if (wakeRead_ >= 0) fds[count++] = pollfd{wakeRead_, POLLIN, 0};
    if (watchStdin) fds[count++] = pollfd{STDIN_FILENO, POLLIN, 0};
    const int r = poll(fds, static_cast<nfds_t>(count), timeoutMs);
    if (timedOut) *timedOut = r == 0;
    woken = r > 0 && wakeRead_ >= 0 && fds[0].revents;
    keys = r > 0 && watchStdin && fds[count - 1].revents;
  }
  if (woken) DrainWake();
  if (keys) ReadStdin();
  if (watchStdin && timeoutMs != 0) keyboardWatched_ = Clock::now();
  return woken;
}

// Takes in what the keyboard has already sent, without waiting; the wake
// is left for the next wait that watches it.
void TerminalBackend::LookAtInput() {
  if (!stdinTty_ || !stdinOpen_) return;
  // A polling loop looks right after each of its waits: what came within
  // so short a time of the wait is taken in by the next wait or look, as if
  // it had come a moment later; a look costs no call to the kernel then.
  if (Clock::now() - keyboardWatched_ < std::chrono::milliseconds(1)) return;
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  if (poll(&fd, 1, 0) > 0) ReadStdin();
}

// One read of what standard input holds (it is known to be ready).
void TerminalBackend::ReadStdin() {
  char buffer[4096];
  ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n > 0) {
    input_.append(buffer, static_cast<size_t>(n));
    lastInput_ = Clock::now();
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    stdinOpen_ = false;  // end of input: no key will ever come
    // The terminal has gone (closed under a program that is not its
    // session's leader, so no SIGHUP came): it ends as a hang-up does,
    // a recording finished.
    if (EndSignalCaught == 0) EndSignalCaught = SIGHUP;
  }
}

void TerminalBackend::ThrowOnSignal() {
  if (EndSignalCaught != 0) {
    int sig = EndSignalCaught;
    throw ProgramExit{128 + sig, ExitKind::Signal};
  }
}

void TerminalBackend::PollFor(int timeoutMs, std::deque<uint8_t>& keys, MouseState& mouse,
                              bool wakeEnds) {
  // Only a wait with a time limit needs the clock (a look costs none).
  const auto start = timeoutMs > 0 ? Clock::now() : Clock::time_point{};
  auto msLeft = [&]() -> int {
    if (timeoutMs <= 0) return timeoutMs;
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return spent.count() >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent.count());
  };
  bool woken = false;
  bool looked = false;  // a look (no time at all) has read what had come
  for (;;) {
    ThrowOnSignal();
    if (gSuspend) Suspend();
    if (gResized && up_ && screen_ && !ended_) {
      TakeResize();
      if (TooSmall()) WaitUntilLargeEnough();
      ThrowOnSignal();
      RedrawShown();
    }
    mouse.present = up_ && mouseWanted_;
    if (!input_.empty()) {
      bool late = Clock::now() - lastInput_ >= std::chrono::milliseconds(EscapeDelayMs);
      size_t before = keys.size();
      uint32_t events = mouse.events;
      decoded_.clear();
      size_t used = decoder_.Decode(input_, late || !stdinOpen_, decoded_, mouse);
      input_.erase(0, used);
      QueueKeysWithRoom(keys, decoded_);
      if (keys.size() != before || mouse.events != events) return;
    }
    if (woken) return;
    const int left = msLeft();
    if (left == 0) {
      // A look still takes in what the keyboard has sent, without waiting.
      if (timeoutMs != 0 || looked) return;
      looked = true;
      LookAtInput();
      continue;
    }
    int wait = left;
    if (wait < 0 && input_.empty() && !(stdinTty_ && stdinOpen_) && !wakeEnds) {
      // A wait for a key that no keyboard can ever end (standard input is
      // no terminal, or it has closed): end rather than hang for ever.
      noKeyboard_ = true;
      throw ProgramExit{1, ExitKind::Plain};
    }
    if (!input_.empty()) {
      // The rest of an escape sequence is still on its way.
      auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastInput_);
      int escapeLeft = std::max(0, EscapeDelayMs - static_cast<int>(since.count())) + 1;
      wait = wait < 0 ? escapeLeft : std::min(wait, escapeLeft);
    }
    if (wakeEnds && wakeRead_ < 0) {
      // Without the wake's pipe nothing could end the wait but the time:
      // short waits, each taken for a wake, so the caller looks again.
      if (wait < 0 || wait > 10) wait = 10;
      ReadInput(wait);
      woken = true;
      continue;
    }
    bool timedOut = false;
    woken = ReadInput(wait, &timedOut) && wakeEnds;
    // A wait that ran its whole time leaves none (the kernel never ends
    // one early): no need to read the clock again.
    if (timedOut && wait == left && input_.empty()) return;
  }
}

}  // namespace terminal
