// Recording from the capture device into a file by DOS handle: the bytes of
// the file, how other programs read it, and the failures on the way.
#include <sys/stat.h>

#include <cstdio>

#include "tests/support/filesizelimit.h"
#include "tests/support/recording_parse.h"
#include "tests/support/recording_readback.h"
#include "tests/support/sound_engine.h"

namespace {

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 37 + i / 251);
  return out;
}

size_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

class VoiceEngineRecord : public EngineTest {
 protected:
  // Records until input has been taken in and at least bytes are in the
  // file, then stops; the file's bytes.
  std::vector<uint8_t> Record(const std::vector<uint8_t>& input, int rate, size_t bytes,
                              int units = 16) {
    WriteFileBytes(InputPath(), input);
    EXPECT_EQ(InitVoice(units), VoiceOk);
    const uint16_t handle = CreateFile("REC.VOC");
    SetSpeaker(0);
    EXPECT_EQ(StartInput(handle, rate), VoiceOk);
    EXPECT_EQ(VoiceStatus.load(), 0xFFFF);
    const std::string path = dir_.File("REC.VOC");
    EXPECT_TRUE(WaitUntil([&] { return SizeOf(path) >= bytes; }));
    // The rest of the input arrives within a few device buffers.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(VoiceStatus.load(), 0xFFFF);
    StopVoice();
    EXPECT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }));
    EXPECT_EQ(VoiceError(), VoiceOk);
    Close(handle);
    return ReadFileBytes(path);
  }
};

// After the input's end the capture device delivers silence (128).
void ExpectInputThenSilence(const std::vector<uint8_t>& samples,
                            const std::vector<uint8_t>& input) {
  ASSERT_GE(samples.size(), input.size());
  EXPECT_TRUE(std::equal(input.begin(), input.end(), samples.begin()));
  EXPECT_TRUE(std::all_of(samples.begin() + static_cast<long>(input.size()), samples.end(),
                          [](uint8_t s) { return s == 128; }));
}

TEST_F(VoiceEngineRecord, TheFileHoldsTheInputInBlocksOfHalfTheBuffer) {
  const std::vector<uint8_t> input = Pattern(70000);
  BringUp();
  // 16 x 4 KB: blocks of 32762 samples; two fill up with the input.
  const Recording r = ParseRecording(Record(input, 8000, 26 + 2 * 32768));
  EXPECT_TRUE(r.headerRight);
  EXPECT_TRUE(r.terminated);
  EXPECT_TRUE(r.terminatorLast);
  ASSERT_GE(r.blocks.size(), 3u);
  for (size_t i = 0; i < r.blocks.size(); ++i) {
    SCOPED_TRACE(i);
    const RecordedBlock& b = r.blocks[i];
    // 1,000,000 / 8000 = 125: time constant 256 - 125.
    EXPECT_EQ(b.timeConstant, 131);
    EXPECT_EQ(b.packing, 0);
    EXPECT_EQ(b.length, b.samples.size() + 2);
    if (i + 1 < r.blocks.size()) {
      EXPECT_EQ(b.samples.size(), 32762u);
    } else {
      EXPECT_GE(b.samples.size(), 1u);
      EXPECT_LE(b.samples.size(), 32762u);
    }
  }
  ExpectInputThenSilence(r.Samples(), input);
}

TEST_F(VoiceEngineRecord, BlockSizeFollowsTheBufferGivenToInitVoice) {
  struct Case {
    int units;
    size_t samples;  // units x 4096 / 2 - 6
  };
  for (const Case c : {Case{0, 16378}, Case{1, 2042}, Case{40, 65530}}) {
    SCOPED_TRACE(c.units);
    const std::vector<uint8_t> input = Pattern(c.samples + 1000);
    const Recording r = ParseRecording(Record(input, 11000, 26 + c.samples + 6, c.units));
    ASSERT_GE(r.blocks.size(), 2u);
    EXPECT_EQ(r.blocks[0].samples.size(), c.samples);
    EXPECT_TRUE(r.terminated);
    ExpectInputThenSilence(r.Samples(), input);
    EndVoice();
  }
}

// Other programs read the recording at the rate of its time constant.
TEST_F(VoiceEngineRecord, SoxAndFfmpegReadTheRecordingBack) {
  struct Case {
    int asked;
    uint8_t timeConstant;
    int rate;  // 1,000,000 / (256 - time constant), in whole Hz
  };
  const std::vector<uint8_t> input = Pattern(20000);
  for (const Case c : {Case{8000, 131, 8000}, Case{11000, 166, 11111}, Case{5000, 56, 5000},
                       Case{13000, 180, 13157}}) {
    SCOPED_TRACE(c.asked);
    const Recording r = ParseRecording(Record(input, c.asked, 26));
    ASSERT_FALSE(r.blocks.empty());
    EXPECT_EQ(r.blocks[0].timeConstant, c.timeConstant);
    const std::vector<uint8_t> samples = r.Samples();
    const std::string file = dir_.File("REC.VOC");

    ExpectReadBack(file, c.rate, samples);
    EndVoice();
  }
}

