// The real program on a pseudo-terminal over the file systems Linux gives
// it: directories far deeper than DOS disks were, directories past the
// listing's capacity, a current directory that has gone, links planted
// under the name a recording will take, and devices where files are
// expected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/picker/picker_fixture.h"
#include "tests/support/e2e_steps.h"
#include "tests/support/pty_harness.h"
#include "tests/support/sound.h"
#include "tests/support/sound_engine.h"
#include "tests/support/tempdir.h"
#include "tests/support/testuser.h"
#include "tests/support/vocbuild.h"
#include "tests/voice/recorded_voc.h"

namespace {

constexpr int Timeout = 15000;
constexpr double ToneSeconds = 0.3;

size_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
}

// A third of a second of 300 Hz at 10,000 Hz.
void WriteTone(const std::string& path) {
  VocBuilder().Sound(156, 0, Sine8(10000, 300, ToneSeconds)).Terminator().WriteTo(path);
}

// The DOS path of a host directory.
std::string DosPathOf(const std::string& host) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(host);
  std::string dos = pickertest::CurrentDosDirectory();
  std::filesystem::current_path(previous);
  return dos;
}

class RealFsEndToEnd : public ::testing::Test {
 protected:
  pickertest::PrivateTempParent parent;
  TempDir dir;
  std::unique_ptr<PtySession> pty;

