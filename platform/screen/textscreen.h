// The text screen: the program's only way to the screen, the keyboard, the
// mouse and the speaker tones.
//
// An 80 x 25 array of cells (a CP437 character and an attribute byte) that
// every drawing operation writes. A backend shows the cells: the real
// terminal (terminal.h) or the headless screen of the tests (headless.h).
// Positions are (column, row) from 1. Colours are the text-mode numbers:
// foreground 0-15, background 0-7. Texts are CP437 bytes: write 0xE1 as
// "\xE1", never as a UTF-8 sequence.
//
// Nothing is shown until the program waits (KeyWaiting, ReadKeyChar,
// ReadKeyCode, WaitMs, the input fields): then the backend brings the
// terminal up to date with what changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/programexit.h"

struct ScreenCell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const ScreenCell&) const = default;
};

constexpr int ScreenColumns = 80;

// Rows of the screen: 25.
int ScreenRows();

// fore + 16 * back; fore + 128 blinks (MakeAttr(fore + 128, back)).
uint8_t MakeAttr(int fore, int back);

// ---- Console: the colours and cursor that WriteText and ClearScreen use.
void SetForeground(int colour);
void SetBackground(int colour);
// Every cell blank in the console colours (background matters); cursor to (1,1).
void ClearScreen();
void MoveCursor(int column, int row);
// Writes at the cursor in the console colours. The cursor advances; after
// column 80 it wraps to column 1 of the next row, and past row 25 the screen
// scrolls up one row (so writing the last cell scrolls at once). "\r" goes to
// column 1, "\n" one row down (scrolling at the bottom), "\a" is not drawn,
// "\b" moves one column left. Every other byte is drawn as its CP437 glyph.
void WriteText(std::string_view text);
// The cursor's column and row (1-based).
int CursorColumn();
int CursorRow();

// ---- Keys.
// Off: Ctrl-Break (and Ctrl-C) never interrupt; they arrive as the character 3.
void SetBreakCheck(bool on);
// True when a key byte is waiting. Shows the screen first. Never blocks long
// and never spins: it is safe in a polling loop.
bool KeyWaiting();
// Waits for a key and returns one byte: an ordinary key as its character, an
// extended key as 0 and then, on the next call, its PC scan code.
uint8_t ReadKeyChar();

// ---- Tones and waits.
// A square wave on the audio output; below 19 Hz nothing sounds. With no
// audio device the tone is silent and the program goes on.
void StartTone(int hz);
void StopTone();
// Sleeps for ms milliseconds (the screen is shown first).
void WaitMs(int ms);
// The screen's clock, in milliseconds from an arbitrary start: the one the
// waits are measured on (the host's steady clock; the headless screen's own
// in tests that ask for it).
double ScreenClockMs();

// ---- Positioned writes: their own colours; console colours and cursor
// untouched; text cut to 80 characters, running on into the next row
// (nothing is written past the last cell of the screen).
void PutText(int column, int row, int fore, int back, std::string_view text);
void PutAttrText(int column, int row, uint8_t attr, std::string_view text);
// From column 40 - length div 2.
void PutCentred(int row, int fore, int back, std::string_view text);
// From left + (right - left + 1 - length) div 2, or from left when the text
// fills the span.
void PutBetween(int left, int right, int row, int fore, int back, std::string_view text);
void FillArea(int left, int top, int right, int bottom, int fore, int back, uint8_t ch);
void ClearArea(int left, int top, int right, int bottom, int fore, int back);

// ---- Frames and windows. Styles: 0 all spaces; 1 single; 2 double;
// 3 double sides, single top and bottom; 4 single sides, double top and
// bottom; any other value n: the character n for all six.
void DrawFrame(int left, int top, int right, int bottom, int fore, int back, int style);
void FillBox(int left, int top, int right, int bottom, int fore, int back, int style);
// Saves the covered cells, the cursor position and shape (at most 10 windows
// are saved; an eleventh is drawn but not saved), then FillBox.
void OpenWindow(int left, int top, int right, int bottom, int fore, int back, int style);
// As OpenWindow, but the box grows from the centre.
void OpenGrowingWindow(int left, int top, int right, int bottom, int fore, int back, int style);
// Restores what the last saved window covered, cursor included; none open: nothing.
void CloseWindow();

// ---- Cursor.
void ShowCursor();  // the normal underline cursor
void HideCursor();
// Position and shape as scan lines: underline 6-7, half block 4-7, full block
// 0-7; a top line with bit 0x20 set hides the cursor.
void ReadCursor(int& column, int& row, int& top, int& bottom);
void SetCursorShape(int top, int bottom);

// ---- Screen copies: count cells from the top-left corner, row by row.
void ReadScreenCells(ScreenCell* buffer, int count);
void WriteScreenCells(const ScreenCell* buffer, int count);

// True when the display has no colours (or NO_COLOR is set).
bool MonochromeScreen();

// ---- Toolkit input of the picker and the input fields.
// Waits for a key or a mouse event: ordinary keys as their character,
// extended keys as 128 + scan code (for the kept ranges) or scan code + 6
// (0x80-0x8C); 128 pointer up, 129 down, 130 left, 131 right, 132 right
// button, 133 left button.
uint8_t ReadKeyCode();
// Whether the code ReadKeyCode returned last came from the mouse. Typed
// characters share the codes 128-133 (in CP437: Ç ü é â ä à).
bool LastCodeFromMouse();
// Columns the pointer must travel sideways before 130/131 are given; 1 by default.
extern uint8_t MouseColumnThreshold;

// The mouse as the backend last reported it (cells from 0).
struct MouseState {
  bool present = false;
  int column = 0;
  int row = 0;
  bool left = false;
  bool right = false;
  uint32_t events = 0;  // grows with every report; tells a new report from an old one
};
MouseState ReadMouse();
// Waits until a key or a mouse report arrives or timeoutMs passes (-1: no
// limit). The screen is shown first. Never spins.
void WaitForInput(int timeoutMs);
// Waits until a key or a mouse report arrives, the wake rings (the voice
// engine rings it whenever its status word changes: wake.h) or timeoutMs
// passes (-1: no limit). It may end with nothing waiting; it is no wait for
// a key, so it serves with no keyboard at all. The screen is shown first.
// Never spins.
void WaitForInputOrWake(int timeoutMs);

// ---- The record flow's fields (black on light grey, 0xFA in unfilled places).
// Edits text in place: upper case, at most width characters. Enter or the
// left button take the edit; Esc or the right button keep text as it was.
void InputLine(int column, int row, int width, std::string_view prompt, int frame,
               std::string& text);
void AskYesNo(int column, int row, std::string_view prompt, int frame, bool& answer);

// ---- Console lines of script mode. Before the full screen has ever been
// drawn they go to the ordinary terminal (standard output, as UTF-8), one
// line each; once the full screen is up, they are WriteText + line end.
void WriteConsoleLine(std::string_view text);

// ---- Start-up and end. InitTextScreen resets the screen state; the
// program installs the real terminal first (terminal.h), tests the headless
// screen (headless.h); with neither, the headless one is used.
void InitTextScreen();
// Gives the terminal back as the program ends (main calls it once).
void EndTextScreen(ExitKind kind);
