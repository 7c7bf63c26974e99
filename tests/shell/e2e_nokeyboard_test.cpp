// Without a keyboard (standard input not a terminal, as from cron or a
// pipe) nothing may hang waiting for a key that can never come.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/sound.h"
#include "tests/support/tempdir.h"

namespace {

struct NoKeyboardCase {
  const char* name;
  const char* arguments;
  const char* playlist;  // nullptr: none
};

class NoKeyboard : public testing::TestWithParam<NoKeyboardCase> {};

TEST_P(NoKeyboard, EndsWithAMessageInsteadOfWaiting) {
  const NoKeyboardCase& c = GetParam();
  TempDir dir;
  dir.MakeDir("adir");
  if (c.playlist) {
    std::string out;
    RunCommand("printf '" + std::string(c.playlist) + "' > " + dir.File("tebro.scr"), out);
  }
  std::string output;
  // timeout(1) turns a hang into a failure rather than a stuck test run.
  const int status =
      RunCommand("cd " + dir.path() + " && SDL_AUDIODRIVER=dummy timeout 20 " TEBRO_BINARY " " +
                     c.arguments + " </dev/null 2>&1",
                 output);
  EXPECT_EQ(status, 1) << output;
  EXPECT_EQ(output, "tebro: standard input is not a terminal, so no key can be read\n");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NoKeyboard,
    testing::Values(NoKeyboardCase{"Interactive", "", nullptr},
                    // The error screen would wait for a key: a directory cannot be played.
                    NoKeyboardCase{"ScriptErrorScreen", "script", "adir\\r\\n"}),
    [](const testing::TestParamInfo<NoKeyboardCase>& p) { return p.param.name; });

}  // namespace
