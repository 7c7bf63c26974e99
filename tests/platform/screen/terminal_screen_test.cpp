// The terminal backend on a pseudo-terminal, driven through the text screen
// by a child copy of this test program: every CP437 code as its glyph, all
// attributes, cursor shapes, console lines and raw keys before the full
// screen, standard error kept off the screen, the byte count, and waiting
// without a keyboard.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/screen/screenbackend.h"
#include "platform/screen/terminal.h"
#include "platform/screen/textscreen.h"
#include "platform/wake.h"
#include "tests/support/pty_harness.h"
#include "tests/support/tempdir.h"

namespace {

// ---- The child: runs one scenario on the terminal it was started on.

const char* ChildScenario() {
  return getenv("TEBRO_TERMINAL_CHILD");
}
int gTerminalFd = -1;

void WriteFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

std::string Hex(uint8_t b) {
  char buffer[8];
  snprintf(buffer, sizeof buffer, "%02X", b);
  return buffer;
}

int RunScenario(const std::string& name) {
  const char* out = getenv("TEBRO_CHILD_OUT");
  InstallTerminalScreen();
  InitTextScreen();
  if (name == "screen") {
    ScreenCell cells[2000];
    for (int code = 0; code < 256; ++code) cells[code] = ScreenCell{uint8_t(code), 0x07};
    for (int attr = 0; attr < 256; ++attr) cells[320 + attr] = ScreenCell{'X', uint8_t(attr)};
    cells[1999] = ScreenCell{'E', 0x1E};
    WriteScreenCells(cells, 2000);
    MoveCursor(5, 20);
    SetCursorShape(0, 7);
    ReadKeyChar();
    ShowCursor();
    ReadKeyChar();
    HideCursor();
    ReadKeyChar();
    const char noise[] = "noise on stderr\n";
    [[maybe_unused]] ssize_t n = write(2, noise, sizeof noise - 1);
    PutText(1, 21, 15, 0, "stderr written");
    ReadKeyChar();
    EndTextScreen(ExitKind::Plain);
    if (out) WriteFile(out, std::to_string(TerminalBytesWritten()));
    n = write(2, "after\n", 6);
    return 0;
  }
  if (name == "console") {
    WriteConsoleLine("Caf\x82 \x01\x07 end");
    for (;;) {
      uint8_t key = ReadKeyChar();
      WriteConsoleLine("key " + Hex(key));
      if (key == 'q') break;
    }
    EndTextScreen(ExitKind::Plain);
    return 0;
  }
  if (name == "flood") {
    // Takes in everything typed, reading no key, until the left button is
    // pressed; then tells the keys that were kept.
    WriteConsoleLine("ready");
    while (!ReadMouse().left) WaitMs(5);
    std::string kept;
    while (KeyWaiting()) kept += Hex(ReadKeyChar()) + " ";
    if (out) WriteFile(out, kept);
    EndTextScreen(ExitKind::Plain);
    return 0;
  }
  if (name == "noshow") {
    EndTextScreen(ExitKind::Farewell);
    return 0;
  }
  if (name == "nokeyboard") {
    auto start = std::chrono::steady_clock::now();
    bool key = false;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1000)) {
      key = key || KeyWaiting();
      WaitForInput(100);
    }
    WriteConsoleLine(key ? "a key came" : "no key came");
    // A wait without limit that is no wait for a key: ended by the wake,
    // rung from another thread as the voice engine rings it.
    std::thread ringer([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      RingWake();
    });
    WaitForInputOrWake(-1);
    ringer.join();
    WriteConsoleLine("woken");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    long ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    WriteConsoleLine("cpu " + std::to_string(ms));
    EndTextScreen(ExitKind::Plain);
    return 0;
  }
  return 99;
}

class ChildRun : public testing::Test {
 public:
  void TestBody() override {
    // Back to the terminal, past what the test runner printed.
    fflush(stdout);
    dup2(gTerminalFd, 1);
    close(gTerminalFd);
    int code = 98;
    try {
      code = RunScenario(ChildScenario());
    } catch (const ProgramExit& e) {
      EndTextScreen(e.kind);
      code = e.code;
    }
    _exit(code);
  }
};

// In the child the test runner's own output goes nowhere, and only the
// scenario runs.
struct ChildSetup {
  ChildSetup() {
    if (!ChildScenario()) return;
    gTerminalFd = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    testing::RegisterTest("TerminalChild", "Run", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> testing::Test* { return new ChildRun; });
  }
} childSetup;

// ---- The parent side.

std::string SelfPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

PtySession StartChild(const std::string& scenario, const TempDir& dir,
                      std::vector<std::string> env = {}) {
  env.push_back("TEBRO_TERMINAL_CHILD=" + scenario);
  env.push_back("TEBRO_CHILD_OUT=" + dir.File("out"));
  env.push_back("TEBRO_LOG=" + dir.File("log"));
  return PtySession({SelfPath(), "--gtest_filter=TerminalChild.Run"}, env, dir.path());
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// CP437 0x80-0xFF as the C library's converter has them.
std::string Iconv437(uint8_t code) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "?";
  char in[1] = {static_cast<char>(code)};
  char out[8] = {};
  char* ip = in;
  char* op = out;
  size_t il = 1, ol = sizeof out;
  iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  return std::string(out, sizeof out - ol);
}

