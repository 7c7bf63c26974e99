// Ending the program from anywhere.
//
// The farewell screen, the I/O error stop, script playback and the signals
// end the program deep inside a flow. They throw ProgramExit, which unwinds
// to main: open files close, the voice engine ends, the terminal is restored
// and the process exits with the code. Tests run whole flows in-process and
// catch ProgramExit themselves.
#pragma once

#include <string>

enum class ExitKind {
  Plain,         // e.g. script playback's end: the terminal as it was, nothing printed
  Farewell,      // the farewell page stays on the ordinary screen, cursor on row 19
  RuntimeError,  // the I/O error stop: "Runtime error N" on the ordinary screen
  Signal,        // an ending signal: terminal restored, nothing printed
};

struct ProgramExit {
  int code;
  ExitKind kind;
};

// Throws ProgramExit{code, kind}.
[[noreturn]] void EndProgram(int code, ExitKind kind = ExitKind::Plain);

// The standard file layer's I/O error stop: EndProgram(n, RuntimeError).
// main prints "Runtime error N" once the terminal is back to normal.
[[noreturn]] void IoErrorStop(int errorNumber);
