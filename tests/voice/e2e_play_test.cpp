// The real program on a pseudo-terminal: from the menu into the play flow,
// through the picker by keys and by mouse into a subdirectory, a file played
// on SDL's disk driver, and back to the menu; Esc in the picker; no sound
// device at all.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/picker/picker_fixture.h"
#include "tests/support/e2e_steps.h"
#include "tests/support/pty_harness.h"
#include "tests/support/sound.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"

namespace {

constexpr int Timeout = 15000;

bool BackgroundIs(const PtySession& pty, int column, int row, int back) {
  return pty.Cell(column, row).bgIndex == TextModeIndex(back);
}

void Pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A mouse report as the terminal sends it (SGR form, cells from 1).
std::string MouseMotion(int x, int y) {
  return "\x1b[<35;" + std::to_string(x) + ";" + std::to_string(y) + "M";
}
std::string MousePress(int x, int y) {
  return "\x1b[<0;" + std::to_string(x) + ";" + std::to_string(y) + "M";
}
std::string MouseRelease(int x, int y) {
  return "\x1b[<0;" + std::to_string(x) + ";" + std::to_string(y) + "m";
}

class PlayEndToEnd : public ::testing::Test {
 protected:
  pickertest::PrivateTempParent parent;
  TempDir dir;
  std::unique_ptr<PtySession> pty;

  void SetUp() override {
    dir.MakeDir("SUB");
    // Half a second of a 500 Hz square wave at 10,000 Hz.
    std::vector<uint8_t> data;
    for (int i = 0; i < 5000; ++i) data.push_back((i / 10) % 2 ? 0xE0 : 0x20);
    VocBuilder()
        .Sound(TimeConstantFor(10000), 0, data)
        .Terminator()
        .WriteTo(dir.File("SUB/TONE.VOC"));
  }

  void Start(const std::string& driver = "disk") {
    pty = std::make_unique<PtySession>(
        std::vector<std::string>{TEBRO_BINARY},
        std::vector<std::string>{"SDL_AUDIODRIVER=" + driver,
                                 "SDL_DISKAUDIOFILE=" + dir.File("out.raw"),
                                 "SDL_DISKAUDIODELAY=1"},
        dir.path());
  }

  // Past the title to the menu, and the menu as it stands.
  std::string ToTheMenu() {
    EXPECT_TRUE(ToTheMainMenu(*pty, Timeout));
    EXPECT_TRUE(pty->WaitQuiet(200, Timeout));
    return pty->Screen();
  }

  void IntoThePicker() {
    pty->Send("\r");
    ASSERT_TRUE(pty->WaitForText(34, 2, "Play VOC File", Timeout)) << pty->Screen();
    ASSERT_TRUE(pty->WaitForText(31, 17, "Select File To Play", Timeout)) << pty->Screen();
    ASSERT_TRUE(pty->WaitForText(15, 7, "SUB", Timeout)) << pty->Screen();
    ASSERT_TRUE(
        pty->WaitFor([&] { return pty->Row(5).find("\\*.voc") != std::string::npos; }, Timeout))
        << pty->Screen();
  }

  void WaitForBarOn(int row) {
    ASSERT_TRUE(pty->WaitFor([&] { return BackgroundIs(*pty, 14, row, 3); }, Timeout))
        << "bar on row " << row << "\n"
        << pty->Screen();
  }

  void InTheSubdirectory() {
    ASSERT_TRUE(pty->WaitFor([&] { return pty->Row(5).find("\\SUB\\*.voc") != std::string::npos; },
                             Timeout))
        << pty->Screen();
    ASSERT_TRUE(pty->WaitForText(15, 6, "..", Timeout)) << pty->Screen();
    ASSERT_TRUE(pty->WaitForText(15, 7, "TONE.VOC", Timeout)) << pty->Screen();
    WaitForBarOn(6);
  }

  void PlaysAndComesBack(const std::string& menu) {
    ASSERT_TRUE(pty->WaitForScreenText("Voice File Output", Timeout)) << pty->Screen();
    ASSERT_TRUE(pty->WaitForScreenText("\\SUB\\TONE.VOC", Timeout)) << pty->Screen();
    // The help box is gone: the background pattern where its frame was.
    EXPECT_TRUE(pty->WaitForText(5, 20, "\u2591", Timeout)) << pty->Screen();
    ASSERT_TRUE(pty->WaitForScreenText("Voice Output Ended... Press Any Key To Continue", Timeout))
        << pty->Screen();
    pty->Send("x");
    ASSERT_TRUE(pty->WaitFor([&] { return pty->Screen() == menu; }, Timeout)) << pty->Screen();
  }

  // Quit from the menu: the farewell and exit code 0.
  void Quit() {
    pty->Send(pty->CursorKey('A'));
    ASSERT_TRUE(pty->WaitForText(52, 7, "Quit To DOS", Timeout)) << pty->Screen();
    pty->Send("\r");
    EXPECT_EQ(pty->WaitExit(Timeout), 0);
  }

