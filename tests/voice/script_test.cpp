// Script playback in-process: which argument selects it, the console lines,
// how it ends, and the failures that lead to the error screen. The sound
// itself and the real terminal are checked against the binary
// (e2e_script_test.cpp).
#include "voice/script.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/programexit.h"
#include "platform/screen/headless.h"
#include "platform/screen/textscreen.h"
#include "platform/voice/voiceengine.h"
#include "tests/support/program_end.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"
#include "tests/voice/voice_fixture.h"

namespace {

using voicetest::Arguments;
using voicetest::FreeHandles;

const std::string NotFound = "File Not Found!";
const std::string NoPlaylist = "Script File \"TEBRO.SCR\" Not Found!!";

// A short sound: a tenth of a second at 8000 Hz.
std::vector<uint8_t> ShortSound() {
  return VocBuilder().Sound(131, 0, std::vector<uint8_t>(800, 0xC0)).Terminator().bytes();
}

// Half a minute of silence.
std::vector<uint8_t> LongSound() {
  VocBuilder voc;
  voc.Sound(131, 0, std::vector<uint8_t>(100, 0xC0));
  for (int i = 0; i < 4; ++i) voc.Silence(65535, 131);
  return voc.Terminator().bytes();
}

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseHeadlessScreen();
    Arguments({"script"});
  }
  void TearDown() override { EndVoice(); }

  void Playlist(const std::string& text) {
    WriteFileBytes(dir.File("tebro.scr"), {text.begin(), text.end()});
  }

  // Runs script playback to its end; the exit it ended with.
  ProgramExit RunScript() { return UntilProgramEnds(ScriptPlayback); }

  TempDir dir{true};
};

struct ArgumentCase {
  const char* what;
  std::vector<std::string> args;
  bool scriptMode;
};
void PrintTo(const ArgumentCase& c, std::ostream* os) {
  *os << c.what;
}

class ScriptArgumentTest : public ScriptTest, public ::testing::WithParamInterface<ArgumentCase> {};

