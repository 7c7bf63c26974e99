// Script playback of playlists that are not text: NUL bytes, binary
// garbage, a line of a megabyte, names with control characters. Each line
// is a name or nothing; the list is played or reported line by line and
// ends with exit code 0; the console gets only its fixed lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/programexit.h"
#include "platform/screen/headless.h"
#include "tests/support/program_end.h"
#include "tests/support/sound_engine.h"
#include "tests/voice/voice_fixture.h"
#include "voice/script.h"

namespace {

using voicetest::Arguments;

const std::string NotFound = "File Not Found!";

// Three sounds told apart by their lengths (at 10,000 Hz: 0.1, 0.2 and 0.3
// seconds of 300 Hz), each followed by a twentieth of a second of silence so
// that the sounds of a list stay apart.
struct ListedSound {
  const char* file;
  char label;
  double seconds;
};
const ListedSound Sounds[] = {{"a.voc", 'A', 0.1}, {"b.voc", 'B', 0.2}, {"c.voc", 'C', 0.3}};

std::vector<uint8_t> SoundFile(double seconds) {
  return VocBuilder()
      .Sound(156, 0, Sine8(10000, 300, seconds))
      .Silence(499, 156)
      .Terminator()
      .bytes();
}

// The sounds heard, in order; '?' for a stretch that is none of them.
std::string SoundsHeard(const Sound& out) {
  std::string heard;
  for (const SoundSpan& span : SoundSpans(out.Channel(0))) {
    const double seconds = static_cast<double>(span.Length()) / out.rate;
    char label = '?';
    for (const ListedSound& s : Sounds) {
      if (std::abs(seconds - s.seconds) < 0.02) label = s.label;
    }
    heard += label;
  }
  return heard;
}

struct PlaylistCase {
  const char* what;
  std::string playlist;
  std::string heard;
  size_t notFound;  // "File Not Found!" lines
};
void PrintTo(const PlaylistCase& c, std::ostream* os) {
  *os << c.what;
}

std::vector<PlaylistCase> Cases() {
  using namespace std::string_literals;
  // Every byte but CR, Ctrl-Z and the wildcards, in lines of 50.
  std::string garbage;
  for (int b = 1, n = 0; b < 256; ++b) {
    if (b == '\r' || b == 26 || b == '*' || b == '?') continue;
    garbage += static_cast<char>(b);
    if (++n % 50 == 0) garbage += '\r';
  }
  garbage += "\r\n";
  std::string megabyte(1 << 20, 'x');
  // More files than DOS has handles: each one is closed before the next.
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "a.voc\r\n";
  return {
      {"more_lines_than_handles", thirty, std::string(30, 'A'), 0},
      // A name ends at its first NUL, as MS-DOS reads it.
      {"nul_inside_a_name", "a.voc\0junk\r\nb.voc\r\n"s, "AB", 0},
      {"nul_lines", "\0\r\n\0\0\0\r\nc.voc\r\n"s, "C", 2},
      {"binary_garbage", garbage + "b.voc\r\n", "B", 6},
      {"megabyte_line_then_a_name", "a.voc" + megabyte + "\r\nc.voc\r\n", "C", 1},
      {"megabyte_last_line", "b.voc\r\n" + megabyte, "B", 1},
      {"megabyte_of_line_feeds", std::string(1 << 20, '\n') + "\r\na.voc\r\n", "A", 1},
      // The name on disk holds an escape sequence and a bell; it plays.
      {"control_characters_naming_a_file", "\x1b[2J\x07.voc\r\nb.voc\r\n", "CB", 0},
      {"control_characters_naming_nothing", "\x1b]0;title\x07\r\n\t\r\na.voc\r\n", "A", 2},
  };
}

class HostilePlaylistFiles : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    UseHeadlessScreen();
    Arguments({"script"});
  }
};

class HostilePlaylist : public HostilePlaylistFiles,
                        public ::testing::WithParamInterface<PlaylistCase> {
 protected:
  void SetUp() override {
    HostilePlaylistFiles::SetUp();
    for (const ListedSound& s : Sounds) WriteFileBytes(dir_.File(s.file), SoundFile(s.seconds));
    WriteFileBytes(dir_.File("\x1b[2J\x07.voc"), SoundFile(0.3));
  }
};

