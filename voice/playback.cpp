// The playback screen and its controls.
//
// PlayFile plays one VOC file inside the play window's box (columns 10-70,
// rows 6-19) while PlaybackScreen shows the name, the length, an estimated
// progress bar and a spinner, and lets the user pause, continue and stop.
// The bar is an estimate: every pass of the polling loop adds PlaybackStep
// (from byte 30 of the file) to the bytes thought played.
#include "voice/playback.h"

#include "platform/screen/textscreen.h"
#include "platform/voice/voiceengine.h"
#include "shell/shell.h"
#include "voice/vocfile.h"

std::string FileName;
int32_t FileLength = 0;
double PlaybackStep = 0.0;

namespace {

constexpr int BarColumn = 11;
constexpr int BarRow = 16;
constexpr int BarWidth = 59;
constexpr int HelpColumn = 11;
constexpr int HelpRow = 18;
constexpr int SpinnerRow = 14;
constexpr int SpinnerLeft = 15;
constexpr int SpinnerRight = 65;
constexpr uint8_t Esc = 27;

void WriteAt(int column, int row, std::string_view text) {
  MoveCursor(column, row);
  WriteText(text);
}

// 199, 59 times 196, 182: a divider joining the box's double sides.
void WriteDivider(int row) {
  SetForeground(7);
  SetBackground(0);
  WriteAt(10, row, "\xC7" + std::string(BarWidth, '\xC4') + "\xB6");
}

// The help line of row 18, on blue: white brackets, yellow words.
void WriteHelpLine(bool paused) {
  MoveCursor(HelpColumn, HelpRow);
  SetBackground(1);
  auto piece = [](int colour, std::string_view text) {
    SetForeground(colour);
    WriteText(text);
  };
  piece(15, "  [");
  piece(14, "ESC");
  piece(15, "]");
  piece(14, " - Stop Voice Output");
  if (paused) {
    piece(15, "     [");
    piece(14, "Hit Any Key To Continue");
    piece(15, "]  ");
  } else {
    piece(15, "       [");
    piece(14, "Hit Any Key To Pause");
    piece(15, "]   ");
  }
}

void DrawPlaybackBox() {
  FillBox(10, 6, 70, 19, 7, 0, 2);
  PutCentred(8, 11, 0, "Voice File Output");
  PutCentred(9, 12, 0, std::string(17, '\xC4'));
  SetBackground(0);
  SetForeground(10);
  WriteAt(25, 11, "File   : ");
  SetForeground(15);
  WriteText(FileName.substr(0, 80));
  SetForeground(10);
  WriteAt(25, 12, "Length : ");
  SetForeground(15);
  WriteText(std::to_string(FileLength) + " Bytes");
  PutCentred(SpinnerRow, 14, 0, "Playback Commencing ...");
  WriteDivider(17);
  WriteHelpLine(false);
  WriteDivider(15);
  SetForeground(7);
  SetBackground(0);
  WriteAt(BarColumn, BarRow, std::string(BarWidth, '\xB0'));
}

// The bar for the estimate: full from 100 % on, else three cells for every
// whole 5 %. Nothing is erased; the estimate only grows.
void DrawBar(double estimate) {
  static const std::string full(BarWidth, '\xDB');
  MoveCursor(BarColumn, BarRow);
  SetForeground(10);
  // An empty file cannot get this far (its byte 30 stops the program), but a
  // length of 0 or less must not divide; it counts as played.
  double percent = FileLength > 0 ? estimate / FileLength * 100.0 : 100.0;
  if (percent >= 100.0) {
    WriteText(full);
  } else {
    size_t n = static_cast<size_t>(percent / 5.0);
    WriteText(std::string_view(full).substr(0, 3 * n));
  }
}

void DrawSpinner(std::string_view ch) {
  WriteAt(SpinnerLeft, SpinnerRow, ch);
  WriteAt(SpinnerRight, SpinnerRow, ch);
}

bool OutputRunning() {
  return (VoiceStatus.load() & 0xFF) != 0;
}

}  // namespace

void PlaybackScreen() {
  DrawPlaybackBox();
  SetForeground(7);
  SetBackground(0);
  double estimate = 0.0;
  int16_t spinner = 0;
  do {
    ++spinner;
    estimate += PlaybackStep;
    DrawBar(estimate);
    SetForeground(7);
    switch (spinner) {
      case 30:
        DrawSpinner("|");
        break;
      case 60:
        DrawSpinner("/");
        break;
      case 90:
        DrawSpinner("-");
        break;
      case 120:
        DrawSpinner("\\");
        spinner = 0;
        break;
      default:
        break;
    }
    WaitMs(2);
    if (KeyWaiting()) {
      if (ReadKeyChar() == Esc) return;
      PauseOutput();
      WriteHelpLine(true);
      if (ReadKeyChar() == Esc) return;
      WriteHelpLine(false);
      spinner = 0;
      SetForeground(7);
      SetBackground(0);
      ContinueOutput();
    }
  } while (OutputRunning());
}

void PlayFile(std::string_view name) {
  bool failed = false;
  uint16_t handle = OpenVoiceFile(name, failed);
  try {
    FileLength = FileSizeOf(name);
    PlaybackStep = ReadPlaybackStep(name);
    if (failed) ShowErrorScreen();
    SetSpeaker(1);
    if (StartOutput(handle) != 0) ShowErrorScreen();
    PlaybackScreen();

    MoveCursor(HelpColumn, HelpRow);
    SetForeground(15);
    EndVoice();
    SetBackground(1);
    WriteText("      Voice Output Ended... Press Any Key To Continue      ");

    SetForeground(10);
    WriteAt(BarColumn, BarRow, std::string(BarWidth, '\xDB'));

    SetBackground(0);
    DrawSpinner(" ");

    LastKey = ReadKeyChar();
    if (VoiceError() != 0) ShowErrorScreen();
  } catch (...) {
    // The program is ending (the error screen or the I/O error stop): the
    // engine is stopped before the handle it reads from is closed, so no
    // file outlives the program.
    EndVoice();
    if (!failed) CloseVoiceFile(handle);
    throw;
  }
  SetSpeaker(0);
  CloseVoiceFile(handle);
}
