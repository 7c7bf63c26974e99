// The real terminal behind the text screen.
//
// Until the first Show nothing is written to the terminal: script mode's
// console lines go to standard output and keys are read from a raw standard
// input. The first Show starts the full screen: ncursesw in the alternate
// screen, drawing only the cells that changed. ncurses writes into a pipe
// that is emptied onto standard output after each update, so every byte
// sent to the terminal is counted. Keys are read and decoded here (never by
// curses), so the same decoding serves both modes.
#include "platform/screen/terminal.h"

#include <curses.h>
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/endsignal.h"
#include "platform/screen/cp437.h"
#include "platform/screen/screenbackend.h"
#include "platform/screen/terminal_keys.h"
#include "platform/screen/terminal_render.h"
#include "platform/wake.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Rows = 25;
constexpr int Cells = ScreenColumns * Rows;
// How long the rest of an escape sequence may take to arrive (a lone Esc is
// a key once this has passed).
constexpr int EscapeDelayMs = 25;

// Written by the signal handler only (and EndSignalCaught, endsignal.h).
volatile sig_atomic_t gResized = 0;
volatile sig_atomic_t gSuspend = 0;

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

// The terminal's modes while the full screen is up: mouse reports (any
// motion, in the SGR form), and Alt+key sent as Esc followed by the key
// (xterm otherwise sends Alt+letter as an 8-bit character, which arrives as
// another key). ModesOff resets them all, also one that was never set.
constexpr std::string_view MouseReportsOn = "\033[?1003h\033[?1006h";
constexpr std::string_view MetaSendsEscapeOn = "\033[?1036h";
constexpr std::string_view ModesOff = "\033[?1006l\033[?1003l\033[?1036l";

// What a crash needs to give the terminal back, kept where a signal handler
// may read it.
volatile sig_atomic_t gScreenUp = 0;
termios gCrashTermios;
volatile sig_atomic_t gCrashTermiosSet = 0;
volatile sig_atomic_t gCrashStderr = -1;
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gCrashPrevious[sizeof CrashSignals / sizeof CrashSignals[0]];

