/*
 * Starts a program on a pseudo-terminal and feeds what it writes to a libvterm emulator, so that a
 * test can ask what a user would see. State::Read is the one way in: it appends the bytes to the
 * raw log and hands them to the emulator, and Pump, Send and the waiting functions go through it.
 * Cell, Text and Screen show the emulator as of the last read and fetch nothing themselves. No
 * thread reads in the background, so a program can block on a full terminal between calls. Columns
 * and rows count from 1 here, from 0 in libvterm.
 */
#include "tests/support/pty_harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/screen/cp437.h"

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll takes a negative timeout as "wait for ever". Fractions are cut off:
// 0.9 ms left counts as 0, which the callers take as the deadline reached.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Characters in a UTF-8 text (for comparing a text with a run of cells).
int Utf8Length(std::string_view text) {
  int n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted: C3 A9 is one character. A
  // double-width character also counts once, though it fills two cells.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The colour must already be converted to RGB; an indexed one keeps its number in the same union.
uint32_t Rgb(const VTermColor& c) {
  return (c.rgb.red << 16) | (c.rgb.green << 8) | c.rgb.blue;
}

// Declared early because Cell needs it before its definition near the end.
uint32_t XtermRgb(int index);

// Whether a thread of the process is running or ready to run (state R).
bool AnyThreadAwake(pid_t pid) {
  // With an error code, a process already gone gives an empty loop instead of an exception.
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces or parentheses, so the last ')' is the one
    // that ends it; the state letter stands two places on.
    const size_t name = stat.rfind(')');
    if (name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'R') return true;
  }
  return false;
}

}  // namespace

// libvterm keeps this object's address for its callbacks, so it must stay in place as long as vt
// exists.
struct PtySession::State {
  pid_t pid = -1;
  int master = -1;
  // Once set, the process has been collected and its number may be given to another, so pid must
  // no longer be signalled. status means something only from then on.
  bool exited = false;
  int status = 0;
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  bool cursorVisible = true;
  bool altScreen = false;
  int cursorShape = 1;
  std::vector<PtySession::ShownCursor> shows;
  std::string raw;
  std::string sttyAtStart;
  Clock::time_point lastOutput = Clock::now();

  // Called from inside vterm_input_write, so an answer goes out during the Read that brought the
  // query.
  static void Output(const char* s, size_t len, void* user) {
    // The terminal's answers to the program's queries go back to it.
    auto* self = static_cast<State*>(user);
    size_t done = 0;
    while (done < len) {
      ssize_t n = write(self->master, s + done, len - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }

  static int SetTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<State*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      // Only a change from hidden to visible is noted, with the place and shape of that moment;
      // showing a visible cursor again adds nothing.
      if (val->boolean && !self->cursorVisible) {
        VTermPos at;
        vterm_state_get_cursorpos(vterm_obtain_state(self->vt), &at);
        self->shows.push_back({at.col + 1, at.row + 1, self->cursorShape});
      }
      self->cursorVisible = val->boolean;
    }
    if (prop == VTERM_PROP_ALTSCREEN) self->altScreen = val->boolean;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursorShape = val->number;
    return 1;
  }

  // Reads what is there within ms; false once the program's side is closed.
  bool Read(int ms) {
    if (master < 0) return false;
    pollfd p{master, POLLIN, 0};
    int r = poll(&p, 1, ms);
    // A timeout or an interrupted poll means "nothing yet", not "closed".
    if (r <= 0) return true;
    char buffer[8192];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      raw.append(buffer, static_cast<size_t>(n));
      vterm_input_write(vt, buffer, static_cast<size_t>(n));
      lastOutput = Clock::now();
      return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    return false;  // EIO: every process on the terminal has closed it
  }

  // With wait it blocks until the program ends, otherwise it only looks. The status can be
  // collected once, so it is kept for later calls.
  void Reap(bool wait) {
    if (exited || pid < 0) return;
    int st = 0;
    pid_t r = waitpid(pid, &st, wait ? 0 : WNOHANG);
    if (r == pid) {
      exited = true;
      status = st;
    }
  }
};

