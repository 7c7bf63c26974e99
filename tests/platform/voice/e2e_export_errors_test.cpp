// tebro --export when it cannot be done: the one line on standard error,
// the exit status, and the directory exactly as it was, also when a
// signal ends the export half way.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/export_run.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/pty_harness.h"
#include "tests/support/sound.h"
#include "tests/support/tempdir.h"
#include "tests/support/testuser.h"
#include "tests/support/vocbuild.h"
#include "tests/support/wav_read.h"

// Runs the built tebro program as a separate process, by way of a shell command, a pseudo-terminal
// or posix_spawn, and judges it from outside by its messages, its exit status and the files it
// leaves. The failure tests prepare a fresh temporary directory, take a Listing of it, run the
// export and compare a second Listing with the first, so whatever a test creates itself must exist
// before the first one. A table of cases pairs each setup with a status and a message whose paths
// Expand fills in. The signal test polls with TemporaryIn to strike while the output is being
// written, and puts the old output back after each try that came too late.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The time constant of a voice file's sound block: the rate is 1000000 / (256 - 131) = 8000 Hz.
constexpr uint8_t kTc8000 = 131;

// Every entry under a directory: its kind and, for a file, its bytes; for a
// link, where it points.
std::map<std::string, std::string> Listing(const std::string& dir) {
  // Keyed by full path, so the order in which the directory is walked does not matter when two
  // listings are compared. Permissions and times are not recorded: a test that cares about them
  // has to look for itself.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().string();
    // Links must be asked about first: is_regular_file follows a link, so a link to a file would
    // otherwise be listed as that file, and replacing the link by a copy would go unnoticed.
    if (entry.is_symlink()) {
      out[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      const Bytes bytes = ReadFileBytes(name);
      out[name] = "file " + std::string(bytes.begin(), bytes.end());
    } else {
      // A pipe ends up here as "other" and is never opened; reading one that has no writer would
      // block the test.
      out[name] = entry.is_directory() ? "directory" : "other";
    }
  }
  return out;
}

Bytes SmallVoc() {
  // Three samples, the count the tests further down look for in the exported WAV.
  return VocBuilder().Sound(kTc8000, 0, {0x90, 0xA0, 0xB0}).bytes();
}

// The table fills this by position, so the order of the fields matters.
struct ErrorCase {
  const char* name;
  // Makes the files in dir; gives the input and output paths.
  std::function<void(const TempDir& dir, std::string& in, std::string& out)> setup;
  int status;
  // The line, with IN and OUT standing for the paths.
  std::string message;
};

// Each stand-in once, left to right: a path may itself hold "IN" or "OUT"
// (a temporary directory's random name does, now and then).
std::string Expand(const std::string& text, const std::string& in, const std::string& out) {
  std::string expanded;
  // Copied paths are appended to the result and never scanned again. With in = "/tmp/OUT1/a.voc",
  // "tebro: IN: is a directory" becomes "tebro: /tmp/OUT1/a.voc: is a directory", the OUT inside
  // the path untouched. The match is on capitals anywhere in the text, so a message cannot hold a
  // literal "IN" or "OUT" of its own, not even inside a longer word.
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, 2, "IN") == 0) {
      expanded += in;
      at += 2;
    } else if (text.compare(at, 3, "OUT") == 0) {
      expanded += out;
      at += 3;
    } else {
      expanded += text[at++];
    }
  }
  return expanded;
}

