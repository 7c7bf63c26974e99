// Script playback: the playlist "tebro.scr" played without a screen.
//
// Started with the single argument "script" (any case), the program plays
// every file the playlist names, one after another, and ends. No screen of
// its own: only the console lines "File Not Found!" and the missing or
// too large playlist messages, unless a failure brings up the error screen.
#include "voice/script.h"

#include <cstdint>
#include <string>

#include "platform/dos/dos.h"
#include "platform/programexit.h"
#include "platform/screen/textscreen.h"
#include "platform/voice/voiceengine.h"
#include "shell/shell.h"
#include "voice/vocfile.h"

namespace {

const std::string ScriptFile = "tebro.scr";
constexpr size_t PlaylistLineLength = 80;
// Far more names than anyone lists; a larger "playlist" is something else
// under that name (a disk image, a sparse file) and is not read at all.
constexpr uint64_t MaxPlaylistBytes = 16 * 1024 * 1024;
constexpr uint8_t Esc = 27;
// The voice engine wakes the wait for a key when its status changes (the
// end of the output, a marker), so the next file follows at once. The wait
// is bounded all the same: a change that went unannounced would cost at
// most this long, never the rest of the list.
constexpr int OutputWaitMs = 1000;

bool OutputRunning() {
  return (VoiceStatus.load() & 0xFF) != 0;
}

void BringUpCard() {
  SoundCardPort = 0x220;
  if ((DetectCard() & 4) == 0 || DetectIrq() == 0 || InitVoice(16) != 0) ShowErrorScreen();
}

// A key typed meanwhile is taken; Esc ends the program as it does while a
// file plays. The look also notices a signal that asks the program to end.
void EndOnEsc() {
  if (KeyWaiting() && ReadKeyChar() == Esc) {
    EndVoice();
    EndProgram(0);
  }
}

// One listed file: looked up, opened, played to its end, checked, closed.
void PlayListedFile(const std::string& name) {
  if (!FileExists(name)) {
    WriteConsoleLine("File Not Found!");
    // A long list of missing names plays nothing: Esc still ends it.
    EndOnEsc();
    return;
  }
  bool failed = false;
  uint16_t handle = OpenVoiceFile(name, failed);
  if (failed) ShowErrorScreen();
  try {
    if (StartOutput(handle) != 0) ShowErrorScreen();
    WaitForOutputEnd();
    // A marker whose low byte is 0 ends the wait as if the output had ended,
    // while the rest of the file would go on playing from the handle about
    // to be closed, and the next file could not start. The list moves on,
    // so that output is stopped here.
    if (VoiceStatus.load() != 0) StopVoice();
    if (VoiceError() != 0) ShowErrorScreen();
  } catch (...) {
    // The program is ending (Esc or the error screen): the engine lets go
    // of the handle before it is closed.
    EndVoice();
    CloseVoiceFile(handle);
    throw;
  }
  CloseVoiceFile(handle);
}

}  // namespace

bool ScriptModeAsked() {
  std::string argument = ParamStr(1);
  for (char& c : argument) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return argument == "script";
}

void ScriptPlayback() {
  if (!ScriptModeAsked()) return;
  if (!FileExists(ScriptFile)) {
    WriteConsoleLine("Script File \"TEBRO.SCR\" Not Found!!");
    EndProgram(0);
  }
  BringUpCard();
  SetSpeaker(1);
  TextFileIn playlist;
  TextOpenByName(ScriptFile, playlist, MaxPlaylistBytes);
  try {
    while (!TextAtEnd(playlist)) {
      PlayListedFile(TextReadLine(playlist, PlaylistLineLength));
    }
  } catch (...) {
    TextClose(playlist);
    throw;
  }
  if (playlist.tooLarge) WriteConsoleLine("Script File \"TEBRO.SCR\" Too Large!!");
  TextClose(playlist);
  SetSpeaker(0);
  EndVoice();
  EndProgram(0);
}

void WaitForOutputEnd() {
  do {
    if (KeyWaiting()) {
      EndOnEsc();
    } else if (OutputRunning()) {
      // Sleeps until a key arrives or the engine has news.
      WaitForInputOrWake(OutputWaitMs);
    }
  } while (OutputRunning());
}
