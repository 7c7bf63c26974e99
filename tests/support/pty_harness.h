// A program on a pseudo-terminal, read back as a terminal shows it.
//
// PtySession starts a program on a pseudo-terminal (80 x 25 unless told
// otherwise) with TERM=xterm-256color and LANG=C.UTF-8 (and no STY or TMUX
// from a multiplexer the tests may run in), and feeds all that
// it writes into an emulated terminal. Tests send the bytes a terminal
// sends (keys, SGR mouse reports), wait for text or a condition, and read
// cells with their characters and colours, the cursor and whether the
// alternate screen is active. Bold text is read as bold only, not as a
// brighter colour. Every wait has a time limit; the destructor
// kills the program if it is still running.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct PtyCell {
  std::string text;  // the character as UTF-8 ("" for an empty cell)
  char32_t ch = 0;   // the character (0 for an empty cell)
  uint32_t fg = 0;   // 0xRRGGBB as the terminal shows it
  uint32_t bg = 0;
  int fgIndex = -1;  // palette index 0-255, or -1 (direct or default colour)
  int bgIndex = -1;
  bool defaultFg = false;
  bool defaultBg = false;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool underline = false;
};

class PtySession {
 public:
  // WaitExit's answer when the program is still running at the time limit.
  static constexpr int kStillRunning = -1000;

  // argv[0] is looked up on PATH. env entries are "NAME=value" (set) or
  // "NAME" alone (removed); they are applied after the defaults. An empty
  // workdir keeps the current directory.
  explicit PtySession(const std::vector<std::string>& argv,
                      const std::vector<std::string>& env = {}, const std::string& workdir = "",
                      int columns = 80, int rows = 25);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  pid_t Pid() const;

  // Types bytes at the program (as the terminal would send them).
  void Send(std::string_view bytes);

  // Reads what the program wrote, for up to ms milliseconds (0: only what is
  // there now).
  void Pump(int ms);
  // Pumps until pred holds or timeoutMs pass; true when it held.
  bool WaitFor(const std::function<bool()>& pred, int timeoutMs);
  // Until Text(column, row, text.size() in characters) equals text.
  bool WaitForText(int column, int row, std::string_view text, int timeoutMs);
  // Until text appears anywhere on the screen.
  bool WaitForScreenText(std::string_view text, int timeoutMs);
  // Until the program has written nothing for quietMs (at most timeoutMs in
  // all); true when it went quiet.
  bool WaitQuiet(int quietMs, int timeoutMs);
  // Until a whole second passes in which the program's threads are found
  // asleep at all but a few of fifty looks (at most timeoutMs in all); true
  // when one did. A program that blocks while it waits sleeps through such
  // a second however busy the machine is; a wait that spins is awake at
  // every look.
  bool WaitAsleep(int timeoutMs);

  // The screen as shown now (column and row from 1).
  PtyCell Cell(int column, int row) const;
  // length cells from (column, row) as UTF-8; empty cells read as spaces.
  std::string Text(int column, int row, int length) const;
  std::string Row(int row) const;  // the whole row, trailing spaces kept
  std::string Screen() const;      // every row, each followed by "\n"
  int CursorColumn() const;        // 1-based
  int CursorRow() const;
  bool CursorVisible() const;
  // The shape last asked for (DECSCUSR): 1 block, 2 underline, 3 bar.
  int CursorShape() const;
  // Where the cursor stood, and its shape, each time it was made visible.
  struct ShownCursor {
    int column = 0;  // 1-based
    int row = 0;
    int shape = 0;
  };
  std::vector<ShownCursor> CursorShows() const;
  bool AltScreen() const;
  int Columns() const;
  int Rows() const;

  // The terminal's line settings as the program left them (echo, canonical
  // mode, signals); false when they cannot be read.
  bool TerminalModes(struct termios& modes) const;
  // The terminal's settings as `stty -a` lists them: now, and as they were
  // before the program started.
  std::string Stty() const;
  const std::string& SttyAtStart() const;

  // Every byte the program wrote so far.
  const std::string& RawOutput() const;
  // A cursor key (letter 'A' up, 'B' down, 'C' right, 'D' left) as the
  // terminal sends it: ESC O letter once the program has switched the
  // keypad to application mode, ESC [ letter before.
  std::string CursorKey(char letter) const;

  // The terminal goes away: its side of the pseudo-terminal is closed, and
  // the program's reads and writes on it fail from then on. (A program
  // whose session the terminal leads gets SIGHUP too.)
  void CloseTerminal();
  // New terminal size (the program gets SIGWINCH).
  void Resize(int columns, int rows);
  void Signal(int sig);
  // Waits for the program to end: its exit code, -signal when a signal
  // killed it, or kStillRunning at the time limit.
  int WaitExit(int timeoutMs);
  bool Running();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Processor time (user and system) the process has used so far, in clock
// ticks (sysconf(_SC_CLK_TCK) a second). Throws when the process is gone.
long CpuTicks(pid_t pid);

// The RGB a text-mode colour number (0-15) is shown in on a 256-colour
// terminal: the VGA colour's nearest entry of the xterm 256-colour palette.
uint32_t TextModeRgb(int colour);
// That palette index.
int TextModeIndex(int colour);