// No playlist here: script mode shows itself by the missing-playlist line.
TEST_P(ScriptArgumentTest, OnlyTheWordScriptInAnyCaseSelectsScriptMode) {
  const ArgumentCase& c = GetParam();
  Arguments(c.args);
  if (c.scriptMode) {
    ProgramExit exit = RunScript();
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(exit.kind, ExitKind::Plain);
    EXPECT_EQ(ConsoleLines(), std::vector<std::string>{NoPlaylist});
  } else {
    ScriptPlayback();  // returns: the normal start goes on
    EXPECT_TRUE(ConsoleLines().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ScriptArgumentTest,
    ::testing::Values(ArgumentCase{"lower", {"script"}, true},
                      ArgumentCase{"upper", {"SCRIPT"}, true},
                      ArgumentCase{"mixed", {"Script"}, true},
                      ArgumentCase{"alternating", {"sCrIpT"}, true},
                      ArgumentCase{"further_arguments_ignored", {"script", "extra"}, true},
                      ArgumentCase{"leading_slash", {"/script"}, false},
                      ArgumentCase{"trailing_digit", {"script1"}, false},
                      ArgumentCase{"leading_blank", {" script"}, false},
                      ArgumentCase{"not_first", {"play", "script"}, false},
                      ArgumentCase{"empty", {""}, false}, ArgumentCase{"none", {}, false}),
    [](const auto& param) { return std::string(param.param.what); });

TEST_F(ScriptTest, EveryMissingNameGetsItsLineAndTheListGoesOn) {
  WriteFileBytes(dir.File("a.voc"), ShortSound());
  Playlist("gone1.voc\r\na.voc\r\ngone2.voc\r\n\r\nA.VOC\r\ngone3.voc");
  ProgramExit exit = RunScript();
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(exit.kind, ExitKind::Plain);
  // The empty line names nothing either.
  EXPECT_EQ(ConsoleLines(), std::vector<std::string>(4, NotFound));
}

struct EmptyCase {
  const char* what;
  std::string playlist;
};
void PrintTo(const EmptyCase& c, std::ostream* os) {
  *os << c.what;
}

class ScriptEmptyTest : public ScriptTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(ScriptEmptyTest, PlaysNothingAndEndsWithZero) {
  WriteFileBytes(dir.File("a.voc"), ShortSound());
  Playlist(GetParam().playlist);
  ProgramExit exit = RunScript();
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(exit.kind, ExitKind::Plain);
  EXPECT_TRUE(ConsoleLines().empty());
}

INSTANTIATE_TEST_SUITE_P(Playlists, ScriptEmptyTest,
                         ::testing::Values(EmptyCase{"empty", ""},
                                           EmptyCase{"ctrl_z_first",
                                                     "\x1a"
                                                     "gone.voc\r\n"},
                                           EmptyCase{"ctrl_z_after_a_name",
                                                     "a.voc\r\x1a"
                                                     "gone.voc\r\n"}),
                         [](const auto& param) { return std::string(param.param.what); });

TEST_F(ScriptTest, EscEndsAtOnceAndTheRestIsNotTried) {
  WriteFileBytes(dir.File("long.voc"), LongSound());
  Playlist("gone1.voc\rlong.voc\rgone2.voc\r");
  const int free = FreeHandles("long.voc");
  ASSERT_GT(free, 0);
  QueueKeysAfter(200, "\x1b");
  ProgramExit exit = RunScript();
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(exit.kind, ExitKind::Plain);
  EXPECT_EQ(ConsoleLines(), std::vector<std::string>{NotFound});
  EXPECT_EQ(VoiceStatus.load(), 0);
  EXPECT_EQ(FreeHandles("long.voc"), free) << "the file was left open";
}

// A list that only reports missing names still listens: Esc ends it there
// and the rest is not tried; other keys are taken and ignored.
TEST_F(ScriptTest, EscEndsAListOfMissingNames) {
  WriteFileBytes(dir.File("long.voc"), LongSound());
  Playlist("gone1.voc\rgone2.voc\rgone3.voc\rlong.voc\r");
  QueueKeys("p\x1b");
  ProgramExit exit = RunScript();
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(exit.kind, ExitKind::Plain);
  EXPECT_EQ(ConsoleLines(), std::vector<std::string>(2, NotFound));
  EXPECT_EQ(VoiceStatus.load(), 0);
  EXPECT_EQ(QueuedKeyCount(), 0u);
}

TEST_F(ScriptTest, OtherKeysAreIgnoredWhileAFilePlays) {
  // Half a second of sound, twice: the later keys come while it plays.
  WriteFileBytes(dir.File("a.voc"),
                 VocBuilder().Sound(131, 0, std::vector<uint8_t>(4000, 0xC0)).Terminator().bytes());
  Playlist("a.voc\ra.voc\rgone.voc\r");
  QueueKeys("p\r ");
  QueueKeysAfter(30, std::string("\0H", 2));
  ProgramExit exit = RunScript();
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(ConsoleLines(), std::vector<std::string>{NotFound});
  EXPECT_EQ(QueuedKeyCount(), 0u);
}

TEST_F(ScriptTest, MarkerWithLowByteZeroEndsTheFileAndTheNextPlays) {
  // The marker follows a little sound; half a minute of silence would come
  // after it. The next file starts at once, and the list ends normally.
  VocBuilder marked;
  marked.Sound(131, 0, std::vector<uint8_t>(400, 0xC0)).Marker(0x0200);
  for (int i = 0; i < 4; ++i) marked.Silence(65535, 131);
  WriteFileBytes(dir.File("marked.voc"), marked.Terminator().bytes());
  WriteFileBytes(dir.File("a.voc"), ShortSound());
  Playlist("marked.voc\ra.voc\rgone.voc\r");
  auto start = std::chrono::steady_clock::now();
  ProgramExit exit = RunScript();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(exit.kind, ExitKind::Plain);
  EXPECT_EQ(ConsoleLines(), std::vector<std::string>{NotFound});
}

// Names that pass the existence test but cannot be played: the error
// screen, then a key, then the farewell screen with exit code 0.
struct FailureCase {
  const char* what;
  std::string name;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.what;
}

class ScriptFailureTest : public ScriptTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    dir.MakeDir("sub");
    WriteFileBytes(dir.File("good.voc"), ShortSound());
    WriteFileBytes(dir.File("bad.voc"),
                   VocBuilder().CheckWord(0).Sound(131, 0, {0x80, 0x80}).Terminator().bytes());
  }
};

TEST_P(ScriptFailureTest, LeadsToTheErrorScreen) {
  Playlist("gone.voc\r" + GetParam().name + "\rgone.voc\r");
  EXPECT_THROW(ScriptPlayback(), NoMoreKeys);
  EXPECT_EQ(TextAt(25, 3, 31), "An Programme Error Has Occured!");
  EXPECT_EQ(TextAt(10, 12, 44), "\xFE Not Enough Disk Space to continue Function");
  EXPECT_EQ(ConsoleLines(), std::vector<std::string>{NotFound});

  // The key is there before the list starts: the name comes first, as a
  // key typed while missing names are reported is taken there.
  UseHeadlessScreen();
  Playlist(GetParam().name + "\r");
  QueueKeys("x");
  ProgramExit exit = RunScript();
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(exit.kind, ExitKind::Farewell);
}

INSTANTIATE_TEST_SUITE_P(Names, ScriptFailureTest,
                         ::testing::Values(FailureCase{"directory", "sub"},
                                           FailureCase{"wildcard_matching_a_file", "go*.voc"},
                                           FailureCase{"not_a_voice_file", "bad.voc"}),
                         [](const auto& param) { return std::string(param.param.what); });

TEST_F(ScriptTest, UnreadablePlaylistIsTheIoErrorStop) {
  // A directory of that name is found but cannot be read as text.
  dir.MakeDir("tebro.scr");
  ProgramExit exit = RunScript();
  EXPECT_EQ(exit.kind, ExitKind::RuntimeError);
  EXPECT_EQ(exit.code, 5);
  EXPECT_TRUE(ConsoleLines().empty());
}

}  // namespace
