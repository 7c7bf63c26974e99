// The playback screen: what the box shows while a file plays, pauses and
// ends, and where a failure leads. Whole PlayFile runs in-process on the
// headless screen and the real voice engine.
#include "voice/playback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/programexit.h"
#include "platform/screen/headless.h"
#include "platform/screen/textscreen.h"
#include "platform/voice/voiceengine.h"
#include "shell/shell.h"
#include "tests/support/screen_text.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"
#include "tests/voice/voice_fixture.h"
#include "voice/vocfile.h"

namespace {

using voicetest::ExpectEndsInTheFarewell;
using voicetest::FreeHandles;

struct CellRun {
  int column;
  int row;
  std::string text;
  int fore;
  int back;
};

void ExpectRun(const CellRun& run) {
  EXPECT_TRUE(TextIs(run.column, run.row, run.text, run.fore, run.back));
}

void ExpectRuns(const std::vector<CellRun>& runs) {
  for (const CellRun& run : runs) ExpectRun(run);
}

std::string Repeat(int count, char ch) {
  return std::string(count, ch);
}

const std::string Blank59 = Repeat(59, ' ');
const std::string Divider = "\xC7" + Repeat(59, '\xC4') + "\xB6";

// The help line of row 18: white brackets, yellow words, on blue.
std::vector<CellRun> HelpLine(bool paused) {
  std::vector<CellRun> runs = {{11, 18, "  [", 15, 1},
                               {14, 18, "ESC", 14, 1},
                               {17, 18, "]", 15, 1},
                               {18, 18, " - Stop Voice Output", 14, 1}};
  if (paused) {
    runs.push_back({38, 18, "     [", 15, 1});
    runs.push_back({44, 18, "Hit Any Key To Continue", 14, 1});
    runs.push_back({67, 18, "]  ", 15, 1});
  } else {
    runs.push_back({38, 18, "       [", 15, 1});
    runs.push_back({46, 18, "Hit Any Key To Pause", 14, 1});
    runs.push_back({66, 18, "]   ", 15, 1});
  }
  return runs;
}

// The bar of row 16 after the given number of passes of the polling loop:
// the estimate grows by the step each pass; from 100 % on the bar is full,
// below it shows three cells for every whole 5 %.
int BarCells(int passes, double step, double length) {
  double estimate = 0.0;
  for (int i = 0; i < passes; ++i) estimate += step;
  double percent = estimate / length * 100.0;
  if (percent >= 100.0) return 59;
  return 3 * static_cast<int>(percent / 5.0);
}

void ExpectBar(int filled) {
  ExpectRun({11, 16, Repeat(filled, '\xDB'), 10, 0});
  ExpectRun({11 + filled, 16, Repeat(59 - filled, '\xB0'), 7, 0});
}

// The spinner after the given passes since the counter last started: it
// first turns after 30 passes, then every 30, through | / - \.
char SpinnerAfter(int passes) {
  int turns = passes / 30;
  if (turns == 0) return ' ';
  return "|/-\\"[(turns - 1) % 4];
}

void ExpectSpinner(char ch) {
  ExpectRun({15, 14, std::string(1, ch), 7, 0});
  ExpectRun({65, 14, std::string(1, ch), 7, 0});
}

// The end state: end message over the help line, a full bar (drawn while the
// background is still blue), the spinner cells cleared.
void ExpectEndState() {
  ExpectRun({11, 18, "      Voice Output Ended... Press Any Key To Continue      ", 15, 1});
  ExpectRun({11, 16, Repeat(59, '\xDB'), 10, 1});
  ExpectRun({15, 14, " ", 10, 0});
  ExpectRun({65, 14, " ", 10, 0});
}

void ExpectErrorScreenShown() {
  EXPECT_EQ(TextAt(25, 3, 31), "An Programme Error Has Occured!");
  EXPECT_EQ(TextAt(10, 8, 36), "\xFE There is no Soundblaster Installed");
}

// A file that plays for half a minute: a short sound whose time constant is
// byte 30 (and so gives the step), then silence, then a text block that
// adds length but no sound.
std::vector<uint8_t> LongFile(uint8_t timeConstant, size_t padding) {
  VocBuilder voc;
  voc.Sound(timeConstant, 0, std::vector<uint8_t>(64, 0xA0));
  for (int i = 0; i < 4; ++i) voc.Silence(65535, 131);
  if (padding > 0) voc.Text(std::string(padding, 'x'));
  voc.Terminator();
  return voc.bytes();
}

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseHeadlessScreen();
    SoundCardPort = 0x220;
    ASSERT_EQ(DetectCard() & 4, 4);
    ASSERT_NE(DetectIrq(), 0);
    ASSERT_EQ(InitVoice(16), 0);
  }
  void TearDown() override { EndVoice(); }

  // Writes the file and makes it the chosen one, as the play flow does.
  void Fixture(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteFileBytes(dir.File(name), bytes);
    FileName = name;
  }

  // Plays until the program waits for a key that never comes; the screen is
  // left as it was at that moment.
  void PlayUntilKeysRunOut() { EXPECT_THROW(PlayFile(FileName), NoMoreKeys); }

  TempDir dir{true};
};

