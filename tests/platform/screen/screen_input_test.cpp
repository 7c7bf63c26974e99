// The text screen's waiting points: keys, mouse reports, waits and tones,
// showing the screen, console lines, start-up and the end of the program.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/programexit.h"
#include "platform/screen/headless.h"
#include "platform/screen/screenbackend.h"
#include "platform/screen/textscreen.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock isn't moved by changes of the system time. The cast drops fractions, so 59.9 ms
// counts as 59.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class ScreenInput : public ::testing::Test {
 protected:
  void SetUp() override {
    UseHeadlessScreen();
    HeadlessRealWaits(false);
  }
};

TEST_F(ScreenInput, KeysArriveOneByteAtATimeExtendedAsZeroThenScanCode) {
  // The length is given because the text contains a zero byte, at which a plain literal would end.
  // The extended key is the pair 0, 'H' (0x48) and counts as two, so five key presses make six
  // queued bytes.
  QueueKeys(std::string("a\0H\r\x1b\x03", 6));
  EXPECT_EQ(QueuedKeyCount(), 6u);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_TRUE(KeyWaiting());  // looking takes nothing
  const uint8_t expected[] = {'a', 0, 0x48, 13, 27, 3};
  for (uint8_t byte : expected) EXPECT_EQ(ReadKeyChar(), byte);
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(QueuedKeyCount(), 0u);
}

TEST_F(ScreenInput, BlockingWaitWithNothingQueuedThrowsNoMoreKeys) {
  // With nothing queued, a wait without limit could not end, so the headless screen throws
  // instead. A test that queues too few keys therefore stops rather than hangs, and the field
  // tests use this to look at a field that is still waiting.
  EXPECT_THROW(ReadKeyChar(), NoMoreKeys);
  EXPECT_THROW(WaitForInput(-1), NoMoreKeys);
  QueueKeys("x");
  // Waiting doesn't take the key, which is still there for the read that follows.
  EXPECT_NO_THROW(WaitForInput(-1));
  EXPECT_EQ(ReadKeyChar(), 'x');
  EXPECT_THROW(ReadKeyChar(), NoMoreKeys);
}

TEST_F(ScreenInput, DelayedKeysAreWaitingOnlyOnceDue) {
  QueueKeysAfter(120, "z");
  // The count includes keys that aren't due yet, while KeyWaiting reports those that are.
  EXPECT_EQ(QueuedKeyCount(), 1u);
  EXPECT_FALSE(KeyWaiting());
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(ReadKeyChar(), 'z');  // sleeps until due instead of running out of keys
  // The clock starts after the key was queued, so a little of the 120 ms has already gone; the
  // limit of 100 leaves room for that.
  EXPECT_GE(MsSince(start), 100);
}

TEST_F(ScreenInput, DelayedKeysFollowThoseQueuedAtOnceAndEachOther) {
  QueueKeysAfter(80, "late");
  QueueKeysAfter(20, "soon");
  QueueKeys("now");
  std::string read;
  // Eleven bytes are 3 + 4 + 4. "soon" comes before "late" although it was queued after it,
  // because delayed keys are ordered by when they fall due.
  for (int i = 0; i < 11; ++i) read.push_back(char(ReadKeyChar()));
  EXPECT_EQ(read, "nowsoonlate");
}

TEST_F(ScreenInput, WaitForInputEndsOnAKeyOrTheTimeout) {
  // Without real waits WaitForInput would return at once and there would be no time to measure.
  HeadlessRealWaits(true);
  Clock::time_point start = Clock::now();
  WaitForInput(60);
  EXPECT_GE(MsSince(start), 55);
  EXPECT_FALSE(KeyWaiting());

  QueueKeysAfter(40, "k");
  start = Clock::now();
  WaitForInput(2000);
  // The limit lies far above the 40 ms after which the key is due, for slow machines, and far
  // below the timeout of 2000, so passing means that the key ended the wait.
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_TRUE(KeyWaiting());
}

TEST_F(ScreenInput, WaitMsSleepsAndKeepsKeysThatArriveMeanwhile) {
  HeadlessRealWaits(true);
  QueueKeysAfter(20, std::string("\0P", 2));
  const Clock::time_point start = Clock::now();
  // The key falls due after 20 ms, but unlike WaitForInput this wait runs its full length. Both
  // bytes of the extended key must still be there afterwards.
  WaitMs(80);
  EXPECT_GE(MsSince(start), 75);
  EXPECT_EQ(ToneLog(), (std::vector<ToneCall>{{ToneCall::Wait, 80}}));
  ASSERT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyChar(), 0);
  EXPECT_EQ(ReadKeyChar(), 0x50);
}

