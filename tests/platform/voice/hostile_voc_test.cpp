// Damaged and absurd VOC files played through the voice engine: what the
// device plays, how VoiceStatus ends and what VoiceError says. Nothing may
// hang, crash or play what is not in the file.
#include <sys/resource.h>

#include "tests/support/sound_engine.h"
#include "tests/support/sparsevoc.h"

namespace {

constexpr uint8_t kTc10k = 156;  // 1,000,000 / (256 - 156) = 10,000 Hz
constexpr double kRate10k = 10000;

// 4000 samples of 200 Hz at 10,000 Hz: 0.4 s as written. At other rates the
// same samples last 4000 / rate seconds (and stay well below the device's
// highest frequency even at 192,000 Hz).
std::vector<uint8_t> Tone() {
  return Sine8(kRate10k, 200, 0.4);
}

// A 16-bit little-endian word at offset 20: the first block's offset.
std::vector<uint8_t> WithDataOffset(std::vector<uint8_t> bytes, uint16_t offset) {
  bytes[20] = static_cast<uint8_t>(offset & 0xFF);
  bytes[21] = static_cast<uint8_t>(offset >> 8);
  return bytes;
}

std::vector<uint8_t> Payload(uint8_t timeConstant, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> payload(2 + data.size());
  payload[0] = timeConstant;  // packing 0: 8-bit samples
  std::copy(data.begin(), data.end(), payload.begin() + 2);
  return payload;
}

struct HostileCase {
  const char* name;
  std::vector<uint8_t> file;
  double heardSeconds;  // 0: nothing at all is heard
};

std::vector<HostileCase> HostileCases() {
  const std::vector<uint8_t> tone = Tone();
  const std::vector<uint8_t> toneFile = VocBuilder().Sound(kTc10k, 0, tone).Terminator().bytes();
  const std::vector<uint8_t> tenth = Sine8(kRate10k, 200, 0.1);
  return {
      {"data offset past the end", WithDataOffset(toneFile, 0xFFF0), 0},
      // Read from offset 0, the header is an unknown block ('C') whose
      // length ("rea" = 6,382,962 bytes) runs far past the end.
      {"data offset 0: the header read as a block", WithDataOffset(toneFile, 0), 0},
      {"length past the end",
       VocBuilder().Block(1, Payload(kTc10k, tone), 2 + tone.size() + 100000).bytes(), 0.4},
      {"length 0xFFFFFF", VocBuilder().Block(1, Payload(kTc10k, tone), 0xFFFFFF).bytes(), 0.4},
      {"zero lengths of every type",
       VocBuilder()
           .Block(1, {}, 0)
           .Block(2, {}, 0)
           .Block(3, {}, 0)
           .Block(4, {}, 0)
           .Block(5, {}, 0)
           .Block(6, {}, 0)
           .Block(7, {}, 0)
           .Block(8, {}, 0)
           .Block(9, {}, 0)
           .Block(0x42, {}, 0)
           .Sound(kTc10k, 0, tone)
           .Terminator()
           .bytes(),
       0.4},
      {"repeat end without a start",
       VocBuilder().RepeatEnd().Sound(kTc10k, 0, tone).RepeatEnd().Terminator().bytes(), 0.4},
      {"nested repeats: twice twice",
       VocBuilder()
           .RepeatStart(1)
           .RepeatStart(1)
           .Sound(kTc10k, 0, tenth)
           .RepeatEnd()
           .RepeatEnd()
           .Terminator()
           .bytes(),
       0.4},
      // Looping for ever over nothing, the sound never reaches what follows:
      // the output ends rather than hang in silence.
      {"endless repeat of nothing to hear",
       VocBuilder()
           .Sound(kTc10k, 0, tone)
           .RepeatStart(0xFFFF)
           .Text("nothing")
           .RepeatEnd()
           .Sound(kTc10k, 0, tone)
           .Terminator()
           .bytes(),
       0.4},
      // 256,000,000 / (65536 - 65535) Hz is far past any device: the fastest rate.
      {"type 8 time constant 65535",
       VocBuilder().Extended(65535, 0, 0).Sound(kTc10k, 0, tone).Terminator().bytes(),
       4000.0 / 192000},
      // 256,000,000 / 65536 = 3906.25 Hz.
      {"type 8 time constant 0",
       VocBuilder().Extended(0, 0, 0).Sound(kTc10k, 0, tone).Terminator().bytes(),
       4000.0 / 3906.25},
      {"type 9 at 0 Hz is passed over",
       VocBuilder().NewSound(0, 8, 1, 0, tone).Sound(kTc10k, 0, tone).Terminator().bytes(), 0.4},
      // 1 Hz would last for hours: the slowest rate.
      {"type 9 at 1 Hz", VocBuilder().NewSound(1, 8, 1, 0, tone).Terminator().bytes(),
       4000.0 / 1000},
      {"type 9 at 0xFFFFFFFF Hz",
       VocBuilder().NewSound(0xFFFFFFFF, 8, 1, 0, tone).Terminator().bytes(), 4000.0 / 192000},
      {"type 9 with 0 channels is passed over",
       VocBuilder().NewSound(8000, 8, 0, 0, tone).Sound(kTc10k, 0, tone).Terminator().bytes(), 0.4},
      {"type 9 with 0 bits is passed over",
       VocBuilder().NewSound(8000, 0, 1, 0, tone).Sound(kTc10k, 0, tone).Terminator().bytes(), 0.4},
  };
}

using VoiceEngineHostile = EngineTest;

TEST_F(VoiceEngineHostile, DamagedFilesPlayWhatIsThereAndEnd) {
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    BringUp();
    const uint16_t handle = OpenVoc(c.file);
    SetSpeaker(1);
    ASSERT_EQ(StartOutput(handle), VoiceOk);
    // Ends by itself, with no error: a damaged file is not a failed read.
    ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(VoiceError(), VoiceOk);
    const Sound out = DeviceOutput();
    const std::vector<float> left = out.Channel(0);
    if (c.heardSeconds == 0) {
      EXPECT_LT(Peak(left), 0.001f);
    } else {
      const SoundSpan extent = SoundExtent(left);
      const double heard = static_cast<double>(extent.Length()) / out.rate;
      EXPECT_NEAR(heard, c.heardSeconds, 0.03 * c.heardSeconds + 0.006);
      // One stretch: nothing in the file adds a gap or a click.
      EXPECT_EQ(SoundSpans(left).size(), 1u);
    }
    EndVoice();
    Close(handle);
    AudioShutdown();
    SetUp();
  }
}