TEST_F(PlaybackTest, DrawsTheBoxCellForCell) {
  // The play window's background pattern: the box covers it only inside
  // columns 10-70, rows 6-19.
  FillArea(1, 1, 80, 25, 4, 0, 0xB0);
  FileName = "C:\\VOC\\HELLO.VOC";
  FileLength = 100;
  PlaybackStep = 16.0;  // one pass: 16 %, three blocks
  // Nothing plays, so the polling loop makes a single pass.
  PlaybackScreen();

  std::vector<CellRun> runs = {
      {10, 6, "\xC9" + Repeat(59, '\xCD') + "\xBB", 7, 0},
      {10, 19, "\xC8" + Repeat(59, '\xCD') + "\xBC", 7, 0},
      {11, 7, Blank59, 7, 0},
      {11, 8, Repeat(21, ' '), 7, 0},
      {32, 8, "Voice File Output", 11, 0},
      {49, 8, Repeat(21, ' '), 7, 0},
      {11, 9, Repeat(21, ' '), 7, 0},
      {32, 9, Repeat(17, '\xC4'), 12, 0},
      {49, 9, Repeat(21, ' '), 7, 0},
      {11, 10, Blank59, 7, 0},
      {11, 11, Repeat(14, ' '), 7, 0},
      {25, 11, "File   : ", 10, 0},
      {34, 11, "C:\\VOC\\HELLO.VOC", 15, 0},
      {50, 11, Repeat(20, ' '), 7, 0},
      {11, 12, Repeat(14, ' '), 7, 0},
      {25, 12, "Length : ", 10, 0},
      {34, 12, "100 Bytes", 15, 0},
      {43, 12, Repeat(27, ' '), 7, 0},
      {11, 13, Blank59, 7, 0},
      {11, 14, Repeat(18, ' '), 7, 0},
      {29, 14, "Playback Commencing ...", 14, 0},
      {52, 14, Repeat(18, ' '), 7, 0},
      {10, 15, Divider, 7, 0},
      {10, 17, Divider, 7, 0},
  };
  for (int row : {7, 8, 9, 10, 11, 12, 13, 14, 16, 18}) {
    runs.push_back({10, row, "\xBA", 7, 0});
    runs.push_back({70, row, "\xBA", 7, 0});
  }
  ExpectRuns(runs);
  ExpectRuns(HelpLine(false));
  ExpectBar(9);

  // Around the box the window's pattern is untouched.
  for (int column = 1; column <= 80; ++column) {
    ExpectRun({column, 5, "\xB0", 4, 0});
    ExpectRun({column, 20, "\xB0", 4, 0});
  }
  for (int row = 6; row <= 19; ++row) {
    ExpectRun({9, row, "\xB0", 4, 0});
    ExpectRun({71, row, "\xB0", 4, 0});
  }
}

TEST_F(PlaybackTest, NameLengthAndStatusComeFromTheFile) {
  std::vector<uint8_t> bytes = LongFile(131, 20000);
  Fixture("hello.voc", bytes);
  QueueKeys("p");
  PlayUntilKeysRunOut();
  std::string length = std::to_string(bytes.size()) + " Bytes";
  ExpectRun({34, 11, "hello.voc", 15, 0});
  ExpectRun({34, 12, length, 15, 0});
  ExpectRun({34 + static_cast<int>(length.size()), 12, " ", 7, 0});
}

// The bar and the spinner after some passes: the pause key arrives at a
// moment, and the screen is looked at as the pause left it. On the screen's
// own clock a pass lasts its 2 ms wait (drawing takes no time on it), so a
// key that comes at 400 ms is found by the 200th pass; the step is 0.28
// times byte 30.
struct ProgressCase {
  const char* what;
  uint8_t timeConstant;
  size_t padding;
};
void PrintTo(const ProgressCase& c, std::ostream* os) {
  *os << c.what;
}