TEST_F(ScreenInput, WaitsWithoutRealTimeReturnAtOnceButAreLogged) {
  const Clock::time_point start = Clock::now();
  WaitMs(5000);
  WaitForInput(5000);
  EXPECT_LT(MsSince(start), 1000);
  // WaitMs is entered in the log even when it doesn't sleep; WaitForInput leaves no entry.
  EXPECT_EQ(ToneLog(), (std::vector<ToneCall>{{ToneCall::Wait, 5000}}));
}

TEST_F(ScreenInput, TonesAndWaitsAreLoggedInOrder) {
  StartTone(100);
  WaitMs(5);
  StopTone();
  StartTone(18);  // too low to sound, still asked for
  StartTone(5000);
  WaitMs(50);
  StopTone();
  const std::vector<ToneCall> expected = {
      {ToneCall::Start, 100},  {ToneCall::Wait, 5},  {ToneCall::Stop, 0}, {ToneCall::Start, 18},
      {ToneCall::Start, 5000}, {ToneCall::Wait, 50}, {ToneCall::Stop, 0},
  };
  EXPECT_EQ(ToneLog(), expected);
  ClearToneLog();
  EXPECT_TRUE(ToneLog().empty());
}

// A tone is handed to the speaker with the time it was asked for: the stop
// after a wait is stamped the wait's time after the start, even when the
// wait began late, and a tone asked for later starts from the clock. On the
// own clock, so that a busy machine moves no boundary.
TEST_F(ScreenInput, ATonesStopIsStampedTheWaitsTimeAfterItsStart) {
  using std::chrono::milliseconds;
  HeadlessOwnClock(true);
  auto msAfter = [](double from) { return ScreenClockMs() - from; };
  StartTone(100);
  WaitMs(5);
  StopTone();
  WaitForInput(100);
  const double beep = ScreenClockMs();
  StartTone(500);
  // Busy for a while before the wait: the tone still lasts what it asks.
  WaitForInput(20);
  WaitMs(50);
  EXPECT_DOUBLE_EQ(msAfter(beep), 50);
  StopTone();
  const auto& stamps = ToneStamps();
  ASSERT_EQ(stamps.size(), 4u);
  EXPECT_EQ(stamps[1] - stamps[0], milliseconds(5));
  EXPECT_EQ(stamps[2] - stamps[1], milliseconds(100));
  EXPECT_EQ(stamps[3] - stamps[2], milliseconds(50));
  // The pause after the stop counts from the stop too; a wait after a wait
  // takes its full time, and so does a tone's wait asked for too late.
  WaitMs(10);
  EXPECT_DOUBLE_EQ(msAfter(beep), 60);
  WaitMs(30);
  EXPECT_DOUBLE_EQ(msAfter(beep), 90);
  StartTone(200);
  WaitForInput(60);
  const double late = ScreenClockMs();
  WaitMs(30);
  EXPECT_DOUBLE_EQ(msAfter(late), 30);
}

TEST_F(ScreenInput, MouseReportsAndKeysArriveInQueuedOrder) {
  // A mouse counts as present from the first queued report on, even before that report has been
  // delivered.
  EXPECT_FALSE(ReadMouse().present);
  QueueKeys("a");
  QueueMouse(10, 5, true, false);
  QueueMouse(11, 6, false, false);
  QueueKeys("b");
  EXPECT_TRUE(ReadMouse().present);
  EXPECT_EQ(QueuedKeyCount(), 2u);

  EXPECT_EQ(ReadKeyChar(), 'a');
  // Reading "a" stopped before the report queued behind it, so no event has been seen yet.
  EXPECT_EQ(ReadMouse().events, 0u);
  // One wait delivers one report. The events member is a running count, 1 here and 2 after the
  // next wait, so a caller can tell a new report from the state it already knows.
  WaitForInput(-1);
  MouseState first = ReadMouse();
  EXPECT_EQ(first.events, 1u);
  EXPECT_EQ(first.column, 10);
  EXPECT_EQ(first.row, 5);
  EXPECT_TRUE(first.left);
  EXPECT_FALSE(first.right);
  EXPECT_FALSE(KeyWaiting());  // the second report stands before "b"

  WaitForInput(-1);
  MouseState second = ReadMouse();
  EXPECT_EQ(second.events, 2u);
  EXPECT_EQ(second.column, 11);
  EXPECT_FALSE(second.left);

  EXPECT_EQ(ReadKeyChar(), 'b');
  EXPECT_THROW(WaitForInput(-1), NoMoreKeys);
}