// The text mode's symbols for 0x01-0x1F.
const char* const kLowGlyphs[32] = {" ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙",
                                    "♂", "♀", "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§",
                                    "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};

std::string ExpectedGlyph(int code) {
  if (code < 32) return kLowGlyphs[code];
  if (code == 0x7F) return "⌂";
  if (code < 0x7F) return std::string(1, static_cast<char>(code));
  return Iconv437(static_cast<uint8_t>(code));
}

TEST(TerminalScreen, CellsCursorAndStandardError) {
  TempDir dir;
  PtySession p = StartChild("screen", dir);
  ASSERT_TRUE(p.WaitFor([&] { return p.Cell(80, 25).text == "E"; }, 10000)) << p.Screen();
  ASSERT_TRUE(p.WaitQuiet(200, 3000));
  EXPECT_TRUE(p.AltScreen());

  // Every code is its glyph in its own cell: nothing arrives as a control
  // code, nothing shifts the cells after it.
  ASSERT_EQ(Iconv437(0xE1), "ß");
  for (int code = 0; code < 256; ++code) {
    PtyCell c = p.Cell(code % 80 + 1, code / 80 + 1);
    EXPECT_EQ(c.text.empty() ? " " : c.text, ExpectedGlyph(code)) << "code " << code;
  }
  // Every attribute: foreground, background and blink.
  for (int attr = 0; attr < 256; ++attr) {
    PtyCell c = p.Cell((320 + attr) % 80 + 1, (320 + attr) / 80 + 1);
    EXPECT_EQ(c.text, "X") << "attr " << attr;
    EXPECT_EQ(c.fgIndex, TextModeIndex(attr & 15)) << "attr " << attr;
    EXPECT_EQ(c.bgIndex, TextModeIndex((attr >> 4) & 7)) << "attr " << attr;
    EXPECT_EQ(c.blink, (attr & 0x80) != 0) << "attr " << attr;
  }
  // The bottom-right cell, yellow on blue.
  EXPECT_EQ(p.Cell(80, 25).fg, TextModeRgb(14));
  EXPECT_EQ(p.Cell(80, 25).bg, TextModeRgb(1));

  // Cursor: a block at (5,20), then the underline, then hidden.
  EXPECT_EQ(p.CursorColumn(), 5);
  EXPECT_EQ(p.CursorRow(), 20);
  EXPECT_TRUE(p.CursorVisible());
  EXPECT_EQ(p.CursorShape(), 1);
  p.Send(" ");
  ASSERT_TRUE(p.WaitFor([&] { return p.CursorShape() == 2; }, 3000));
  EXPECT_TRUE(p.CursorVisible());
  p.Send(" ");
  ASSERT_TRUE(p.WaitFor([&] { return !p.CursorVisible(); }, 3000));

  // Standard error goes to the log while the screen is up.
  p.Send(" ");
  ASSERT_TRUE(p.WaitForText(1, 21, "stderr written", 3000)) << p.Screen();
  EXPECT_EQ(p.Screen().find("noise"), std::string::npos);
  EXPECT_EQ(p.RawOutput().find("noise"), std::string::npos);
  EXPECT_EQ(ReadAll(dir.File("log")), "noise on stderr\n");

  // And to the terminal again afterwards; every byte sent was counted.
  p.Send(" ");
  ASSERT_EQ(p.WaitExit(5000), 0);
  EXPECT_FALSE(p.AltScreen());
  EXPECT_TRUE(p.CursorVisible());
  EXPECT_NE(p.Screen().find("after"), std::string::npos) << p.Screen();
  ASSERT_FALSE(ReadAll(dir.File("out")).empty());
  // ("after\n" reaches it as "after\r\n", the line settings being back.)
  EXPECT_EQ(std::stoull(ReadAll(dir.File("out"))) + 7, p.RawOutput().size());
}

TEST(TerminalScreen, MonochromeKeepsTextReadable) {
  TempDir dir;
  PtySession p = StartChild("screen", dir, {"NO_COLOR=1"});
  ASSERT_TRUE(p.WaitFor([&] { return p.Cell(80, 25).text == "E"; }, 10000)) << p.Screen();
  // Dark on light is shown reversed, light on dark as it is; bright text is
  // bold; blink stays.
  struct Case {
    int attr;
    bool reverse, bold, blink;
  } cases[] = {{0x07, false, false, false}, {0x70, true, false, false}, {0x30, true, false, false},
               {0x1F, false, true, false},  {0x4F, false, true, false}, {0x0E, false, true, false},
               {0x71, true, false, false},  {0x8C, false, true, true},  {0xF0, true, false, true}};
  for (const Case& c : cases) {
    PtyCell cell = p.Cell((320 + c.attr) % 80 + 1, (320 + c.attr) / 80 + 1);
    EXPECT_EQ(cell.fgIndex, -1) << "attr " << c.attr;
    EXPECT_EQ(cell.bgIndex, -1) << "attr " << c.attr;
    EXPECT_EQ(cell.reverse, c.reverse) << "attr " << c.attr;
    EXPECT_EQ(cell.bold, c.bold) << "attr " << c.attr;
    EXPECT_EQ(cell.blink, c.blink) << "attr " << c.attr;
  }
  p.Signal(SIGTERM);
  EXPECT_EQ(p.WaitExit(5000), 128 + SIGTERM);
}

TEST(TerminalScreen, ConsoleLinesAndRawKeysBeforeTheFullScreen) {
  TempDir dir;
  PtySession p = StartChild("console", dir);
  // The line as UTF-8 on the ordinary screen, CP437 symbols included.
  ASSERT_TRUE(p.WaitForText(1, 1, "Café ☺• end", 5000)) << p.Screen();
  EXPECT_EQ(p.RawOutput().substr(0, 20), "Caf\xc3\xa9 \xe2\x98\xba\xe2\x80\xa2 end\r\n");
  EXPECT_FALSE(p.AltScreen());
  termios modes{};
  ASSERT_TRUE(p.TerminalModes(modes));
  EXPECT_FALSE(modes.c_lflag & (ECHO | ICANON | ISIG));

  // A cursor key is 0 and its scan code; Ctrl-C is the character 3.
  p.Send("\033[A");
  ASSERT_TRUE(p.WaitForText(1, 3, "key 48", 3000)) << p.Screen();
  EXPECT_EQ(p.Text(1, 2, 6), "key 00");
  p.Send("\x03");
  ASSERT_TRUE(p.WaitForText(1, 4, "key 03", 3000)) << p.Screen();
  // A lone Esc arrives well within a second (curses would wait a second).
  auto start = std::chrono::steady_clock::now();
  p.Send("\033");
  ASSERT_TRUE(p.WaitForText(1, 5, "key 1B", 3000)) << p.Screen();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // Enter is 13, Backspace 8; typed letters are themselves.
  p.Send("\r\x7f");
  ASSERT_TRUE(p.WaitForText(1, 7, "key 08", 3000)) << p.Screen();
  EXPECT_EQ(p.Text(1, 6, 6), "key 0D");
  p.Send("q");
  ASSERT_EQ(p.WaitExit(5000), 0) << p.Screen();
  EXPECT_EQ(p.RawOutput().find("\033["), std::string::npos);  // never the full screen
  ASSERT_TRUE(p.TerminalModes(modes));
  EXPECT_TRUE(modes.c_lflag & ECHO);
  EXPECT_TRUE(modes.c_lflag & ICANON);
}

TEST(TerminalScreen, AFloodOfKeysKeepsTheFirstOnesAndMouseReportsTakeNoPlace) {
  TempDir dir;
  PtySession p = StartChild("flood", dir);
  ASSERT_TRUE(p.WaitForText(1, 1, "ready", 5000)) << p.Screen();
  // A letter, the pointer moving, a cursor key, again and again: far more
  // than the queue holds.
  std::string flood;
  for (int i = 0; i < 2000; ++i) {
    flood += char('a' + i % 26);
    flood += "\033[<35;" + std::to_string(10 + i % 40) + ";5M";
    flood += "\033[A";
  }
  p.Send(flood);
  p.Send("\033[<0;1;1M");
  ASSERT_EQ(p.WaitExit(10000), 0) << p.Screen();
  // The first keys, each cursor key whole, as many as the queue holds.
  std::string expected;
  for (size_t i = 0; i < KeyQueueLimit / 2; ++i) {
    expected += Hex(uint8_t('a' + i % 26)) + " 00 48 ";
  }
  EXPECT_EQ(ReadAll(dir.File("out")), expected);
}

TEST(TerminalScreen, EndingBeforeAnyDrawingWritesNothing) {
  TempDir dir;
  PtySession p = StartChild("noshow", dir);
  ASSERT_EQ(p.WaitExit(5000), 0);
  EXPECT_EQ(p.RawOutput(), "");
  termios modes{};
  ASSERT_TRUE(p.TerminalModes(modes));
  EXPECT_TRUE(modes.c_lflag & ECHO);
}

TEST(TerminalScreen, NoKeyboardWaitsWithoutSpinning) {
  TempDir dir;
  std::string command = "exec \"$0\" --gtest_filter=TerminalChild.Run </dev/null";
  PtySession p({"/bin/sh", "-c", command, SelfPath()},
               {"TEBRO_TERMINAL_CHILD=nokeyboard", "TEBRO_LOG=" + dir.File("log")}, dir.path());
  p.Send("x");
  ASSERT_EQ(p.WaitExit(5000), 0) << p.Screen();
  EXPECT_NE(p.Screen().find("no key came"), std::string::npos) << p.Screen();
  EXPECT_NE(p.Screen().find("woken"), std::string::npos) << p.Screen();
  // Its processor time over a second of waiting, start-up included.
  std::string screen = p.Screen();
  size_t at = screen.find("cpu ");
  ASSERT_NE(at, std::string::npos) << screen;
  EXPECT_LT(std::stol(screen.substr(at + 4)), 150) << screen;
}

}  // namespace