class PlaybackProgressTest : public PlaybackTest,
                             public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(PlaybackProgressTest, BarAndSpinnerFollowThePasses) {
  const ProgressCase& c = GetParam();
  std::vector<uint8_t> bytes = LongFile(c.timeConstant, c.padding);
  Fixture("long.voc", bytes);
  HeadlessOwnClock(true);
  QueueKeysAfter(400, "p");
  PlayUntilKeysRunOut();

  const int passes = 200;
  ExpectBar(BarCells(passes, c.timeConstant * 0.28, static_cast<double>(bytes.size())));
  ExpectSpinner(SpinnerAfter(passes));
  ExpectRuns(HelpLine(true));
  ExpectRun({29, 14, "Playback Commencing ...", 14, 0});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PlaybackProgressTest,
    ::testing::Values(ProgressCase{"partly_full", 131, 20000},  // 36.68 bytes a pass
                      ProgressCase{"step_zero_stays_empty", 0, 20000},
                      ProgressCase{"few_bytes_fill_at_once", 131, 0}),  // full after 4 passes
    [](const auto& param) { return std::string(param.param.what); });

TEST_F(PlaybackTest, ContinueRestartsTheSpinnerButNotTheEstimate) {
  // 40 pauses, each continued at once, then a pause that stays: 41 passes.
  // The spinner counter starts again at each continue, so it never turns;
  // the estimate keeps all 41 steps.
  std::vector<uint8_t> bytes = LongFile(131, 20000);
  Fixture("long.voc", bytes);
  std::string keys;
  for (int i = 0; i < 40; ++i) keys += "pc";
  QueueKeys(keys + "p");
  PlayUntilKeysRunOut();

  ExpectBar(BarCells(41, 131 * 0.28, static_cast<double>(bytes.size())));
  ExpectSpinner(' ');
  ExpectRuns(HelpLine(true));
}

// The polling loop of the playback screen written out literally, a pass at a
// time: the estimate grows, the bar and the spinner are drawn, the loop
// waits 2 ms and looks at the keyboard. The reference for what the screen
// must show, step by step.
void WriteRuns(const std::vector<CellRun>& runs) {
  for (const CellRun& run : runs) {
    MoveCursor(run.column, run.row);
    SetForeground(run.fore);
    SetBackground(run.back);
    WriteText(run.text);
  }
}

void LiteralPlaybackLoop() {
  double estimate = 0.0;
  int16_t spinner = 0;
  do {
    ++spinner;
    estimate += PlaybackStep;
    double percent = estimate / FileLength * 100.0;
    MoveCursor(11, 16);
    SetForeground(10);
    WriteText(Repeat(percent >= 100.0 ? 59 : 3 * static_cast<int>(percent / 5.0), '\xDB'));
    SetForeground(7);
    voicetest::DrawLiteralSpinner(spinner);
    if (spinner == 120) spinner = 0;
    WaitMs(2);
    if (KeyWaiting()) {
      if (ReadKeyChar() == 27) return;
      PauseOutput();
      WriteRuns(HelpLine(true));
      if (ReadKeyChar() == 27) return;
      WriteRuns(HelpLine(false));
      spinner = 0;
      SetForeground(7);
      SetBackground(0);
      ContinueOutput();
    }
  } while ((VoiceStatus.load() & 0xFF) != 0);
}

// What moves on the playback screen: the spinner's two cells, the bar and
// the help line.
std::vector<ScreenCell> MovingCells(const std::vector<ScreenCell>& screen) {
  std::vector<ScreenCell> cells = {screen[13 * 80 + 14], screen[13 * 80 + 64]};
  for (int row : {16, 18}) {
    const auto from = screen.begin() + (row - 1) * 80 + 10;
    cells.insert(cells.end(), from, from + 59);
  }
  return cells;
}

// Each new state of the moving cells that reached the terminal, in order.
std::vector<std::vector<ScreenCell>> StepsShown() {
  std::vector<std::vector<ScreenCell>> steps;
  for (const ShownScreen& screen : ShownScreens()) {
    std::vector<ScreenCell> moving = MovingCells(screen.cells);
    if (steps.empty() || steps.back() != moving) steps.push_back(std::move(moving));
  }
  return steps;
}

std::string DescribeStep(const std::vector<ScreenCell>& step) {
  int bar = 0;
  while (bar < 59 && step[2 + bar].ch == 0xDB) ++bar;
  return "spinner '" + std::string(1, char(step[0].ch)) + "', " + std::to_string(bar) +
         " bar cells, help line " + (step[2 + 59 + 33].ch == 'H' ? "paused" : "playing");
}