TEST_F(ScreenInput, ReadingAKeyPassesOverMouseReportsBeforeIt) {
  QueueMouse(3, 4, false, true);
  QueueKeys("q");
  // The report is applied on the way to the key, not thrown away: the count and the button are
  // there afterwards. ReadMouse takes nothing, so a second call gives the same state.
  EXPECT_EQ(ReadKeyChar(), 'q');
  EXPECT_EQ(ReadMouse().events, 1u);
  EXPECT_TRUE(ReadMouse().right);
}

TEST_F(ScreenInput, ConsoleLinesBeforeAndAfterTheFullScreen) {
  WriteConsoleLine("File Not Found!");
  // Before anything was drawn the line goes to the terminal, not the cells.
  EXPECT_EQ(CellAt(1, 1), ScreenCell{});
  SetForeground(14);
  ClearScreen();
  MoveCursor(1, 25);
  PutText(1, 24, 7, 0, "above");
  // Written at the cursor on row 25, the line ends with a scroll. "second" therefore stands in row
  // 24 and "above" moves from 24 to 23. The line is logged in both states of the screen.
  WriteConsoleLine("second");
  // Once drawn, the line is written at the cursor and the screen scrolls.
  EXPECT_EQ(TextAt(1, 23, 5), "above");
  EXPECT_EQ(TextAt(1, 24, 6), "second");
  EXPECT_EQ(CellAt(1, 24).attr, 0x0E);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 25);
  EXPECT_EQ(ConsoleLines(), (std::vector<std::string>{"File Not Found!", "second"}));
}

TEST_F(ScreenInput, UseHeadlessScreenStartsClean) {
  SetForeground(14);
  SetBackground(1);
  ClearScreen();
  MoveCursor(30, 10);
  HideCursor();
  OpenWindow(1, 1, 80, 25, 15, 4, 2);
  QueueKeys("abc");
  QueueKeysAfter(10000, "later");
  QueueMouse(1, 1, true, false);
  StartTone(440);
  WriteConsoleLine("line");
  HeadlessMonochrome(true);

  // The calls above disturb cells, colours, cursor, windows, both key queues, mouse, tone log,
  // console lines and the monochrome setting. The single call here must undo them all, or one test
  // would reach into the next.
  UseHeadlessScreen();
  for (const ScreenCell& cell : ScreenSnapshot()) ASSERT_EQ(cell, (ScreenCell{' ', 0x07}));
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_TRUE(CursorVisible());
  EXPECT_EQ(ConsoleForeground(), 7);
  EXPECT_EQ(ConsoleBackground(), 0);
  EXPECT_EQ(QueuedKeyCount(), 0u);
  EXPECT_FALSE(KeyWaiting());
  EXPECT_FALSE(ReadMouse().present);
  EXPECT_TRUE(ToneLog().empty());
  EXPECT_TRUE(ConsoleLines().empty());
  EXPECT_FALSE(MonochromeScreen());
  CloseWindow();  // nothing saved any more
  for (const ScreenCell& cell : ScreenSnapshot()) ASSERT_EQ(cell, (ScreenCell{' ', 0x07}));
}

TEST_F(ScreenInput, StartUpResetsTheScreenButKeepsQueuedInput) {
  PutText(1, 1, 15, 1, "old");
  SetForeground(2);
  QueueKeys("k");
  HeadlessMonochrome(true);
  // Start-up clears cells and colours like UseHeadlessScreen but leaves the queued keys and the
  // monochrome setting, so a test can prepare input before it starts a program.
  InitTextScreen();
  EXPECT_EQ(CellAt(1, 1), ScreenCell{});
  EXPECT_EQ(ConsoleForeground(), 7);
  EXPECT_TRUE(MonochromeScreen());
  EXPECT_EQ(ReadKeyChar(), 'k');
}

TEST(ScreenExit, EndProgramAndTheIoErrorStopCarryCodeAndKind) {
  try {
    EndProgram(0, ExitKind::Farewell);
    // EndProgram leaves by throwing ProgramExit. Reaching this line means that it returned, which
    // fails the test.
    FAIL();
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.kind, ExitKind::Farewell);
  }
  try {
    EndProgram(0);
    FAIL();
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.kind, ExitKind::Plain);
  }
  try {
    IoErrorStop(100);
    FAIL();
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 100);
    EXPECT_EQ(e.kind, ExitKind::RuntimeError);
  }
}