TEST_F(VoiceEngineRecord, EndVoiceDuringARecordingFinishesTheFile) {
  const std::vector<uint8_t> input = Pattern(40000);
  WriteFileBytes(InputPath(), input);
  BringUp();
  const uint16_t handle = CreateFile("REC.VOC");
  ASSERT_EQ(StartInput(handle, 8000), VoiceOk);
  const std::string path = dir_.File("REC.VOC");
  ASSERT_TRUE(WaitUntil([&] { return SizeOf(path) >= 26 + 32768; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EndVoice();
  EXPECT_EQ(VoiceStatus.load(), 0);
  EXPECT_EQ(VoiceError(), VoiceOk);
  const Recording r = ParseRecording(ReadFileBytes(path));
  EXPECT_TRUE(r.headerRight);
  EXPECT_TRUE(r.terminated);
  EXPECT_TRUE(r.terminatorLast);
  ExpectInputThenSilence(r.Samples(), input);
  // And sox takes it without complaint.
  std::string out;
  EXPECT_EQ(RunCommand(std::string(TEBRO_SOX) + " -V1 " + path + " -n stat 2>&1", out), 0) << out;
}

// A disk that fills at a given place of the recording.
struct FullDisk {
  const char* name;
  size_t limit;    // bytes the file may take
  size_t size;     // bytes the file ends with
  size_t samples;  // samples kept
  size_t blocks;   // blocks kept
};
void PrintTo(const FullDisk& d, std::ostream* os) {
  *os << d.name;
}

class VoiceEngineFullDisk : public VoiceEngineRecord,
                            public ::testing::WithParamInterface<FullDisk> {};

TEST_P(VoiceEngineFullDisk, EndsTheRecordingWithStatus6AndATerminatedFile) {
  const FullDisk& d = GetParam();
  const std::vector<uint8_t> input = Pattern(80000);
  WriteFileBytes(InputPath(), input);
  ASSERT_EQ(InitVoice(16), VoiceOk);
  const uint16_t handle = CreateFile("REC.VOC");
  FileSizeLimit tight(d.limit);
  ASSERT_TRUE(tight.set());
  const int started = StartInput(handle, 8000);
  const bool ended = WaitUntil([] { return VoiceStatus.load() == 0; });
  tight.Lift();
  ASSERT_EQ(started, VoiceOk);
  ASSERT_TRUE(ended);
  EXPECT_EQ(VoiceError(), VoiceDiskFull);
  Close(handle);

  const std::string path = dir_.File("REC.VOC");
  const std::vector<uint8_t> file = ReadFileBytes(path);
  EXPECT_EQ(file.size(), d.size);
  const Recording r = ParseRecording(file);
  EXPECT_TRUE(r.headerRight);
  EXPECT_FALSE(r.cut);
  EXPECT_TRUE(r.terminated);
  EXPECT_TRUE(r.terminatorLast);
  ASSERT_EQ(r.blocks.size(), d.blocks);
  // Each block says how much of it is there: nothing beyond is claimed.
  for (const RecordedBlock& b : r.blocks) EXPECT_EQ(b.length, b.samples.size() + 2);
  const std::vector<uint8_t> kept(input.begin(), input.begin() + long(d.samples));
  EXPECT_TRUE(r.Samples() == kept);
  EXPECT_TRUE(SoxSamplesOf(path) == kept);
}

// A block holds 32762 samples after its 6 bytes; the file starts with 26.
INSTANTIATE_TEST_SUITE_P(Limits, VoiceEngineFullDisk,
                         ::testing::Values(
                             // The second block cut 1000 bytes in: 994 samples, one given up.
                             FullDisk{"InTheSecondBlock", 26 + 32768 + 1000, 26 + 32768 + 1000,
                                      32762 + 993, 2},
                             // Full to the last byte with the first block: it gives up a sample.
                             FullDisk{"AtTheEndOfABlock", 26 + 32768, 26 + 32768, 32761, 1},
                             // Room for two samples of the second block: it keeps one.
                             FullDisk{"TwoSamplesIn", 26 + 32768 + 8, 26 + 32768 + 8, 32762 + 1, 2},
                             // Room for one sample of the second block: that block goes, the
                             // terminator stands where it began and the file ends there.
                             FullDisk{"OneSampleIn", 26 + 32768 + 7, 26 + 32768 + 1, 32762, 1},
                             // The second block's header cut: the same.
                             FullDisk{"InABlockHeader", 26 + 32768 + 3, 26 + 32768 + 1, 32762, 1}),
                         [](const auto& param) { return std::string(param.param.name); });

// A handle that cannot take the header: the start fails and nothing runs.
TEST_F(VoiceEngineRecord, StartFailsOnAHandleThatCannotBeWritten) {
  WriteFileBytes(InputPath(), Pattern(1000));
  WriteFileBytes(dir_.File("RO.VOC"), {});
  ASSERT_EQ(InitVoice(16), VoiceOk);
  uint16_t readOnly = 0;
  ASSERT_EQ(DosOpen("RO.VOC", 0, readOnly), DosOk);
  handles_.push_back(readOnly);
  EXPECT_EQ(StartInput(readOnly, 8000), VoiceWriteError);
  EXPECT_EQ(VoiceError(), VoiceWriteError);
  EXPECT_EQ(VoiceStatus.load(), 0);
  EXPECT_TRUE(ReadFileBytes(dir_.File("RO.VOC")).empty());

  // A disk with no room at all: no file may grow while the start runs.
  const uint16_t full = CreateFile("FULL.VOC");
  FileSizeLimit noRoom(0);
  ASSERT_TRUE(noRoom.set());
  EXPECT_EQ(StartInput(full, 8000), VoiceDiskFull);
  noRoom.Lift();
  EXPECT_EQ(VoiceError(), VoiceDiskFull);
  EXPECT_EQ(VoiceStatus.load(), 0);

  // Neither left anything running: the next recording starts.
  const uint16_t good = CreateFile("GOOD.VOC");
  EXPECT_EQ(StartInput(good, 8000), VoiceOk);
  StopVoice();
  ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }));
  const Recording r = ParseRecording(ReadFileBytes(dir_.File("GOOD.VOC")));
  EXPECT_TRUE(r.headerRight);
  EXPECT_TRUE(r.terminated);
}

