// Script playback through the real binary: what reaches the audio device
// (SDL's disk driver writes it to a file), the console lines, the exit code,
// with no terminal at all and on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty_harness.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"

namespace {

// ---- Three sounds told apart by their lengths and levels: each is one
// steady level at 8000 Hz, which the device plays as a steady level at its
// own rate.
struct Sound {
  const char* file;
  char label;
  uint8_t sample;  // 8-bit unsigned: above 0x80 positive, below negative
  int samples;
};
const Sound SoundA{"a.voc", 'A', 0xC0, 800};
const Sound SoundB{"b.voc", 'B', 0x40, 400};
const Sound SoundC{"c.voc", 'C', 0xE0, 1200};
constexpr int DeviceRate = 48000;
constexpr int VoiceRate = 8000;

void WriteSound(const TempDir& dir, const Sound& sound, const std::string& name = "") {
  std::vector<uint8_t> data(static_cast<size_t>(sound.samples), sound.sample);
  VocBuilder().Sound(131, 0, data).Terminator().WriteTo(dir.File(name.empty() ? sound.file : name));
}

void WriteTextFile(const std::string& path, const std::string& text) {
  WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A steady stretch of the device output: its level (left channel) and length.
struct Steady {
  float level;
  size_t frames;
};

// The disk driver's file: 32-bit float stereo frames.
std::vector<Steady> SteadyStretches(const std::vector<uint8_t>& raw) {
  size_t frames = raw.size() / 8;
  std::vector<Steady> found;
  size_t start = 0;
  float level = 0.0f;
  auto close = [&](size_t end) {
    if (end - start >= 200 && std::fabs(level) > 0.05f) found.push_back({level, end - start});
  };
  for (size_t i = 0; i < frames; ++i) {
    float left;
    std::memcpy(&left, raw.data() + i * 8, sizeof left);
    if (i == start) {
      level = left;
      continue;
    }
    if (std::fabs(left - level) > 0.01f) {
      close(i);
      start = i;
      level = left;
    }
  }
  close(frames);
  return found;
}

// The sounds heard, in order, each named by its label; a stretch whose
// length or sign fits no sound is shown as '?'.
std::string SoundsHeard(const std::vector<uint8_t>& raw) {
  std::string heard;
  for (const Steady& s : SteadyStretches(raw)) {
    char label = '?';
    for (const Sound& sound : {SoundA, SoundB, SoundC}) {
      double expected = static_cast<double>(sound.samples) * DeviceRate / VoiceRate;
      bool positive = sound.sample > 0x80;
      // A steady stretch loses a few frames to the resampler at each edge.
      if ((s.level > 0) == positive &&
          std::fabs(static_cast<double>(s.frames) - expected) < expected * 0.05 + 100) {
        label = sound.label;
      }
    }
    heard += label;
  }
  return heard;
}

// ---- The binary without a terminal: standard input /dev/null, standard
// output and error through pipes, no controlling terminal.
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
  double cpuSeconds = 0;
  double wallSeconds = 0;
};

Outcome RunTebro(const TempDir& dir, const std::vector<std::string>& args, int timeoutMs = 60000) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) ADD_FAILURE() << "pipe";
  std::string audio = dir.File("out.raw");
  auto started = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", audio.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    std::vector<std::string> all = {TEBRO_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(TEBRO_BINARY, argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  Outcome outcome;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  auto deadline = started + std::chrono::milliseconds(timeoutMs);
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  if (open > 0) {
    ADD_FAILURE() << "tebro still running after " << timeoutMs << " ms";
    kill(pid, SIGKILL);
    for (pollfd& f : fds) {
      if (f.fd >= 0) close(f.fd);
    }
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  outcome.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  outcome.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return outcome;
}

class ScriptE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSound(dir, SoundA);
    WriteSound(dir, SoundB);
    WriteSound(dir, SoundC);
  }
  void Playlist(const std::string& text) { WriteTextFile(dir.File("tebro.scr"), text); }
  std::vector<uint8_t> Heard() const { return ReadFileBytes(dir.File("out.raw")); }

  TempDir dir;
};

