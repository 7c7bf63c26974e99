// The play flow in-process: its window under the picker, the ways back to
// the menu, a chosen file heard on the output device, and the card's
// failures leading to the error screen.
#include "voice/playflow.h"

#include <gtest/gtest.h>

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
#include "tests/support/vocbuild.h"
#include "tests/voice/voice_fixture.h"
#include "voice/playback.h"

namespace {

using pickertest::Cursor;
using pickertest::CursorShot;
using pickertest::LoseCurrentDirectory;
using pickertest::PaintBackground;
using pickertest::PrivateTempParent;
using namespace voicetest;

const std::string Down = pickertest::Down;

class PlayFlowTest : public ::testing::Test {
 protected:
  PrivateTempParent parent;
  TempDir dir{true};

  void SetUp() override {
    AudioShutdown();
    UseDiskAudio(dir.File("out.raw"));
    UseHeadlessScreen();
    HeadlessMonochrome(false);
    PickerStartUp();
  }
  void TearDown() override {
    EndVoice();
    AudioShutdown();
  }

  // 0.2 s of a 500 Hz square wave at 10,000 Hz, 8-bit.
  void WriteVoice(const std::string& name) {
    std::vector<uint8_t> data;
    for (int i = 0; i < 2000; ++i) data.push_back((i / 10) % 2 ? 0xE0 : 0x20);
    VocBuilder().Sound(TimeConstantFor(10000), 0, data).Terminator().WriteTo(dir.File(name));
  }

  // Runs the flow until it ends or waits for a key that was never queued.
  bool RunUntilOutOfKeys() {
    try {
      PlayFlow();
    } catch (const NoMoreKeys&) {
      return true;
    }
    return false;
  }

