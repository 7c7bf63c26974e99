// The real terminal behind the text screen, inside: the backend's class and
// what its files share. Each concern has a file of its own:
//
//   terminal_backend.cpp     the backend put together and installed; writes
//                            to the terminal and script mode's console lines
//   terminal_signals.cpp     the signals that end the program, resize and
//                            stop it, and the crash handler
//   terminal_terminfo.cpp    what the terminal's description says: keys,
//                            colours, cursor and mouse
//   terminal_fullscreen.cpp  the full screen's start, drawing and end
//   terminal_termios.cpp     raw mode, suspend and resume
//   terminal_input.cpp       reading the keyboard, waits, the size notice
//
// Until the first Show nothing is written to the terminal: script mode's
// console lines go to standard output and keys are read from a raw standard
// input. The first Show starts the full screen: ncursesw in the alternate
// screen, drawing only the cells that changed. ncurses writes into a pipe
// that is emptied onto standard output after each update, so every byte
// sent to the terminal is counted. Keys are read and decoded here (never by
// curses), so the same decoding serves both modes.
#pragma once

#include <curses.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/screen/screenbackend.h"
#include "platform/screen/terminal_keys.h"
#include "platform/screen/terminal_render.h"
#include "platform/wake.h"

namespace terminal {

using Clock = std::chrono::steady_clock;

constexpr int Rows = 25;
constexpr int Cells = ScreenColumns * Rows;
// How long the rest of an escape sequence may take to arrive (a lone Esc is
// a key once this has passed).
constexpr int EscapeDelayMs = 25;

// The terminal's modes while the full screen is up: mouse reports (any
// motion, in the SGR form), and Alt+key sent as Esc followed by the key
// (xterm otherwise sends Alt+letter as an 8-bit character, which arrives as
// another key). ModesOff resets them all, also one that was never set.
constexpr std::string_view MouseReportsOn = "\033[?1003h\033[?1006h";
constexpr std::string_view MetaSendsEscapeOn = "\033[?1036h";
constexpr std::string_view ModesOff = "\033[?1006l\033[?1003l\033[?1036l";

// Written by the signal handler only (and EndSignalCaught, endsignal.h).
inline volatile sig_atomic_t gResized = 0;
inline volatile sig_atomic_t gSuspend = 0;

// The handlers of the signals that end the program, resize it or stop it
// (terminal.h says which), and those that ignore SIGPIPE and SIGXFSZ.
void InstallSignalHandlers();

// The crash handler, and what it needs to give the terminal back: the
// terminal's modes as the user had them, whether the full screen is up, and
// the descriptor standard error went to before the full screen (-1: none).
void InstallCrashHandler();
void CrashRestoresTermios(const termios& t);
void CrashResetsScreen(bool up);
void CrashRestoresStderr(int fd);

// False when the bytes could not all be written. A write that an ending
// signal interrupts is given up: the terminal may be stuck, and the program
// is about to end.
bool WriteAll(int fd, const char* data, size_t size);

// A terminfo string capability, or "" when the terminal has none.
std::string Capability(const char* name);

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
  void Tone(int hz, std::chrono::steady_clock::time_point at) override;
  void Shutdown(ExitKind kind, const ScreenCell* cells, const CursorState& cursor) override;

  unsigned long long bytes = 0;
  void RestoreAtExit();

 private:
  // What the terminal can do, from its description (nothing is written).
  void Describe();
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
  // The wake and the keyboard, watched as one set (epoll_).
  void WatchInput();
  // timedOut (when given): the wait ran its whole time and nothing came.
  bool ReadInput(int timeoutMs, bool* timedOut = nullptr);
  void LookAtInput();
  void ReadStdin();
  void PollFor(int timeoutMs, std::deque<uint8_t>& keys, MouseState& mouse, bool wakeEnds);
  void ThrowOnSignal();
  void PrintFarewell(const ScreenCell* cells);
  // The terminal's modes as the user had them kept, and keys read raw.
  void TakeTermios();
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

}  // namespace terminal