// Throws when there is no program or the pipe or terminal cannot be made. A failure in the child
// shows only as an exit status: 126 for the working directory, 127 for a program that cannot be
// run.
PtySession::PtySession(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& workdir, int columns, int rows)
    : state_(std::make_unique<State>()) {
  if (argv.empty()) throw std::invalid_argument("PtySession: no program");
  State& s = *state_;
  s.vt = vterm_new(rows, columns);
  vterm_set_utf8(s.vt, 1);
  vterm_output_set_callback(s.vt, &State::Output, &s);
  s.screen = vterm_obtain_screen(s.vt);
  static const VTermScreenCallbacks callbacks = {nullptr, nullptr, nullptr, &State::SetTermProp,
                                                 nullptr, nullptr, nullptr, nullptr};
  vterm_screen_set_callbacks(s.screen, &callbacks, &s);
  vterm_screen_enable_altscreen(s.screen, 1);
  vterm_screen_reset(s.screen, 1);
  // Read as a terminal that does not make bold text bright (many do not):
  // a bright colour shows only when it was sent as one.
  vterm_state_set_bold_highbright(vterm_obtain_state(s.vt), 0);

  // Everything the child needs is prepared before the fork.
  std::vector<std::string> args = argv;
  // These pointers lead into args, which must stay unchanged until the exec.
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The child waits until the terminal's settings at the start are taken.
  int startGate[2];
  if (pipe2(startGate, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  pid_t pid = forkpty(&s.master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (pid == 0) {
    // The child's own copy of the writing end would keep the pipe open, and the read below would
    // never see its end.
    close(startGate[1]);
    char go = 0;
    // No byte is ever sent: the parent's closing of the pipe makes read return 0. The loop only
    // repeats interrupted reads.
    while (read(startGate[0], &go, 1) < 0 && errno == EINTR) {
    }
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    unsetenv("COLUMNS");
    unsetenv("LINES");
    unsetenv("NO_COLOR");
    // The emulated terminal is no multiplexer's window, whatever the tests
    // run in.
    unsetenv("STY");
    unsetenv("TMUX");
    // Applied last, so a test can override the settings above. "A=b=c" sets A to "b=c"; a bare
    // name removes the variable.
    for (const auto& e : env) {
      auto eq = e.find('=');
      if (eq == std::string::npos) {
        unsetenv(e.c_str());
      } else {
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
    }
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
    // The test runner's descriptors stay behind.
    close_range(3, ~0U, 0);
    // Every signal at its default, as a shell starts a program: what the
    // test runner ignores (SIGPIPE, SIGXFSZ...) must not hide what the
    // program does with it.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    // Blocked signals stay blocked across an exec, so the mask is cleared as well.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(cargv[0], cargv.data());
    _exit(127);
  }
  s.pid = pid;
  fcntl(s.master, F_SETFD, FD_CLOEXEC);
  close(startGate[0]);
  // Must come before the gate opens, or the program could already have changed the settings.
  s.sttyAtStart = Stty();
  close(startGate[1]);
  // From here on a full terminal gives EAGAIN instead of blocking, which Send relies on.
  fcntl(s.master, F_SETFL, fcntl(s.master, F_GETFL) | O_NONBLOCK);
}

// SIGKILL cannot be ignored, so the blocking wait ends, and no running or uncollected program is
// left behind.
PtySession::~PtySession() {
  State& s = *state_;
  if (s.pid > 0 && !s.exited) {
    kill(s.pid, SIGKILL);
    s.Reap(true);
  }
  if (s.master >= 0) close(s.master);
  if (s.vt) vterm_free(s.vt);
}

pid_t PtySession::Pid() const {
  return state_->pid;
}

// Gives up without a report after five seconds or on a closed terminal; what was not taken by then
// is dropped.
void PtySession::Send(std::string_view bytes) {
  State& s = *state_;
  size_t done = 0;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (done < bytes.size() && Clock::now() < deadline) {
    ssize_t n = write(s.master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      s.Read(5);  // the program may be waiting for us to read first
    } else {
      break;
    }
  }
}

// Reads for the whole of ms, not just up to the first output. The loop body runs at least once, so
// Pump(0) takes what is already waiting.
void PtySession::Pump(int ms) {
  State& s = *state_;
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  do {
    if (!s.Read(MsLeft(deadline))) break;
  } while (MsLeft(deadline) > 0);
  // Whatever is left right now.
  while (s.master >= 0) {
    pollfd p{s.master, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !s.Read(0)) break;
  }
}

bool PtySession::WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  State& s = *state_;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Pump(0);
  while (!pred()) {
    if (MsLeft(deadline) == 0) return false;
    // Slices of at most 20 ms let pred be tried again without new output, for conditions that do
    // not depend on the screen.
    if (!s.Read(std::min(MsLeft(deadline), 20))) {
      // The program has gone: one last look.
      return pred();
    }
  }
  return true;
}

// The text must start at exactly this cell. Empty cells read as spaces, so spaces in text match
// them.
bool PtySession::WaitForText(int column, int row, std::string_view text, int timeoutMs) {
  int length = Utf8Length(text);
  return WaitFor([&] { return Text(column, row, length) == text; }, timeoutMs);
}

// Screen ends each row with a line break, so a text running over two rows is not found.
bool PtySession::WaitForScreenText(std::string_view text, int timeoutMs) {
  return WaitFor([&] { return Screen().find(text) != std::string::npos; }, timeoutMs);
}

bool PtySession::WaitQuiet(int quietMs, int timeoutMs) {
  State& s = *state_;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Quiet is counted from this call, not from earlier output, so a quietMs longer than timeoutMs
  // cannot succeed while the terminal is open.
  s.lastOutput = Clock::now();
  for (;;) {
    auto quiet = Clock::now() - s.lastOutput;
    if (quiet >= std::chrono::milliseconds(quietMs)) return true;
    if (MsLeft(deadline) == 0) return false;
    if (!s.Read(std::min(MsLeft(deadline), 10))) return true;
  }
}

bool PtySession::WaitAsleep(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int awake = 0;
    // A round is 50 looks 20 ms apart, about a second. Two awake looks are allowed for brief
    // wake-ups. The deadline is checked between rounds, so the wait can overrun by about one.
    for (int look = 0; look < 50; ++look) {
      Pump(20);
      awake += AnyThreadAwake(Pid());
    }
    if (awake <= 2) return true;
    if (MsLeft(deadline) == 0) return false;
  }
}

PtyCell PtySession::Cell(int column, int row) const {
  const State& s = *state_;
  PtyCell cell;
  VTermScreenCell vc;
  VTermPos pos{row - 1, column - 1};
  if (!vterm_screen_get_cell(s.screen, pos, &vc)) return cell;
  // The value -1 marks the right half of a double-width character; that cell stays without text.
  if (vc.chars[0] != 0 && vc.chars[0] != static_cast<uint32_t>(-1)) {
    cell.ch = vc.chars[0];
    // Combining characters follow the base character in the same cell: text gets them all, ch only
    // the first.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && vc.chars[i]; ++i) {
      AppendUtf8(cell.text, vc.chars[i]);
    }
  }
  cell.defaultFg = VTERM_COLOR_IS_DEFAULT_FG(&vc.fg);
  cell.defaultBg = VTERM_COLOR_IS_DEFAULT_BG(&vc.bg);
  if (VTERM_COLOR_IS_INDEXED(&vc.fg) && !cell.defaultFg) cell.fgIndex = vc.fg.indexed.idx;
  if (VTERM_COLOR_IS_INDEXED(&vc.bg) && !cell.defaultBg) cell.bgIndex = vc.bg.indexed.idx;
  // Entries 16-255 as xterm shows them (this emulator's own cube differs).
  VTermColor fg = vc.fg, bg = vc.bg;
  // Converting overwrites the index, so it works on copies and comes after the indexes are read.
  vterm_screen_convert_color_to_rgb(s.screen, &fg);
  vterm_screen_convert_color_to_rgb(s.screen, &bg);
  cell.fg = cell.fgIndex >= 16 ? XtermRgb(cell.fgIndex) : Rgb(fg);
  cell.bg = cell.bgIndex >= 16 ? XtermRgb(cell.bgIndex) : Rgb(bg);
  cell.bold = vc.attrs.bold;
  cell.blink = vc.attrs.blink;
  cell.reverse = vc.attrs.reverse;
  cell.underline = vc.attrs.underline != 0;
  return cell;
}

std::string PtySession::Text(int column, int row, int length) const {
  std::string out;
  for (int i = 0; i < length; ++i) {
    PtyCell c = Cell(column + i, row);
    out += c.text.empty() ? std::string(" ") : c.text;
  }
  return out;
}

std::string PtySession::Row(int row) const {
  return Text(1, row, Columns());
}

std::string PtySession::Screen() const {
  std::string out;
  for (int r = 1; r <= Rows(); ++r) out += Row(r) + "\n";
  return out;
}

int PtySession::CursorColumn() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(state_->vt), &pos);
  return pos.col + 1;
}

