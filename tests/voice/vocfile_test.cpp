// VOC file access on real files: handles for the voice engine, the size
// query, the playback step and the existence test.
#include "voice/vocfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/programexit.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"

namespace {

// A file of n bytes whose byte k is k + 1 (so byte 30 is 31), in the current directory.
void Bytes(const std::string& path, size_t n) {
  // The values wrap after 255, so byte 255 is 0 and byte 256 is 1 again.
  std::vector<uint8_t> bytes(n);
  for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<uint8_t>(k + 1);
  WriteFileBytes(path, bytes);
}

// Runs f in a child process that ends as the program's main does on an I/O
// error stop; gives the exit code and what the child wrote.
template <typename F>
std::pair<int, std::string> RunAsProgram(F f) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1, ""};
  // Text still in the buffer would be copied into the child by fork and come out of the pipe as if
  // the child had written it.
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    int code = 0;
    try {
      f();
    } catch (const ProgramExit& exit) {
      if (exit.kind == ExitKind::RuntimeError) std::printf("Runtime error %d\n", exit.code);
      code = exit.code;
    }
    // _exit does not flush the stdio buffers, so the message has to be pushed into the pipe first.
    // _exit is used so that the child does not run the test program's own exit handlers.
    std::fflush(stdout);
    _exit(code);
  }
  // As long as the parent holds the write end too, the read loop below never sees the end of the
  // data and would hang.
  close(pipe_fds[1]);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal has no exit code and gives -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The code of the runtime error that f stops with, or 0 if it returns normally. The value f
// returns is not looked at.
int StopCode(double (*f)(std::string_view), std::string_view name) {
  try {
    f(name);
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.kind, ExitKind::RuntimeError);
    return exit.code;
  }
  return 0;
}

class VocFileTest : public ::testing::Test {
 protected:
  // The temporary directory becomes the current one, so files written by their full path are then
  // opened by bare DOS names.
  VocFileTest() : dir_(true) {}
  TempDir dir_;
};

struct StepCase {
  uint8_t timeConstant;
  double step;
};

TEST_F(VocFileTest, PlaybackStepIsByteThirtyTimesPointTwentyEight) {
  // Byte 30 of a VOC file is the time constant of its first sound block, behind the 26-byte file
  // header and the 4-byte block header. For 131 the step is 131 * 0.28 = 36.68.
  const StepCase cases[] = {{131, 36.68}, {0, 0.0}, {255, 71.4}, {156, 43.68}};
  for (const StepCase& c : cases) {
    VocBuilder()
        .Sound(c.timeConstant, 0, {128, 128, 128})
        .Terminator()
        .WriteTo(dir_.File("STEP.VOC"));
    EXPECT_NEAR(ReadPlaybackStep("STEP.VOC"), c.step, 1e-9) << int(c.timeConstant);
  }
}

TEST_F(VocFileTest, ThirtyOneBytesGiveAStepFromTheLastByte) {
  // The shortest file that has a byte 30; its value is 31.
  Bytes(dir_.File("SHORT.VOC"), 31);
  EXPECT_NEAR(ReadPlaybackStep("SHORT.VOC"), 31 * 0.28, 1e-9);
  EXPECT_EQ(FileSizeOf("SHORT.VOC"), 31);
}

TEST_F(VocFileTest, ThirtyBytesOrFewerStopTheProgramWithError100) {
  // Thirty bytes are numbered 0 to 29, so byte 30 is just past the end: the largest size that must
  // fail.
  for (size_t n : {30, 1, 0}) {
    Bytes(dir_.File("TINY.VOC"), n);
    EXPECT_EQ(StopCode(ReadPlaybackStep, "TINY.VOC"), 100) << n;
  }
  // Written again because the loop ended with an empty file. This time the stop runs through a
  // child process, which checks the message as well as the code.
  Bytes(dir_.File("TINY.VOC"), 30);
  auto [code, out] = RunAsProgram([] { ReadPlaybackStep("TINY.VOC"); });
  EXPECT_EQ(code, 100);
  EXPECT_EQ(out, "Runtime error 100\n");
}

