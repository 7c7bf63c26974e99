// The full screen: started at the first Show (curses in the alternate
// screen, its output through a pipe onto the terminal, the colours set up),
// the cells that changed drawn at each Show, the cursor in its shape, and
// the terminal given back at the end, the farewell page left on it.
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/endsignal.h"
#include "platform/hostcause.h"
#include "platform/screen/cp437.h"
#include "platform/screen/terminal_backend.h"

namespace terminal {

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
    CrashRestoresStderr(savedStderr_);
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
  CrashResetsScreen(true);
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
  CrashResetsScreen(false);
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
    CrashRestoresStderr(-1);
  }
  RestoreTermios();
  if (wasUp && kind == ExitKind::Farewell) PrintFarewell(cells);
  up_ = false;
  // Why the error screen came, before what followed from it.
  PrintHostCause();
  if (noKeyboard_) {
    std::fputs("tebro: standard input is not a terminal, so no key can be read\n", stderr);
  }
  if (consoleFailure_ != 0) {
    std::fprintf(stderr, "tebro: the list was not played to its end: standard output: %s\n",
                 std::strerror(consoleFailure_));
  }
}

}  // namespace terminal