// A backend that records what the text screen asks of it.
struct Calls {
  int shows = 0;
  std::vector<ScreenCell> shownCells;
  CursorState shownCursor;
  std::vector<std::string> consoleLines;
  std::vector<int> tones;
  // The timeout of each Poll in order; -1 stands for a wait without limit.
  std::vector<int> polls;
  int shutdowns = 0;
  ExitKind shutdownKind = ExitKind::Plain;
  std::vector<ScreenCell> shutdownCells;
  std::string keys;  // handed over at the next poll
};

class RecordingBackend : public ScreenBackend {
 public:
  explicit RecordingBackend(Calls& calls) : calls_(calls) {}
  void Show(const ScreenCell* cells, const CursorState& cursor) override {
    ++calls_.shows;
    calls_.shownCells.assign(cells, cells + 80 * 25);
    calls_.shownCursor = cursor;
  }
  void Poll(int timeoutMs, std::deque<uint8_t>& keys, MouseState&) override {
    calls_.polls.push_back(timeoutMs);
    for (char c : calls_.keys) keys.push_back(uint8_t(c));
    calls_.keys.clear();
    if (keys.empty() && timeoutMs < 0) throw NoMoreKeys{};
  }
  bool Monochrome() override { return true; }
  void ConsoleLine(std::string_view text) override { calls_.consoleLines.emplace_back(text); }
  void Tone(int hz, std::chrono::steady_clock::time_point) override { calls_.tones.push_back(hz); }
  void Shutdown(ExitKind kind, const ScreenCell* cells, const CursorState&) override {
    ++calls_.shutdowns;
    calls_.shutdownKind = kind;
    calls_.shutdownCells.assign(cells, cells + 80 * 25);
  }

 private:
  Calls& calls_;
};

class ScreenBackendUse : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallScreenBackend(std::make_unique<RecordingBackend>(calls));
    InitTextScreen();
  }
  // The backend holds a reference to the calls member, so it is replaced before the fixture and
  // that member are destroyed.
  void TearDown() override { UseHeadlessScreen(); }
  Calls calls;
};

TEST_F(ScreenBackendUse, NothingIsShownBeforeTheFirstDrawing) {
  MoveCursor(5, 5);
  HideCursor();
  WriteConsoleLine("Script File \"TEBRO.SCR\" Not Found!!");
  EXPECT_FALSE(KeyWaiting());
  WaitMs(0);
  WaitForInput(0);
  EXPECT_EQ(calls.shows, 0);
  EXPECT_EQ(calls.consoleLines,
            (std::vector<std::string>{"Script File \"TEBRO.SCR\" Not Found!!"}));
  // KeyWaiting, WaitMs(0) and WaitForInput(0) each poll once with timeout 0. Moving or hiding the
  // cursor doesn't count as drawing, so none of them showed the screen.
  EXPECT_EQ(calls.polls, (std::vector<int>{0, 0, 0}));

  PutText(3, 2, 14, 1, "hi");
  calls.keys = "x";
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(calls.shows, 1);
  // Row 2 begins at index 80 and column 3 is two further. The cursor is still the one set before
  // the drawing, as PutText doesn't move it.
  EXPECT_EQ(calls.shownCells[80 + 2], (ScreenCell{'h', 0x1E}));
  EXPECT_EQ(calls.shownCursor.column, 5);
  EXPECT_NE(calls.shownCursor.top & 0x20, 0);

  // Once up, console lines are drawn on the screen instead.
  WriteConsoleLine("File Not Found!");
  EXPECT_EQ(calls.consoleLines.size(), 1u);
  EXPECT_EQ(TextAt(5, 5, 15), "File Not Found!");
  EXPECT_EQ(ReadKeyChar(), 'x');
  // The x had already been fetched by KeyWaiting, yet the read still shows the changed screen
  // before it returns.
  EXPECT_EQ(calls.shows, 2);
  EXPECT_EQ(calls.shownCells[4 * 80 + 4].ch, 'F');
}

