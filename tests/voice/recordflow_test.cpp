// The record flow in-process: the window and its prompts, the rate step and
// its limits, the ways back to the menu that create nothing, recordings of
// a known input at the chosen rate read back byte for byte and by sox and
// ffmpeg, an existing file overwritten, no card, and every failure leading
// to the error screen.
#include "voice/recordflow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "picker/picker.h"
#include "platform/audio/audiodevice.h"
#include "platform/dos/dos.h"
#include "platform/programexit.h"
#include "platform/screen/headless.h"
#include "platform/screen/textscreen.h"
#include "platform/voice/voiceengine.h"
#include "shell/shell.h"
#include "tests/picker/picker_fixture.h"
#include "tests/support/nothrow_refusal.h"
#include "tests/support/sound.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"
#include "tests/voice/recorded_voc.h"
#include "tests/voice/voice_fixture.h"
#include "voice/playback.h"
#include "voice/playflow.h"

namespace {

using namespace recordtest;
using namespace voicetest;
using pickertest::Cursor;
using pickertest::CursorShot;
using pickertest::PaintBackground;
using pickertest::Times;

// The length 2 is needed because the literal starts with a zero byte: built from the bare literal
// the string would be empty. A zero followed by a scan code is how an extended key reaches the
// queue as two bytes.
const std::string Up = pickertest::Up, Down = pickertest::Down, AltD = std::string("\0 ", 2);
const std::string Enter = "\r", Esc = "\x1b";

// How a run of the flow ended: it came back to its caller, it asked for a key when none was left,
// or it ended the whole program.
enum class Ending { Returned, WaitingForKey, ProgramEnded };

class RecordFlowTest : public ::testing::Test {
 protected:
  TempDir dir{true};

  // LastKey and FileName get values the flow would not produce by itself, so a test can tell
  // "never written" from "written". 0xFF still in LastKey means no step stored a key, and "OLD"
  // still in FileName means the name prompt was never reached.
  void SetUp() override {
    AudioShutdown();
    UseDiskAudio(dir.File("out.raw"), dir.File("in.raw"));
    UseHeadlessScreen();
    HeadlessRealWaits(true);
    HeadlessMonochrome(false);
    LastKey = 0xFF;
    FileName = "OLD";
  }
  // A run that ends in an exception leaves the engine as it was at that moment, so the engine is
  // ended here for every test, and before the device beneath it is shut down.
  void TearDown() override {
    EndVoice();
    AudioShutdown();
  }

  // Fills the file the disk device captures from. It has to be there before Run; a test that
  // leaves this call out is testing a missing input device.
  void Input(const std::vector<uint8_t>& bytes) { WriteFileBytes(dir.File("in.raw"), bytes); }

  // The card brought up and a recording at 11000 Hz started into name, as
  // the record flow leaves it for its screen.
  uint16_t StartRecording(const std::string& name) {
    EXPECT_EQ(DetectCard() & 4, 4);
    EXPECT_NE(DetectIrq(), 0);
    EXPECT_EQ(InitVoice(16), VoiceOk);
    uint16_t handle = 0;
    EXPECT_EQ(DosCreate(name, 0x20, handle), DosOk);
    EXPECT_EQ(StartInput(handle, 11000), VoiceOk);
    FileName = name;
    SampleRate = 11000;
    return handle;
  }

  // Keys typed once the flow has thrown away what was typed ahead.
  static void Type(const std::string& keys, int afterMs = 150) { QueueKeysAfter(afterMs, keys); }

  // Turns the exceptions that leave the flow into a value to compare. NoMoreKeys unwinds from the
  // very place that waits for a key, so the screen still shows the prompt or error being waited
  // at, and the tests inspect it afterwards.
  static Ending Run() {
    try {
      RecordFlow();
    } catch (const NoMoreKeys&) {
      return Ending::WaitingForKey;
    } catch (const ProgramExit&) {
      return Ending::ProgramEnded;
    }
    return Ending::Returned;
  }

  // The files of the test's directory other than the device's own.
  std::vector<std::string> FilesMade() const { return FilesMadeIn(dir); }

