// The decoder against independent decoders: files written by ffmpeg, and
// files built here, decoded by ffmpeg and sox, sample for sample.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/platform/voice/vocdecode_fixture.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kFfmpeg = TEBRO_FFMPEG;
const std::string kSox = TEBRO_SOX;

bool Have(const std::string& tool) {
  return !tool.empty() && access(tool.c_str(), X_OK) == 0;
}

// Runs a shell command and returns what it writes on its standard output;
// the test fails when the command does.
Bytes Run(const std::string& command) {
  Bytes out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return out;
}

std::string Quote(const std::string& path) {
  return "'" + path + "'";
}

std::vector<int16_t> LittleEndian16(const Bytes& bytes) {
  std::vector<int16_t> out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return out;
}

std::vector<int> Unsigned8(const Bytes& bytes) {
  return std::vector<int>(bytes.begin(), bytes.end());
}

// ffmpeg's and sox's decoding of a file: 8-bit unsigned or 16-bit signed.
std::vector<int> FfmpegU8(const std::string& file) {
  return Unsigned8(Run(kFfmpeg + " -v error -i " + Quote(file) + " -f u8 -"));
}
std::vector<int16_t> FfmpegS16(const std::string& file) {
  return LittleEndian16(Run(kFfmpeg + " -v error -i " + Quote(file) + " -f s16le -"));
}
std::vector<int> SoxU8(const std::string& file) {
  return Unsigned8(Run(kSox + " -V1 " + Quote(file) + " -t u8 -"));
}
std::vector<int16_t> SoxS16(const std::string& file) {
  return LittleEndian16(Run(kSox + " -V1 " + Quote(file) + " -t s16 -"));
}

// Makes a VOC file with ffmpeg from a noisy tone.
std::string FfmpegVoc(const TempDir& dir, const std::string& name, int rate, int channels,
                      const std::string& codec) {
  const std::string file = dir.File(name);
  Run(kFfmpeg + " -v error -y -f lavfi -i 'sine=frequency=440:duration=1' -f lavfi -i " +
      "'anoisesrc=d=1:c=white:a=0.6' -filter_complex amix=inputs=2:normalize=0 -ar " +
      std::to_string(rate) + " -ac " + std::to_string(channels) + " -c:a " + codec + " " +
      Quote(file));
  return file;
}

// The block types in a file, in order.
std::vector<int> BlockTypes(const Bytes& file) {
  std::vector<int> types;
  size_t p = file[20] | (file[21] << 8);
  while (p < file.size() && file[p] != 0) {
    types.push_back(file[p]);
    p += 4 + (file[p + 1] | (file[p + 2] << 8) | (file[p + 3] << 16));
  }
  return types;
}

class VocDecodePeers : public testing::Test {
 protected:
  void SetUp() override {
    if (!Have(kFfmpeg) || !Have(kSox)) GTEST_SKIP() << "needs ffmpeg and sox";
  }
  TempDir dir;
};

TEST_F(VocDecodePeers, EightBitFilesFromFfmpeg) {
  struct Case {
    int channels;
    std::vector<int> blocks;  // the layout ffmpeg writes
  };
  for (const Case& c : {Case{1, {1, 2}}, Case{2, {8, 1, 2}}}) {
    SCOPED_TRACE(c.channels);
    const std::string file = FfmpegVoc(dir, "u8.voc", 8000, c.channels, "pcm_u8");
    const Bytes bytes = ReadFileBytes(file);
    std::vector<int> types = BlockTypes(bytes);
    types.erase(std::unique(types.begin(), types.end()), types.end());
    EXPECT_EQ(types, c.blocks);

    const DecodedVoc d = DecodeVoc(bytes, 1000);
    EXPECT_EQ(d.pieces, (std::vector<DecodedVoc::Piece>{
                            {VocPiece::Sound, 8000, c.channels, 8000, 0}, {VocPiece::End}}));
    const std::vector<int> ours = d.Card8();
    EXPECT_EQ(ours, FfmpegU8(file));
    EXPECT_EQ(ours, SoxU8(file));
  }
}