// A polling loop writes the same cells pass after pass (the playback
// screen's bar): only a wait after which something differs from what the
// backend last showed reaches it, however small the difference.
TEST_F(ScreenBackendUse, OnlyADifferenceFromWhatWasShownReachesTheBackend) {
  // Each pass rewrites three cells and ends with the cursor after them, so from the second pass on
  // nothing differs at the wait. Going back to colour 7 matters further down, where "/" is
  // expected with attribute 0x07.
  auto pass = [] {
    MoveCursor(11, 16);
    SetForeground(10);
    WriteText("\xDB\xDB\xDB");
    SetForeground(7);
    WaitMs(0);
  };
  pass();
  EXPECT_EQ(calls.shows, 1);
  for (int i = 0; i < 5; ++i) pass();
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(calls.shows, 1);

  PutText(15, 14, 7, 0, "|");  // one cell
  pass();
  EXPECT_EQ(calls.shows, 2);
  EXPECT_EQ(calls.shownCells[13 * 80 + 14], (ScreenCell{'|', 0x07}));

  PutText(15, 14, 7, 0, "|");  // the same character in another colour
  PutText(15, 14, 0x8F, 0, "|");
  pass();
  EXPECT_EQ(calls.shows, 3);
  EXPECT_EQ(calls.shownCells[13 * 80 + 14], (ScreenCell{'|', 0x8F}));

  SetCursorShape(0, 7);  // the cursor alone
  WaitMs(0);
  EXPECT_EQ(calls.shows, 4);
  EXPECT_EQ(calls.shownCursor.top, 0);
  MoveCursor(1, 1);
  WaitMs(0);
  EXPECT_EQ(calls.shows, 5);
  EXPECT_EQ(calls.shownCursor.column, 1);

  // Changed and changed back before the next wait: nothing to show.
  PutText(1, 1, 14, 1, "x");
  PutText(1, 1, 7, 0, " ");
  WaitMs(0);
  EXPECT_EQ(calls.shows, 5);

  // A new backend has been shown nothing.
  Calls fresh;
  // The cells survive the change of backend, so the first wait hands the new one the whole screen
  // although nothing was drawn since.
  InstallScreenBackend(std::make_unique<RecordingBackend>(fresh));
  WaitMs(0);
  EXPECT_EQ(fresh.shows, 1);
  EXPECT_EQ(fresh.shownCells[13 * 80 + 14], (ScreenCell{'|', 0x8F}));

  // Text written over what is shown: a cell it changes reaches the backend,
  // one it changes and puts back does not.
  MoveCursor(15, 14);
  WriteText("/");
  // The cursor goes back to where it was last shown, so the changed cell is the one difference.
  MoveCursor(1, 1);
  WaitMs(0);
  EXPECT_EQ(fresh.shows, 2);
  EXPECT_EQ(fresh.shownCells[13 * 80 + 14], (ScreenCell{'/', 0x07}));
  MoveCursor(15, 14);
  // x replaces the "/", the backspace steps back and "/" is written again. With the cursor
  // returned as well, the screen equals what was last shown.
  WriteText("x\b/");
  MoveCursor(1, 1);
  WaitMs(0);
  EXPECT_EQ(fresh.shows, 2);
}

TEST_F(ScreenBackendUse, ReadKeyCharWaitsWithoutLimit) {
  calls.keys = "\r";
  EXPECT_EQ(ReadKeyChar(), 13);
  EXPECT_EQ(calls.polls, (std::vector<int>{-1}));
}

TEST_F(ScreenBackendUse, TonesBelow19HzAreSilent) {
  StartTone(1000);
  StartTone(19);
  StartTone(18);
  StartTone(0);
  StopTone();
  // 1000 and 19 go through unchanged, while 18 and 0 arrive as 0, just as StopTone does.
  EXPECT_EQ(calls.tones, (std::vector<int>{1000, 19, 0, 0, 0}));
}

TEST_F(ScreenBackendUse, MonochromeIsTheBackendsAnswer) {
  EXPECT_TRUE(MonochromeScreen());
}

TEST_F(ScreenBackendUse, EndTextScreenShutsDownOnceWithTheCells) {
  PutText(1, 18, 10, 0, "Thankyou for supporting this product!");
  EndTextScreen(ExitKind::Farewell);
  // The second call is ignored: the count stays 1 and the kind is still that of the first.
  EndTextScreen(ExitKind::Plain);
  EXPECT_EQ(calls.shutdowns, 1);
  EXPECT_EQ(calls.shutdownKind, ExitKind::Farewell);
  EXPECT_EQ(calls.shutdownCells[17 * 80].ch, 'T');
}

}  // namespace
