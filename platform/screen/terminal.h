// The real terminal behind the text screen: ncursesw in the alternate
// screen, CP437 glyphs as Unicode, the 16 colours, blink, cursor shapes,
// xterm keys and SGR mouse reports, the signals that end the program.
#pragma once

// Installs the terminal backend. Nothing is sent to the terminal until the
// first full-screen drawing is shown; standard input is read raw from here
// on when it is a terminal (script mode reads Esc without a full screen).
// Every signal whose default would end the program (SIGTERM, SIGHUP,
// SIGQUIT, SIGINT, SIGUSR1, SIGALRM, SIGXCPU...; not the crash signals) is
// caught: the next wait of the text screen, or a blocking read of the file
// layer, ends the program through ProgramExit (code 128 + signal). SIGPIPE
// and SIGXFSZ are ignored: the failed write is answered where it is made.
void InstallTerminalScreen();

// First thing at start: descriptors 0, 1 and 2 open, on /dev/null where
// they were closed, so that nothing opened later (a pipe, a log) takes
// their place and is then mistaken for the terminal or replaced.
void OpenStandardDescriptors();

// Bytes written to the terminal so far (for the benchmarks).
unsigned long long TerminalBytesWritten();