int PtySession::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(state_->vt), &pos);
  return pos.row + 1;
}

bool PtySession::CursorVisible() const {
  return state_->cursorVisible;
}
bool PtySession::AltScreen() const {
  return state_->altScreen;
}
int PtySession::CursorShape() const {
  return state_->cursorShape;
}
std::vector<PtySession::ShownCursor> PtySession::CursorShows() const {
  return state_->shows;
}

// On Linux the master answers for the line settings the program changes on its side.
bool PtySession::TerminalModes(struct termios& modes) const {
  return state_->master >= 0 && tcgetattr(state_->master, &modes) == 0;
}

// Empty once the terminal is closed. Errors from stty itself end up in the returned text.
std::string PtySession::Stty() const {
  const char* slave = state_->master >= 0 ? ptsname(state_->master) : nullptr;
  if (slave == nullptr) return "";
  std::string out;
  FILE* p = popen(("stty -a -F " + std::string(slave) + " 2>&1").c_str(), "r");
  if (p == nullptr) return "";
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  pclose(p);
  return out;
}

const std::string& PtySession::SttyAtStart() const {
  return state_->sttyAtStart;
}

int PtySession::Columns() const {
  int rows = 0, cols = 0;
  vterm_get_size(state_->vt, &rows, &cols);
  return cols;
}