// The header and its terminator are written together or not at all: a disk
// with room for less leaves no file the recording made, and a file that
// was there empty as it was given.
TEST_F(VoiceEngineRecord, ANewFileWithoutRoomForTheHeaderAndTerminatorGoesAgain) {
  struct Case {
    size_t room;
    bool existed;
  };
  WriteFileBytes(InputPath(), Pattern(1000));
  ASSERT_EQ(InitVoice(16), VoiceOk);
  for (const Case c : {Case{0, false}, Case{26, false}, Case{0, true}, Case{26, true}}) {
    SCOPED_TRACE(std::to_string(c.room) + (c.existed ? " over an existing file" : " new"));
    const std::string path = dir_.File("NEW.VOC");
    std::remove(path.c_str());
    if (c.existed) WriteFileBytes(path, Pattern(500));
    const uint16_t handle = CreateFile("NEW.VOC");
    FileSizeLimit tight(c.room);
    ASSERT_TRUE(tight.set());
    EXPECT_EQ(StartInput(handle, 8000), VoiceDiskFull);
    tight.Lift();
    EXPECT_EQ(VoiceStatus.load(), 0);
    struct stat st {};
    if (c.existed) {
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 0);
    } else {
      EXPECT_NE(stat(path.c_str(), &st), 0) << "left behind, " << st.st_size << " bytes";
    }
    Close(handle);
  }
  // Room for both: a valid recording with no sound in it yet.
  const uint16_t handle = CreateFile("NEW.VOC");
  FileSizeLimit tight(27);
  ASSERT_TRUE(tight.set());
  ASSERT_EQ(StartInput(handle, 8000), VoiceOk);
  ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }));
  tight.Lift();
  EXPECT_EQ(VoiceError(), VoiceDiskFull);
  const Recording r = ParseRecording(ReadFileBytes(dir_.File("NEW.VOC")));
  EXPECT_TRUE(r.headerRight);
  EXPECT_TRUE(r.terminated);
  EXPECT_TRUE(r.terminatorLast);
  EXPECT_TRUE(r.blocks.empty());
}

TEST_F(VoiceEngineRecord, NothingIsWrittenWithoutInitVoiceOrACaptureDevice) {
  const uint16_t handle = CreateFile("REC.VOC");
  EXPECT_EQ(StartInput(handle, 8000), VoiceNotInitialised);
  EXPECT_EQ(VoiceStatus.load(), 0);
  // No input file: the disk driver has no capture device.
  ASSERT_EQ(InitVoice(16), VoiceOk);
  EXPECT_NE(StartInput(handle, 8000), VoiceOk);
  EXPECT_EQ(VoiceStatus.load(), 0);
  EXPECT_TRUE(ReadFileBytes(dir_.File("REC.VOC")).empty());
}