  void Start(const std::string& workdir, const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> argv{TEBRO_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    StartCommand(argv, workdir);
  }

  // argv runs the program (perhaps through another that runs it).
  void StartCommand(const std::vector<std::string>& argv, const std::string& workdir) {
    pty = std::make_unique<PtySession>(
        argv,
        std::vector<std::string>{"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir.File("out.raw"),
                                 "SDL_DISKAUDIOFILEIN=" + dir.File("in.raw"),
                                 "SDL_DISKAUDIODELAY=1"},
        workdir);
  }

  std::string Down() const { return pty->CursorKey('B'); }
  std::string Up() const { return pty->CursorKey('A'); }

  // Past the title to the menu, and the menu as it stands.
  std::string ToTheMenu() {
    EXPECT_TRUE(ToTheMainMenu(*pty, Timeout));
    EXPECT_TRUE(pty->WaitQuiet(200, Timeout));
    return pty->Screen();
  }

  void BackToThe(const std::string& menu) {
    ASSERT_TRUE(pty->WaitFor([&] { return pty->Screen() == menu; }, Timeout)) << pty->Screen();
  }

  // From the menu on "Play" into the record flow: the name typed, the rate
  // and the confirmation as offered. recordMenu: the screen before Enter.
  void ConfirmARecording(const std::string& name, std::string& recordMenu) {
    pty->Send(Down());
    ASSERT_TRUE(pty->WaitForText(50, 7, "Record VOC File", Timeout)) << pty->Screen();
    ASSERT_TRUE(pty->WaitQuiet(200, Timeout));
    recordMenu = pty->Screen();
    pty->Send("\r");
    ASSERT_TRUE(pty->WaitForText(28, 11, "Enter Filename :", Timeout)) << pty->Screen();
    pty->Send(name + "\r");
    ASSERT_TRUE(pty->WaitForText(28, 13, "Sampling Rate : ", Timeout)) << pty->Screen();
    pty->Send("\r");
    ASSERT_TRUE(pty->WaitForText(32, 15, "Are You Sure : Y", Timeout)) << pty->Screen();
    pty->Send("\r");
  }

  // The bar (black on cyan) on a row of the detailed window.
  void WaitForBarOn(int row) {
    ASSERT_TRUE(
        pty->WaitFor([&] { return pty->Cell(14, row).bgIndex == TextModeIndex(3); }, Timeout))
        << "bar on row " << row << "\n"
        << pty->Screen();
  }

  // From the menu on "Play", Quit at the bottom of the menu: exit code 0.
  void QuitFromPlay() {
    pty->Send(Up());
    ASSERT_TRUE(pty->WaitForText(52, 7, "Quit To DOS", Timeout)) << pty->Screen();
    pty->Send("\r");
    EXPECT_EQ(pty->WaitExit(Timeout), 0);
  }

  // How many times the tone was heard on the device (as stretches of
  // repeats times its length: files played back to back may join up).
  int TonesHeard(int repeats = 1) const {
    Sound out = ReadRawSound(dir.File("out.raw"));
    std::vector<float> left = out.Channel(0);
    int found = 0;
    for (const SoundSpan& span : SoundSpans(left)) {
      const double seconds = double(span.Length()) / out.rate;
      if (std::abs(seconds - repeats * ToneSeconds) < 0.03 &&
          std::abs(CrossingHz(left, out.rate, span) - 300) < 10) {
        ++found;
      }
    }
    return found;
  }
};

// ---- Deep directories.

class DeepDirectory : public RealFsEndToEnd, public ::testing::WithParamInterface<size_t> {};

// Started in a directory whose DOS path is longer than 80 (or 255)
// characters, the picker lists that directory, enters its subdirectory and
// comes back through "..", plays a file of it, and a recording is made in it.
TEST_P(DeepDirectory, IsListedEnteredPlayedAndRecordedInto) {
  const std::string deep = pickertest::MakeDeepDirectory(dir.path(), GetParam());
  const std::string dos = DosPathOf(deep);
  ASSERT_GT(dos.size(), GetParam());
  std::filesystem::create_directory(deep + "/SUB");
  pickertest::WriteFile(deep + "/SUB/INNER.VOC");
  WriteTone(deep + "/TONE.VOC");
  const std::vector<uint8_t> input = recordtest::InputBytes(20000);
  WriteFileBytes(dir.File("in.raw"), input);

  Start(deep);
  const std::string menu = ToTheMenu();
  ASSERT_TRUE(IntoThePlayPicker(*pty, Timeout));
  EXPECT_EQ(pty->Text(15, 7, 3), "SUB");
  EXPECT_EQ(pty->Text(15, 8, 8), "TONE.VOC");
  const std::string title = dos + "\\*.voc";
  EXPECT_EQ(pty->Text(15, 5, 52), "\u25C4" + title.substr(title.size() - 51));

  pty->Send(Down());
  WaitForBarOn(7);
  pty->Send("\r");
  ASSERT_TRUE(pty->WaitForText(15, 7, "INNER.VOC", Timeout)) << pty->Screen();
  WaitForBarOn(6);
  pty->Send("\r");  // ".."
  ASSERT_TRUE(pty->WaitForText(15, 8, "TONE.VOC", Timeout)) << pty->Screen();
  WaitForBarOn(6);
  pty->Send(Down() + Down());
  WaitForBarOn(8);
  pty->Send("\r");
  ASSERT_TRUE(pty->WaitForScreenText("Voice File Output", Timeout)) << pty->Screen();
  // The screen shows the path's beginning; the file played is the whole path.
  EXPECT_EQ(pty->Text(25, 11, 9 + 46), "File   : " + dos.substr(0, 46));
  ASSERT_TRUE(pty->WaitForScreenText("Voice Output Ended... Press Any Key To Continue", Timeout))
      << pty->Screen();
  // The device closes a second after its last sound, which completes the
  // driver's file; the next sound starts a new one, so this is looked at
  // before another key clicks.
  EXPECT_TRUE(pty->WaitFor([&] { return TonesHeard() == 1; }, Timeout)) << TonesHeard();
  pty->Send("x");
  BackToThe(menu);

  // Record into the same directory.
  std::string recordMenu;
  ASSERT_NO_FATAL_FAILURE(ConfirmARecording("take", recordMenu));
  ASSERT_TRUE(pty->WaitForText(34, 14, "Recording ...", Timeout)) << pty->Screen();
  ASSERT_TRUE(pty->WaitFor([&] { return SizeOf(deep + "/TAKE.VOC") >= 26 + 32768; }, Timeout));
  pty->Send("\x1b");
  BackToThe(recordMenu);
  pty->Send(Up());
  ASSERT_TRUE(pty->WaitForText(51, 7, "Play VOC File", Timeout)) << pty->Screen();
  QuitFromPlay();

  const Recording r = ParseRecording(ReadFileBytes(deep + "/TAKE.VOC"));
  recordtest::ExpectWellFormed(r, 131);
  recordtest::ExpectInputThenSilence(r.Samples(), input);
}

INSTANTIATE_TEST_SUITE_P(Depths, DeepDirectory, ::testing::Values(81u, 256u),
                         [](const auto& param) { return "past" + std::to_string(param.param); });

// A playlist line names a file by a relative name of a few components in a
// directory whose whole DOS path is longer than 255 characters.
TEST_F(RealFsEndToEnd, PlaylistLineNamesADeepFileByARelativeName) {
  const std::string base = pickertest::MakeDeepDirectory(dir.path(), 240);
  std::filesystem::create_directories(base + "/INNER/VOICES");
  WriteTone(base + "/INNER/VOICES/TONE.VOC");
  ASSERT_GT(DosPathOf(base + "/INNER/VOICES").size() + 9, 255u);
  const std::string playlist = "INNER\\VOICES\\TONE.VOC\r\ninner/voices/tone.voc\r\n";
  WriteFileBytes(base + "/tebro.scr", {playlist.begin(), playlist.end()});

  Start(base, {"script"});
  EXPECT_EQ(pty->WaitExit(Timeout), 0);
  pty->Pump(100);
  EXPECT_EQ(pty->Screen().find("Not Found"), std::string::npos) << pty->Screen();
  // Both lines played, one after the other (joined up when the second
  // started in time, on this device that runs ahead of real time).
  EXPECT_EQ(TonesHeard(2) == 1 ? 2 : TonesHeard(), 2);
}

// ---- The listing's capacity and a current directory that has gone.

// The notice in the picker's first row, in the colours of "No files
// found.... press any key" (yellow on blue).
::testing::AssertionResult NoticeShown(PtySession& pty, const std::string& notice) {
  if (!pty.WaitForText(14, 6, notice, Timeout))
    return ::testing::AssertionFailure() << "no notice:\n" << pty.Screen();
  for (int column = 14; column < 14 + int(notice.size()); ++column) {
    const PtyCell cell = pty.Cell(column, 6);
    if (cell.fgIndex != TextModeIndex(14) || cell.bgIndex != TextModeIndex(1))
      return ::testing::AssertionFailure() << "colours at column " << column;
  }
  return ::testing::AssertionSuccess();
}

// 65,534 files and "..": the listing is full.
std::string MakeFullDirectory(const TempDir& dir) {
  const std::string full = dir.MakeDir("FULL");
  char name[32];
  for (int i = 0; i < 65534; ++i) {
    std::snprintf(name, sizeof name, "/%05d.VOC", i);
    close(open((full + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  }
  return full;
}

TEST_F(RealFsEndToEnd, AFullDirectoryIsExplainedAndDotDotAfterOneListsTheParent) {
  const std::string full = MakeFullDirectory(dir);

  // Opened in it: the notice, a key, the menu as it was.
  Start(full);
  std::string menu = ToTheMenu();
  pty->Send("\r");
  ASSERT_TRUE(NoticeShown(*pty, "Too many files to list.... press any key"));
  EXPECT_TRUE(pty->Row(5).find("\\FULL\\*.voc") != std::string::npos) << pty->Screen();
  pty->Send("x");
  BackToThe(menu);
  QuitFromPlay();

  // Entered from its parent: browsing goes on, and ".." lists the parent.
  Start(dir.path());
  menu = ToTheMenu();
  ASSERT_TRUE(IntoThePlayPicker(*pty, Timeout));
  ASSERT_EQ(pty->Text(15, 7, 4), "FULL");
  pty->Send(Down());
  WaitForBarOn(7);
  pty->Send("\r");
  ASSERT_TRUE(pty->WaitForText(15, 7, "00000.VOC", Timeout)) << pty->Screen();
  WaitForBarOn(6);
  pty->Send("\r");
  ASSERT_TRUE(pty->WaitForText(15, 7, "FULL", Timeout)) << pty->Screen();
  WaitForBarOn(6);
  ASSERT_TRUE(pty->WaitQuiet(300, Timeout));
  EXPECT_TRUE(pty->Row(5).find("\\FULL\\") == std::string::npos) << pty->Screen();
  pty->Send("\x1b");
  BackToThe(menu);
  QuitFromPlay();
}

TEST_F(RealFsEndToEnd, ACurrentDirectoryThatHasGoneIsExplained) {
  const std::string gone = dir.MakeDir("GONE");
  Start(gone);
  const std::string menu = ToTheMenu();
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  pty->Send("\r");
  ASSERT_TRUE(NoticeShown(*pty, "Current directory not found.... press any key"));
  pty->Send("x");
  BackToThe(menu);
  QuitFromPlay();
}

// ---- Recording under a name that is not a regular file of the user's.

enum class Planted { OwnFile, LinkToAFile, DanglingLink, Device, Pipe };
struct PlantedCase {
  const char* what;
  Planted planted;
};

void PrintTo(const PlantedCase& c, std::ostream* os) {
  *os << c.what;
}

class RecordingOverPlanted : public RealFsEndToEnd,
                             public ::testing::WithParamInterface<PlantedCase> {};

// The program runs as a user of its own: root would pass the permission
// checks that decide what an ordinary user's recording may reach. TAKE.VOC
// is planted by another user (root) in the user's directory; that
// directory is not sticky and world-writable, so the kernel's own guard
// against following such links (fs.protected_symlinks) never steps in and
// the program alone must refuse. A refused name leads to the error screen
// and nothing is touched; the user's own file is emptied and recorded over.
TEST_P(RecordingOverPlanted, OnlyARegularFileIsRecordedInto) {
  const Planted planted = GetParam().planted;
  TestUser user;
  if (!user.Made()) GTEST_SKIP() << user.Why();
  // The program ends before its user is removed, however the test ends.
  struct EndFirst {
    std::unique_ptr<PtySession>& session;
    ~EndFirst() { session.reset(); }
  } endFirst{pty};
  ASSERT_TRUE(user.Give(dir.path()));
  const std::string home = dir.MakeDir("home");
  const std::string notes = home + "/notes.txt";
  WriteFileBytes(notes, {'m', 'y', ' ', 'n', 'o', 't', 'e', 's'});
  ASSERT_TRUE(user.Give(home) && user.Give(notes));
  const std::string take = dir.File("TAKE.VOC");
  switch (planted) {
    case Planted::OwnFile:
      WriteFileBytes(take, std::vector<uint8_t>(3000000, 0x55));
      ASSERT_TRUE(user.Give(take));
      break;
    case Planted::LinkToAFile:
      ASSERT_EQ(symlink(notes.c_str(), take.c_str()), 0);
      break;
    case Planted::DanglingLink:
      ASSERT_EQ(symlink((home + "/NEW.VOC").c_str(), take.c_str()), 0);
      break;
    case Planted::Device:
      // The null device under a name of its own, writable by everyone.
      if (mknod(take.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
      chmod(take.c_str(), 0666);
      break;
    case Planted::Pipe:
      ASSERT_EQ(mkfifo(take.c_str(), 0666), 0);
      ASSERT_TRUE(user.Give(take));
      break;
  }
  struct stat before {};
  ASSERT_EQ(lstat(take.c_str(), &before), 0);
  const std::vector<uint8_t> input = recordtest::InputBytes(20000);
  WriteFileBytes(dir.File("in.raw"), input);

  StartCommand(user.RunAs({TEBRO_BINARY}), dir.path());
  ToTheMenu();
  std::string recordMenu;
  ASSERT_NO_FATAL_FAILURE(ConfirmARecording("take", recordMenu));

  if (planted == Planted::OwnFile) {
    ASSERT_TRUE(pty->WaitForText(34, 14, "Recording ...", Timeout)) << pty->Screen();
    ASSERT_TRUE(pty->WaitFor(
        [&] {
          const size_t size = SizeOf(take);
          return size >= 26 + 32768 && size < 3000000;
        },
        Timeout));
    pty->Send("\x1b");
    BackToThe(recordMenu);
    pty->Send(Up() + Up());
    ASSERT_TRUE(pty->WaitForText(10, 17, ">", Timeout)) << pty->Screen();
    pty->Send("\r");
    EXPECT_EQ(pty->WaitExit(Timeout), 0);
    const Recording r = ParseRecording(ReadFileBytes(take));
    recordtest::ExpectWellFormed(r, 131);
    recordtest::ExpectInputThenSilence(r.Samples(), input);
  } else {
    ASSERT_TRUE(pty->WaitForText(25, 3, "An Programme Error Has Occured!", Timeout))
        << pty->Screen();
    pty->Send("x");
    EXPECT_EQ(pty->WaitExit(Timeout), 0);
    struct stat after {};
    ASSERT_EQ(lstat(take.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);  // still the link, device or pipe
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  const std::vector<uint8_t> kept = ReadFileBytes(notes);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "my notes");
  EXPECT_FALSE(std::filesystem::exists(home + "/NEW.VOC"));
  std::vector<std::string> made = recordtest::FilesMadeIn(dir);
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"TAKE.VOC", "home"}));  // nothing new
}

INSTANTIATE_TEST_SUITE_P(Names, RecordingOverPlanted,
                         ::testing::Values(PlantedCase{"own_file", Planted::OwnFile},
                                           PlantedCase{"link_to_a_file", Planted::LinkToAFile},
                                           PlantedCase{"dangling_link", Planted::DanglingLink},
                                           PlantedCase{"device", Planted::Device},
                                           PlantedCase{"pipe", Planted::Pipe}),
                         [](const auto& param) { return std::string(param.param.what); });

}  // namespace