const std::vector<ErrorCase> kErrorCases = {
    {"missing input",
     [](const TempDir& d, std::string& in, std::string& out) {
       in = d.File("none.voc");
       out = d.File("out.wav");
     },
     1, "tebro: IN: No such file or directory\n"},
    {"input a directory",
     [](const TempDir& d, std::string& in, std::string& out) {
       in = d.MakeDir("sub.voc");
       out = d.File("out.wav");
     },
     1, "tebro: IN: is a directory\n"},
    {"input a pipe",
     [](const TempDir& d, std::string& in, std::string& out) {
       in = d.File("pipe.voc");
       // Nothing ever writes to this pipe, so a program that simply opened it for reading would
       // hang instead of giving the message.
       mkfifo(in.c_str(), 0644);
       out = d.File("out.flac");
     },
     1, "tebro: IN: is not a regular file\n"},
    {"input not a voice file",
     [](const TempDir& d, std::string& in, std::string& out) {
       in = d.File("text.voc");
       // Round brackets give 100 bytes of 'x'; with braces it would be a file of two bytes, 100
       // and 'x', and so the same as the case of a short header.
       WriteFileBytes(in, Bytes(100, 'x'));
       out = d.File("out.wav");
     },
     1, "tebro: IN: is not a Creative Voice File\n"},
    {"input shorter than a header",
     [](const TempDir& d, std::string& in, std::string& out) {
       in = d.File("short.voc");
       WriteFileBytes(in, Bytes{'C', 'r', 'e'});
       out = d.File("out.wav");
     },
     1, "tebro: IN: is not a Creative Voice File\n"},
    {"a wrong check word",
     [](const TempDir& d, std::string& in, std::string& out) {
       in = d.File("bad.voc");
       VocBuilder().CheckWord(0x1234).Sound(kTc8000, 0, {0x90}).WriteTo(in);
       out = d.File("out.wav");
     },
     1, "tebro: IN: is not a Creative Voice File\n"},
    {"output of another kind",
     [](const TempDir& d, std::string& in, std::string& out) {
       in = d.File("in.voc");
       WriteFileBytes(in, SmallVoc());
       out = d.File("out.mp3");
     },
     2, "tebro: OUT: the name must end in .wav (a WAV file) or .flac (a FLAC file)\n"},
    {"a rate FLAC cannot hold",
     [](const TempDir& d, std::string& in, std::string& out) {
       in = d.File("in.voc");
       // 76923 is above 65535 and no multiple of ten, so it fails both conditions named in the
       // message.
       VocBuilder().NewSound(76923, 8, 1, 0, {0x90, 0xA0}).WriteTo(in);
       out = d.File("out.flac");
     },
     1,
     "tebro: OUT: a FLAC file cannot hold a rate of 76923 Hz (above 65535 Hz only whole tens): "
     "export to a .wav file\n"},
    {"output without a directory",
     [](const TempDir& d, std::string& in, std::string& out) {
       in = d.File("in.voc");
       WriteFileBytes(in, SmallVoc());
       out = d.File("none/out.wav");
     },
     1, "tebro: OUT: No such file or directory\n"},
    {"output a directory",
     [](const TempDir& d, std::string& in, std::string& out) {
       in = d.File("in.voc");
       WriteFileBytes(in, SmallVoc());
       out = d.MakeDir("out.wav");
     },
     1, "tebro: OUT: is a directory\n"},
    {"output a link to a file",
     [](const TempDir& d, std::string& in, std::string& out) {
       in = d.File("in.voc");
       WriteFileBytes(in, SmallVoc());
       WriteFileBytes(d.File("target"), Bytes{'k', 'e', 'p', 't'});
       out = d.File("out.wav");
       // The link's text is relative and is resolved from the link's own directory, so it reaches
       // the file made two lines above. The listing holds both the link and the target's bytes,
       // and so shows a write through the link as well as a replaced link.
       fs::create_symlink("target", out);
     },
     1, "tebro: OUT: is a symbolic link: not replaced\n"},
    {"output a dangling link",
     [](const TempDir& d, std::string& in, std::string& out) {
       in = d.File("in.voc");
       WriteFileBytes(in, SmallVoc());
       out = d.File("out.flac");
       fs::create_symlink("nowhere", out);
     },
     1, "tebro: OUT: is a symbolic link: not replaced\n"},
    {"output read only",
     [](const TempDir& d, std::string& in, std::string& out) {
       in = d.File("in.voc");
       WriteFileBytes(in, SmallVoc());
       out = d.File("out.wav");
       WriteFileBytes(out, Bytes{'k', 'e', 'p', 't'});
       chmod(out.c_str(), 0444);
     },
     1, "tebro: OUT: is read-only: not replaced\n"},
    {"output a pipe",
     [](const TempDir& d, std::string& in, std::string& out) {
       in = d.File("in.voc");
       WriteFileBytes(in, SmallVoc());
       out = d.File("out.wav");
       mkfifo(out.c_str(), 0644);
     },
     1, "tebro: OUT: is not a regular file: not replaced\n"},
};