// A crash: the terminal as the user had it, standard error back for the
// report, then whatever handled the signal before (the default ends the
// program).
void OnCrash(int sig, siginfo_t* info, void*) {
  if (gScreenUp) {
    static const char reset[] = "\033[0m\033[?1049l\033[?25h";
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

// False when the bytes could not all be written. A write that an ending
// signal interrupts is given up: the terminal may be stuck, and the program
// is about to end.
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

// A terminfo string capability, or "" when the terminal has none.
std::string Capability(const char* name) {
  char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return "";
  return s;
}

bool NoColorAsked() {
  const char* v = getenv("NO_COLOR");
  return v != nullptr && *v != '\0';
}

class TerminalBackend : public ScreenBackend {
 public:
  TerminalBackend();
  ~TerminalBackend() override;

  void Show(const ScreenCell* cells, const CursorState& cursor) override;
  void Poll(int timeoutMs, std::deque<uint8_t>& keys, MouseState& mouse) override {
    PollFor(timeoutMs, keys, mouse, false);
  }
  void PollOrWake(int timeoutMs, std::deque<uint8_t>& keys, MouseState& mouse) override {
    PollFor(timeoutMs, keys, mouse, true);
  }
  bool Monochrome() override { return mode_ == ColourMode::Monochrome; }
  void ConsoleLine(std::string_view text) override;
  void Tone(int hz) override { AudioTone(hz); }
  void Shutdown(ExitKind kind, const ScreenCell* cells, const CursorState& cursor) override;

  unsigned long long bytes = 0;
  void RestoreAtExit();

 private:
  void Emit(std::string_view data);
  void Drain();
  // The modes above: set where the full screen starts or comes back,
  // reset wherever it ends or is given back.
  void SetModes();
  void ResetModes();
  // Curses' curs_set, with the common sequences where the description has
  // none (vt100 has no civis); sent after the next Drain.
  void SetCursorVisibility(int shape);
  void StartFullScreen();
  void Render(const ScreenCell* cells, const CursorState& cursor);
  bool TooSmall() const { return LINES < Rows || COLS < ScreenColumns; }
  void ShowSizeNotice();
  void WaitUntilLargeEnough();
  void TakeResize();
  void ForgetShown();
  void RedrawShown();
  // timedOut (when given): the wait ran its whole time and nothing came.
  bool ReadInput(int timeoutMs, bool* timedOut = nullptr);
  void LookAtInput();
  void ReadStdin();
  void PollFor(int timeoutMs, std::deque<uint8_t>& keys, MouseState& mouse, bool wakeEnds);
  void ThrowOnSignal();
  void PrintFarewell(const ScreenCell* cells);
  void RestoreTermios();
  void SetRawTermios(bool fullScreen);
  void Suspend();

  int wakeRead_ = WakeFd();  // rung by the signal handler and by the voice engine
  bool stdinTty_ = false;
  bool stdinOpen_ = true;
  // The wake and the keyboard, watched as one set made once: a wait of a
  // polling loop's pass then costs no look at each descriptor. -1: poll.
  int epoll_ = -1;
  bool epollStdin_ = false;
  bool noKeyboard_ = false;  // the program ended waiting for a key that cannot come
  int consoleFailure_ = 0;   // the errno of a console line that could not be written
  std::optional<termios> savedTermios_;
  ColourMode mode_ = ColourMode::Monochrome;
  KeyDecoder decoder_;
  std::string input_;            // bytes read but not yet decoded
  std::deque<uint8_t> decoded_;  // keys decoded, before the queue takes them
  Clock::time_point lastInput_;
  // When the last wait that watched the keyboard ended: a look just after
  // it would find what that wait found (see LookAtInput).
  Clock::time_point keyboardWatched_;
  std::string cnorm_, civis_, cursorStyle_, cursorStyleReset_;
  std::string pendingVisibility_;  // sent after curses' output
  bool mouseWanted_ = false;
  // The description curses draws with: empty for TERM's own, else the
  // common kind taken in its place.
  std::string termName_;
  bool described_ = false;                     // some description could be loaded
  std::unique_ptr<BrightForegrounds> bright_;  // Ansi8Bright only

  // The full screen.
  bool up_ = false;
  bool ended_ = false;
  SCREEN* screen_ = nullptr;
  FILE* cursesOut_ = nullptr;
  int pipeRead_ = -1;
  int savedStderr_ = -1;
  ScreenCell shown_[Cells];
  CursorState shownCursor_;
  bool shownValid_ = false;
  int cursorShape_ = -1;  // 0 hidden, 1 underline, 2 block
};

TerminalBackend* gTerminal = nullptr;

TerminalBackend::TerminalBackend() {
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

  stdinTty_ = isatty(STDIN_FILENO);
  if (stdinTty_) {
    termios t;
    if (tcgetattr(STDIN_FILENO, &t) == 0) {
      savedTermios_ = t;
      gCrashTermios = t;
      gCrashTermiosSet = 1;
      SetRawTermios(false);
    }
  }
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
  struct sigaction crash {};
  crash.sa_sigaction = OnCrash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_SIGINFO;
  for (size_t i = 0; i < sizeof CrashSignals / sizeof CrashSignals[0]; ++i) {
    sigaction(CrashSignals[i], &crash, &gCrashPrevious[i]);
  }

  // What the terminal can do, from its description (nothing is written).
  // A terminal unknown or without cursor addressing (TERM=dumb) is taken
  // for the common kind: a full screen cannot be drawn otherwise. Decided
  // here once, before anything asks whether the screen has colours.
  int err = 0;
  int fd = isatty(STDOUT_FILENO) ? STDOUT_FILENO : STDIN_FILENO;
  for (const char* name : {"", "xterm-256color", "xterm", "vt100"}) {
    if (setupterm(*name ? name : nullptr, fd, &err) != OK) continue;
    if (Capability("cup").empty()) {
      del_curterm(set_curterm(nullptr));
      continue;
    }
    termName_ = name;
    described_ = true;
    break;
  }
  if (described_) {
    const char* term = getenv("TERM");
    int colours = tigetnum(const_cast<char*>("colors"));
    int pairs = tigetnum(const_cast<char*>("pairs"));
    mode_ = ChooseColourMode(colours, pairs,
                             ShowsBrightForegrounds(termName_.empty() && term ? term : termName_),
                             NoColorAsked());
    if (mode_ == ColourMode::Ansi8Bright) bright_ = std::make_unique<BrightForegrounds>();
    struct Named {
      const char* cap;
      uint8_t scan;
    };
    static const Named keys[] = {
        {"kcuu1", 0x48}, {"kcud1", 0x50}, {"kcub1", 0x4B}, {"kcuf1", 0x4D}, {"khome", 0x47},
        {"kend", 0x4F},  {"kpp", 0x49},   {"knp", 0x51},   {"kich1", 0x52}, {"kdch1", 0x53},
        {"kf1", 0x3B},   {"kf2", 0x3C},   {"kf3", 0x3D},   {"kf4", 0x3E},   {"kf5", 0x3F},
        {"kf6", 0x40},   {"kf7", 0x41},   {"kf8", 0x42},   {"kf9", 0x43},   {"kf10", 0x44},
        {"kf11", 0x85},  {"kf12", 0x86},  {"kcbt", 0x0F},  {"kHOM5", 0x77}, {"kEND5", 0x75},
        {"kLFT5", 0x73}, {"kRIT5", 0x74}, {"kPRV5", 0x84}, {"kNXT5", 0x76},
    };
    for (const Named& k : keys) {
      std::string seq = Capability(k.cap);
      if (seq.size() > 1 && seq[0] == '\033') {
        decoder_.AddSequence(seq, std::string{'\0', static_cast<char>(k.scan)});
      }
    }
    cnorm_ = Capability("cnorm");
    civis_ = Capability("civis");
    cursorStyle_ = Capability("Ss");
    cursorStyleReset_ = Capability("Se");
    mouseWanted_ = !Capability("kmous").empty();
    del_curterm(set_curterm(nullptr));
  }
  if (cnorm_.empty()) cnorm_ = "\033[?25h";
  if (civis_.empty()) civis_ = "\033[?25l";
}

TerminalBackend::~TerminalBackend() {
  RestoreAtExit();
  if (epoll_ >= 0) close(epoll_);
  if (gTerminal == this) gTerminal = nullptr;
}

void TerminalBackend::Emit(std::string_view data) {
  bytes += data.size();
  WriteAll(STDOUT_FILENO, data.data(), data.size());
}

// Moves what curses wrote into its pipe onto the terminal.
void TerminalBackend::Drain() {
  if (pipeRead_ < 0) return;
  if (cursesOut_) fflush(cursesOut_);
  char buffer[16384];
  for (;;) {
    ssize_t n = read(pipeRead_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view written(buffer, static_cast<size_t>(n));
    if (bright_) {
      Emit(bright_->Filter(written));
    } else {
      Emit(written);
    }
    // A pipe hands over all it holds up to the buffer's size: a shorter
    // read has emptied it (nothing else writes to it meanwhile).
    if (static_cast<size_t>(n) < sizeof buffer) break;
  }
  if (!pendingVisibility_.empty()) {
    Emit(pendingVisibility_);
    pendingVisibility_.clear();
  }
}

void TerminalBackend::SetModes() {
  if (mouseWanted_) Emit(MouseReportsOn);
  Emit(MetaSendsEscapeOn);
}

void TerminalBackend::ResetModes() {
  Emit(ModesOff);
}

void TerminalBackend::SetCursorVisibility(int shape) {
  if (curs_set(shape) == ERR) pendingVisibility_ = shape == 0 ? civis_ : cnorm_;
}

void TerminalBackend::StartFullScreen() {
  up_ = true;
  // CP437's glyphs need UTF-8; a locale without it gets C.UTF-8 for our
  // output. Only the character type is taken from the user's locale: the
  // program's numbers and texts stay as they are everywhere.
  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || (strcmp(codeset, "UTF-8") != 0 && strcmp(codeset, "utf8") != 0)) {
    if (!setlocale(LC_CTYPE, "C.UTF-8")) setlocale(LC_CTYPE, "C.utf8");
  }

  // Nothing but the screen may write to the terminal now.
  const char* log = getenv("TEBRO_LOG");
  int sink = open(log && *log ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (sink < 0) sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink >= 0) {
    fflush(stderr);
    savedStderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    gCrashStderr = savedStderr_;
    dup2(sink, STDERR_FILENO);
    close(sink);
  }

  SetRawTermios(true);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) == 0) {
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    pipeRead_ = fds[0];
    cursesOut_ = fdopen(fds[1], "w");
  }
  // curses cannot ask a pipe for the terminal's size: tell it.
  winsize ws{};
  bool sized =
      (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 || ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0) &&
      ws.ws_row > 0 && ws.ws_col > 0;
  std::optional<std::string> oldLines, oldColumns;
  if (const char* v = getenv("LINES")) oldLines = v;
  if (const char* v = getenv("COLUMNS")) oldColumns = v;
  if (!sized) {
    // A terminal that tells no size is taken to have the size we need.
    ws.ws_row = Rows;
    ws.ws_col = ScreenColumns;
  }
  setenv("LINES", std::to_string(ws.ws_row).c_str(), 1);
  setenv("COLUMNS", std::to_string(ws.ws_col).c_str(), 1);
  FILE* out = cursesOut_ ? cursesOut_ : stdout;
  // The description chosen at start-up.
  if (described_) {
    screen_ =
        newterm(termName_.empty() ? nullptr : const_cast<char*>(termName_.c_str()), out, stdin);
  }
  if (oldLines)
    setenv("LINES", oldLines->c_str(), 1);
  else
    unsetenv("LINES");
  if (oldColumns)
    setenv("COLUMNS", oldColumns->c_str(), 1);
  else
    unsetenv("COLUMNS");
  if (!screen_) return;

  typeahead(-1);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  set_escdelay(EscapeDelayMs);
  leaveok(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  // The colours as chosen at start-up.
  if (mode_ != ColourMode::Monochrome && start_color() == OK) {
    for (int attr = 0; attr < 128; ++attr) {
      CellStyle style = StyleOf(static_cast<uint8_t>(attr), mode_);
      if (style.pair > 0) {
        init_extended_pair(style.pair, style.fg, style.bg);
      } else {
        assume_default_colors(style.fg, style.bg);
      }
    }
  }
  ForgetShown();
  doupdate();
  Drain();
  gScreenUp = 1;
  SetModes();
}

void TerminalBackend::Render(const ScreenCell* cells, const CursorState& cursor) {
  for (int i = 0; i < Cells; ++i) {
    if (shownValid_ && shown_[i] == cells[i]) continue;
    shown_[i] = cells[i];
    CellStyle style = StyleOf(cells[i].attr, mode_);
    attr_t attrs = A_NORMAL;
    if (style.bold) attrs |= A_BOLD;
    if (style.blink) attrs |= A_BLINK;
    if (style.reverse) attrs |= A_REVERSE;
    wchar_t glyph[2] = {static_cast<wchar_t>(Cp437ToUnicode(cells[i].ch)), 0};
    cchar_t cc;
    int pair = style.pair;
    setcchar(&cc, glyph, attrs, 0, &pair);
    mvwadd_wchnstr(stdscr, i / ScreenColumns, i % ScreenColumns, &cc, 1);
  }
  shownValid_ = true;
  shownCursor_ = cursor;
  int shape = CursorShape(cursor);
  wmove(stdscr, std::clamp(cursor.row, 1, Rows) - 1,
        std::clamp(cursor.column, 1, ScreenColumns) - 1);
  bool shapeChanged = shape != cursorShape_;
  // A cursor that goes is hidden before anything moves; one that comes is
  // shown once it stands in its place in its shape, never first where it
  // was nor as it was.
  if (shapeChanged && shape == 0) SetCursorVisibility(0);
  wnoutrefresh(stdscr);
  doupdate();
  Drain();
  if (shapeChanged && shape != 0) {
    // Blinking underline or blinking block, as the text mode shows them.
    if (!cursorStyle_.empty()) Emit(tiparm(cursorStyle_.c_str(), shape == 1 ? 3 : 1));
    SetCursorVisibility(shape);
    Drain();
  }
  cursorShape_ = shape;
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

// The terminal cleared and nothing taken as shown: the next Render draws
// every cell and the cursor's shape.
void TerminalBackend::ForgetShown() {
  erase();
  clearok(curscr, TRUE);
  shownValid_ = false;
  cursorShape_ = -1;
}

// Everything last shown drawn again in full.
void TerminalBackend::RedrawShown() {
  ScreenCell copy[Cells];
  std::copy(shown_, shown_ + Cells, copy);
  shownValid_ = false;
  Render(copy, shownCursor_);
}

void TerminalBackend::Show(const ScreenCell* cells, const CursorState& cursor) {
  if (ended_) return;
  // Without a keyboard the full screen could never be answered: it is not
  // started, and the first wait for a key ends the program (see Poll).
  if (!stdinTty_) return;
  if (!up_) StartFullScreen();
  if (!screen_) return;
  TakeResize();
  if (TooSmall()) WaitUntilLargeEnough();
  if (EndSignalCaught != 0) return;  // the next Poll ends the program
  Render(cells, cursor);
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
    gScreenUp = 0;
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
    gScreenUp = 1;
    SetModes();
  }
}

void TerminalBackend::PrintFarewell(const ScreenCell* cells) {
  // The page stays on the ordinary screen: rows 1-18 as drawn, the cursor at
  // the start of row 19 for the shell's prompt.
  winsize ws{};
  int width = ScreenColumns;
  if ((ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 || ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0) &&
      ws.ws_col > 0 && ws.ws_col < ScreenColumns) {
    width = ws.ws_col;
  }
  std::string out = "\033[0m\033[H\033[2J";
  for (int row = 0; row < 18; ++row) {
    out += "\033[" + std::to_string(row + 1) + ";1H";
    int lastAttr = -1;
    for (int col = 0; col < width; ++col) {
      const ScreenCell& cell = cells[row * ScreenColumns + col];
      if (cell.attr != lastAttr) {
        out += SgrFor(cell.attr, mode_);
        lastAttr = cell.attr;
      }
      AppendUtf8(out, Cp437ToUnicode(cell.ch));
    }
    out += "\033[0m";
  }
  out += "\033[19;1H";
  out += cnorm_;
  Emit(out);
}

void TerminalBackend::Shutdown(ExitKind kind, const ScreenCell* cells, const CursorState&) {
  if (ended_) return;
  ended_ = true;
  bool wasUp = up_ && screen_;
  gScreenUp = 0;
  if (wasUp) {
    ResetModes();
    if (!cursorStyleReset_.empty()) Emit(cursorStyleReset_);
    curs_set(1);
    keypad(stdscr, FALSE);
    endwin();
    Drain();
    delscreen(screen_);
    screen_ = nullptr;
    Drain();
    Emit(cnorm_);
  }
  if (cursesOut_) {
    fclose(cursesOut_);
    cursesOut_ = nullptr;
  }
  if (pipeRead_ >= 0) {
    close(pipeRead_);
    pipeRead_ = -1;
  }
  if (savedStderr_ >= 0) {
    dup2(savedStderr_, STDERR_FILENO);
    close(savedStderr_);
    savedStderr_ = -1;
    gCrashStderr = -1;
  }
  RestoreTermios();
  if (wasUp && kind == ExitKind::Farewell) PrintFarewell(cells);
  up_ = false;
  if (noKeyboard_) {
    std::fputs("tebro: standard input is not a terminal, so no key can be read\n", stderr);
  }
  if (consoleFailure_ != 0) {
    std::fprintf(stderr, "tebro: the list was not played to its end: standard output: %s\n",
                 std::strerror(consoleFailure_));
  }
}

// A way out that skipped Shutdown (exit() from somewhere) still gives the
// terminal back.
void TerminalBackend::RestoreAtExit() {
  if (ended_) return;
  ScreenCell blank[Cells];
  Shutdown(ExitKind::Plain, blank, CursorState{});
}

void RestoreTerminalAtExit() {
  if (gTerminal) gTerminal->RestoreAtExit();
}

}  // namespace

void InstallTerminalScreen() {
  auto backend = std::make_unique<TerminalBackend>();
  gTerminal = backend.get();
  static bool registered = false;
  if (!registered) {
    registered = true;
    atexit(RestoreTerminalAtExit);
  }
  InstallScreenBackend(std::move(backend));
}

unsigned long long TerminalBytesWritten() {
  return gTerminal ? gTerminal->bytes : 0;
}
