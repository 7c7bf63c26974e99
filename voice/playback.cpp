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
#include "voice/passclock.h"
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

// The bar's filled cells for the estimate: all from 100 % on, else three
// for every whole 5 %.
int BarCells(double estimate) {
  // An empty file cannot get this far (its byte 30 stops the program), but a
  // length of 0 or less must not divide; it counts as played.
  double percent = FileLength > 0 ? estimate / FileLength * 100.0 : 100.0;
  if (percent >= 100.0) return BarWidth;
  return 3 * static_cast<int>(percent / 5.0);
}

// Nothing is erased; the estimate only grows.
void DrawBar(double estimate) {
  static const std::string full(BarWidth, '\xDB');
  MoveCursor(BarColumn, BarRow);
  SetForeground(10);
  WriteText(std::string_view(full).substr(0, static_cast<size_t>(BarCells(estimate))));
}

void DrawSpinner(std::string_view ch) {
  WriteAt(SpinnerLeft, SpinnerRow, ch);
  WriteAt(SpinnerRight, SpinnerRow, ch);
}

// What a pass of the polling loop changes: the spinner counter and the
// estimate.
struct Progress {
  int16_t spinner = 0;
  double estimate = 0.0;
  char turned = 0;  // the spinner drawn on the last pass, 0 when none
};

void MakePass(Progress& p) {
  p.estimate += PlaybackStep;
  p.turned = SpinnerPass(p.spinner);
}

// The first pass after made at which the screen changes: a bar cell, the
// spinner, or the cursor leaving the spinner for the bar again.
long NextChange(Progress p, long made) {
  if (p.turned != 0) return made + 1;
  const int cells = BarCells(p.estimate);
  for (;;) {
    MakePass(p);
    ++made;
    if (p.turned != 0 || BarCells(p.estimate) != cells) return made;
  }
}

bool OutputRunning() {
  return (VoiceStatus.load() & 0xFF) != 0;
}

}  // namespace

// The polling loop: each pass grows the estimate, draws the bar, turns the
// spinner every 30 passes, waits 2 ms and looks at the keyboard, until the
// output ends. The passes are counted from the time (passclock.h): the
// screen shows, step by step, what the passes would draw, while the thread
// wakes only when that changes, a key comes or the output has news.
void PlaybackScreen() {
  DrawPlaybackBox();
  SetForeground(7);
  SetBackground(0);
  Progress progress;
  PassClock clock;
  StartPasses(clock);
  // Brings the passes up to due and draws what the last of them leaves.
  auto makePasses = [&progress, &clock](long due) {
    if (due <= clock.made) return;
    char turned = 0;
    for (; clock.made < due; ++clock.made) {
      MakePass(progress);
      if (progress.turned != 0) turned = progress.turned;
    }
    // The last pass's drawing is the last thing drawn: the cursor stands
    // where it left it.
    const std::string_view spinner(&turned, 1);
    if (turned != 0 && progress.turned == 0) DrawSpinner(spinner);
    DrawBar(progress.estimate);
    SetForeground(7);
    if (progress.turned != 0) DrawSpinner(spinner);
  };
  // The first pass of a stretch is drawn before the screen is shown.
  makePasses(1);
  for (;;) {
    const bool key = KeyWaiting();
    makePasses(PassesDue(clock, key));
    if (key) {
      if (ReadKeyChar() == Esc) return;
      PauseOutput();
      WriteHelpLine(true);
      if (ReadKeyChar() == Esc) return;
      WriteHelpLine(false);
      progress.spinner = 0;
      progress.turned = 0;
      SetForeground(7);
      SetBackground(0);
      ContinueOutput();
      StartPassesAfterKey(clock);
      if (!OutputRunning()) return;
      makePasses(1);
      continue;
    }
    if (!OutputRunning()) return;
    SleepUntilPass(clock, NextChange(progress, clock.made));
  }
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