TEST_F(ScriptE2eTest, PlaysTheListInOrderWithNoTerminalAndEndsWithZero) {
  Playlist("b.voc\r\na.voc\r\nc.voc\r\n");
  Outcome run = RunTebro(dir, {"script"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(SoundsHeard(Heard()), "BAC");
}

TEST_F(ScriptE2eTest, MissingNameIsReportedAndTheNextPlays) {
  Playlist("a.voc\r\nmissing.voc\r\nb.voc\r\n");
  Outcome run = RunTebro(dir, {"script"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "File Not Found!\n");
  EXPECT_EQ(SoundsHeard(Heard()), "AB");
}

TEST_F(ScriptE2eTest, MissingPlaylistIsReportedOnTheConsole) {
  Outcome run = RunTebro(dir, {"Script"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "Script File \"TEBRO.SCR\" Not Found!!\n");
  EXPECT_EQ(SoundsHeard(Heard()), "");
}

// How the playlist's text is split into names.
struct PlaylistCase {
  const char* what;
  std::string playlist;
  std::string heard;
  std::string out;
};
void PrintTo(const PlaylistCase& c, std::ostream* os) {
  *os << c.what;
}

class ScriptPlaylistTest : public ScriptE2eTest,
                           public ::testing::WithParamInterface<PlaylistCase> {};

TEST_P(ScriptPlaylistTest, NamesAreTakenLineByLine) {
  const PlaylistCase& c = GetParam();
  // For the long line: 80 characters naming b.voc, then 20 that are skipped.
  std::string dots;
  for (int i = 0; i < 37; ++i) dots += "./";
  WriteSound(dir, SoundB, "bb.voc");
  std::string playlist = c.playlist;
  std::string longName = dots + "bb.voc" + std::string(20, 'x');
  ASSERT_EQ(longName.size(), 100u);
  for (size_t at; (at = playlist.find("LONG")) != std::string::npos;)
    playlist.replace(at, 4, longName);
  Playlist(playlist);

  Outcome run = RunTebro(dir, {"script"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(SoundsHeard(Heard()), c.heard);
}

INSTANTIATE_TEST_SUITE_P(
    Playlists, ScriptPlaylistTest,
    ::testing::Values(PlaylistCase{"cr_lf", "a.voc\r\nb.voc\r\nc.voc\r\n", "ABC", ""},
                      PlaylistCase{"cr_alone", "c.voc\rb.voc\ra.voc\r", "CBA", ""},
                      // A lone LF is part of the name, which then names nothing.
                      PlaylistCase{"lone_lf_inside_a_name", "a.voc\nb.voc\rc.voc\r", "C",
                                   "File Not Found!\n"},
                      PlaylistCase{"ctrl_z_ends_the_list",
                                   "a.voc\r\nb.voc\r\n\x1a"
                                   "c.voc\r\n",
                                   "AB", ""},
                      PlaylistCase{"last_line_without_end", "c.voc\r\na.voc", "CA", ""},
                      PlaylistCase{"long_line_cut_to_80", "a.voc\r\nLONG\r\nc.voc\r\n", "ABC", ""}),
    [](const auto& param) { return std::string(param.param.what); });

TEST_F(ScriptE2eTest, EscDuringTheSecondFileEndsAtOnce) {
  // A second of each sound, played in about real time, on a terminal.
  const Sound longA{"a.voc", 'A', 0xC0, 8000};
  const Sound longB{"b.voc", 'B', 0x40, 8000};
  const Sound longC{"c.voc", 'C', 0xE0, 8000};
  WriteSound(dir, longA);
  WriteSound(dir, longB);
  WriteSound(dir, longC);
  Playlist("a.voc\r\nmissing.voc\r\nb.voc\r\nc.voc\r\n");
  std::string audio = dir.File("out.raw");
  PtySession session(
      {TEBRO_BINARY, "script"},
      {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio, "SDL_DISKAUDIODELAY=20"}, dir.path());

  // Other keys, Ctrl-C among them, are taken and ignored while the first
  // file plays.
  auto firstStarted = [&] { return !SteadyStretches(ReadFileBytes(audio)).empty(); };
  ASSERT_TRUE(session.WaitFor(firstStarted, 20000)) << "the first file never started";
  session.Send("x\x03 \r");

  // Wait until the second sound is being heard.
  auto secondStarted = [&] {
    for (const Steady& s : SteadyStretches(ReadFileBytes(audio))) {
      if (s.level < 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(session.WaitFor(secondStarted, 20000)) << "the second file never started";
  // The console line stands in the ordinary screen: no full screen came up.
  // (It was written before the second file started; the terminal may still
  // be reading it.)
  EXPECT_TRUE(session.WaitForText(1, 1, "File Not Found!", 5000)) << session.Screen();
  EXPECT_FALSE(session.AltScreen());
  session.Send("\x1b");
  EXPECT_EQ(session.WaitExit(5000), 0);
  EXPECT_FALSE(session.AltScreen());
  EXPECT_EQ(session.Text(1, 1, 15), "File Not Found!");

  std::vector<Steady> stretches = SteadyStretches(Heard());
  ASSERT_EQ(stretches.size(), 2u) << "the first two files, and nothing of the third";
  EXPECT_GT(stretches[0].level, 0);
  EXPECT_NEAR(static_cast<double>(stretches[0].frames), DeviceRate, DeviceRate * 0.05);
  EXPECT_LT(stretches[1].level, 0);
  EXPECT_LT(static_cast<double>(stretches[1].frames), DeviceRate * 0.8) << "the second ran on";
}

TEST_F(ScriptE2eTest, DirectoryInThePlaylistBringsUpTheErrorScreen) {
  dir.MakeDir("sub");
  Playlist("a.voc\r\nsub\r\nb.voc\r\n");
  PtySession session(
      {TEBRO_BINARY, "script"},
      {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir.File("out.raw"), "SDL_DISKAUDIODELAY=1"},
      dir.path());
  ASSERT_TRUE(session.WaitForText(25, 3, "An Programme Error Has Occured!", 20000))
      << session.Screen();
  EXPECT_TRUE(session.AltScreen());
  session.Send("x");
  EXPECT_EQ(session.WaitExit(20000), 0);
  // The first file played; the one after the directory did not.
  std::string heard = SoundsHeard(Heard());
  EXPECT_EQ(heard.substr(0, 1), "A");
  EXPECT_EQ(heard.find('B'), std::string::npos) << heard;
}

// ---- Playlists and names that are no regular file, playlists too large.

// A terminal nobody types on: a read from it never returns.
class QuietTerminal {
 public:
  QuietTerminal() { EXPECT_EQ(openpty(&master_, &slave_, name_, nullptr, nullptr), 0); }
  ~QuietTerminal() {
    close(master_);
    close(slave_);
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;
  std::string Name() const { return name_; }

 private:
  int master_ = -1, slave_ = -1;
  char name_[256] = {};
};

enum class Device { Zero, Terminal };
struct DeviceCase {
  const char* what;
  Device device;
};
void PrintTo(const DeviceCase& c, std::ostream* os) {
  *os << c.what;
}
const DeviceCase DeviceCases[] = {{"zero_device", Device::Zero},
                                  {"terminal_nobody_types_on", Device::Terminal}};

class ScriptDeviceTest : public ScriptE2eTest, public ::testing::WithParamInterface<DeviceCase> {
 protected:
  // name becomes a link to the device.
  void Plant(const std::string& name) {
    const std::string target = GetParam().device == Device::Zero ? "/dev/zero" : terminal.Name();
    std::filesystem::create_symlink(target, dir.File(name));
  }
  PtySession Start() {
    return PtySession({TEBRO_BINARY, "script"},
                      {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir.File("out.raw"),
                       "SDL_DISKAUDIODELAY=1"},
                      dir.path());
  }
  QuietTerminal terminal;
};

// The playlist is refused before a byte of it is read: the I/O error stop
// (access denied) at once, the terminal as it was.
TEST_P(ScriptDeviceTest, APlaylistThatIsADeviceIsTheIoErrorStop) {
  Plant("tebro.scr");
  PtySession session = Start();
  EXPECT_EQ(session.WaitExit(20000), 5);
  EXPECT_EQ(session.Text(1, 1, 15), "Runtime error 5") << session.Screen();
  EXPECT_FALSE(session.AltScreen());
  EXPECT_EQ(session.Stty(), session.SttyAtStart());
  EXPECT_EQ(SoundsHeard(Heard()), "");
}

// A listed name that is a device is found but cannot be opened: the error
// screen, as for a directory, and nothing after it plays.
TEST_P(ScriptDeviceTest, ADeviceInThePlaylistBringsUpTheErrorScreen) {
  Plant("dev.voc");
  Playlist("a.voc\r\ndev.voc\r\nb.voc\r\n");
  PtySession session = Start();
  ASSERT_TRUE(session.WaitForText(25, 3, "An Programme Error Has Occured!", 20000))
      << session.Screen();
  // A is heard to its end, and silence after it, before the key: the
  // farewell's sweep would otherwise sound over the last of A that a busy
  // machine's device is still playing.
  const auto heardA = [&] {
    const std::vector<uint8_t> raw = Heard();
    float last = 1.0f;
    if (raw.size() >= 8) std::memcpy(&last, raw.data() + raw.size() / 8 * 8 - 8, sizeof last);
    return SoundsHeard(raw) == "A" && std::fabs(last) < 0.05f;
  };
  EXPECT_TRUE(session.WaitFor(heardA, 20000)) << SoundsHeard(Heard());
  session.Send("x");
  EXPECT_EQ(session.WaitExit(20000), 0);
  EXPECT_EQ(session.Stty(), session.SttyAtStart());
}

INSTANTIATE_TEST_SUITE_P(Devices, ScriptDeviceTest, ::testing::ValuesIn(DeviceCases),
                         [](const auto& param) { return std::string(param.param.what); });

// Twenty gigabytes that take no room on the disk: not read, but answered
// with a line of their own, and nothing is played.
TEST_F(ScriptE2eTest, APlaylistOverSixteenMegabytesIsRefusedWithItsOwnLine) {
  WriteTextFile(dir.File("tebro.scr"), "a.voc\r\n");
  std::filesystem::resize_file(dir.File("tebro.scr"), std::uintmax_t{20} << 30);
  PtySession session(
      {TEBRO_BINARY, "script"},
      {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir.File("out.raw"), "SDL_DISKAUDIODELAY=1"},
      dir.path());
  EXPECT_EQ(session.WaitExit(20000), 0);
  EXPECT_EQ(session.Text(1, 1, 35), "Script File \"TEBRO.SCR\" Too Large!!") << session.Screen();
  EXPECT_EQ(session.Row(2).find_first_not_of(' '), std::string::npos) << session.Screen();
  EXPECT_EQ(session.Stty(), session.SttyAtStart());
  EXPECT_EQ(SoundsHeard(Heard()), "");
}

// A list of a million missing names (ten megabytes) ends at Esc or at a
// signal while its lines are being written, not once they all are; the
// sound listed last is never reached.
struct InterruptCase {
  const char* what;
  int signal;  // 0: Esc is typed
  int exitCode;
};
void PrintTo(const InterruptCase& c, std::ostream* os) {
  *os << c.what;
}

class ScriptInterruptTest : public ScriptE2eTest,
                            public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(ScriptInterruptTest, ALongListOfMissingNamesEnds) {
  const InterruptCase& c = GetParam();
  std::string playlist;
  playlist.reserve(10000100);
  for (int i = 0; i < 1000000; ++i) playlist += "nope.voc\r\n";
  Playlist(playlist + "a.voc\r\n");
  PtySession session(
      {TEBRO_BINARY, "script"},
      {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir.File("out.raw"), "SDL_DISKAUDIODELAY=1"},
      dir.path());
  ASSERT_TRUE(session.WaitForText(1, 1, "File Not Found!", 20000)) << session.Screen();
  if (c.signal != 0) {
    session.Signal(c.signal);
  } else {
    session.Send("\x1b");
  }
  EXPECT_EQ(session.WaitExit(60000), c.exitCode);
  EXPECT_EQ(session.Stty(), session.SttyAtStart());
  EXPECT_EQ(SoundsHeard(Heard()), "");
  size_t lines = 0;
  const std::string& out = session.RawOutput();
  for (size_t at = out.find("File Not Found!"); at != std::string::npos;
       at = out.find("File Not Found!", at + 1)) {
    ++lines;
  }
  EXPECT_LT(lines, 1000000u) << "the list was written to its end";
}

INSTANTIATE_TEST_SUITE_P(Ways, ScriptInterruptTest,
                         ::testing::Values(InterruptCase{"esc", 0, 0},
                                           InterruptCase{"sigterm", SIGTERM, 128 + SIGTERM},
                                           InterruptCase{"sigint", SIGINT, 128 + SIGINT}),
                         [](const auto& param) { return std::string(param.param.what); });

TEST_F(ScriptE2eTest, AReaderThatGoesAwayEndsTheListCleanly) {
  // Far more console lines than a pipe holds; the reader takes 40 bytes.
  std::string playlist;
  for (int i = 0; i < 10000; ++i) playlist += "nope.voc\r\n";
  Playlist(playlist);
  PtySession session(
      {"bash", "-c",
       "'" TEBRO_BINARY "' script | head -c 40 >/dev/null; "
       "echo \"exit ${PIPESTATUS[0]}\""},
      {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir.File("out.raw"), "SDL_DISKAUDIODELAY=1"},
      dir.path());
  EXPECT_EQ(session.WaitExit(30000), 0);
  EXPECT_EQ(session.Row(1).substr(0, 71),
            "tebro: the list was not played to its end: standard output: Broken pipe")
      << session.Screen();
  EXPECT_EQ(session.Text(1, 2, 6), "exit 0") << session.Screen();
  EXPECT_EQ(session.Stty(), session.SttyAtStart());
}

}  // namespace
