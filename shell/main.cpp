// Tebro: plays and records Creative Voice Files in a text-mode screen.
#include <unistd.h>

#include <cstdio>

#include "platform/dos/dos.h"
#include "platform/hostcause.h"
#include "platform/programexit.h"
#include "platform/screen/terminal.h"
#include "platform/screen/textscreen.h"
#include "platform/voice/voiceengine.h"
#include "shell/shell.h"
#include "voice/script.h"

int main(int argc, char** argv) {
  // Before the closed descriptors are opened on /dev/null: a closed
  // standard output is one the answer cannot be written to.
  int exitCode = 0;
  if (AnswerInformationArgument(argc, argv, exitCode)) return exitCode;
  OpenStandardDescriptors();
  // Opened after the standard descriptors, the files it writes are never
  // taken for standard output or error.
  if (AnswerExportArgument(argc, argv, exitCode)) return exitCode;
  SetCommandLine(argc, argv);
  // The full screen would go where nobody sees it (a file, a pipe, nowhere)
  // while the keys drive it: it is not started. Script mode writes only
  // console lines. Without a keyboard either, the first wait for a key says
  // so (terminal.h).
  if (!ScriptModeAsked() && isatty(STDIN_FILENO) && !isatty(STDOUT_FILENO)) {
    std::fputs("tebro: standard output is not a terminal, so no screen can be shown\n", stderr);
    return 1;
  }
  InstallTerminalScreen();
  try {
    RunTebro();
  } catch (const ProgramExit& exit) {
    // Whatever a flow left running ends here, a recording is finished as a
    // valid file, and the terminal is given back before anything is printed.
    EndVoice();
    EndTextScreen(exit.kind);
    PrintHostCause();
    if (exit.kind == ExitKind::RuntimeError) {
      std::printf("Runtime error %d\n", exit.code);
      std::fflush(stdout);
    }
    return exit.code;
  }
}
