// The play flow: the play window, the card brought up, a file chosen in the
// picker and played.
#include "voice/playflow.h"

#include <string>

#include "picker/picker.h"
#include "platform/screen/textscreen.h"
#include "platform/voice/voiceengine.h"
#include "shell/shell.h"
#include "voice/playback.h"
#include "voice/voicewindow.h"

namespace {

void DrawPlayWindow() {
  OpenVoiceWindow("Play VOC File");
  FillBox(5, 16, 75, 20, 15, 1, 1);
  PutCentred(17, 14, 1, "Select File To Play");
  PutCentred(18, 15, 1, std::string(27, '\xC4'));
  PutCentred(19, 14, 1, "[ENTER] - Select File     [SPACE] - Toggle View     [ESC] - Quit");
  SetForeground(15);
  SetBackground(1);
}

void BringCardUp() {
  SoundCardPort = 0x220;
  if ((DetectCard() & 4) == 0) ShowErrorScreen();
  if (DetectIrq() == 0) ShowErrorScreen();
  if (InitVoice(16) != 0) ShowErrorScreen();
  SetSpeaker(0);
}

}  // namespace

void PlayFlow() {
  DrawPlayWindow();
  // The window is on the terminal before the card is probed, so that it is
  // seen even when the error screen follows.
  KeyWaiting();
  BringCardUp();
  SetForeground(14);
  MoveCursor(10, 10);
  std::string path;
  PickCode code = PickFile("*.voc", path);
  // The whole path: a cut to 80 characters would name another file. The
  // playback screen shows its first 80.
  FileName = path;
  if (code != PickChosen) {
    // Cancelled, or nothing to play: the picker has already shown why.
    CloseWindow();
    EndVoice();
    return;
  }
  FillArea(2, 4, 79, 22, 4, 0, 176);
  PlayFile(FileName);
  EndVoice();
  CloseWindow();
}