TEST_F(VocFileTest, ReadOnlyFilesAreMeasuredAndRead) {
  VocBuilder()
      .Sound(131, 0, std::vector<uint8_t>(100, 128))
      .Terminator()
      .WriteTo(dir_.File("RO.VOC"));
  chmod(dir_.File("RO.VOC").c_str(), 0444);
  // File header, block header, time constant and packing byte, samples, terminator: 133 bytes.
  EXPECT_EQ(FileSizeOf("RO.VOC"), 26 + 4 + 2 + 100 + 1);
  EXPECT_NEAR(ReadPlaybackStep("RO.VOC"), 36.68, 1e-9);
  // Set to the opposite of what is expected, so the check fails if the call does not write it.
  bool failed = true;
  uint16_t handle = OpenVoiceFile("RO.VOC", failed);
  EXPECT_FALSE(failed);
  CloseVoiceFile(handle);
}

TEST_F(VocFileTest, MissingFiles) {
  EXPECT_EQ(FileSizeOf("MISSING.VOC"), -1);
  EXPECT_EQ(FileSizeOf("NOSUCH\\MISSING.VOC"), -1);
  // The two DOS codes differ: 2 for a file missing from an existing directory, 3 for a directory
  // that is missing. FileSizeOf gives -1 for both, and 0 only for a file that exists and is empty.
  EXPECT_EQ(StopCode(ReadPlaybackStep, "MISSING.VOC"), 2);
  EXPECT_EQ(StopCode(ReadPlaybackStep, "NOSUCH\\A.VOC"), 3);
  Bytes(dir_.File("EMPTY.VOC"), 0);
  EXPECT_EQ(FileSizeOf("EMPTY.VOC"), 0);
  bool failed = false;
  EXPECT_EQ(OpenVoiceFile("MISSING.VOC", failed), 0);
  EXPECT_TRUE(failed);
}

TEST_F(VocFileTest, OpenGivesAReadOnlyHandleFromByteZero) {
  Bytes(dir_.File("PLAY.VOC"), 40);
  bool failed = true;
  uint16_t handle = OpenVoiceFile("play.voc", failed);
  ASSERT_FALSE(failed);
  // Handles 0 to 4 are the DOS standard ones, so a file gets 5 or more.
  EXPECT_GE(handle, 5);
  uint8_t bytes[10];
  uint32_t done = 0;
  ASSERT_EQ(DosRead(handle, bytes, 10, done), DosOk);
  EXPECT_EQ(bytes[0], 1);
  // The by-name looks leave the handle's position alone.
  EXPECT_EQ(FileSizeOf("PLAY.VOC"), 40);
  EXPECT_NEAR(ReadPlaybackStep("PLAY.VOC"), 31 * 0.28, 1e-9);
  ASSERT_EQ(DosRead(handle, bytes, 1, done), DosOk);
  // Ten bytes were read before, so the next is byte 10, whose value is 11. Had the size query or
  // the step moved the position, another value would come.
  EXPECT_EQ(bytes[0], 11);
  EXPECT_EQ(DosWrite(handle, bytes, 1, done), DosAccessDenied);
  CloseVoiceFile(handle);
  EXPECT_EQ(DosClose(handle), DosInvalidHandle);  // it really was closed
}

TEST_F(VocFileTest, CreateEmptiesAnExistingFileAtOnce) {
  Bytes(dir_.File("TAKE.VOC"), 500);
  bool failed = true;
  uint16_t handle = CreateVoiceFile("TAKE.VOC", failed);
  ASSERT_FALSE(failed);
  EXPECT_GE(handle, 5);
  // Already empty while the handle is open and before anything is written, so the old contents are
  // lost even if no recording follows.
  EXPECT_EQ(FileSizeOf("TAKE.VOC"), 0);
  uint32_t done = 0;
  ASSERT_EQ(DosWrite(handle, "VOC", 3, done), DosOk);
  CloseVoiceFile(handle);
  EXPECT_EQ(ReadFileBytes(dir_.File("TAKE.VOC")), (std::vector<uint8_t>{'V', 'O', 'C'}));
}