TEST_F(PlaybackTest, EveryStepShownIsTheLiteralLoopsStep) {
  // Half a minute of output; the bar fills in about four seconds of passes.
  // Pauses of different lengths, a pause continued at once, a cursor key
  // (which pauses and continues) and keys at the very moment a pass
  // begins; Esc ends it.
  Fixture("long.voc", LongFile(131, 60000));
  auto queueKeys = [] {
    QueueKeysAfter(700, "p");
    QueueKeysAfter(900, "c");
    QueueKeysAfter(1301, "pc");
    QueueKeysAfter(2000, std::string("\0H", 2));
    QueueKeysAfter(2421, "p");
    QueueKeysAfter(4000, "c");
    QueueKeysAfter(5999, "\x1b");
  };
  std::vector<std::vector<std::vector<ScreenCell>>> runs;
  for (const bool literal : {true, false}) {
    UseHeadlessScreen();
    HeadlessOwnClock(true);
    ASSERT_EQ(InitVoice(16), 0);
    bool failed = false;
    const uint16_t handle = OpenVoiceFile(FileName, failed);
    ASSERT_FALSE(failed);
    FileLength = FileSizeOf(FileName);
    PlaybackStep = ReadPlaybackStep(FileName);
    ASSERT_EQ(StartOutput(handle), 0);
    if (literal) {
      // What the box leaves where things move: the bar's track, the help
      // line for playing.
      PutText(11, 16, 7, 0, Repeat(59, '\xB0'));
      WriteRuns(HelpLine(false));
      SetForeground(7);
      SetBackground(0);
    }
    HeadlessKeepShownScreens(true);
    queueKeys();
    literal ? LiteralPlaybackLoop() : PlaybackScreen();
    EXPECT_EQ(QueuedKeyCount(), 0u);
    EndVoice();
    CloseVoiceFile(handle);
    runs.push_back(StepsShown());
  }
  const auto& expected = runs[0];
  const auto& steps = runs[1];
  // The bar filled and the spinner turned many times meanwhile.
  ASSERT_GT(expected.size(), 50u);
  for (size_t i = 0; i < std::min(expected.size(), steps.size()); ++i) {
    ASSERT_TRUE(steps[i] == expected[i]) << "step " << i << ": " << DescribeStep(steps[i])
                                         << " where the loop shows " << DescribeStep(expected[i]);
  }
  EXPECT_EQ(steps.size(), expected.size());
}

// How the playback is left, and the key left in LastKey: the key that
// dismisses the end message, never the keys that paused or continued.
struct EndCase {
  const char* what;
  std::string keys;
  uint8_t lastKey;
  size_t keysLeft;
};
void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.what;
}

class PlaybackEndTest : public PlaybackTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PlaybackEndTest, EndStateAndLastKey) {
  const EndCase& c = GetParam();
  Fixture("long.voc", LongFile(131, 20000));
  const int free = FreeHandles(FileName);
  ASSERT_GT(free, 0);
  LastKey = 0xFF;
  QueueKeys(c.keys);
  auto start = std::chrono::steady_clock::now();
  PlayFile(FileName);
  auto elapsed = std::chrono::steady_clock::now() - start;

  ExpectEndState();
  EXPECT_EQ(LastKey, c.lastKey);
  EXPECT_EQ(QueuedKeyCount(), c.keysLeft);
  // The file plays for half a minute: Esc ended it.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  EXPECT_EQ(VoiceStatus.load(), 0);
  EXPECT_EQ(FreeHandles(FileName), free) << "the file was left open";
}

INSTANTIATE_TEST_SUITE_P(Keys, PlaybackEndTest,
                         ::testing::Values(EndCase{"esc_while_playing", "\x1bk", 'k', 0},
                                           EndCase{"esc_while_paused", "p\x1b\r", 13, 0},
                                           // A cursor key is two characters: the first pauses, the
                                           // second continues at once.
                                           EndCase{"cursor_key_pauses_and_continues",
                                                   std::string("\0H", 2) + "\x1bq", 'q', 0},
                                           // An extended key dismissing the end message leaves its
                                           // 0 in LastKey and its scan code waiting.
                                           EndCase{"end_message_dismissed_by_cursor_key",
                                                   "\x1b" + std::string("\0P", 2), 0, 1}),
                         [](const auto& param) { return std::string(param.param.what); });