class ExportError : public testing::TestWithParam<ErrorCase> {};

TEST_P(ExportError, OneLineAnExitStatusAndNothingLeftBehind) {
  const ErrorCase& c = GetParam();
  TempDir dir;
  std::string in, out;
  c.setup(dir, in, out);
  // Taken after the setup, so the files the case itself made belong to the expected state.
  const auto before = Listing(dir.path());
  const Exported e = Export(in, out);
  EXPECT_EQ(e.status, c.status);
  EXPECT_EQ(e.messages, Expand(c.message, in, out));
  EXPECT_EQ(Listing(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportError, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<ErrorCase>& param) {
                           std::string name = param.param.name;
                           // Test names may hold only letters, digits and underscores: "input a
                           // pipe" becomes "input_a_pipe". Names must still differ after this, so
                           // two cases cannot differ in punctuation alone.
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(ExportCommandLine, AWrongNumberOfArgumentsIsAUsageError) {
  TempDir dir;
  for (const std::string args : {"--export", "--export in.voc", "--export a.voc b.wav c.wav"}) {
    SCOPED_TRACE(args);
    std::string output;
    // The order of the redirections matters: standard error first goes where standard output
    // points, which is the captured output, and only then is standard output sent to /dev/null.
    // The output is thus standard error alone. A run that hangs is ended by timeout, whose status
    // 124 then fails the check.
    const int status = RunCommand("cd " + dir.path() + " && timeout 20 " TEBRO_BINARY " " + args +
                                      " 2>&1 >/dev/null </dev/null",
                                  output);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(output, "Usage: tebro --export IN.VOC OUT.wav|OUT.flac\n");
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(ExportCommandLine, TheKindFollowsTheExtensionInAnyCase) {
  TempDir dir;
  WriteFileBytes(dir.File("in.voc"), SmallVoc());
  for (const char* name : {"a.WAV", "b.Flac", "c.wav", "d.FLAC"}) {
    SCOPED_TRACE(name);
    const Exported e = Export(dir.File("in.voc"), dir.File(name));
    EXPECT_EQ(e.status, 0) << e.messages;
    const Bytes bytes = ReadFileBytes(dir.File(name));
    ASSERT_GE(bytes.size(), 4u);
    // Each name is one letter, a dot and the extension, so index 2 is the extension's first
    // letter.
    const bool flac = std::tolower(name[2]) == 'f';
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), flac ? "fLaC" : "RIFF");
  }
  // Nothing but the outputs: no temporary file stays.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5);
}

TEST(ExportCommandLine, NeitherTheTerminalNorTheSoundDeviceIsTouched) {
  // On a terminal, with the sound going to a file: the terminal gets no
  // sequence and keeps its modes, no sound file appears.
  TempDir dir;
  WriteFileBytes(dir.File("in.voc"), SmallVoc());
  const std::string sound = dir.File("heard.raw");
  // SDL's disk driver writes what would be played to the named file, so opening the sound device
  // would show as heard.raw.
  PtySession pty{{TEBRO_BINARY, "--export", dir.File("in.voc"), dir.File("out.wav")},
                 {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound},
                 dir.path()};
  termios before{};
  ASSERT_TRUE(pty.TerminalModes(before));
  ASSERT_EQ(pty.WaitExit(10000), 0) << pty.RawOutput();
  EXPECT_EQ(pty.RawOutput(), "");
  termios after{};
  ASSERT_TRUE(pty.TerminalModes(after));
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_FALSE(fs::exists(sound));
  // Shows that the export really ran, so that the silence above means something.
  EXPECT_EQ(ReadWav(dir.File("out.wav")).samples.size(), 3u);
}

TEST(ExportOutput, AnExistingFileIsReplacedKeepingItsPermissions) {
  TempDir dir;
  WriteFileBytes(dir.File("in.voc"), SmallVoc());
  const std::string out = dir.File("out.wav");
  // Longer than the new WAV file, and with a mode other than the 0644 a new file gets under the
  // common umask 022, so a mode that was not carried over shows.
  WriteFileBytes(out, Bytes(5000, 'o'));
  chmod(out.c_str(), 0640);
  const Exported e = Export(dir.File("in.voc"), out);
  EXPECT_EQ(e.status, 0) << e.messages;
  EXPECT_EQ(ReadWav(out).samples.size(), 3u);
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ExportOutput, AFullDiskLeavesTheOldFileAsItWas) {
  // The files may grow to 64 blocks: a second of noise at 80 kHz does not
  // fit, as WAV or as FLAC.
  TempDir dir;
  Bytes noise(80000);
  uint32_t seed = 1;
  // A fixed seed gives the same noise in each run. The low bits of such a generator repeat after a
  // few steps, so the byte is taken from bits 16 to 23; regular data would let FLAC shrink the
  // file below the limit.
  for (uint8_t& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  WriteFileBytes(dir.File("in.voc"), VocBuilder().NewSound(80000, 8, 1, 0, noise).bytes());
  const std::string out = dir.File("out.flac");
  WriteFileBytes(out, Bytes{'o', 'l', 'd'});
  WriteFileBytes(dir.File("out.wav"), Bytes{'o', 'l', 'd'});
  const auto before = Listing(dir.path());
  for (const std::string& name : {out, dir.File("out.wav")}) {
    SCOPED_TRACE(name);
    // The shell counts in blocks of 512 or 1024 bytes, so the limit is 32 or 64 KiB, either way
    // less than the 80,000 samples. Passing it raises SIGXFSZ, which ends a process by default;
    // the status and message expected here need the program to outlive that and see the write
    // fail.
    const Exported e = Export(dir.File("in.voc"), name, "ulimit -f 64 && ");
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.messages, "tebro: " + name + ": File too large\n");
    EXPECT_EQ(Listing(dir.path()), before);
  }
}

TEST(ExportOutput, AFailureSaidToAClosedPipeStillLeavesNothingBehind) {
  // Standard error is a pipe nobody reads: the message about the full disk
  // cannot be written, and the temporary file goes all the same.
  TempDir dir;
  Bytes noise(80000);
  uint32_t seed = 7;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  const std::string in = dir.File("in.voc");
  WriteFileBytes(in, VocBuilder().NewSound(80000, 8, 1, 0, noise).bytes());
  const std::string out = dir.File("out.wav");
  const auto before = Listing(dir.path());
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // With the reading end closed before the program starts, its writes to standard error fail with
  // EPIPE and raise SIGPIPE.
  close(ends[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
  const char* argv[] = {TEBRO_BINARY, "--export", in.c_str(), out.c_str(), nullptr};
  pid_t pid = 0;
  int status = 0;
  {
    // The child inherits the limit when it is spawned. The input, itself larger than 32 KiB, has
    // to be written before the limit is set, and the block keeps the limit object no longer than
    // the spawn needs.
    FileSizeLimit limit(32 * 1024);
    ASSERT_TRUE(limit.set());
    ASSERT_EQ(posix_spawn(&pid, TEBRO_BINARY, &actions, nullptr, const_cast<char**>(argv), environ),
              0);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Neither SIGPIPE nor SIGXFSZ may end the program: a death by signal fails here, before the exit
  // status is read.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Listing(dir.path()), before);
}

TEST(ExportOutput, PermissionsRefusedAsToAnOrdinaryUser) {
  TestUser user;
  // The superuser passes permission checks, so the refusals below can only be seen as another
  // user; where none can be made the test is skipped.
  if (!user.Made()) GTEST_SKIP() << user.Why();
  TempDir dir;
  ASSERT_TRUE(user.Give(dir.path()));
  const std::string closed = dir.File("closed.voc");
  WriteFileBytes(closed, SmallVoc());
  chmod(closed.c_str(), 0);
  const std::string open = dir.File("open.voc");
  WriteFileBytes(open, SmallVoc());
  chmod(open.c_str(), 0644);
  const std::string locked = dir.MakeDir("locked");
  // Readable and searchable but not writable: no file can be created in it, while the input of
  // that export can be read.
  chmod(locked.c_str(), 0555);
  std::string prefix;
  // Export puts the prefix into a command line, so each word is quoted by itself.
  for (const std::string& part : user.RunAs({})) prefix += Quote(part) + " ";
  // A copy of the program where the user can reach it: the build tree may
  // lie below a directory only root may enter.
  const std::string tebro = dir.MakeDir("bin") + "/tebro";
  // Copied before the listing is taken, so the copy counts as part of the expected state.
  // copy_file carries the permissions over, and with them the right to execute.
  fs::copy_file(TEBRO_BINARY, tebro);
  const auto before = Listing(dir.path());
  Exported e = Export(closed, dir.File("out.wav"), prefix, tebro);
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.messages, "tebro: " + closed + ": Permission denied\n");
  e = Export(open, locked + "/out.wav", prefix, tebro);
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.messages, "tebro: " + locked + "/out.wav: Permission denied\n");
  EXPECT_EQ(Listing(dir.path()), before);
}

// The temporary file the export is writing in dir, with its size, or "".
std::string TemporaryIn(const std::string& dir, uintmax_t& size) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // True only when the name begins with ".out.wav.", the output's name between two dots; out.wav
    // itself does not match.
    if (name.rfind(".out.wav.", 0) == 0) {
      std::error_code error;
      size = fs::file_size(entry.path(), error);
      // The export may rename or remove the file between the directory walk and the size query.
      // That counts as not found, and size then holds no usable value, so callers must look at the
      // name first.
      return error ? "" : entry.path().string();
    }
  }
  return "";
}

TEST(ExportSignals, AnEndingSignalHalfWayLeavesTheDirectoryAsItWas) {
  // 64 K samples played 2,000 times: 256 MB to write.
  TempDir dir;
  const std::string in = dir.File("in.voc");
  // 1999 repeats after the first pass make 2,000 × 65,536 = 131,072,000 samples, long enough for
  // the polling below to find the file still growing.
  VocBuilder().RepeatStart(1999).Sound(kTc8000, 0, Bytes(65536, 0x90)).RepeatEnd().WriteTo(in);
  const std::string out = dir.File("out.wav");
  WriteFileBytes(out, Bytes{'o', 'l', 'd'});
  const auto before = Listing(dir.path());
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    bool caught = false;
    // Seen half way: the temporary file has grown and the program is
    // stopped while it is still there (a try that finds it already gone,
    // the export done, goes again).
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
      const char* argv[] = {TEBRO_BINARY, "--export", in.c_str(), out.c_str(), nullptr};
      pid_t pid = 0;
      ASSERT_EQ(
          posix_spawn(&pid, TEBRO_BINARY, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
      uintmax_t size = 0;
      std::string temporary;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < until) {
        temporary = TemporaryIn(dir.path(), size);
        // The name is tested before the size, which is only meaningful when a file was found.
        if (!temporary.empty() && size > 1024 * 1024) break;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
          // The child has been reaped and its number may be used again. Zero marks that, and has
          // to be caught before the kill calls below, since kill with pid 0 signals the test's own
          // process group.
          pid = 0;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (pid == 0) {
        // The finished export has replaced out.wav, so the old bytes go back for the next try and
        // for the comparison with the first listing.
        WriteFileBytes(out, Bytes{'o', 'l', 'd'});
        continue;
      }
      kill(pid, SIGSTOP);
      caught = fs::exists(temporary);
      // A signal sent to a stopped process stays pending until SIGCONT, so the program meets it at
      // the point where it was halted. SIGKILL works without that, and ends a try that came too
      // late or ran out of time.
      kill(pid, caught ? signal : SIGKILL);
      kill(pid, SIGCONT);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (!caught) {
        // A killed export cannot tidy up after itself, so whatever is new in the directory is
        // removed here, and out.wav is written again in case it was already replaced.
        for (const auto& [name, what] : Listing(dir.path()))
          if (!before.count(name)) fs::remove(name);
        WriteFileBytes(out, Bytes{'o', 'l', 'd'});
        continue;
      }
      // The program must die of the signal itself, so that its parent sees the true cause; an
      // ordinary exit with a status such as 128 + 15 would fail here.
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), signal);
    }
    ASSERT_TRUE(caught) << "the export was never seen half way";
    // Holds two things at once: the temporary file is gone and out.wav still has its old bytes. It
    // also means the next signal starts from the same state.
    EXPECT_EQ(Listing(dir.path()), before);
  }
}

}  // namespace