TEST_P(HostilePlaylist, EachLineIsANameOrNothing) {
  const PlaylistCase& c = GetParam();
  WriteFileBytes(dir_.File("tebro.scr"), {c.playlist.begin(), c.playlist.end()});
  const ProgramExit exit = UntilProgramEnds(ScriptPlayback);
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(exit.kind, ExitKind::Plain);
  EXPECT_EQ(ConsoleLines(), std::vector<std::string>(c.notFound, NotFound));
  EXPECT_EQ(SoundsHeard(DeviceOutput()), c.heard);
}

// What a playlist or a listed name may be instead of a regular file: a
// named pipe (opening one would wait for a writer), a device read for ever
// (/dev/zero) or one with nothing in it (/dev/null). Each is found, and
// refused without a byte of it read.
class NoRegularFile : public HostilePlaylistFiles,
                      public ::testing::WithParamInterface<const char*> {
 protected:
  void Plant(const std::string& name) {
    const std::string kind = GetParam();
    const std::string path = dir_.File(name);
    if (kind == "pipe") {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else {
      ASSERT_EQ(symlink(("/dev/" + kind).c_str(), path.c_str()), 0);
    }
  }
};

TEST_P(NoRegularFile, AsThePlaylistIsTheIoErrorStop) {
  Plant("tebro.scr");
  const ProgramExit exit = UntilProgramEnds(ScriptPlayback);
  EXPECT_EQ(exit.kind, ExitKind::RuntimeError);
  EXPECT_EQ(exit.code, 5);
  EXPECT_TRUE(ConsoleLines().empty());
}

TEST_P(NoRegularFile, NamedInThePlaylistBringsUpTheErrorScreen) {
  Plant("dev.voc");
  WriteFileBytes(dir_.File("tebro.scr"), {'d', 'e', 'v', '.', 'v', 'o', 'c', '\r'});
  EXPECT_THROW(ScriptPlayback(), NoMoreKeys);  // the error screen waits for a key
  EXPECT_EQ(TextAt(25, 3, 31), "An Programme Error Has Occured!");
}

INSTANTIATE_TEST_SUITE_P(Kinds, NoRegularFile, ::testing::Values("pipe", "zero", "null"),
                         [](const auto& param) { return std::string(param.param); });

// Up to 16 MB a playlist is read (here it ends early, at a Ctrl-Z); one byte
// more, or twenty gigabytes that take no room, and it is not read at all:
// its own line, nothing played, exit code 0.
struct SizeCase {
  const char* what;
  uintmax_t size;
  bool tooLarge;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.what;
}

class PlaylistSize : public HostilePlaylistFiles, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PlaylistSize, OverSixteenMegabytesIsRefusedWithItsOwnLine) {
  const SizeCase& c = GetParam();
  WriteFileBytes(dir_.File("a.voc"), SoundFile(0.1));
  const std::string path = dir_.File("tebro.scr");
  WriteFileBytes(path, {'a', '.', 'v', 'o', 'c', '\r', '\n', 26});
  std::filesystem::resize_file(path, c.size);
  const ProgramExit exit = UntilProgramEnds(ScriptPlayback);
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(exit.kind, ExitKind::Plain);
  if (c.tooLarge) {
    EXPECT_EQ(ConsoleLines(), std::vector<std::string>{"Script File \"TEBRO.SCR\" Too Large!!"});
    EXPECT_EQ(SoundsHeard(DeviceOutput()), "");
  } else {
    EXPECT_TRUE(ConsoleLines().empty());
    EXPECT_EQ(SoundsHeard(DeviceOutput()), "A");
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlaylistSize,
                         ::testing::Values(SizeCase{"sixteen_megabytes", 16u << 20, false},
                                           SizeCase{"a_byte_more", (16u << 20) + 1, true},
                                           SizeCase{"twenty_gigabytes_sparse", uintmax_t{20} << 30,
                                                    true}),
                         [](const auto& param) { return std::string(param.param.what); });

INSTANTIATE_TEST_SUITE_P(Playlists, HostilePlaylist, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return std::string(param.param.what); });

}  // namespace
