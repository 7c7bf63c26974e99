// The application shell: start-up, title screen, main menu, information,
// farewell and error screens.
#pragma once

#include <cstdint>

// The key last read by the main loop or a screen (0: an extended key's scan
// code follows; 13 Enter; 0xFF the start value).
extern uint8_t LastKey;
// 1 Play, 2 Record, 3 General Information, 4 About, 5 Quit.
extern int16_t MenuSelection;

// The whole program after the platform is installed: start-up, script
// playback or the title screen, the menu. Ends only through ProgramExit.
[[noreturn]] void RunTebro();

// --help and --version as the first argument: prints the usage or the
// version and gives the exit code in exitCode (1 when standard output could
// not be written). False for every other command line.
bool AnswerInformationArgument(int argc, char** argv, int& exitCode);

// --export IN OUT as the first argument: writes IN's sound into OUT (WAV or
// FLAC) and gives the exit code in exitCode (2 for a wrong command line).
// False for every other command line.
bool AnswerExportArgument(int argc, char** argv, int& exitCode);

void ShowTitleScreen();
void DrawMainMenu();
[[noreturn]] void RunMainMenu();
void PlayClick();
void PlaySweep();
void WipeScreen();

void ShowGeneralInformation();
void ShowAbout();
[[noreturn]] void ShowFarewellScreen();
[[noreturn]] void ShowErrorScreen();
