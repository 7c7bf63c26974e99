// Start-up: the platform, the picker's settings, script mode, the title
// screen and the main menu.
#include "picker/picker.h"
#include "platform/screen/textscreen.h"
#include "platform/voice/voiceengine.h"
#include "shell/shell.h"
#include "voice/script.h"

uint8_t LastKey = 0xFF;
int16_t MenuSelection = 1;

void RunTebro() {
  InitTextScreen();
  SoundCardPort = 0x220;
  SoundCardIrq = 7;
  PickerStartUp();
  SetBreakCheck(false);
  ScriptPlayback();  // does not come back in script mode
  ShowTitleScreen();
  LastKey = 0xFF;
  DrawMainMenu();
  MenuSelection = 1;
  LastKey = 0xFF;
  RunMainMenu();
}