// A capture device that delivers its 512-frame buffers at 400 ms intervals,
// each holding what came in since the one before.
class VoiceEngineRecordSlowDevice : public VoiceEngineRecord {
 protected:
  int DiskDelayMs() const override { return 400; }
};

// Stopped halfway through the second buffer: the file holds the first and
// the part of the second captured before the stop, exactly as they came in.
TEST_F(VoiceEngineRecordSlowDevice, EverythingCapturedUpToTheStopIsKept) {
  const std::vector<uint8_t> input = Pattern(5000);
  WriteFileBytes(InputPath(), input);
  BringUp();
  const uint16_t handle = CreateFile("REC.VOC");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(StartInput(handle, 8000), VoiceOk);
  std::this_thread::sleep_until(started + std::chrono::milliseconds(600));
  StopVoice();
  ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }));
  EXPECT_EQ(VoiceError(), VoiceOk);
  const Recording r = ParseRecording(ReadFileBytes(dir_.File("REC.VOC")));
  EXPECT_TRUE(r.terminated);
  const std::vector<uint8_t> samples = r.Samples();
  EXPECT_GT(samples.size(), 512u + 64);
  EXPECT_LT(samples.size(), 1024u - 64);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), input.begin()));
}

// What a recording keeps of a capture device's deliveries, by the times they
// arrive: frames the device had captured before it was opened (a sound
// server's history, delivered at once) are dropped; a device that keeps
// time, or one that reads a file faster than real time, loses nothing.
TEST(CaptureRing, FramesCapturedBeforeTheOpenAreDropped) {
  struct Case {
    const char* what;
    std::vector<int> arrivals;  // ms after the open, one 512-frame delivery each
    size_t firstKept;           // the frame captured at the open
  };
  std::vector<int> history{2, 4}, inTime, file;
  for (int k = 1; k <= 6; ++k) {
    history.push_back(4 + 64 * k + 1);
    inTime.push_back(64 * k + 10);
  }
  for (int k = 1; k <= 300; ++k) file.push_back(k);
  const Case cases[] = {
      // 1024 frames 4 ms after the open: 992 of them from before it.
      {"a server's history", history, 992},
      {"a device in time", inTime, 0},
      {"a file read faster than real time", file, 0},
  };
  const std::vector<uint8_t> input = Pattern(512 * 300);
  auto ring = std::make_unique<AudioCaptureRing>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto opened = AudioCaptureRing::Clock::now();
    ring->Clear(8000, opened);
    size_t at = 0;
    std::vector<uint8_t> kept;
    bool decided = false;
    for (const int arrival : c.arrivals) {
      // The recording holds its first 200 ms, decides, then reads on.
      if (!decided && arrival > 200) {
        decided = true;
        ring->Skip(ring->Early());
      }
      ring->Write(&input[at], 512, opened + std::chrono::milliseconds(arrival));
      at += 512;
      if (!decided) continue;
      std::vector<uint8_t> got(ring->Readable());
      got.resize(ring->Read(got.data(), got.size()));
      kept.insert(kept.end(), got.begin(), got.end());
    }
    EXPECT_EQ(kept.size(), at - c.firstKept);
    EXPECT_TRUE(
        std::equal(kept.begin(), kept.end(), input.begin() + static_cast<long>(c.firstKept)));
  }
}

TEST_F(VoiceEngineRecord, StoppedAtOnceTheFileIsStillComplete) {
  // Stopped before the capture device has delivered anything.
  WriteFileBytes(InputPath(), Pattern(1000));
  ASSERT_EQ(InitVoice(16), VoiceOk);
  const uint16_t handle = CreateFile("REC.VOC");
  ASSERT_EQ(StartInput(handle, 8000), VoiceOk);
  StopVoice();
  ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }));
  const std::vector<uint8_t> file = ReadFileBytes(dir_.File("REC.VOC"));
  const Recording r = ParseRecording(file);
  EXPECT_TRUE(r.headerRight);
  EXPECT_TRUE(r.terminated);
  EXPECT_TRUE(r.terminatorLast);
  // Whatever arrived before the stop is kept, in one block; nothing else.
  EXPECT_LE(r.blocks.size(), 1u);
  for (const RecordedBlock& b : r.blocks) EXPECT_FALSE(b.samples.empty());
}

}  // namespace