TEST_F(VocDecodePeers, EightBitContinuationsBuiltHere) {
  // ffmpeg's samples, laid out again in uneven blocks.
  const std::vector<int> card = FfmpegU8(FfmpegVoc(dir, "source.voc", 11025, 1, "pcm_u8"));
  ASSERT_GT(card.size(), 9000u);
  const Bytes samples(card.begin(), card.end());
  auto part = [&](size_t from, size_t to) {
    return Bytes(samples.begin() + static_cast<long>(from),
                 samples.begin() + static_cast<long>(to));
  };
  const std::string file = dir.File("blocks.voc");
  VocBuilder()
      .Sound(TimeConstantFor(11025), 0, part(0, 1))
      .Continuation(part(1, 4000))
      .Text("between")
      .Continuation(part(4000, 9000))
      .Continuation(part(9000, samples.size()))
      .Terminator()
      .WriteTo(file);
  const std::vector<int> ours = DecodeVoc(ReadFileBytes(file), 333).Card8();
  EXPECT_EQ(ours, card);
  EXPECT_EQ(ours, FfmpegU8(file));
  EXPECT_EQ(ours, SoxU8(file));
}

TEST_F(VocDecodePeers, SixteenBitAndLogarithmicFilesFromFfmpeg) {
  struct Case {
    const char* codec;
    int rate, channels;
    uint16_t format;
  };
  for (const Case& c : {Case{"pcm_s16le", 22050, 1, 4}, Case{"pcm_s16le", 44100, 2, 4},
                        Case{"pcm_alaw", 8000, 1, 6}, Case{"pcm_mulaw", 8000, 1, 7},
                        Case{"pcm_alaw", 16000, 2, 6}}) {
    SCOPED_TRACE(testing::Message() << c.codec << " " << c.channels);
    const std::string file = FfmpegVoc(dir, "new.voc", c.rate, c.channels, c.codec);
    const Bytes bytes = ReadFileBytes(file);
    ASSERT_GT(bytes.size(), 40u);
    EXPECT_EQ(bytes[26], 9);
    EXPECT_EQ(bytes[36] | (bytes[37] << 8), c.format);

    const DecodedVoc d = DecodeVoc(bytes, 777);
    EXPECT_EQ(d.pieces,
              (std::vector<DecodedVoc::Piece>{{VocPiece::Sound, static_cast<double>(c.rate),
                                               c.channels, static_cast<size_t>(c.rate), 0},
                                              {VocPiece::End}}));
    EXPECT_EQ(d.samples, FfmpegS16(file));
    EXPECT_EQ(d.samples, SoxS16(file));
  }
}

// Random codes in the card's ADPCM, decoded by sox, which keeps 16 bits: its
// value x is the card's sample as (x >> 8) + 128. The sound is in a sound
// block or a new sound block, cut in two by a continuation block, which
// keeps the decoder's state.
TEST_F(VocDecodePeers, AdpcmAgainstSox) {
  std::mt19937 random(1991);
  for (uint8_t packing : {1, 3}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(testing::Message() << "packing " << int{packing} << " round " << round);
      // The first files are longer than the decoder reads at once.
      Bytes data(1 + (round < 2 ? 150000 : 3000));
      for (uint8_t& b : data) b = static_cast<uint8_t>(random());
      data[0] = static_cast<uint8_t>(random() % 256);
      const long cut = 1 + static_cast<long>(random() % (data.size() - 1));
      const std::string file = dir.File("adpcm.voc");
      const Bytes first(data.begin(), data.begin() + cut);
      VocBuilder builder;
      if (round % 2 == 0)
        builder.Sound(TimeConstantFor(8000), packing, first);
      else
        builder.NewSound(8000, packing == 1 ? 4 : 2, 1, packing, first);
      builder.Continuation(Bytes(data.begin() + cut, data.end())).Terminator().WriteTo(file);
      const std::vector<int> ours = DecodeVoc(ReadFileBytes(file), 1000).Card8();
      std::vector<int> sox;
      for (int16_t x : SoxS16(file)) sox.push_back((x >> 8) + 128);
      ASSERT_EQ(ours.size(), 1 + (data.size() - 1) * (packing == 1 ? 2 : 4));
      ASSERT_EQ(ours, sox);
    }
  }
}

}  // namespace
