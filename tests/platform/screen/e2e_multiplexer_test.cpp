// The program inside the terminal multiplexers, GNU screen and tmux (real
// ones, private to each test), and in terminals whose description does not
// tell all they can do: a lone Esc reaches every step at once, and the name
// field's cursor is an underline, a block in insert mode.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/e2e_steps.h"
#include "tests/support/pty_harness.h"
#include "tests/support/tempdir.h"

namespace {

constexpr int kStartMs = 10000;

// What outer terminals set in the environment, cleared for every test and
// set again where a test says so.
const std::vector<std::string> kTerminalMarks = {"COLORTERM", "XTERM_VERSION", "VTE_VERSION",
                                                 "KONSOLE_VERSION", "KITTY_WINDOW_ID"};

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// The environment that reaches the name prompt (a recording source on the
// disk driver), then extra.
std::vector<std::string> RecordingEnv(const TempDir& dir, const std::vector<std::string>& extra) {
  WriteFile(dir.File("in.raw"), std::string(16384, '\x80'));
  std::vector<std::string> env = kTerminalMarks;
  env.insert(env.end(), {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir.File("out.raw"),
                         "SDL_DISKAUDIOFILEIN=" + dir.File("in.raw")});
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A GNU screen of its own: its sockets in the test's directory, no user's
// settings, and ended with the terminal (no detaching). Whatever of it is
// still running at the end is killed.
class GnuScreen {
 public:
  explicit GnuScreen(const TempDir& dir)
      : sockets_(dir.File("screens")), rc_(dir.File("screenrc")) {
    mkdir(sockets_.c_str(), 0700);
    WriteFile(rc_, "startup_message off\nautodetach off\ndeflogin off\n");
  }
  ~GnuScreen() {
    // Each session's socket is named after its server's process.
    if (DIR* d = opendir(sockets_.c_str())) {
      while (dirent* e = readdir(d)) {
        const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
        if (pid > 0) kill(pid, SIGKILL);
      }
      closedir(d);
    }
  }
  std::vector<std::string> Argv() const { return {"screen", "-c", rc_, TEBRO_BINARY}; }
  std::string SocketDir() const { return "SCREENDIR=" + sockets_; }

 private:
  std::string sockets_, rc_;
};

// A tmux server of its own on a socket in the test's directory, with no
// status line (the program has all 25 rows) and "screen" as the terminal
// type inside, as tmux has it by default. Ended at the end.
class Tmux {
 public:
  explicit Tmux(const TempDir& dir) : socket_(dir.File("tmux.sock")), conf_(dir.File("tmux.conf")) {
    WriteFile(conf_, "set -g status off\nset -g default-terminal screen\n");
  }
  ~Tmux() {
    const pid_t pid = fork();
    if (pid == 0) {
      execlp("tmux", "tmux", "-S", socket_.c_str(), "kill-server", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  std::vector<std::string> Argv() const {
    return {"tmux", "-S", socket_, "-f", conf_, "new-session", TEBRO_BINARY};
  }

 private:
  std::string socket_, conf_;
};

// From the start to the empty name field of Record.
::testing::AssertionResult ToTheNameField(PtySession& p) {
  ::testing::AssertionResult menu = ToTheMainMenu(p, kStartMs, " ");
  if (!menu) return menu;
  p.Send(p.CursorKey('B'));
  if (!p.WaitForText(50, 7, "Record VOC File", kStartMs))
    return ::testing::AssertionFailure() << "Record not chosen:\n" << p.Screen();
  p.Send("\r");
  if (!p.WaitForText(28, 11, "Enter Filename :", kStartMs) ||
      !p.WaitForText(44, 11, "\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7", kStartMs))
    return ::testing::AssertionFailure() << "no name field:\n" << p.Screen();
  return ::testing::AssertionSuccess();
}

bool Gone(PtySession& p, const std::string& text) {
  return p.WaitFor([&] { return p.Screen().find(text) == std::string::npos; }, kStartMs);
}

// Any shape sequence (DECSCUSR, "ESC [ digits SP q") in what reached the
// terminal.
bool SentAShape(const std::string& raw) {
  for (size_t at = raw.find("\033["); at != std::string::npos; at = raw.find("\033[", at + 1)) {
    size_t k = at + 2;
    while (k < raw.size() && raw[k] >= '0' && raw[k] <= '9') ++k;
    if (raw.compare(k, 2, " q") == 0) return true;
  }
  return false;
}

// The cursor in the name field: an underline, a block in insert mode, and
// the terminal's own block again once the program has ended.
void ExpectTheFieldsCursorShapes(PtySession& p) {
  ASSERT_TRUE(p.WaitFor(
      [&] { return p.CursorVisible() && p.CursorRow() == 11 && p.CursorShape() == 2; }, kStartMs))
      << "shape " << p.CursorShape() << " at row " << p.CursorRow();
  EXPECT_EQ(p.CursorColumn(), 44);
  p.Send("ab\033[2~");
  ASSERT_TRUE(p.WaitFor([&] { return p.CursorShape() == 1; }, kStartMs)) << "no block";
  EXPECT_EQ(p.CursorColumn(), 46);
  p.Send("\033[2~");
  ASSERT_TRUE(p.WaitFor([&] { return p.CursorShape() == 2; }, kStartMs)) << "no underline";
  // Back to the menu, and out.
  p.Send("\033");
  ASSERT_TRUE(Gone(p, "Enter Filename")) << p.Screen();
  p.Send(p.CursorKey('A'));
  p.Send(p.CursorKey('A'));
  ASSERT_TRUE(p.WaitForText(10, 17, ">", kStartMs)) << p.Screen();
  const size_t before = p.RawOutput().size();
  p.Send("\r");
  EXPECT_EQ(p.WaitExit(kStartMs), 0);
  p.Pump(200);
  EXPECT_TRUE(SentAShape(p.RawOutput().substr(before))) << "the shape was not given back";
  EXPECT_EQ(p.CursorShape(), 1);
}

// ---- A lone Esc inside GNU screen.

TEST(GnuScreenEndToEnd, ALoneEscEndsTheNameFieldAndThePickerAtOnce) {
  // Screen holds a lone Esc back while the program inside asks for mouse
  // reports; here each Esc is the last key sent, so one held back would
  // never arrive.
  TempDir dir;
  GnuScreen screen(dir);
  PtySession p(screen.Argv(), RecordingEnv(dir, {screen.SocketDir()}), dir.path());
  ASSERT_TRUE(ToTheNameField(p));
  p.Send("ab");
  ASSERT_TRUE(p.WaitForText(44, 11, "AB", kStartMs)) << p.Screen();
  p.Send("\033");
  ASSERT_TRUE(Gone(p, "Enter Filename")) << "Esc did not reach the name field\n" << p.Screen();

  p.Send(p.CursorKey('A'));
  ASSERT_TRUE(p.WaitForText(51, 7, "Play VOC File", kStartMs)) << p.Screen();
  ASSERT_TRUE(IntoThePlayPicker(p, kStartMs));
  p.Send("\033");
  ASSERT_TRUE(Gone(p, "Select File To Play")) << "Esc did not reach the picker\n" << p.Screen();

  // The outer terminal was never asked for mouse reports.
  for (const char* mode : {"9", "1000", "1002", "1003"}) {
    EXPECT_EQ(p.RawOutput().find(std::string("\033[?") + mode + "h"), std::string::npos) << mode;
  }
}

// ---- The name field's cursor where the description cannot set its shape.

struct ShapeCase {
  const char* name;
  std::vector<std::string> env;
  bool shaped;  // the terminal is known to take the shape sequence
};

void PrintTo(const ShapeCase& c, std::ostream* out) {
  *out << c.name;
}

class CursorShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(CursorShapes, InTheNameField) {
  const ShapeCase& c = GetParam();
  TempDir dir;
  PtySession p({TEBRO_BINARY}, RecordingEnv(dir, c.env), dir.path());
  ASSERT_TRUE(ToTheNameField(p));
  if (c.shaped) {
    ExpectTheFieldsCursorShapes(p);
    return;
  }
  // Nothing the terminal might show as text: the cursor keeps its shape.
  p.Send("ab\033[2~c");
  ASSERT_TRUE(p.WaitForText(44, 11, "ABC", kStartMs)) << p.Screen();
  EXPECT_FALSE(SentAShape(p.RawOutput()));
}

const char kSty[] = "STY=4242.pts-0.host";

INSTANTIATE_TEST_SUITE_P(
    Terminals, CursorShapes,
    ::testing::Values(
        ShapeCase{"rxvtUnicode", {"TERM=rxvt-unicode-256color"}, true},
        ShapeCase{"rxvtUnicode88", {"TERM=rxvt-unicode"}, true},
        // screen's own type when the outer terminal's has no screen form
        // (rxvt-unicode, xterm); what the outer terminal sets tells it.
        ShapeCase{"screenInRxvtUnicode", {"TERM=screen", kSty, "COLORTERM=rxvt-xpm"}, true},
        ShapeCase{"screenInXterm", {"TERM=screen", kSty, "XTERM_VERSION=XTerm(379)"}, true},
        ShapeCase{"screen256InVte", {"TERM=screen-256color", kSty, "VTE_VERSION=7006"}, true},
        ShapeCase{"screenInAnUnknownTerminal", {"TERM=screen", kSty}, false},
        // tmux takes the sequence itself, whatever is outside.
        ShapeCase{"tmuxAsScreen", {"TERM=screen", "TMUX=/tmp/tmux-0/default,4242,0"}, true},
        ShapeCase{"screenTypeOutsideAnyMultiplexer", {"TERM=screen"}, false},
        ShapeCase{"linuxConsole", {"TERM=linux"}, false}),
    [](const ::testing::TestParamInfo<ShapeCase>& param) { return std::string(param.param.name); });

// ---- The same through real multiplexers.

TEST(GnuScreenEndToEnd, TheFieldsCursorReachesAnOuterRxvtUnicode) {
  // screen gives the type "screen" here (there is no screen form of
  // rxvt-unicode's) and hands the shape sequence on to the terminal.
  TempDir dir;
  GnuScreen screen(dir);
  PtySession p(
      screen.Argv(),
      RecordingEnv(dir, {screen.SocketDir(), "TERM=rxvt-unicode-256color", "COLORTERM=rxvt-xpm"}),
      dir.path());
  ASSERT_TRUE(ToTheNameField(p));
  ExpectTheFieldsCursorShapes(p);
}

TEST(TmuxEndToEnd, TheFieldsCursorReachesTheOuterTerminal) {
  TempDir dir;
  Tmux tmux(dir);
  PtySession p(tmux.Argv(), RecordingEnv(dir, {}), dir.path());
  ASSERT_TRUE(ToTheNameField(p));
  ASSERT_TRUE(p.WaitFor(
      [&] { return p.CursorVisible() && p.CursorRow() == 11 && p.CursorShape() == 2; }, kStartMs))
      << "shape " << p.CursorShape() << " at row " << p.CursorRow();
  p.Send("ab\033[2~");
  ASSERT_TRUE(p.WaitFor([&] { return p.CursorShape() == 1; }, kStartMs)) << "no block";
}

}  // namespace
