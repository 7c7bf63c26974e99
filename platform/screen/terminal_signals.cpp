// The signals the terminal catches: those that end the program (it ends
// through its next wait, the terminal given back), the resize and the stop
// from outside, and the crash handler that gives the terminal back before a
// crash ends the program.
#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

#include "platform/endsignal.h"
#include "platform/screen/terminal_backend.h"
#include "platform/unfinishedfile.h"
#include "platform/wake.h"

namespace terminal {

namespace {

void OnSignal(int sig) {
  int saved = errno;
  bool ending = false;
  if (sig == SIGWINCH) {
    gResized = 1;
  } else if (sig == SIGTSTP) {
    gSuspend = 1;
  } else {
    ending = true;
    if (EndSignalCaught == 0) EndSignalCaught = sig;
  }
  RingWake();
  // A signal taken by one of the engine's or the audio library's threads is
  // passed on to the program's own, so that a read it waits in returns.
  if (ending && !OnProgramThread()) tgkill(getpid(), getpid(), sig);
  errno = saved;
}

// Every signal whose default would end the program without a word (the
// crash signals aside, see below): each ends it as SIGTERM does, the
// terminal given back and a recording finished. SIGINT cannot come from the
// keyboard (Ctrl-C is a key), only from a kill.
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGTERM, SIGHUP,  SIGQUIT, SIGINT, SIGUSR1,
                              SIGUSR2, SIGALRM, SIGXCPU, SIGIO,  SIGVTALRM,
                              SIGPROF, SIGSYS,  SIGTRAP, SIGPWR, SIGSTKFLT};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
  return signals;
}

// What a crash needs to give the terminal back, kept where a signal handler
// may read it.
volatile sig_atomic_t gScreenUp = 0;
termios gCrashTermios;
volatile sig_atomic_t gCrashTermiosSet = 0;
volatile sig_atomic_t gCrashStderr = -1;
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gCrashPrevious[sizeof CrashSignals / sizeof CrashSignals[0]];

// The crash handler's own stack, so that it runs after the program's own
// thread has overflowed its stack too (every thread has a stack of its own:
// this one is the program thread's).
alignas(64) char gCrashStack[64 * 1024];

// A crash: a recording being written finished as a valid file, the
// terminal as the user had it, standard error back for the report, then
// whatever handled the signal before (the default ends the program).
void OnCrash(int sig, siginfo_t* info, void*) {
  FinishUnfinishedFile();
  if (gScreenUp) {
    // Colours, the application keypad, the alternate screen, the cursor.
    static const char reset[] = "\033[0m\033[?1l\033>\033[?1049l\033[?25h";
    [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, ModesOff.data(), ModesOff.size());
    n = write(STDOUT_FILENO, reset, sizeof reset - 1);
  }
  if (gCrashTermiosSet) tcsetattr(STDIN_FILENO, TCSANOW, &gCrashTermios);
  if (gCrashStderr >= 0) dup2(gCrashStderr, STDERR_FILENO);
  for (size_t i = 0; i < sizeof CrashSignals / sizeof CrashSignals[0]; ++i) {
    if (CrashSignals[i] == sig) sigaction(sig, &gCrashPrevious[i], nullptr);
  }
  // A fault comes again when the instruction runs again; a signal that was
  // sent is sent again.
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // SIGTSTP (only a kill can send it: Ctrl-Z is a key) gives the terminal
  // back while the program is stopped.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGWINCH, SIGTSTP}) sigaction(sig, &sa, nullptr);
  // No SA_RESTART: a blocking read or open returns EINTR (endsignal.h).
  sa.sa_flags = 0;
  for (int sig : EndingSignals()) sigaction(sig, &sa, nullptr);
  // A file-size limit makes a write fail with EFBIG, as a full disk does; a
  // reader that went away makes it fail with EPIPE. Both are answered where
  // the write is made.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

void InstallCrashHandler() {
  struct sigaction crash {};
  crash.sa_sigaction = OnCrash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_SIGINFO;
  stack_t own{};
  own.ss_sp = gCrashStack;
  own.ss_size = sizeof gCrashStack;
  if (sigaltstack(&own, nullptr) == 0) crash.sa_flags |= SA_ONSTACK;
  for (size_t i = 0; i < sizeof CrashSignals / sizeof CrashSignals[0]; ++i) {
    sigaction(CrashSignals[i], &crash, &gCrashPrevious[i]);
  }
}

void CrashRestoresTermios(const termios& t) {
  gCrashTermios = t;
  gCrashTermiosSet = 1;
}

void CrashResetsScreen(bool up) {
  gScreenUp = up ? 1 : 0;
}

void CrashRestoresStderr(int fd) {
  gCrashStderr = fd;
}

}  // namespace terminal