  // The tone of the file among what the device played (the menu's clicks
  // and the title's sweep may be there too). The device closes a second
  // after its last sound, which completes the driver's file; the next sound
  // starts a new one, so this is looked at before another key clicks.
  void ExpectToneHeard() {
    size_t frames = 0;
    auto heard = [&] {
      Sound out = ReadRawSound(dir.File("out.raw"));
      std::vector<float> left = out.Channel(0);
      frames = out.Frames();
      for (const SoundSpan& span : SoundSpans(left)) {
        double seconds = double(span.Length()) / out.rate;
        if (seconds > 0.45 && seconds < 0.55 &&
            std::abs(CrossingHz(left, out.rate, span) - 500) < 10) {
          return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(pty->WaitFor(heard, Timeout))
        << "no half second of 500 Hz in " << frames << " frames";
  }
};

TEST_F(PlayEndToEnd, ByKeys) {
  Start();
  std::string menu = ToTheMenu();
  IntoThePicker();
  WaitForBarOn(6);
  pty->Send(pty->CursorKey('B'));
  WaitForBarOn(7);
  pty->Send("\r");
  InTheSubdirectory();
  pty->Send(pty->CursorKey('B'));
  WaitForBarOn(7);
  pty->Send("\r");
  PlaysAndComesBack(menu);
  ExpectToneHeard();
  Quit();
}

TEST_F(PlayEndToEnd, ByMouse) {
  Start();
  std::string menu = ToTheMenu();
  IntoThePicker();
  // Each report on its own, as a hand would send them.
  pty->Send(MouseMotion(40, 13));
  Pause(150);
  pty->Send(MouseMotion(40, 16));  // three rows down: the bar follows
  WaitForBarOn(7);
  Pause(150);
  pty->Send(MousePress(40, 16));
  Pause(300);
  pty->Send(MouseRelease(40, 16));  // the left button enters SUB
  InTheSubdirectory();
  Pause(150);
  pty->Send(MouseMotion(40, 19));
  WaitForBarOn(7);
  Pause(150);
  pty->Send(MousePress(40, 19));
  Pause(300);
  pty->Send(MouseRelease(40, 19));
  PlaysAndComesBack(menu);
  ExpectToneHeard();
  Quit();
}

TEST_F(PlayEndToEnd, ByMouseAsUrxvtReportsIt) {
  // After a release urxvt reports plain motion as motion with the left
  // button held ("ESC [ < 32 ; x ; y M"): no button is down for all that.
  Start();
  std::string menu = ToTheMenu();
  IntoThePicker();
  pty->Send(MouseMotion(40, 13));
  Pause(150);
  pty->Send(pty->CursorKey('B'));
  WaitForBarOn(7);
  pty->Send(MousePress(40, 13));
  Pause(300);
  pty->Send(MouseRelease(40, 13));  // enters SUB
  InTheSubdirectory();
  for (int column : {40, 41, 40}) {
    pty->Send("\x1b[<32;" + std::to_string(column) + ";13M");
    Pause(50);
  }
  // The keys still move the bar, both ways.
  pty->Send(pty->CursorKey('B'));
  WaitForBarOn(7);
  pty->Send(pty->CursorKey('A'));
  WaitForBarOn(6);
  pty->Send(pty->CursorKey('B'));
  WaitForBarOn(7);
  pty->Send("\x1b[<32;41;13M");
  Pause(150);
  // The next click plays the entry under the bar.
  pty->Send(MousePress(41, 13));
  Pause(300);
  pty->Send(MouseRelease(41, 13));
  pty->Send("\x1b[<32;41;13M");
  PlaysAndComesBack(menu);
  Quit();
  ExpectToneHeard();
}

TEST_F(PlayEndToEnd, EscInThePickerBackToTheMenu) {
  Start();
  std::string menu = ToTheMenu();
  IntoThePicker();
  // Waiting in the picker, with the mouse reporting, costs no CPU to speak of.
  pty->Send(MouseMotion(40, 13));
  Pause(100);
  pty->Send(MouseMotion(41, 13));
  ASSERT_TRUE(pty->WaitQuiet(200, Timeout));
  // The keys' clicks opened the device (on the disk driver, which writes as
  // fast as it can); idle, it closes, and the driver's file stops growing.
  ASSERT_TRUE(pty->WaitFor(
      [&] {
        std::error_code error;
        const auto size = std::filesystem::file_size(dir.File("out.raw"), error);
        Pause(300);
        return std::filesystem::file_size(dir.File("out.raw"), error) == size;
      },
      Timeout));
  // Then the program sleeps.
  EXPECT_TRUE(pty->WaitAsleep(Timeout));

  pty->Send("\x1b");
  ASSERT_TRUE(pty->WaitFor([&] { return pty->Screen() == menu; }, Timeout)) << pty->Screen();
  // The menu still answers.
  pty->Send(pty->CursorKey('B'));
  ASSERT_TRUE(pty->WaitForText(10, 13, ">", Timeout)) << pty->Screen();
  EXPECT_TRUE(pty->Running());
}

TEST_F(PlayEndToEnd, NoSoundDeviceErrorScreenThenFarewell) {
  Start("nosuchdriver");
  ToTheMenu();
  pty->Send("\r");
  ASSERT_TRUE(pty->WaitForScreenText("There is no Soundblaster Installed", Timeout))
      << pty->Screen();
  // The play window reached the terminal before the error screen.
  const std::string& raw = pty->RawOutput();
  size_t window = raw.find("Select File To Play");
  ASSERT_NE(window, std::string::npos);
  EXPECT_LT(window, raw.find("There is no Soundblaster Installed"));
  pty->Send("x");
  EXPECT_EQ(pty->WaitExit(Timeout), 0);
}

}  // namespace
