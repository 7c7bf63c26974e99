// tebro --export: the samples, rates, channels and cue points of the files
// it writes, read back byte by byte and by sox and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/voice/resampler.h"
#include "tests/platform/voice/vocdecode_fixture.h"
#include "tests/support/export_run.h"
#include "tests/support/sound.h"
#include "tests/support/tempdir.h"
#include "tests/support/voc_cases.h"
#include "tests/support/vocbuild.h"
#include "tests/support/wav_read.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

// Time constants follow 1,000,000 / (256 - tc), so a larger constant means a faster rate. The
// tests lean on the ratios between these three: 4000 is half of 8000, and 8000 to 10000 stretches
// 400 frames to 500.
constexpr uint8_t kTc8000 = 131;   // 1,000,000 / (256 - 131) = 8000 Hz
constexpr uint8_t kTc10000 = 156;  // 10000 Hz
constexpr uint8_t kTc4000 = 6;     // 4000 Hz

// Writes bytes as IN.VOC in dir and exports them to name; the WAV read back.
WavFile ExportToWav(const TempDir& dir, const Bytes& voc, Exported& e,
                    const std::string& name = "out.wav") {
  // The input stays in dir as in.voc, so a test can export the same bytes again to FLAC after this
  // returns. Messages from the export name this path, which is why the expected texts are built
  // from dir.File("in.voc").
  WriteFileBytes(dir.File("in.voc"), voc);
  e = Export(dir.File("in.voc"), dir.File(name));
  return ReadWav(dir.File(name));
}

// times counts whole passes, not the repeat count stored in a VOC block: a block count of 2 is
// Repeat(s, 3). Zero gives an empty result.
Samples Repeat(const Samples& s, int times) {
  Samples out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), s.begin(), s.end());
  return out;
}

