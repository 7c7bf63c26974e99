// The two informational arguments every command-line program answers:
// --help and --version. They print and end before the terminal or the
// sound device is touched, so they work with no terminal at all.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/shell.h"

namespace {

// Answers the two arguments that only print text, with an exit code that tells whether the text
// got out. AnswerInformationArgument picks the text, and Print writes and flushes it and turns the
// outcome into 0 or 1. main asks here first, while a closed standard output is still closed, so
// the write fails and is reported instead of vanishing into /dev/null. The usage text goes out
// through fputs and not as a format, so the %s and the doubled backslashes in its printf example
// reach the reader as typed.
constexpr const char kUsage[] =
    "Usage: tebro            play and record VOC files on a full text screen\n"
    "       tebro script     play every file named in tebro.scr, then end\n"
    "                        (lines end at a carriage return, as on MS-DOS:\n"
    "                        printf '%s\\r\\n' *.VOC > tebro.scr)\n"
    "       tebro --export IN.VOC OUT.wav|OUT.flac\n"
    "                        write IN.VOC's sound as the card plays it into a\n"
    "                        WAV or FLAC file of 16-bit samples, then end\n"
    "       tebro --help     show this help and end\n"
    "       tebro --version  show the version and end\n"
    "\n"
    "Keys:\n"
    "  main menu   Up and Down choose, Enter runs the item\n"
    "  picker      arrows, Home, End, Ctrl+Home, Ctrl+End, PgUp, PgDn move the bar;\n"
    "              Space switches the view; Enter or the left button enters a\n"
    "              directory or plays a file; Esc or the right button goes back\n"
    "  playback    any key pauses and continues, Esc stops\n"
    "  record      type a name, Up and Down set the rate, Enter goes on,\n"
    "              Esc goes back; Esc stops the recording\n"
    "  script      Esc stops the playback\n"
    "  Ctrl-C is an ordinary key: it never ends the program.\n"
    "\n"
    "Environment:\n"
    "  TERM, LANG, LC_ALL   the terminal and its character set\n"
    "  NO_COLOR             show the monochrome screens\n"
    "  SDL_AUDIODRIVER      the audio driver (pulseaudio, pipewire, alsa, disk...)\n"
    "  TEBRO_LOG            a file for the audio libraries' diagnostics and the\n"
    "                       cause of a failure that brings up the error screen\n"
    "                       (also printed on standard error after the farewell)\n"
    "\n"
    "Exit status:\n"
    "  0          every ordinary end (Quit, the error screen, the end of a script)\n"
    "  1          no keyboard to read when a key is needed, no terminal to show\n"
    "             the screen on, or --help or --version could not be written\n"
    "  1, 2       --export: the file could not be written (1), a wrong command\n"
    "             line or extension (2)\n"
    "  2 3 5 100  after \"Runtime error N\": a file read by name failed\n"
    "  128 + N    ended by signal N (the terminal restored, a recording kept)\n"
    "\n"
    "See man tebro for the whole manual.\n";

// Writes text to standard output; false, said on standard error, when it
// could not be written (closed, a full disk, a reader gone).
bool Print(const char* text, const char* what) {
  // fputs may only fill the buffer, so a full disk can show up as late as the flush; without it
  // the call could report success for text that was never written.
  if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return true;
  // errno is read while the arguments are evaluated, before fprintf can change it. Another library
  // call placed ahead of this one could replace the cause.
  std::fprintf(stderr, "tebro: the %s could not be written: standard output: %s\n", what,
               std::strerror(errno));
  return false;
}

}  // namespace

bool AnswerInformationArgument(int argc, char** argv, int& exitCode) {
  // With no argument argv[1] is a null pointer, which strcmp must not be given.
  if (argc < 2) return false;
  const char* argument = argv[1];
  if (std::strcmp(argument, "--help") == 0) {
    exitCode = Print(kUsage, "help") ? 0 : 1;
    // True means answered, even when printing failed: main then returns exitCode, here 1, instead
    // of going on to start the screen. Arguments after the first are not looked at.
    return true;
  }
  if (std::strcmp(argument, "--version") == 0) {
    // TEBRO_VERSION has to be a string literal, since it is joined to its neighbours at compile
    // time.
    exitCode = Print("tebro " TEBRO_VERSION "\n", "version") ? 0 : 1;
    return true;
  }
  // exitCode is left as the caller set it, and main goes on to try --export.
  return false;
}