int PtySession::Rows() const {
  int rows = 0, cols = 0;
  vterm_get_size(state_->vt, &rows, &cols);
  return rows;
}

const std::string& PtySession::RawOutput() const {
  return state_->raw;
}

// Arrow keys depend on the mode the program asked for: up ('A') is ESC [ A, or ESC O A once ESC [
// ?1h stands in the output read so far.
std::string PtySession::CursorKey(char letter) const {
  const bool application = state_->raw.find("\x1b[?1h") != std::string::npos;
  return std::string(application ? "\x1bO" : "\x1b[") + letter;
}

void PtySession::Resize(int columns, int rows) {
  State& s = *state_;
  // Output made for the old size must be interpreted at that size. The emulator then changes
  // before the kernel is told, so the redraw meets the new one.
  Pump(0);
  vterm_set_size(s.vt, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(s.master, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH
}

// The program sees its terminal hang up. With master at -1 Read returns false from then on, while
// the last screen can still be queried.
void PtySession::CloseTerminal() {
  State& s = *state_;
  if (s.master < 0) return;
  close(s.master);
  s.master = -1;
}

void PtySession::Signal(int sig) {
  if (state_->pid > 0 && !state_->exited) kill(state_->pid, sig);
}

// An exit status comes back as it is, death by a signal as its negative number: SIGKILL gives -9.
int PtySession::WaitExit(int timeoutMs) {
  State& s = *state_;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    s.Reap(false);
    if (s.exited) break;
    if (MsLeft(deadline) == 0) return kStillRunning;
    // Keep reading so that the program never blocks on a full terminal.
    if (!s.Read(std::min(MsLeft(deadline), 10))) usleep(2000);
  }
  // What it wrote last.
  while (s.Read(0)) {
    pollfd p{s.master, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
  }
  if (WIFEXITED(s.status)) return WEXITSTATUS(s.status);
  if (WIFSIGNALED(s.status)) return -WTERMSIG(s.status);
  return INT_MIN;
}

bool PtySession::Running() {
  state_->Reap(false);
  return !state_->exited;
}

// User plus system time of the whole process, in the kernel's clock ticks; the difference of two
// calls tells how busy it was between them.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // After "pid (name) ": the state is field 3, utime 14 and stime 15. A
  // process that is gone has no line: substr throws.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

namespace {

// The VGA text-mode palette.
constexpr uint32_t kVga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                               0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                               0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// Takes 16 to 255 only. From 232 on it is a grey ramp: 232 is 0x080808, 255 is 0xEEEEEE. Below
// that, 16 + 36r + 6g + b: 208 leaves 192, so levels 5, 2, 0 and 0xFF8700.
uint32_t XtermRgb(int index) {
  if (index >= 232) {
    uint32_t v = 8 + 10 * (index - 232);
    return (v << 16) | (v << 8) | v;
  }
  static const uint32_t levels[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
  int i = index - 16;
  return (levels[i / 36] << 16) | (levels[(i / 6) % 6] << 8) | levels[i % 6];
}

// Sum of the squared differences of blue, green and red, at most 195075.
int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    int x = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    d += x * x;
  }
  return d;
}

}  // namespace

int TextModeIndex(int colour) {
  // Entries 16-255 are the same on every xterm-like terminal; 0-15 are not.
  int best = 16;
  for (int i = 16; i < 256; ++i) {
    // Strictly nearer, so the lowest index wins a tie. Colour 7, 0xAAAAAA, gets grey 248
    // (0xA8A8A8, distance 12) rather than cube entry 145 (0xAFAFAF, distance 75).
    if (Distance(XtermRgb(i), kVga[colour & 15]) < Distance(XtermRgb(best), kVga[colour & 15])) {
      best = i;
    }
  }
  return best;
}

// The colour as the terminal shows it, not the VGA value, so it equals what Cell reports for that
// index.
uint32_t TextModeRgb(int colour) {
  return XtermRgb(TextModeIndex(colour));
}
