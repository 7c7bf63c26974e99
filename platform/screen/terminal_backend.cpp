// The terminal backend put together and installed: its parts taken up in
// order at start, what it writes to the terminal counted, script mode's
// console lines, and the terminal given back on every way out.
#include "platform/screen/terminal_backend.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/audio/audio.h"
#include "platform/endsignal.h"
#include "platform/screen/cp437.h"
#include "platform/screen/terminal.h"

namespace terminal {

namespace {

TerminalBackend* gTerminal = nullptr;

void RestoreTerminalAtExit() {
  if (gTerminal) gTerminal->RestoreAtExit();
}

}  // namespace

TerminalBackend::TerminalBackend() {
  InstallSignalHandlers();
  TakeTermios();
  WatchInput();
  InstallCrashHandler();
  Describe();
}

TerminalBackend::~TerminalBackend() {
  RestoreAtExit();
  if (epoll_ >= 0) close(epoll_);
  if (gTerminal == this) gTerminal = nullptr;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR && EndSignalCaught == 0) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void TerminalBackend::Emit(std::string_view data) {
  bytes += data.size();
  WriteAll(STDOUT_FILENO, data.data(), data.size());
}

void TerminalBackend::Tone(int hz, std::chrono::steady_clock::time_point at) {
  AudioTone(hz, at);
}

void TerminalBackend::ConsoleLine(std::string_view text) {
  std::string line = Cp437ToUtf8(text);
  line += '\n';
  bytes += line.size();
  if (WriteAll(STDOUT_FILENO, line.data(), line.size())) return;
  if (EndSignalCaught != 0) return;  // the next wait ends the program
  // Nobody reads the lines any more (a pipe closed, a full disk): script
  // playback ends as at the end of its list, saying why on standard error.
  consoleFailure_ = errno;
  throw ProgramExit{0, ExitKind::Plain};
}

// A way out that skipped Shutdown (exit() from somewhere) still gives the
// terminal back.
void TerminalBackend::RestoreAtExit() {
  if (ended_) return;
  ScreenCell blank[Cells];
  Shutdown(ExitKind::Plain, blank, CursorState{});
}

}  // namespace terminal

void InstallTerminalScreen() {
  using terminal::gTerminal;
  auto backend = std::make_unique<terminal::TerminalBackend>();
  gTerminal = backend.get();
  static bool registered = false;
  if (!registered) {
    registered = true;
    atexit(terminal::RestoreTerminalAtExit);
  }
  InstallScreenBackend(std::move(backend));
}

unsigned long long TerminalBytesWritten() {
  return terminal::gTerminal ? terminal::gTerminal->bytes : 0;
}