TEST_F(PlaybackTest, ThirtyOneByteFileEndsAfterOnePass) {
  // Header, then a block type, a length and the time constant: nothing to
  // play, so the output ends as soon as it starts.
  std::vector<uint8_t> bytes = VocBuilder().Bytes({1, 2, 0, 0, 131}).bytes();
  ASSERT_EQ(bytes.size(), 31u);
  Fixture("tiny.voc", bytes);
  // The key comes later, for the end message (a key waiting during the
  // pass would pause).
  QueueKeysAfter(200, "x");
  PlayFile(FileName);

  ExpectEndState();
  ExpectRun({34, 12, "31 Bytes", 15, 0});
  EXPECT_EQ(LastKey, 'x');
}

TEST_F(PlaybackTest, MarkerWithLowByteZeroEndsTheLoop) {
  // The marker comes after a twentieth of a second of sound; half a minute
  // of silence would follow it. Had the loop not ended at the marker, the
  // key would pause the output and never be followed by another.
  VocBuilder voc;
  voc.Sound(131, 0, std::vector<uint8_t>(400, 0xA0)).Marker(0x0100);
  for (int i = 0; i < 4; ++i) voc.Silence(65535, 131);
  voc.Terminator();
  Fixture("marker.voc", voc.bytes());
  QueueKeysAfter(2000, "x");
  PlayFile(FileName);
  ExpectEndState();
  EXPECT_EQ(LastKey, 'x');
  EXPECT_EQ(VoiceStatus.load(), 0);
}

// Failures that lead to the error screen: it waits for a key and ends the
// program through the farewell screen with exit code 0.
TEST_F(PlaybackTest, FileThatIsNoVoiceFileLeadsToTheErrorScreen) {
  // A wrong check word: the output does not start.
  Fixture("bad.voc",
          VocBuilder().CheckWord(0x1234).Sound(131, 0, {0x80, 0x90}).Terminator().bytes());
  const int free = FreeHandles(FileName);
  ASSERT_GT(free, 0);
  EXPECT_THROW(PlayFile(FileName), NoMoreKeys);
  ExpectErrorScreenShown();

  UseHeadlessScreen();
  ASSERT_EQ(InitVoice(16), 0);
  QueueKeys("x");
  ExpectEndsInTheFarewell([] { PlayFile(FileName); }, "PlayFile returned");
  EXPECT_EQ(QueuedKeyCount(), 0u);
  EXPECT_EQ(FreeHandles(FileName), free) << "the file was left open";
}

TEST_F(PlaybackTest, OpenFailureLeadsToTheErrorScreenAfterTheFileIsMeasured) {
  // Every handle taken: the open fails, the size and the step are still read
  // by name, and then the error screen comes.
  Fixture("hello.voc", LongFile(131, 0));
  std::vector<uint16_t> taken;
  uint16_t handle = 0;
  while (DosOpen("hello.voc", 0, handle) == DosOk) taken.push_back(handle);
  FileLength = 0;
  PlaybackStep = 0.0;
  EXPECT_THROW(PlayFile(FileName), NoMoreKeys);
  for (uint16_t h : taken) DosClose(h);

  ExpectErrorScreenShown();
  EXPECT_EQ(FileLength, static_cast<int32_t>(LongFile(131, 0).size()));
  EXPECT_DOUBLE_EQ(PlaybackStep, 131 * 0.28);
}

// Files that cannot be measured stop the program with the I/O error stop
// before the box is drawn; a file that was opened is not left open.
struct StopCase {
  const char* what;
  std::vector<uint8_t> bytes;  // empty: no file
  int code;
};
void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.what;
}

class PlaybackStopTest : public PlaybackTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(PlaybackStopTest, RuntimeErrorBeforeAnythingIsDrawn) {
  const StopCase& c = GetParam();
  if (!c.bytes.empty()) WriteFileBytes(dir.File("short.voc"), c.bytes);
  FileName = "short.voc";
  WriteFileBytes(dir.File("probe"), {0});
  const int free = FreeHandles("probe");
  ASSERT_GT(free, 0);
  try {
    PlayFile(FileName);
    ADD_FAILURE() << "PlayFile returned";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, c.code);
    EXPECT_EQ(exit.kind, ExitKind::RuntimeError);
  }
  EXPECT_EQ(CellAt(10, 6), (ScreenCell{' ', 0x07}));
  EXPECT_EQ(TextAt(25, 11, 9), Repeat(9, ' '));
  EXPECT_EQ(FreeHandles("probe"), free) << "the file was left open";
}

INSTANTIATE_TEST_SUITE_P(Files, PlaybackStopTest,
                         ::testing::Values(StopCase{"missing", {}, 2},
                                           // Byte 30 is past the end.
                                           StopCase{"thirty_bytes",
                                                    VocBuilder().Bytes({1, 2, 0, 0}).bytes(), 100}),
                         [](const auto& param) { return std::string(param.param.what); });

}  // namespace