  std::vector<uint8_t> Recorded(const std::string& name = "HELLO.VOC") const {
    return ReadFileBytes(dir.File(name));
  }
};

// Searches the text of the whole screen, so the check does not depend on where the lines stand.
// The screen is printed when a line is missing.
void ExpectErrorScreen() {
  const std::string screen = WholeScreen();
  EXPECT_NE(screen.find("An Programme Error Has Occured!"), std::string::npos) << screen;
  EXPECT_NE(screen.find("There is no Soundblaster Installed"), std::string::npos) << screen;
}

// The engine was ended: nothing plays without a new InitVoice.
void ExpectEngineEnded(const TempDir& dir) {
  // The file is a valid one, so the refusal below can only come from the engine being off and not
  // from the contents. It is removed again at the end, so that it does not count among the files a
  // test made.
  VocBuilder().Sound(131, 0, std::vector<uint8_t>(100, 128)).Terminator().WriteTo(dir.File("p.x"));
  uint16_t handle = 0;
  ASSERT_EQ(DosOpen("p.x", 0, handle), DosOk);
  EXPECT_EQ(StartOutput(handle), VoiceNotInitialised);
  DosClose(handle);
  std::filesystem::remove(dir.File("p.x"));
}

// An empty name field: eight cells, as many as a DOS base name has characters. Drawn from column
// 44 it ends at 51, which puts the closing ":" at 52.
const std::string Field = std::string(8, '\xFA');

TEST_F(RecordFlowTest, DrawsItsWindowAndAsksForTheName) {
  Input(InputBytes(100));
  // With no key queued the flow stops at its first prompt, the name.
  ASSERT_EQ(Run(), Ending::WaitingForKey);

  // The frame, the title centred, the separators, the pattern, the bottom line.
  ExpectVoiceWindow(std::string(31, ' ') + "Record VOC File" + std::string(32, ' '));
  // The box spans columns 10 to 70, so eight pattern cells are left from column 2 to 9 and nine
  // from 71 to 79.
  ExpectRun(2, 12, std::string(8, '\xB0'), 4, 0);   // left of the box
  ExpectRun(71, 12, std::string(9, '\xB0'), 4, 0);  // right of it
  // Kept now, because the fresh screen further down wipes it before the play window is drawn for
  // comparison.
  const std::string credit = TextAt(42, 24, 38);
  // The double-line box and its heading.
  EXPECT_EQ(CellAt(10, 6).ch, 0xC9);
  EXPECT_EQ(CellAt(70, 6).ch, 0xBB);
  EXPECT_EQ(CellAt(10, 19).ch, 0xC8);
  EXPECT_EQ(CellAt(70, 19).ch, 0xBC);
  EXPECT_EQ(CellAt(40, 6).ch, 0xCD);
  EXPECT_EQ(CellAt(10, 12).ch, 0xBA);
  EXPECT_EQ(CellAt(10, 6).attr, Colours(7, 0));
  ExpectRun(32, 8, "Record A VOC File", 11, 0);
  // The underline is as long as the heading above it, 17 characters.
  ExpectRun(32, 9, std::string(17, '\xC4'), 12, 0);
  ExpectRun(11, 10, std::string(59, ' '), 7, 0);
  // The prompt and its empty field, the cursor in it.
  ExpectRun(28, 11, "Enter Filename :", 15, 0);
  ExpectRun(44, 11, Field, 0, 7);
  ExpectRun(52, 11, ":", 15, 0);
  EXPECT_EQ(CursorColumn(), 44);
  EXPECT_EQ(CursorRow(), 11);
  EXPECT_TRUE(CursorVisible());
  // SetUp left "OLD" here, so the flow empties the name before it asks.
  EXPECT_EQ(FileName, "");

  // The play window's bottom line carries the same credit line.
  EndVoice();
  UseHeadlessScreen();
  PickerStartUp();
  try {
    PlayFlow();
  } catch (const NoMoreKeys&) {
  }
  EXPECT_EQ(TextAt(42, 24, 38), credit);
}

TEST_F(RecordFlowTest, TheNameIsShownWithItsExtensionAndTheRateAsked) {
  Input(InputBytes(100));
  Type("abc" + Enter);
  ASSERT_EQ(Run(), Ending::WaitingForKey);
  EXPECT_EQ(FileName, "ABC.VOC");
  ExpectRun(28, 11, "File Name     : ", 15, 0);
  // Seven characters and nine blanks cover columns 44 to 59, enough to wipe the eight field cells
  // and the ":" at 52.
  ExpectRun(44, 11, "ABC.VOC" + std::string(9, ' '), 10, 0);  // the field and its ":" gone
  ExpectRun(28, 13, "Sampling Rate : ", 15, 0);
  ExpectRun(44, 13, "8000", 12, 0);
  ExpectRun(50, 13, "Khz", 15, 0);
  ExpectRun(21, 15, "[", 15, 0);
  // The codes 0x18 and 0x19 are the up and down arrows of the DOS character set. The text has 37
  // characters, so from column 22 it ends at 58 and the "]" follows at 59.
  ExpectRun(22, 15, "Use \x18 And \x19 Keys to Alter Sample Rate", 14, 0);
  ExpectRun(59, 15, "]", 15, 0);
  // No longer the 0xFF from SetUp and not the 13 of the Enter that closed the name: the rate step
  // starts with LastKey cleared.
  EXPECT_EQ(LastKey, 0);
}

// One sequence of keys in the rate step and the rate it must leave. The shown text keeps its
// trailing blank for four-digit rates, so that a leftover fifth digit would be noticed.
struct RateCase {
  const char* name;
  std::string keys;
  std::string shown;  // five places from column 44
};
void PrintTo(const RateCase& c, std::ostream* out) {
  *out << c.name;
}

// One key press moves the rate by 200 from 8000, so 15 downs reach 5000 and 25 ups reach 13000.
// Presses beyond a limit are dropped and not saved up: 30 downs and then 3 ups give 5000 + 600 =
// 5600, not a rate still held at 5000.
const std::vector<RateCase> RateCases = {
    {"OneUp", Up, "8200 "},
    {"OneDown", Down, "7800 "},
    {"FifteenDownsReach5000", Times(15, Down), "5000 "},
    {"NeverBelow5000", Times(16, Down), "5000 "},
    {"BackUpFrom5000", Times(30, Down) + Up + Up + Up, "5600 "},
    {"TwentyFiveUpsReach13000", Times(25, Up), "13000"},
    {"NeverAbove13000", Times(27, Up), "13000"},
    {"DownFrom13000", Times(30, Up) + Down, "12800"},
    {"LettersDigitsAndOtherKeysDoNothing",
     "a9 Kx\t\b" + pickertest::Left + pickertest::PgUp + pickertest::Home, "8000 "},
};

class RecordRate : public RecordFlowTest, public ::testing::WithParamInterface<RateCase> {};

// No Enter follows the keys, so the flow is still in the rate step when they run out and the line
// can be read from the screen.
TEST_P(RecordRate, ShownAtColumn44) {
  Input(InputBytes(100));
  Type("abc" + Enter + GetParam().keys);
  ASSERT_EQ(Run(), Ending::WaitingForKey);
  ExpectRun(44, 13, GetParam().shown, 12, 0);
  ExpectRun(50, 13, "Khz", 15, 0);
  // The number on the screen and the variable the recording uses must agree; the conversion
  // ignores the trailing blank.
  EXPECT_EQ(SampleRate, std::stoi(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(Keys, RecordRate, ::testing::ValuesIn(RateCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(RecordFlowTest, FiveLowerCaseLettersRecordTheInputIntoNameDotVoc) {
  const std::vector<uint8_t> input = InputBytes(20000);
  Input(input);
  PaintBackground();
  const std::vector<ScreenCell> before = ScreenSnapshot();
  const CursorShot cursor = Cursor();
  // The three Enters accept the name, the rate and the question, in that order.
  Type("hello" + Enter + Enter + Enter);
  // Esc comes later than the other keys because it has to arrive while the recording runs; at the
  // question it would count as a yes.
  Type(Esc, 1500);
  ASSERT_EQ(Run(), Ending::Returned);

  // Back to the menu as it was, the file in the current directory.
  EXPECT_TRUE(ScreenSnapshot() == before);
  EXPECT_EQ(Cursor(), cursor);
  EXPECT_EQ(FileName, "HELLO.VOC");
  // The 13 is from the Enter that closed the rate step. The Esc that stopped the recording is not
  // stored here, or this would be 27.
  EXPECT_EQ(LastKey, 13);
  EXPECT_EQ(FilesMade(), std::vector<std::string>{"HELLO.VOC"});
  ExpectEngineEnded(dir);

  const Recording r = ParseRecording(Recorded());
  ExpectWellFormed(r, 131);  // 256 - 1,000,000 / 8000
  // Recording goes on after the input has run out until Esc stops it, hence the silence at the
  // end.
  ExpectInputThenSilence(r.Samples(), input);
  ExpectReadBack(dir.File("HELLO.VOC"), 8000, r.Samples());
}

// The time constant holds only whole microseconds per sample, so the rate heard can differ from
// the one chosen. For 8200, 1,000,000 / 8200 is 121.95, cut to 121: the constant is 256 - 121 =
// 135 and the file plays at about 8264. For 5000 the division gives exactly 200, so the constant
// is 56 and nothing is lost.
struct RecordedRate {
  const char* name;
  std::string keys;
  uint8_t timeConstant;  // 256 - floor(1,000,000 / rate)
  double heardRate;      // 1,000,000 / (256 - time constant)
};
void PrintTo(const RecordedRate& c, std::ostream* out) {
  *out << c.name;
}

class RecordAtRate : public RecordFlowTest, public ::testing::WithParamInterface<RecordedRate> {};

TEST_P(RecordAtRate, TheTimeConstantOfTheChosenRate) {
  const RecordedRate& c = GetParam();
  const std::vector<uint8_t> input = InputBytes(12000);
  Input(input);
  // Between the two Enters stand the arrow keys, so the second Enter accepts the altered rate.
  Type("rate" + Enter + c.keys + Enter + "y");
  Type(Esc, 1500);
  ASSERT_EQ(Run(), Ending::Returned);
  const Recording r = ParseRecording(Recorded("RATE.VOC"));
  ExpectWellFormed(r, c.timeConstant);
  ExpectInputThenSilence(r.Samples(), input);
  ExpectReadBack(dir.File("RATE.VOC"), c.heardRate, r.Samples());
}

INSTANTIATE_TEST_SUITE_P(Rates, RecordAtRate,
                         ::testing::Values(RecordedRate{"Lowest5000", Times(15, Down), 56, 5000},
                                           RecordedRate{"Up8200", Up, 135, 1e6 / 121},
                                           RecordedRate{"Highest13000", Times(25, Up), 180,
                                                        1e6 / 76}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(RecordFlowTest, YesEnterAndEscAtTheQuestionRecord) {
  // Esc leaves the flow at the name and in the rate step, but at this question it records like a
  // yes.
  for (const std::string answer : {"Y", "y", "\r", "\x1b"}) {
    SCOPED_TRACE(int(answer[0]));
    // Each round needs a fresh screen, and the file is removed at its end so that the next round
    // cannot pass on an old recording.
    UseHeadlessScreen();
    const std::vector<uint8_t> input = InputBytes(3000);
    Input(input);
    Type("sure" + Enter + Enter + answer);
    Type(Esc, 1000);
    ASSERT_EQ(Run(), Ending::Returned);
    const Recording r = ParseRecording(Recorded("SURE.VOC"));
    ExpectWellFormed(r, 131);
    ExpectInputThenSilence(r.Samples(), input);
    std::filesystem::remove(dir.File("SURE.VOC"));
  }
}

// A sequence of keys that leaves without recording, and the LastKey it leaves. Leaving at the name
// keeps SetUp's 0xFF, since only the later rate step stores its keys: 27 when Esc ends it, 13 when
// Enter did. The "n" at the question is not stored either.
struct WayOut {
  const char* name;
  std::string keys;
  uint8_t lastKey;
};
void PrintTo(const WayOut& c, std::ostream* out) {
  *out << c.name;
}

class RecordWayOut : public RecordFlowTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(RecordWayOut, BackToTheMenuWithNoFile) {
  Input(InputBytes(3000));
  PaintBackground();
  const std::vector<ScreenCell> before = ScreenSnapshot();
  const CursorShot cursor = Cursor();
  Type(GetParam().keys);
  ASSERT_EQ(Run(), Ending::Returned);
  EXPECT_TRUE(ScreenSnapshot() == before);
  EXPECT_EQ(Cursor(), cursor);
  EXPECT_EQ(LastKey, GetParam().lastKey);
  // Checked before the engine test, which makes a file of its own for a moment.
  EXPECT_TRUE(FilesMade().empty());
  ExpectEngineEnded(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RecordWayOut,
    ::testing::Values(WayOut{"EscAtTheName", "hello" + Esc, 0xFF},
                      WayOut{"EnterOnAnEmptyName", Enter, 0xFF},
                      WayOut{"EmptiedNameThenEnter", "hello" + AltD + Enter, 0xFF},
                      WayOut{"EscInTheRateStep", "hello" + Enter + Up + Esc, 27},
                      WayOut{"NoAtTheQuestion", "hello" + Enter + Enter + "n", 13},
                      WayOut{"CapitalNAtTheQuestion", "hello" + Enter + Up + Enter + "N", 13}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(RecordFlowTest, KeysTypedAheadAreThrownAway) {
  Input(InputBytes(100));
  // Queued at once and not after a delay, so the keys are already waiting when the flow starts.
  // Had they been kept, they would have named a file ZZ.VOC and started a recording.
  QueueKeys("zz" + Enter + Enter + Enter);
  ASSERT_EQ(Run(), Ending::WaitingForKey);
  // Still at the name prompt, the field empty.
  ExpectRun(28, 11, "Enter Filename :", 15, 0);
  ExpectRun(44, 11, Field, 0, 7);
  // The thrown-away keys still pass through LastKey, which holds the last of them, the Enter.
  EXPECT_EQ(LastKey, 13);
  EXPECT_TRUE(FilesMade().empty());
}

TEST_F(RecordFlowTest, AnExistingFileIsOverwritten) {
  // Far larger than the new recording, so old bytes left behind the new ones would show in the
  // file size.
  WriteFileBytes(dir.File("HELLO.VOC"), std::vector<uint8_t>(4000000, 0x55));
  const std::vector<uint8_t> input = InputBytes(5000);
  Input(input);
  Type("Hello" + Enter + Enter + Enter);
  Type(Esc, 1000);
  ASSERT_EQ(Run(), Ending::Returned);
  const std::vector<uint8_t> file = Recorded();
  ASSERT_LT(file.size(), 4000000u);
  const Recording r = ParseRecording(file);
  ExpectWellFormed(r, 131);
  ExpectInputThenSilence(r.Samples(), input);
}

TEST_F(RecordFlowTest, NoCardLeavesTheMenuAsItWas) {
  // SDL reads this variable when audio starts. Shutting audio down afterwards makes the flow start
  // it anew with a driver that does not exist.
  setenv("SDL_AUDIODRIVER", "nosuchdriver", 1);
  AudioShutdown();
  PaintBackground();
  // A window of the caller's stays open: the flow closes only its own.
  OpenWindow(20, 5, 60, 15, 14, 2, 1);
  const std::vector<ScreenCell> covered = ScreenSnapshot();
  const CursorShot cursor = Cursor();
  Type("hello" + Enter + Enter + Enter);
  ASSERT_EQ(Run(), Ending::Returned);
  EXPECT_TRUE(ScreenSnapshot() == covered);
  EXPECT_EQ(Cursor(), cursor);
  // The flow gave up before the name prompt, which would have emptied this.
  EXPECT_EQ(FileName, "OLD");
  EXPECT_TRUE(FilesMade().empty());
  // The keys typed later are left for the menu.
  EXPECT_EQ(QueuedKeyCount(), 8u);
  const std::vector<ScreenCell> open = ScreenSnapshot();
  // Closing changes the screen, which shows that the caller's window was still open after the flow
  // came back.
  CloseWindow();
  EXPECT_FALSE(ScreenSnapshot() == open);
}

TEST_F(RecordFlowTest, ANameDosRefusesGivesTheErrorScreen) {
  // Two names with wildcard characters and one with a dot of its own. The prompt takes them all;
  // the refusal comes only when the file is created, after the rate and the question.
  for (const std::string name : {"a?b", "a.b", "x*"}) {
    SCOPED_TRACE(name);
    UseHeadlessScreen();
    Input(InputBytes(100));
    Type(name + Enter + Enter + Enter);
    ASSERT_EQ(Run(), Ending::WaitingForKey);
    ExpectErrorScreen();
    EXPECT_TRUE(FilesMade().empty());
    // The run was left by an exception at the error screen, so the engine is ended before the next
    // round starts the flow again.
    EndVoice();
  }
}

TEST_F(RecordFlowTest, NoInputDeviceGivesTheErrorScreen) {
  // No input file: the disk driver has nothing to capture from.
  Type("hello" + Enter + Enter + Enter);
  ASSERT_EQ(Run(), Ending::WaitingForKey);
  ExpectErrorScreen();
}

TEST_F(RecordFlowTest, ADriverThatCannotStartGivesTheErrorScreen) {
  Input(InputBytes(100));
  PaintBackground();
  // The refusal lives only as long as the lambda, so the checks that follow can allocate as usual.
  const Ending ending = [] {
    const ArrayRefusal refusal(EngineBufferBytes);
    return Run();
  }();
  ASSERT_EQ(ending, Ending::WaitingForKey);
  ExpectErrorScreen();
  // The error screen's key ends the program through the farewell screen.
  UseHeadlessScreen();
  // One key is enough: the driver fails before the name prompt, so this key goes to the error
  // screen.
  Type("x");
  ExpectEndsInTheFarewell(
      [] {
        const ArrayRefusal refusal(EngineBufferBytes);
        RecordFlow();
      },
      "the flow came back although the driver did not start");
}

TEST_F(RecordFlowTest, AFullDiskGivesTheErrorScreenAndAFileUpToTheLastWrittenBlock) {
  // The file may grow to 1000 bytes past its first block. Nothing else is
  // written meanwhile: the output device writes to /dev/null.
  UseDiskAudio("/dev/null", dir.File("in.raw"));
  // The 26 bytes are the file header, which makes the limit 33,794. The 80,000 samples of input
  // are more than that, so the disk is sure to fill before the input ends.
  const size_t limit = 26 + 32768 + 1000;
  const std::vector<uint8_t> input = InputBytes(80000);
  Input(input);
  Type("full" + Enter + Enter + Enter);
  FileSizeLimit tight(limit);
  ASSERT_TRUE(tight.set());
  // No Esc: the recording ends by itself when the disk is full.
  const Ending ending = Run();
  // Lifted before the checks, so that nothing they write is held to the limit.
  tight.Lift();
  ASSERT_EQ(ending, Ending::WaitingForKey);
  ExpectErrorScreen();

  ExpectCutAtTheDiskLimit(dir.File("FULL.VOC"), input, limit);
}

TEST_F(RecordFlowTest, TheRecordingBoxWhileRecording) {
  Input(InputBytes(3000));
  PaintBackground();
  const uint16_t handle = StartRecording("BOX.VOC");
  ASSERT_FALSE(::testing::Test::HasFailure());
  // Other keys, and an extended key whose scan code is 27, go on recording.
  QueueKeysAfter(200, std::string("x\0\x1b", 3));
  QueueKeysAfter(900, Esc);
  const auto start = std::chrono::steady_clock::now();
  RecordScreen();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(850));
  EXPECT_EQ(VoiceStatus.load(), 0);
  DosClose(handle);

  EXPECT_EQ(CellAt(10, 6).ch, 0xC9);
  EXPECT_EQ(CellAt(70, 19).ch, 0xBC);
  EXPECT_EQ(CellAt(10, 6).attr, Colours(7, 0));
  ExpectRun(32, 8, "Voice File Record", 11, 0);
  ExpectRun(32, 9, std::string(17, '\xC4'), 12, 0);
  ExpectRun(25, 11, "File          : ", 10, 0);
  ExpectRun(41, 11, "BOX.VOC", 15, 0);
  ExpectRun(25, 12, "Sampling Rate : ", 10, 0);
  ExpectRun(41, 12, "11000 Khz", 15, 0);
  ExpectRun(34, 14, "Recording ...", 14, 0);
  const std::string divider = "\xC7" + std::string(59, '\xC4') + "\xB6";
  ExpectRun(10, 15, divider, 7, 0);
  ExpectRun(11, 16, std::string(59, '\xB0'), 7, 0);
  ExpectRun(10, 17, divider, 7, 0);
  ExpectRun(11, 18, "               [", 15, 1);
  ExpectRun(27, 18, "ESC", 14, 1);
  ExpectRun(30, 18, "]", 15, 1);
  ExpectRun(31, 18, " - Stop Voice Recording                ", 14, 1);
  // The interior was cleared; the spinner stands on both sides.
  ExpectRun(11, 10, std::string(59, ' '), 7, 0);
  ExpectRun(11, 13, std::string(59, ' '), 7, 0);
  const std::string spinner = TextAt(15, 14, 1);
  EXPECT_NE(std::string("|/-\\").find(spinner), std::string::npos) << spinner;
  EXPECT_EQ(TextAt(65, 14, 1), spinner);
  EXPECT_EQ(CellAt(15, 14).attr, Colours(7, 0));
  EXPECT_EQ(CellAt(65, 14).attr, Colours(7, 0));
  EXPECT_EQ(QueuedKeyCount(), 0u);
}

// The recording's polling loop written out literally, a pass at a time: the
// counter, the spinner every 30 passes, a 2 ms wait, a look at the keyboard.
void LiteralRecordLoop() {
  int16_t counter = 1;
  do {
    ++counter;
    voicetest::DrawLiteralSpinner(counter);
    if (counter == 120) counter = 0;
    WaitMs(2);
    if (KeyWaiting()) {
      const uint8_t key = ReadKeyChar();
      if (key == 27) StopVoice();
      if (key == 0 && KeyWaiting()) ReadKeyChar();
    }
  } while ((VoiceStatus.load() & 0xFF) != 0);
}

// On the screen's own clock (a pass lasts its 2 ms wait), the spinner turns
// at the moments the literal loop turns it, keys that are no Esc change
// nothing, and Esc ends the recording.
TEST_F(RecordFlowTest, TheSpinnerTurnsWhenTheLiteralLoopTurnsIt) {
  std::vector<std::vector<std::pair<double, std::string>>> runs;
  for (const bool literal : {true, false}) {
    UseHeadlessScreen();
    HeadlessOwnClock(true);
    Input(InputBytes(3000));
    const uint16_t handle = StartRecording("TURNS.VOC");
    ASSERT_FALSE(::testing::Test::HasFailure());
    // Something drawn, so that the literal loop's screen is shown too.
    PutText(1, 1, 7, 0, "x");
    HeadlessKeepShownScreens(true);
    QueueKeysAfter(301, "x");
    QueueKeysAfter(700, std::string("\0H", 2));
    QueueKeysAfter(1000, Esc);
    literal ? LiteralRecordLoop() : RecordScreen();
    EXPECT_EQ(VoiceStatus.load(), 0);
    EndVoice();
    DosClose(handle);
    // The spinner's cells each time they changed, before the Esc.
    std::vector<std::pair<double, std::string>> turns;
    std::string last = "  ";
    for (const ShownScreen& screen : ShownScreens()) {
      const std::string spinner = {char(screen.cells[13 * 80 + 14].ch),
                                   char(screen.cells[13 * 80 + 64].ch)};
      if (screen.atMs < 1000 && spinner != last) turns.emplace_back(screen.atMs, spinner);
      last = spinner;
    }
    runs.push_back(turns);
  }
  // The first turn after 29 passes (the counter starts at 1), then every 30.
  ASSERT_GE(runs[0].size(), 16u);
  EXPECT_EQ(runs[0][0], (std::pair<double, std::string>{56.0, "||"}));
  EXPECT_EQ(runs[1], runs[0]);
}

}  // namespace