TEST_F(VocFileTest, CreateOfARefusedNameFails) {
  // In order: a wildcard, a character DOS forbids, a base name longer than eight, a directory that
  // is not there and a drive that is not there.
  for (const char* name : {"A*.VOC", "A<B.VOC", "TOOLONGNAME.VOC", "NOSUCH\\A.VOC", "D:\\A.VOC"}) {
    bool failed = false;
    EXPECT_EQ(CreateVoiceFile(name, failed), 0) << name;
    EXPECT_TRUE(failed) << name;
  }
}

TEST_F(VocFileTest, CloseOfAHandleNotOpenReportsNothing) {
  Bytes(dir_.File("OPEN.VOC"), 40);
  bool failed = true;
  uint16_t handle = OpenVoiceFile("OPEN.VOC", failed);
  ASSERT_FALSE(failed);
  // A number that was not handed out, then two standard handles. None of them may disturb the file
  // that is open.
  CloseVoiceFile(static_cast<uint16_t>(handle + 1));
  CloseVoiceFile(0);
  CloseVoiceFile(1);
  uint8_t byte = 0;
  uint32_t done = 0;
  EXPECT_EQ(DosRead(handle, &byte, 1, done), DosOk);  // the open one is untouched
  EXPECT_EQ(done, 1u);
  CloseVoiceFile(handle);
}

TEST_F(VocFileTest, FileExistsMatchesAnyEntry) {
  Bytes(dir_.File("hello.voc"), 40);
  Bytes(dir_.File(".hidden.voc"), 40);
  Bytes(dir_.File("Drum Loop 01.voc"), 40);
  dir_.MakeDir("songs");
  // Names match whatever their case. Host names that do not fit the 8.3 form can be found by a
  // short alias such as HIDDEN~1.VOC or by their full name.
  EXPECT_TRUE(FileExists("HELLO.VOC"));
  EXPECT_TRUE(FileExists("songs"));
  EXPECT_TRUE(FileExists("SONGS"));
  EXPECT_TRUE(FileExists("*.VOC"));
  EXPECT_TRUE(FileExists("H?LLO.*"));
  EXPECT_TRUE(FileExists("HIDDEN~1.VOC"));
  EXPECT_TRUE(FileExists("Drum Loop 01.voc"));
  EXPECT_TRUE(FileExists(dir_.File("Drum Loop 01.voc")));
  EXPECT_FALSE(FileExists("*.WAV"));
  EXPECT_FALSE(FileExists("MISSING.VOC"));
  // A missing directory or drive is simply "no" here and does not stop the program.
  EXPECT_FALSE(FileExists("NOSUCH\\HELLO.VOC"));
  EXPECT_FALSE(FileExists("D:\\HELLO.VOC"));
}

TEST_F(VocFileTest, HostPathWithSpacesWorksThroughout) {
  dir_.MakeDir("my voc");
  // A host path with slashes, blanks and a long name must be accepted by each of the functions,
  // not just by the existence test.
  std::string path = dir_.File("my voc/Drum Loop 01.voc");
  VocBuilder().Sound(131, 0, std::vector<uint8_t>(10, 128)).Terminator().WriteTo(path);
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(FileSizeOf(path), 26 + 4 + 2 + 10 + 1);
  EXPECT_NEAR(ReadPlaybackStep(path), 36.68, 1e-9);
  bool failed = true;
  uint16_t handle = OpenVoiceFile(path, failed);
  EXPECT_FALSE(failed);
  CloseVoiceFile(handle);
}

TEST_F(VocFileTest, ADirectoryOrAPatternExistsButDoesNotOpen) {
  dir_.MakeDir("songs");
  Bytes(dir_.File("A.VOC"), 40);
  // Existence alone does not mean a name can be played: callers must still check the failed flag
  // after opening. The size query answers -1, just as for a missing file.
  for (const char* name : {"SONGS", "*.VOC"}) {
    EXPECT_TRUE(FileExists(name)) << name;
    bool failed = false;
    EXPECT_EQ(OpenVoiceFile(name, failed), 0) << name;
    EXPECT_TRUE(failed) << name;
    EXPECT_EQ(FileSizeOf(name), -1) << name;
  }
}

}  // namespace
