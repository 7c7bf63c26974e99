// Tebro: plays and records Creative Voice Files in a text-mode screen.
#include <cstdio>

#include "platform/dos/dos.h"
#include "platform/programexit.h"
#include "platform/screen/terminal.h"
#include "platform/screen/textscreen.h"
#include "platform/voice/voiceengine.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  OpenStandardDescriptors();
  int exitCode = 0;
  if (AnswerInformationArgument(argc, argv, exitCode)) return exitCode;
  SetCommandLine(argc, argv);
  InstallTerminalScreen();
  try {
    RunTebro();
  } catch (const ProgramExit& exit) {
    // Whatever a flow left running ends here, a recording is finished as a
    // valid file, and the terminal is given back before anything is printed.
    EndVoice();
    EndTextScreen(exit.kind);
    if (exit.kind == ExitKind::RuntimeError) {
      std::printf("Runtime error %d\n", exit.code);
      std::fflush(stdout);
    }
    return exit.code;
  }
}
