// The wake: a self-pipe, made before main runs so that ringing it never has
// to make it (signal handlers and the audio callback may ring it).
#include "platform/wake.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>

namespace {

// -1 until the pipe is made: constant-initialised, so a ring that came
// before would do nothing rather than write to descriptor 0.
std::atomic<int> gRead{-1};
std::atomic<int> gWrite{-1};

// A descriptor moved above the standard ones: one of those may be closed at
// start and is then opened on /dev/null, which a poll always finds readable.
int AboveStandard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

const bool gMade = [] {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  const int readEnd = AboveStandard(fds[0]);
  const int writeEnd = AboveStandard(fds[1]);
  if (readEnd < 0 || writeEnd < 0) {
    if (readEnd >= 0) close(readEnd);
    if (writeEnd >= 0) close(writeEnd);
    return false;
  }
  gRead.store(readEnd);
  gWrite.store(writeEnd);
  return true;
}();

}  // namespace

void RingWake() {
  const int fd = gWrite.load(std::memory_order_relaxed);
  if (fd < 0) return;
  const int saved = errno;
  const char c = 1;
  // A full pipe has a wake waiting already.
  [[maybe_unused]] ssize_t n = write(fd, &c, 1);
  errno = saved;
}

int WakeFd() {
  return gRead.load(std::memory_order_relaxed);
}

void DrainWake() {
  const int fd = WakeFd();
  if (fd < 0) return;
  char buffer[64];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A shorter read has emptied the pipe.
    if (n < static_cast<ssize_t>(sizeof buffer)) break;
  }
}

bool SleepUntilWake(int timeoutMs) {
  pollfd fd{WakeFd(), POLLIN, 0};
  if (fd.fd < 0) {
    // No pipe: the time passes, at most a short while at once, so that a
    // caller looking again finds the news late but never hangs.
    poll(nullptr, 0, timeoutMs < 0 || timeoutMs > 10 ? 10 : timeoutMs);
    return false;
  }
  if (poll(&fd, 1, timeoutMs) <= 0) return false;
  DrainWake();
  return true;
}