// An endless repeat goes on however it is written until the program stops it.
TEST_F(VoiceEngineHostile, EndlessRepeatsPlayUntilStopped) {
  const std::vector<uint8_t> tenth = Sine8(kRate10k, 200, 0.1);
  const HostileCase cases[] = {
      {"endless inside endless",
       VocBuilder()
           .RepeatStart(0xFFFF)
           .RepeatStart(0xFFFF)
           .Sound(kTc10k, 0, tenth)
           .RepeatEnd()
           .RepeatEnd()
           .Terminator()
           .bytes(),
       0},
      {"endless around counted",
       VocBuilder()
           .RepeatStart(0xFFFF)
           .RepeatStart(2)
           .Sound(kTc10k, 0, tenth)
           .RepeatEnd()
           .RepeatEnd()
           .Terminator()
           .bytes(),
       0},
      {"endless without its end",
       VocBuilder().RepeatStart(0xFFFF).Sound(kTc10k, 0, tenth).Terminator().bytes(), 0},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    BringUp();
    const uint16_t handle = OpenVoc(c.file);
    SetSpeaker(1);
    ASSERT_EQ(StartOutput(handle), VoiceOk);
    // Three seconds: thirty times round the loop.
    ASSERT_TRUE(WaitUntil([] { return AudioVoice.FramesPlayed() >= 3u * kDeviceRate; }));
    EXPECT_EQ(VoiceStatus.load(), 0xFFFF);
    StopVoice();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }));
    // Promptly, not after some long stretch of sound: how promptly is the
    // benchmark's business, so a loaded machine does not fail this.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(2));
    EXPECT_EQ(VoiceError(), VoiceOk);
    const Sound out = DeviceOutput();
    EXPECT_EQ(SoundSpans(out.Channel(0)).size(), 1u);
    EndVoice();
    Close(handle);
    AudioShutdown();
    SetUp();
  }
}

TEST_F(VoiceEngineHostile, MarkerAsTheFirstBlockHoldsItsValueWhileTheSoundPlays) {
  BringUp();
  const uint16_t handle =
      OpenVoc(VocBuilder().Marker(0x0101).Sound(kTc10k, 0, Tone()).Terminator().bytes());
  SetSpeaker(1);
  ASSERT_EQ(StartOutput(handle), VoiceOk);
  // From a tenth of a second into the sound until its last tenth, the
  // status is the marker's value: the output is still running.
  std::vector<uint16_t> during;
  ASSERT_TRUE(WaitUntil([&] {
    const uint64_t played = AudioVoice.FramesPlayed();
    const uint16_t status = VoiceStatus.load();
    if (played > kDeviceRate / 10 && played < kDeviceRate * 3 / 10) during.push_back(status);
    return status == 0;
  }));
  ASSERT_FALSE(during.empty());
  for (uint16_t status : during) EXPECT_EQ(status, 0x0101);
  EXPECT_EQ(VoiceError(), VoiceOk);
  const Sound out = DeviceOutput();
  EXPECT_NEAR(static_cast<double>(SoundExtent(out.Channel(0)).Length()) / out.rate, 0.4, 0.02);
}

long PeakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST_F(VoiceEngineHostile, TwoGigabyteFileIsWalkedWithoutReadingItIntoMemory) {
  // The tone lies in the file's last bytes.
  const std::vector<uint8_t> tone = VocBuilder().Sound(kTc10k, 0, Tone()).Terminator().bytes();
  ASSERT_TRUE(WriteSparseVoc(dir_.File("BIG.VOC"), {tone.begin() + 26, tone.end()}));
  ByNameFile sized;
  ASSERT_EQ(FileOpenByName("BIG.VOC", 2, sized), DosOk);
  EXPECT_EQ(FileSizeByName(sized), kLargestDosFile);
  FileCloseByName(sized);

  BringUp();
  uint16_t handle = 0;
  ASSERT_EQ(DosOpen("BIG.VOC", 0, handle), DosOk);
  handles_.push_back(handle);
  const long before = PeakResidentKb();
  SetSpeaker(1);
  ASSERT_EQ(StartOutput(handle), VoiceOk);
  ASSERT_TRUE(WaitUntil([] { return VoiceStatus.load() == 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(VoiceError(), VoiceOk);
  // The tone at the very end of the file is heard: every block was passed.
  const Sound out = DeviceOutput();
  EXPECT_NEAR(static_cast<double>(SoundExtent(out.Channel(0)).Length()) / out.rate, 0.4, 0.02);
  EXPECT_LT(PeakResidentKb() - before, 64 * 1024);
}

}  // namespace
