// The record flow: the card brought up, a name and a sampling rate asked
// for, a confirmation, and the card's input recorded into a new VOC file
// until Esc.
#include "voice/recordflow.h"

#include <string>

#include "platform/screen/textscreen.h"
#include "platform/voice/voiceengine.h"
#include "shell/shell.h"
#include "voice/passclock.h"
#include "voice/playback.h"
#include "voice/vocfile.h"
#include "voice/voicewindow.h"

int16_t SampleRate = 8000;

namespace {

constexpr int16_t LowestRate = 5000;
constexpr int16_t HighestRate = 13000;
constexpr int16_t RateStep = 200;

constexpr uint8_t KeyEnter = 13;
constexpr uint8_t KeyEsc = 27;
constexpr uint8_t ScanUp = 72;
constexpr uint8_t ScanDown = 80;

void DrawRecordWindow() {
  OpenVoiceWindow("Record VOC File");
  FillBox(10, 6, 70, 19, 7, 0, 2);
  PutCentred(8, 11, 0, "Record A VOC File");
  PutCentred(9, 12, 0, std::string(17, '\xC4'));
}

// The name prompt; FileName holds what was typed (empty: nothing).
void AskForName() {
  SetForeground(15);
  SetBackground(0);
  MoveCursor(28, 11);
  FileName.clear();
  WriteText("Enter Filename :        :");
  InputLine(44, 11, 8, "", 0, FileName);
}

void ShowChosenName() {
  MoveCursor(28, 11);
  SetForeground(15);
  WriteText("File Name     : ");
  SetForeground(10);
  WriteText(FileName);
  WriteText(std::string(9, ' '));
}

void WriteRate() {
  MoveCursor(44, 13);
  WriteText("     ");
  MoveCursor(44, 13);
  WriteText(std::to_string(SampleRate));
}

// The rate step: Up and Down change the rate, Enter takes it. False when
// the user left with Esc.
bool ChooseRate() {
  SetForeground(15);
  MoveCursor(28, 13);
  SampleRate = 8000;
  WriteText("Sampling Rate : ");
  MoveCursor(50, 13);
  WriteText("Khz");
  SetForeground(12);
  MoveCursor(44, 13);
  WriteText(std::to_string(SampleRate));

  LastKey = 0;
  MoveCursor(21, 15);
  SetForeground(15);
  WriteText("[");
  SetForeground(14);
  WriteText("Use \x18 And \x19 Keys to Alter Sample Rate");
  SetForeground(15);
  WriteText("]");
  SetForeground(12);

  while (LastKey != KeyEnter) {
    WriteRate();
    LastKey = ReadKeyChar();
    if (LastKey == KeyEsc) return false;
    if (LastKey == 0) {
      LastKey = ReadKeyChar();
      if (LastKey == ScanUp) {
        SampleRate = int16_t(SampleRate + RateStep);
        if (SampleRate > HighestRate) SampleRate = HighestRate;
      } else if (LastKey == ScanDown) {
        SampleRate = int16_t(SampleRate - RateStep);
        if (SampleRate < LowestRate) SampleRate = LowestRate;
      }
    }
  }
  return true;
}

bool Confirm() {
  bool answer = true;
  SetForeground(15);
  MoveCursor(15, 15);
  WriteText(std::string(45, ' '));
  MoveCursor(32, 15);
  WriteText("Are You Sure : ");
  AskYesNo(47, 15, "", 0, answer);
  return answer;
}

void DrawRecordBox() {
  FillBox(10, 6, 70, 19, 7, 0, 2);
  PutCentred(8, 11, 0, "Voice File Record");
  PutCentred(9, 12, 0, std::string(17, '\xC4'));
  PutText(25, 11, 10, 0, "File          : ");
  PutText(41, 11, 15, 0, FileName);
  PutText(25, 12, 10, 0, "Sampling Rate : ");
  PutText(41, 12, 15, 0, std::to_string(SampleRate) + " Khz");
  PutCentred(14, 14, 0, "Recording ...");
  const std::string divider = "\xC7" + std::string(59, '\xC4') + "\xB6";
  PutText(10, 17, 7, 0, divider);
  PutText(11, 18, 15, 1, "               [");
  PutText(27, 18, 14, 1, "ESC");
  PutText(30, 18, 15, 1, "]");
  PutText(31, 18, 14, 1, " - Stop Voice Recording                ");
  PutText(10, 15, 7, 0, divider);
  PutText(11, 16, 7, 0, std::string(59, '\xB0'));
}

void Spin(char c) {
  MoveCursor(15, 14);
  WriteText(std::string(1, c));
  MoveCursor(65, 14);
  WriteText(std::string(1, c));
}

}  // namespace

void RecordFlow() {
  while (KeyWaiting()) LastKey = ReadKeyChar();
  // No card: back to the menu without a word. No window is open yet, so
  // there is none to close.
  if ((DetectCard() & 4) == 0) {
    EndVoice();
    return;
  }
  if (DetectIrq() == 0) ShowErrorScreen();
  if (InitVoice(16) != 0) ShowErrorScreen();
  SetSpeaker(0);

  DrawRecordWindow();
  AskForName();
  if (FileName.empty()) {
    CloseWindow();
    EndVoice();
    return;
  }
  FileName += ".VOC";
  ShowChosenName();
  if (!ChooseRate() || !Confirm()) {
    CloseWindow();
    EndVoice();
    return;
  }

  // An existing file of that name is emptied here.
  bool failed = false;
  const uint16_t handle = CreateVoiceFile(FileName, failed);
  if (failed) ShowErrorScreen();
  SetSpeaker(0);
  if (StartInput(handle, SampleRate) != 0) ShowErrorScreen();
  RecordScreen();
  if (VoiceError() != 0) ShowErrorScreen();
  CloseVoiceFile(handle);
  EndVoice();
  CloseWindow();
}

// The polling loop while recording: a spinner turning every 30 passes of
// 2 ms, Esc to stop, until the recording has ended. Passes are counted from
// the time (passclock.h): the thread wakes when the spinner turns, a key
// comes or the recording has news.
void RecordScreen() {
  DrawRecordBox();
  SetForeground(7);
  SetBackground(0);
  int16_t counter = 1;
  PassClock clock;
  StartPasses(clock);
  for (;;) {
    const bool key = KeyWaiting();
    char turned = 0;
    for (const long due = PassesDue(clock, key); clock.made < due; ++clock.made) {
      if (char c = SpinnerPass(counter)) turned = c;
    }
    if (turned != 0) Spin(turned);
    if (key) {
      const uint8_t k = ReadKeyChar();
      if (k == KeyEsc) StopVoice();
      // An extended key's scan code comes with it: it is no key of its own.
      if (k == 0 && KeyWaiting()) ReadKeyChar();
    }
    if ((VoiceStatus.load() & 0xFF) == 0) return;
    SleepUntilPass(clock, clock.made + 30 - counter % 30);
  }
}
