// The error screen lists the same five reasons whatever went wrong. Where
// the host can say what it was, that one line reaches the user: on standard
// error once the terminal is given back, and in TEBRO_LOG when it is set.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/e2e_steps.h"
#include "tests/support/pty_harness.h"
#include "tests/support/sound.h"
#include "tests/support/sound_engine.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"

namespace {

constexpr int Timeout = 15000;
constexpr uint8_t kTc10k = 156;  // 10,000 Hz
constexpr const char* kNoKeyboard =
    "tebro: standard input is not a terminal, so no key can be read\n";

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return {bytes.begin(), bytes.end()};
}

// A short tone as TUNE.VOC, and a file of 200 bytes that is no VOC file.
void WriteFiles(const TempDir& dir) {
  VocBuilder().Sound(kTc10k, 0, Sine8(10000, 440, 0.2)).Terminator().WriteTo(dir.File("TUNE.VOC"));
  std::ofstream bad(dir.File("BAD.VOC"), std::ios::binary);
  for (int i = 0; i < 200; ++i) bad.put(static_cast<char>('a' + i % 26));
}

struct CauseCase {
  const char* name;
  const char* driver;
  const char* played;
  // The cause after "tebro: "; {dir} stands for the directory the file is in.
  const char* cause;
};

class CauseWithoutATerminal : public testing::TestWithParam<CauseCase> {};

// Run from cron: no keyboard for the error screen's key. The cause comes
// first, then what followed from it; TEBRO_LOG holds the cause too.
TEST_P(CauseWithoutATerminal, IsTheLineBeforeTheMissingKeyboard) {
  const CauseCase& c = GetParam();
  TempDir dir;
  WriteFiles(dir);
  std::ofstream(dir.File("tebro.scr")) << c.played << "\r\n";
  std::string cause = c.cause;
  if (const size_t at = cause.find("{dir}"); at != std::string::npos) {
    cause.replace(at, 5, dir.path());
  }
  std::string out;
  const int status = RunCommand(
      "cd " + dir.path() + " && SDL_AUDIODRIVER=" + c.driver + " TEBRO_LOG=" + dir.File("log") +
          " timeout 20 " TEBRO_BINARY " script </dev/null >/dev/null 2>" + dir.File("err"),
      out);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ReadText(dir.File("err")), "tebro: " + cause + "\n" + kNoKeyboard);
  const std::string log = ReadText(dir.File("log"));
  EXPECT_NE(log.find("tebro: " + cause + "\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, CauseWithoutATerminal,
    testing::Values(CauseCase{"NoSoundDevice", "nosuch", "TUNE.VOC",
                              "no sound device: Audio target 'nosuch' not available"},
                    CauseCase{"NotAVocFile", "dummy", "BAD.VOC",
                              "{dir}/BAD.VOC is not a VOC file"}),
    [](const testing::TestParamInfo<CauseCase>& p) { return p.param.name; });

// A run that ends well says nothing: only a failure that brings up the
// error screen is explained.
TEST(CauseWithoutATerminal, NothingIsSaidWhenNothingFailed) {
  TempDir dir;
  WriteFiles(dir);
  std::ofstream(dir.File("tebro.scr")) << "TUNE.VOC\r\nTUNE.VOC\r\n";
  std::string out;
  const int status =
      RunCommand("cd " + dir.path() + " && SDL_AUDIODRIVER=dummy timeout 20 " +
                     TEBRO_BINARY " script </dev/null >/dev/null 2>" + dir.File("err"),
                 out);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadText(dir.File("err")), "");
}

// On a terminal, nothing is written over the screen: the line stands below
// the farewell page once the program has ended.
TEST(CauseOnATerminal, StandsBelowTheFarewellNeverOnTheErrorScreen) {
  TempDir dir;
  WriteFiles(dir);
  PtySession pty({TEBRO_BINARY}, {"SDL_AUDIODRIVER=nosuch", "TEBRO_LOG=" + dir.File("log")},
                 dir.path());
  ASSERT_TRUE(ToTheMainMenu(pty, Timeout));
  pty.Send("\r");
  ASSERT_TRUE(pty.WaitForScreenText("An Programme Error Has Occured!", Timeout)) << pty.Screen();
  ASSERT_TRUE(pty.WaitQuiet(200, Timeout));
  EXPECT_EQ(pty.Screen().find("tebro:"), std::string::npos) << pty.Screen();
  pty.Send("x");
  EXPECT_EQ(pty.WaitExit(Timeout), 0);
  const std::string cause = "tebro: no sound device: Audio target 'nosuch' not available";
  EXPECT_NE(BelowTheFarewell(pty).find(cause), std::string::npos) << pty.Screen();
  EXPECT_NE(ReadText(dir.File("log")).find(cause + "\n"), std::string::npos);
}

}  // namespace
