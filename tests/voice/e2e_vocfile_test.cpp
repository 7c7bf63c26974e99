// The real program on a pseudo-terminal, choosing files in the play flow
// whose by-name looks end badly or, for a read-only file, end well.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/e2e_steps.h"
#include "tests/support/pty_harness.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"

namespace {

constexpr int Timeout = 15000;

class VocFileEndToEnd : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<PtySession> pty;

  // From the start through the menu's Play item to the picker, then Down
  // onto the first file (".." is the first entry) and Enter.
  void ChooseTheOnlyFile() {
    pty =
        std::make_unique<PtySession>(std::vector<std::string>{TEBRO_BINARY},
                                     std::vector<std::string>{"SDL_AUDIODRIVER=dummy"}, dir.path());
    ASSERT_TRUE(ToTheMainMenu(*pty, Timeout));
    ASSERT_TRUE(pty->WaitQuiet(200, Timeout));
    ASSERT_TRUE(IntoThePlayPicker(*pty, Timeout));
    pty->Send(pty->CursorKey('B'));
    ASSERT_TRUE(pty->WaitQuiet(200, Timeout));
    pty->Send("\r");
  }
};

TEST_F(VocFileEndToEnd, AFileOfThirtyBytesStopsWithRuntimeError100) {
  WriteFileBytes(dir.File("SHORT.VOC"), std::vector<uint8_t>(30, 0x55));
  ChooseTheOnlyFile();
  EXPECT_EQ(pty->WaitExit(Timeout), 100);
  pty->Pump(100);
  EXPECT_FALSE(pty->AltScreen());
  EXPECT_NE(pty->Screen().find("Runtime error 100"), std::string::npos) << pty->Screen();
}

TEST_F(VocFileEndToEnd, AReadOnlyFilePlaysLikeAnyOther) {
  VocBuilder()
      .Sound(131, 0, std::vector<uint8_t>(800, 0x80))
      .Terminator()
      .WriteTo(dir.File("RO.VOC"));
  chmod(dir.File("RO.VOC").c_str(), 0444);
  ChooseTheOnlyFile();
  ASSERT_TRUE(pty->WaitForScreenText("Voice Output Ended... Press Any Key To Continue", Timeout))
      << pty->Screen();
  EXPECT_TRUE(pty->Running());
  EXPECT_EQ(pty->Screen().find("Runtime error"), std::string::npos);
}

}  // namespace