  static std::string Here() { return pickertest::CurrentDosDirectory(); }
};

TEST_F(PlayFlowTest, DrawsItsWindowAndHelpUnderThePicker) {
  WriteVoice("A.VOC");
  ASSERT_TRUE(RunUntilOutOfKeys());

  // The frame, the title centred, the separators, the pattern, the bottom line.
  ExpectVoiceWindow(std::string(32, ' ') + "Play VOC File" + std::string(33, ' '));
  ExpectRun(2, 15, std::string(78, '\xB0'), 4, 0);
  ExpectRun(2, 10, std::string(11, '\xB0'), 4, 0);  // beside the picker
  // The help box.
  EXPECT_EQ(CellAt(5, 16).ch, 0xDA);
  EXPECT_EQ(CellAt(75, 20).ch, 0xD9);
  EXPECT_EQ(CellAt(5, 16).attr, Colours(15, 1));
  ExpectRun(31, 17, "Select File To Play", 14, 1);
  ExpectRun(27, 18, std::string(27, '\xC4'), 15, 1);
  ExpectRun(8, 19, "[ENTER] - Select File     [SPACE] - Toggle View     [ESC] - Quit", 14, 1);
  ExpectRun(6, 17, std::string(25, ' '), 15, 1);
  // And the picker on top, listing the current directory.
  EXPECT_EQ(CellAt(13, 5).ch, 0xDA);
  EXPECT_EQ(TextAt(15, 5, int(Here().size()) + 6), Here() + "\\*.voc");
  EXPECT_EQ(TextAt(15, 7, 5), "A.VOC");
}

TEST_F(PlayFlowTest, EscInThePickerGivesTheMenuBackAndEndsTheEngine) {
  WriteVoice("A.VOC");
  PaintBackground();
  std::vector<ScreenCell> before = ScreenSnapshot();
  CursorShot cursor = Cursor();
  QueueKeys(Down + "\x1b");
  ASSERT_FALSE(RunUntilOutOfKeys());
  EXPECT_TRUE(ScreenSnapshot() == before);
  EXPECT_EQ(Cursor(), cursor);
  // The engine was ended: a transfer cannot start without a new InitVoice.
  uint16_t handle = 0;
  ASSERT_EQ(DosOpen("A.VOC", 0, handle), DosOk);
  EXPECT_EQ(StartOutput(handle), VoiceNotInitialised);
  DosClose(handle);
}

TEST_F(PlayFlowTest, NothingToPickGivesTheMenuBack) {
  // The current directory is gone: the picker has no listing to show and
  // says so until a key.
  LoseCurrentDirectory(dir);
  PaintBackground();
  std::vector<ScreenCell> before = ScreenSnapshot();
  CursorShot cursor = Cursor();
  FileName = "OLD";
  QueueKeys("x");
  ASSERT_FALSE(RunUntilOutOfKeys());
  EXPECT_TRUE(ScreenSnapshot() == before);
  EXPECT_EQ(Cursor(), cursor);
  EXPECT_EQ(FileName, "");
}

TEST_F(PlayFlowTest, ChosenFileIsHeardThenTheMenuIsBack) {
  WriteVoice("A.VOC");
  PaintBackground();
  std::vector<ScreenCell> before = ScreenSnapshot();
  CursorShot cursor = Cursor();

  QueueKeys(Down + "\r");     // the file, below ".."
  QueueKeysAfter(3000, "z");  // dismisses the end message
  ASSERT_FALSE(RunUntilOutOfKeys());
  EXPECT_EQ(FileName, Here() + "\\A.VOC");
  EXPECT_EQ(LastKey, 'z');
  EXPECT_TRUE(ScreenSnapshot() == before);
  EXPECT_EQ(Cursor(), cursor);

  AudioOutputFormat format;
  ASSERT_TRUE(AudioOutputFormatOf(format));
  AudioCloseOutput();
  Sound out = ReadRawSound(dir.File("out.raw"), format.rate, format.channels, format.isFloat);
  std::vector<float> left = out.Channel(0);
  SoundSpan heard = SoundExtent(left);
  EXPECT_NEAR(double(heard.Length()) / out.rate, 0.2, 0.02);
  EXPECT_NEAR(CrossingHz(left, out.rate, heard), 500, 10);
}

// The path of a file in a directory of 74 characters is longer than 80:
// FileName holds it whole and the file played is that file, not one named
// by the first 80 characters.
TEST_F(PlayFlowTest, FileWithAPathLongerThanEightyPlays) {
  std::string host = dir.path();
  int remaining = 74 - int(Here().size());
  ASSERT_GE(remaining, 11);
  while (remaining > 10) {
    host += "/DDDDDDDD";
    remaining -= 9;
  }
  if (remaining == 10) {
    host += "/DDDD";
    remaining -= 5;
  }
  host += "/" + std::string(size_t(remaining - 1), 'E');
  std::filesystem::create_directories(host);
  std::filesystem::current_path(host);
  ASSERT_EQ(Here().size(), 74u);
  WriteVoice(host.substr(dir.path().size() + 1) + "/TONE.VOC");

  QueueKeys(Down + "\r");
  QueueKeysAfter(3000, "z");
  ASSERT_FALSE(RunUntilOutOfKeys());
  std::string full = Here() + "\\TONE.VOC";
  ASSERT_EQ(full.size(), 83u);
  EXPECT_EQ(FileName, full);
  EXPECT_EQ(LastKey, 'z');

  AudioOutputFormat format;
  ASSERT_TRUE(AudioOutputFormatOf(format));
  AudioCloseOutput();
  Sound out = ReadRawSound(dir.File("out.raw"), format.rate, format.channels, format.isFloat);
  EXPECT_NEAR(double(SoundExtent(out.Channel(0)).Length()) / out.rate, 0.2, 0.02);
}

TEST_F(PlayFlowTest, NoSoundDeviceShowsTheErrorScreenOverThePlayWindow) {
  setenv("SDL_AUDIODRIVER", "nosuchdriver", 1);
  AudioShutdown();
  WriteVoice("A.VOC");
  bool waited = RunUntilOutOfKeys();  // the error screen waits for its key
  ASSERT_TRUE(waited);
  EXPECT_NE(ScreenSnapshot().size(), 0u);
  const std::string screen = WholeScreen();
  EXPECT_NE(screen.find("There is no Soundblaster Installed"), std::string::npos) << screen;
  // The picker never opened.
  EXPECT_EQ(screen.find("*.voc"), std::string::npos) << screen;

  UseHeadlessScreen();
  QueueKeys("x");
  ExpectEndsInTheFarewell(PlayFlow, "the flow came back without a card");
}

TEST_F(PlayFlowTest, DriverThatCannotStartShowsTheErrorScreen) {
  WriteVoice("A.VOC");
  QueueKeys("x");
  ExpectEndsInTheFarewell(
      [] {
        const ArrayRefusal refusal(EngineBufferBytes);
        PlayFlow();
      },
      "the flow came back although the driver did not start");
}

}  // namespace
