// Ending the program from anywhere: unwinds to main.
#include "platform/programexit.h"

void EndProgram(int code, ExitKind kind) {
  throw ProgramExit{code, kind};
}

void IoErrorStop(int errorNumber) {
  EndProgram(errorNumber, ExitKind::RuntimeError);
}