Samples Concat(std::initializer_list<Samples> parts) {
  Samples out;
  for (const Samples& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each case is one file with its expected rate, channels and interleaved 16-bit samples. The WAV
// is checked by three separate readers, so a header that only ReadWav accepts would still fail,
// and the FLAC made from the same input must decode to the same samples.
TEST(ExportSound, EveryPackingAsTheCardMakesIt) {
  struct Case {
    std::string name;
    Bytes voc;
    int rate;
    int channels;
    Samples samples;
  };
  std::vector<Case> cases;
  // Unsigned 8-bit samples become (v - 128) * 256: 0x00 gives -32768, 0x80 gives 0, 0xFF gives 127
  // * 256 = 32512 and 0x01 gives -127 * 256 = -32512. Full scale upwards is therefore 32512, not
  // 32767.
  cases.push_back({"8-bit",
                   VocBuilder().Sound(kTc8000, 0, {0x00, 0x80, 0xFF, 0x01}).Terminator().bytes(),
                   8000, 1, Samples{-32768, 0, 32512, -32512}});
  // v.card holds the expected output as 8-bit values, so S16 widens it before the comparison with
  // the 16-bit file.
  for (const AdpcmVector& v : kAdpcmVectors)
    cases.push_back({"packing " + std::to_string(v.packing),
                     VocBuilder().Sound(kTc8000, v.packing, v.data).Terminator().bytes(), 8000, 1,
                     S16(v.card)});
  // These files have no terminator block: reaching the end of the bytes has to count as a normal
  // end, with status 0 and no message.
  for (const NewSoundFormat& f : kNewSoundFormats)
    cases.push_back({f.name,
                     VocBuilder().NewSound(22050, f.bits, f.channels, f.format, f.data).bytes(),
                     22050, f.channels, f.samples});
  // Stereo from an extended block: 256,000,000 / (2 * (65536 - tc)) Hz.
  cases.push_back({"extended stereo",
                   VocBuilder()
                       .Extended(65536 - 16000, 0, 1)
                       .Sound(kTc8000, 0, {0x00, 0xFF, 0x80, 0x81})
                       .bytes(),
                   8000, 2, Samples{-32768, 32512, 0, 256}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so an out.wav left by the case before cannot be read in place
    // of one that was not written.
    TempDir dir;
    Exported e;
    const WavFile wav = ExportToWav(dir, c.voc, e);
    EXPECT_EQ(e.status, 0) << e.messages;
    EXPECT_EQ(e.messages, "");
    // A failed ASSERT leaves the whole test, so the cases after this one are not run; the EXPECT
    // lines let the loop go on.
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.rate, c.rate);
    EXPECT_EQ(wav.channels, c.channels);
    EXPECT_EQ(wav.samples, c.samples);
    EXPECT_TRUE(wav.cues.empty());
    EXPECT_EQ(SoxSamples(dir.File("out.wav")), c.samples);
    EXPECT_EQ(FfmpegSamples(dir.File("out.wav")), c.samples);

    const Exported flac = Export(dir.File("in.voc"), dir.File("out.flac"));
    EXPECT_EQ(flac.status, 0) << flac.messages;
    EXPECT_EQ(FfmpegSamples(dir.File("out.flac")), c.samples);
    std::string rate;
    // sox prints the rate followed by a newline, hence the "\n" in the comparison. The samples
    // alone would not show a wrong rate in the FLAC header.
    RunCommand(std::string(TEBRO_SOX) + " --i -r " + Quote(dir.File("out.flac")), rate);
    EXPECT_EQ(rate, std::to_string(c.rate) + "\n");
  }
}

TEST(ExportSound, LongFilesAsTheDecoderGivesThem) {
  // Blocks and continuations of random codes, longer than the export's
  // pieces: the decoder's own samples, one for one.
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed start, so each run tests the same bytes. The seed
  // is captured by reference and carries on from call to call, which gives each block and each
  // case different data.
  const auto random = [&](size_t n) {
    Bytes out(n);
    for (uint8_t& b : out) {
      // The arithmetic is on uint32_t, so it wraps modulo 2^32 as the language defines. With such
      // a modulus the lowest bits repeat after very few steps, so the byte is taken from bits 16
      // to 23.
      seed = seed * 1103515245 + 12345;
      b = static_cast<uint8_t>(seed >> 16);
    }
    return out;
  };
  struct Case {
    const char* name;
    uint8_t bits, channels;
    uint16_t format;
  };
  for (const Case& c : {Case{"8-bit", 8, 1, 0}, Case{"4-bit", 4, 1, 1}, Case{"2.6-bit", 3, 1, 2},
                        Case{"2-bit", 2, 1, 3}, Case{"16-bit stereo", 16, 2, 4},
                        Case{"A-law", 8, 1, 6}, Case{"mu-law", 8, 2, 7}}) {
    SCOPED_TRACE(c.name);
    // The block lengths are uneven on purpose of the check: a 16-bit stereo frame takes 4 bytes,
    // and 70,001 is 17,500 frames and one byte over, with the next continuation bringing just 3
    // bytes. Block ends thus fall inside a frame. All blocks share one rate, so no conversion
    // comes between the decoder's samples and the file's.
    const Bytes voc = VocBuilder()
                          .NewSound(11025, c.bits, c.channels, c.format, random(70001))
                          .Continuation(random(3))
                          .Text("between")
                          .Continuation(random(300000))
                          .NewSound(11025, c.bits, c.channels, c.format, random(20000))
                          .bytes();
    MemoryVocSource source(voc);
    // The reference comes from the same bytes as the export, read in chunks of 4096 frames. Even
    // the longest case, four samples to a byte, stays near 1.56 million frames, well below
    // DecodeVoc's limit of 10 million, so the reference is not cut short.
    const DecodedVoc decoded = DecodeVoc(source);
    TempDir dir;
    Exported e;
    // The mixed-case ending must still select WAV.
    const WavFile wav = ExportToWav(dir, voc, e, "out.WaV");
    EXPECT_EQ(e.status, 0) << e.messages;
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.rate, 11025);
    EXPECT_EQ(wav.channels, c.channels);
    // The shortest case is 16-bit stereo: about 390,000 bytes at 4 bytes a frame, or some 97,500
    // frames. Shrinking the blocks above could bring it under this bound and leave the joins
    // between pieces untested.
    EXPECT_GT(wav.Frames(), 65536u);  // more than one piece of the export
    EXPECT_TRUE(wav.samples == decoded.samples);
  }
}

TEST(ExportSound, HighRatesAsTheFileHasThem) {
  // The card's time constants give rates FLAC holds only in whole tens above
  // 65535 Hz: WAV takes every one.
  struct Case {
    uint8_t tc;
    // The exact quotient rounded to the nearest whole number: 1,000,000 / (256 - 243) = 76923.08
    // gives 76923, and 1,000,000 / (256 - 250) = 166666.67 gives 166667. Neither is a multiple of
    // ten, so FLAC must refuse both, while 100000 is one and passes.
    int rate;
    bool flac;
  };
  for (const Case& c : {Case{240, 62500, true}, Case{246, 100000, true}, Case{243, 76923, false},
                        Case{250, 166667, false}}) {
    SCOPED_TRACE(c.rate);
    TempDir dir;
    Exported e;
    const WavFile wav =
        ExportToWav(dir, VocBuilder().Sound(c.tc, 0, {0x90, 0xA0, 0xB0}).bytes(), e);
    EXPECT_EQ(e.status, 0) << e.messages;
    EXPECT_EQ(wav.rate, c.rate);
    EXPECT_EQ(wav.samples, S16({0x90, 0xA0, 0xB0}));
    const Exported flac = Export(dir.File("in.voc"), dir.File("out.flac"));
    EXPECT_EQ(flac.status, c.flac ? 0 : 1) << flac.messages;
    // A refused export must leave no file behind, not even an empty or partial one.
    EXPECT_EQ(fs::exists(dir.File("out.flac")), c.flac);
    if (c.flac) {
      EXPECT_EQ(FfmpegSamples(dir.File("out.flac")), wav.samples);
    }
  }
}

TEST(ExportSound, SilenceIsZerosOfItsLength) {
  const Samples a = S16({0x90, 0xA0, 0xB0});
  struct Case {
    const char* name;
    uint16_t period;
    uint8_t tc;
    // Counted at the sound's 8000 Hz. For the half rate, period 49 means 50 samples at 4000 Hz, or
    // 12.5 ms, which is 100 samples at 8000 Hz. Period 0 still gives one sample.
    size_t zeros;
  };
  // Period + 1 samples at the silence's own rate, as long at the sound's.
  for (const Case& c : {Case{"same rate", 99, kTc8000, 100}, Case{"half rate", 49, kTc4000, 100},
                        Case{"one sample", 0, kTc8000, 1}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Exported e;
    const WavFile wav = ExportToWav(dir,
                                    VocBuilder()
                                        .Sound(kTc8000, 0, {0x90, 0xA0, 0xB0})
                                        .Silence(c.period, c.tc)
                                        .Sound(kTc8000, 0, {0x90, 0xA0, 0xB0})
                                        .bytes(),
                                    e);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.messages, "");
    EXPECT_EQ(wav.rate, 8000);
    // The round brackets in Samples(c.zeros, 0) ask for that many zeros; with braces it would be a
    // list of two values. The sound on both sides shows that the silence neither eats into its
    // neighbours nor adds to them.
    EXPECT_EQ(wav.samples, Concat({a, Samples(c.zeros, 0), a}));
  }
}

TEST(ExportSound, StereoBlocksMakeMonoOnesSoundInBothChannels) {
  TempDir dir;
  Exported e;
  const WavFile wav = ExportToWav(dir,
                                  VocBuilder()
                                      .NewSound(8000, 8, 1, 0, {0x90, 0xA0})
                                      .Silence(1, kTc8000)
                                      .NewSound(8000, 8, 2, 0, {0x00, 0xFF})
                                      .bytes(),
                                  e);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(wav.channels, 2);
  // Five frames, left then right: two mono samples doubled, two frames of silence (period 1 plus
  // 1) and one true stereo frame. The file has two channels from its start although its first
  // block is mono, so the layout has to take later blocks into account.
  EXPECT_EQ(wav.samples, (Samples{S16(0x90), S16(0x90), S16(0xA0), S16(0xA0), 0, 0, 0, 0, S16(0x00),
                                  S16(0xFF)}));
}

TEST(ExportSound, LoopsAsTheCardPlaysThem) {
  const Bytes tone = {0x90, 0xA0, 0xB0, 0xC0};
  const Samples once = S16({0x90, 0xA0, 0xB0, 0xC0});
  // Sound after the loop. It shows that the export moves on past the loop's end, which matters
  // most for the endless case: there the body is written once and the tail still follows.
  const Samples tail = Samples{S16(0x10)};
  struct Case {
    const char* name;
    uint16_t count;
    int times;
    const char* message;
  };
  // The count is the number of extra passes, so 2 plays the body three times. 0xFFFF is not a
  // number of passes but the mark for endless.
  for (const Case& c : {Case{"count 0", 0, 1, ""}, Case{"count 2", 2, 3, ""},
                        Case{"endless", 0xFFFF, 1, "endless loop: written once"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Exported e;
    const WavFile wav = ExportToWav(dir,
                                    VocBuilder()
                                        .RepeatStart(c.count)
                                        .Sound(kTc8000, 0, tone)
                                        .RepeatEnd()
                                        .Sound(kTc8000, 0, {0x10})
                                        .bytes(),
                                    e);
    EXPECT_EQ(e.status, 0) << e.messages;
    EXPECT_EQ(wav.samples, Concat({Repeat(once, c.times), tail}));
    if (*c.message == 0) {
      EXPECT_EQ(e.messages, "");
    } else {
      // The article is added here, so the full text ends in "an endless loop: written once".
      EXPECT_EQ(e.messages, "tebro: " + dir.File("in.voc") + ": an " + c.message + "\n");
    }
  }
}

TEST(ExportSound, NestedLoopsMultiply) {
  TempDir dir;
  Exported e;
  const WavFile wav = ExportToWav(dir,
                                  VocBuilder()
                                      .RepeatStart(1)
                                      .Sound(kTc8000, 0, {0x90})
                                      .RepeatStart(2)
                                      .Sound(kTc8000, 0, {0xA0})
                                      .RepeatEnd()
                                      .RepeatEnd()
                                      .bytes(),
                                  e);
  EXPECT_EQ(e.status, 0);
  // One pass of the outer loop: 0x90 once, then 0xA0 three times for count 2. The outer count of 1
  // gives two such passes, 8 samples in all. The inner count has to start afresh on the second
  // pass, or that pass would come out short.
  const Samples pass = S16({0x90, 0xA0, 0xA0, 0xA0});
  EXPECT_EQ(wav.samples, Repeat(pass, 2));
}

TEST(ExportSound, MarkersBecomeLabelledCuePoints) {
  // A marker before any sound, one between blocks, one in a loop (at each
  // pass), one after a silence and one at the very end.
  const Bytes voc = VocBuilder()
                        .Marker(1)
                        .Sound(kTc8000, 0, Bytes(100, 0x90))
                        .Marker(7)
                        .RepeatStart(1)
                        .Sound(kTc8000, 0, Bytes(10, 0xA0))
                        .Marker(300)
                        .RepeatEnd()
                        .Text("ignored")
                        .Silence(49, kTc8000)
                        .Marker(65535)
                        .Sound(kTc8000, 0, Bytes(5, 0xB0))
                        .Marker(2)
                        .bytes();
  // Positions are frames written before the marker: 100 after the first sound, 110 and 120 after
  // each pass of ten, 170 after 50 frames of silence, 175 after the last five. The text block adds
  // nothing. A multimap allows several markers on one frame.
  const std::multimap<uint32_t, std::string> expected = {{0, "1"},     {100, "7"},     {110, "300"},
                                                         {120, "300"}, {170, "65535"}, {175, "2"}};
  TempDir dir;
  Exported e;
  const WavFile wav = ExportToWav(dir, voc, e);
  EXPECT_EQ(e.status, 0) << e.messages;
  EXPECT_EQ(e.messages, "");
  // The last marker sits at 175, one past the last frame, so a cue point may lie at the very end
  // and must not lengthen the sound.
  EXPECT_EQ(wav.Frames(), 175u);
  EXPECT_EQ(wav.Markers(), expected);
  EXPECT_EQ(SoxSamples(dir.File("out.wav")), wav.samples);
  EXPECT_EQ(FfmpegSamples(dir.File("out.wav")), wav.samples);

  const Exported flac = Export(dir.File("in.voc"), dir.File("out.flac"));
  EXPECT_EQ(flac.status, 0);
  EXPECT_EQ(FlacComment(dir.File("out.flac")),
            "markers (frame:value) 0:1 100:7 110:300 120:300 170:65535 175:2");
}

TEST(ExportSound, MarkersBeyondAThousandAreLeftOut) {
  // A marker in a loop of 1,500 passes: the first 1,000 are kept, in WAV and
  // in FLAC, and a line says so.
  const Bytes voc =
      VocBuilder().RepeatStart(1499).Marker(5).Sound(kTc8000, 0, {0x90, 0xA0}).RepeatEnd().bytes();
  TempDir dir;
  Exported e;
  const WavFile wav = ExportToWav(dir, voc, e);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.messages,
            "tebro: " + dir.File("in.voc") + ": over 1000 markers: the first 1000 kept\n");
  // All 1,500 passes of two frames are written: the limit drops markers, not sound.
  EXPECT_EQ(wav.Frames(), 3000u);
  const auto markers = wav.Markers();
  ASSERT_EQ(markers.size(), 1000u);
  // The marker comes before its pass's sound, so pass k, counted from 0, marks frame 2k. The
  // thousandth is pass 999, at frame 1998.
  EXPECT_EQ(markers.rbegin()->first, 1998u);
  EXPECT_EQ(SoxSamples(dir.File("out.wav")), wav.samples);

  const Exported flac = Export(dir.File("in.voc"), dir.File("out.flac"));
  EXPECT_EQ(flac.status, 0);
  const std::string comment = FlacComment(dir.File("out.flac"));
  // rfind with position 0 can match only at the start, so this is a test for a prefix.
  EXPECT_EQ(comment.rfind("markers (frame:value) 0:5 2:5 ", 0), 0u) << comment.substr(0, 80);
  // " 1998:5" is 7 characters long, so a distance of 7 from the end means that the comment stops
  // with this marker.
  EXPECT_EQ(comment.size() - comment.rfind(" 1998:5"), 7u) << comment.substr(comment.size() - 80);
  EXPECT_EQ(FfmpegSamples(dir.File("out.flac")), wav.samples);
}

TEST(ExportSound, ARateChangeIsWrittenAtTheHighestThroughTheInterpolation) {
  // 8000 Hz, then 10000 Hz mono, then 8000 Hz again with a marker.
  Bytes rising, falling, flat;
  // Both ramps stay within a byte: rising runs from 20 to 219 and falling from 230 down to 81,
  // each jumping back when it wraps. The jumps and slopes make a wrong interpolation show up in
  // the samples.
  for (int i = 0; i < 400; ++i) {
    rising.push_back(static_cast<uint8_t>(i % 200 + 20));
    falling.push_back(static_cast<uint8_t>(230 - i % 150));
  }
  const Bytes voc = VocBuilder()
                        .Sound(kTc8000, 0, rising)
                        .Sound(kTc10000, 0, falling)
                        .Marker(9)
                        .Sound(kTc8000, 0, rising)
                        .bytes();
  TempDir dir;
  Exported e;
  const WavFile wav = ExportToWav(dir, voc, e);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.messages, "tebro: " + dir.File("in.voc") +
                            ": the rate changes (8000 to 10000 Hz): written at 10000 Hz, the "
                            "rest converted\n");
  EXPECT_EQ(wav.rate, 10000);
  EXPECT_EQ(wav.channels, 1);

  // The voice engine's interpolation of the decoder's pieces, left channel.
  MemoryVocSource source(voc);
  VocDecoder decoder(source);
  ASSERT_EQ(decoder.Start(), 0);
  Resampler resampler(10000);
  // piece has room for 4096 stereo frames, the most that Next is asked for, whatever the channel
  // count of the block.
  Samples stereo, piece(2 * 4096);
  size_t markerAt = 0;
  for (;;) {
    const VocPiece p = decoder.Next(piece.data(), 4096);
    // The frames put out so far, at two values a frame. It has to be read here, before the next
    // sound is processed, as the export's cue point is compared with it exactly below.
    if (p.kind == VocPiece::Marker) markerAt = stereo.size() / 2;
    if (p.kind != VocPiece::Sound && p.kind != VocPiece::Marker) break;
    if (p.kind == VocPiece::Sound) resampler.Process(piece.data(), p.frames, 1, p.rate, stereo);
  }
  // Needed before the comparison: it puts out the end of the sound that the resampler still holds.
  resampler.Flush(stereo);
  Samples left;
  for (size_t i = 0; i < stereo.size(); i += 2) left.push_back(stereo[i]);
  EXPECT_EQ(wav.samples, left);
  // 400 frames at 8000 Hz last as long as 500 at 10000 Hz.
  EXPECT_NEAR(static_cast<double>(wav.Frames()), 500 + 400 + 500, 2);
  // 500 frames for the first block and 400 for the second. The tolerance covers only where the
  // interpolation cuts its output; the check after it allows none.
  EXPECT_NEAR(static_cast<double>(markerAt), 900, 2);
  EXPECT_EQ(wav.Markers(),
            (std::multimap<uint32_t, std::string>{{static_cast<uint32_t>(markerAt), "9"}}));
}

TEST(ExportSound, DamagedFilesGiveWhatIsThere) {
  struct Case {
    const char* name;
    Bytes voc;
    Samples samples;
  };
  const std::vector<Case> cases = {
      // A block whose length runs past the file's end: its samples up to there.
      {"truncated block",
       [] {
         Bytes b = VocBuilder().Sound(kTc8000, 0, {0x90, 0xA0, 0xB0}).bytes();
         // After the 26-byte header and the type byte comes the low byte of a 24-bit length. It
         // was 5 (time constant, packing and three samples) and now claims 255, though still only
         // 5 bytes follow.
         b[27] = 0xFF;  // the length: 0x0000FF + ...
         return b;
       }(),
       S16({0x90, 0xA0, 0xB0})},
      {"cut inside a block header",
       VocBuilder().Sound(kTc8000, 0, {0x90}).Bytes({0x01, 0x05}).bytes(), Samples{S16(0x90)}},
      {"unknown block types skipped",
       VocBuilder().Block(0x42, {1, 2, 3}).Sound(kTc8000, 0, {0x90}).bytes(), Samples{S16(0x90)}},
      {"a sound block of no samples", VocBuilder().Sound(kTc8000, 0, {}).bytes(), {}},
      {"a continuation with nothing to continue",
       VocBuilder().Continuation({0x90, 0x91}).Sound(kTc8000, 0, {0x80}).bytes(),
       Samples{S16(0x80)}},
      {"header only", VocBuilder().bytes(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Exported e;
    const WavFile wav = ExportToWav(dir, c.voc, e);
    EXPECT_EQ(e.status, 0) << e.messages;
    // Two cases hold no samples at all, and even these must give a well-formed WAV rather than no
    // file.
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.samples, c.samples);
  }
}

TEST(ExportSound, LoopsThatWouldGoOnForAgesAreCut) {
  // A sample between two text blocks, 65,535 x 65,535 times: the export ends
  // after a bounded number of blocks with what it has, and says so.
  TempDir dir;
  Exported e;
  // 0xFFFE is the largest count that is not endless: 65,535 passes for each loop, or 4,294,836,225
  // samples. The loops are finite, so the handling of endless ones does not apply.
  const WavFile wav = ExportToWav(dir,
                                  VocBuilder()
                                      .RepeatStart(0xFFFE)
                                      .RepeatStart(0xFFFE)
                                      .Text("x")
                                      .Sound(kTc8000, 0, {0x90})
                                      .RepeatEnd()
                                      .RepeatEnd()
                                      .bytes(),
                                  e);
  EXPECT_EQ(e.status, 0) << e.messages;
  const std::string said =
      "tebro: " + dir.File("in.voc") + ": the sound goes on too long for one file: written up to ";
  // Only the start of the message is compared; the point where the export stopped follows it and
  // is left open.
  EXPECT_EQ(e.messages.rfind(said, 0), 0u) << e.messages;
  ASSERT_TRUE(wav.valid);
  EXPECT_GT(wav.Frames(), 1'000'000u);
  // The uint64_t operand makes the product 64 bits wide; 65535 * 65535 does not fit in an int.
  EXPECT_LT(wav.Frames(), uint64_t{65535} * 65535);
  // all_of is true for an empty range, so this says something only together with the lower bound
  // on the frames above.
  EXPECT_TRUE(std::all_of(wav.samples.begin(), wav.samples.end(),
                          [](int16_t v) { return v == S16(0x90); }));
}

TEST(ExportSound, EndlessLoopsOverNothingEnd) {
  // Nested endless loops of markers and text only: nothing to hear, an end.
  TempDir dir;
  Exported e;
  // The outer loop is the endless one; the inner makes 65,535 passes. The marker makes this harder
  // than a loop of text alone, since each pass does yield something, yet no sound.
  const WavFile wav = ExportToWav(dir,
                                  VocBuilder()
                                      .Sound(kTc8000, 0, {0x90})
                                      .RepeatStart(0xFFFF)
                                      .RepeatStart(0xFFFE)
                                      .Marker(3)
                                      .Text("x")
                                      .RepeatEnd()
                                      .RepeatEnd()
                                      .bytes(),
                                  e);
  EXPECT_EQ(e.status, 0) << e.messages;
  // The sound before the loops is kept and no silence is added for the time spent in them.
  EXPECT_EQ(wav.samples, Samples{S16(0x90)});
}

}  // namespace
