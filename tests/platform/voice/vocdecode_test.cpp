// The decoder on hand-built VOC files: the card's arithmetic, the header,
// every block type, and files that are damaged or absurd.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/platform/voice/vocdecode_fixture.h"
#include "tests/support/voc_cases.h"
#include "tests/support/vocbuild.h"

namespace {

using Piece = DecodedVoc::Piece;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kTc8000 = 131;   // 1,000,000 / (256 - 131) = 8000 Hz
constexpr uint8_t kTc10000 = 156;  // 10000 Hz

// The count is in frames, not samples: a stereo frame holds two samples and counts once. The final
// 0 is the marker field, which a sound piece leaves at zero.
Piece Sound(double rate, size_t frames, int channels = 1) {
  return {VocPiece::Sound, rate, channels, frames, 0};
}
// A marker takes no time of its own, so its rate, channels and frames are all zero and just the
// value is filled in.
Piece Mark(uint16_t value) {
  return {VocPiece::Marker, 0, 0, 0, value};
}
// The tests expect this last piece both after an end block and where the file simply runs out of
// blocks.
const Piece kEnd{VocPiece::End};

// A file that begins with one 8-bit sample of 0x90.
VocBuilder Head() {
  // No terminator is added, so a caller can put a damaged block straight behind the sample. The
  // 0x90 then shows that sound decoded before the damage is kept.
  VocBuilder b;
  b.Sound(kTc8000, 0, {0x90});
  return b;
}

// A packed byte holds several samples, two for packing 1, so small or odd chunk sizes make the
// output stop in the middle of a byte. The decoder has to keep the codes left over for the next
// call, or samples would be lost or repeated.
TEST(VocDecodeAdpcm, CardVectorsInAnyChunkSize) {
  for (const AdpcmVector& v : kAdpcmVectors) {
    const Bytes file = VocBuilder().Sound(kTc8000, v.packing, v.data).Terminator().bytes();
    for (size_t chunk : {1, 2, 3, 5, 4096}) {
      SCOPED_TRACE(testing::Message() << "packing " << int{v.packing} << " chunk " << chunk);
      const DecodedVoc d = DecodeVoc(file, chunk);
      EXPECT_EQ(d.start, 0);
      EXPECT_EQ(d.samples, S16(v.card));
      // However many calls it took, the sound adds up to one piece with one frame for each card
      // sample, the reference byte included.
      EXPECT_EQ(d.pieces, (std::vector<Piece>{Sound(8000, v.card.size()), kEnd}));
    }
  }
}

// A continuation block carries no reference byte of its own. Its first byte is already codes, so
// both the current sample and the step have to survive the block boundary and the text block in
// between.
TEST(VocDecodeAdpcm, ContinuationKeepsTheStateAtEverySplit) {
  for (const AdpcmVector& v : kAdpcmVectors) {
    // The split starts at 1 to leave the reference byte in the sound block, and stops before the
    // end so that the continuation is never empty.
    for (size_t split = 1; split < v.data.size(); ++split) {
      SCOPED_TRACE(testing::Message() << "packing " << int{v.packing} << " split " << split);
      const Bytes first(v.data.begin(), v.data.begin() + static_cast<long>(split));
      const Bytes rest(v.data.begin() + static_cast<long>(split), v.data.end());
      const Bytes file = VocBuilder()
                             .Sound(kTc8000, v.packing, first)
                             .Text("between")
                             .Continuation(rest)
                             .Terminator()
                             .bytes();
      EXPECT_EQ(DecodeVoc(file, 2).samples, S16(v.card));
    }
  }
}

TEST(VocDecodeAdpcm, EverySoundBlockStartsFromItsOwnReference) {
  // After 80 77 the step is 4; a fresh block's step is 1 again, so its code 7
  // moves the sample by 7, and its code 0 by 1.
  const Bytes file =
      VocBuilder().Sound(kTc8000, 1, {0x80, 0x77}).Sound(kTc8000, 1, {0x40, 0x70}).bytes();
  // The first block gives 128, then 128 + 7 = 135, then 135 + 15 = 150, because the step has grown
  // after the first 7. The second block starts at 0x40 = 64 and moves by 7 again, to 71; a step
  // carried over would have moved it further.
  EXPECT_EQ(DecodeVoc(file).samples, S16({128, 135, 150, 64, 71, 72}));
}

TEST(VocDecodePcm, EightBitSamplesAndTheirRates) {
  const Bytes file = VocBuilder().Sound(kTc8000, 0, {0x00, 0x80, 0xFF, 0x01}).bytes();
  const DecodedVoc d = DecodeVoc(file);
  // An 8-bit sample x becomes (x - 128) * 256: 0x00 gives -32768, 0x80 gives 0, 0xFF gives 127 *
  // 256 = 32512 and 0x01 gives -127 * 256 = -32512. The top value therefore stays short of 32767.
  EXPECT_EQ(d.samples, (std::vector<int16_t>{-32768, 0, 32512, -32512}));
  EXPECT_EQ(d.pieces, (std::vector<Piece>{Sound(8000, 4), kEnd}));

  struct Case {
    uint8_t tc;
    double rate;
  };
  // The rate is 1,000,000 / (256 - tc), held to at most 192000. Time constant 0 gives 1,000,000 /
  // 256 = 3906.25, so fractions must be kept; 251 would give 200,000 and 255 would give 1,000,000,
  // and both are lowered to the limit.
  for (const Case& c : {Case{131, 8000}, Case{156, 10000}, Case{100, 1000000.0 / 156},
                        Case{0, 3906.25}, Case{206, 20000}, Case{251, 192000}, Case{255, 192000}}) {
    SCOPED_TRACE(int{c.tc});
    const DecodedVoc r = DecodeVoc(VocBuilder().Sound(c.tc, 0, {0x90}).bytes());
    // Stops here if the sound piece is absent, since the next line indexes it.
    ASSERT_EQ(r.pieces.size(), 2u);
    EXPECT_DOUBLE_EQ(r.pieces[0].rate, c.rate);
  }
}

TEST(VocDecodeHeader, BlocksStartWhereTheHeaderSays) {
  // The padding between 26 and the data offset is zeros, which would read as
  // an end block.
  for (uint16_t offset : {26, 28, 40}) {
    SCOPED_TRACE(offset);
    // At offset 40 there are 14 bytes of padding to jump over; at 26 the first block follows the
    // header directly.
    const Bytes file = VocBuilder(0x010A, offset).Sound(kTc8000, 0, {0x90, 0xA0}).bytes();
    const DecodedVoc d = DecodeVoc(file);
    EXPECT_EQ(d.start, 0);
    EXPECT_EQ(d.samples, S16({0x90, 0xA0}));
  }
}

// The check word is tied to the version as ~version + 0x1234 in 16 bits: 0x010A needs 0x1129 and
// 0x0114 needs 0x111F. The text at the start of the file may be anything.
TEST(VocDecodeHeader, OnlyTheCheckWordIsChecked) {
  const Bytes sound{0x90, 0xA0, 0xB0};
  Bytes renamed = VocBuilder().Sound(kTc8000, 0, sound).bytes();
  // Overwrites the 20 bytes of text and stops there, because the data offset, the version and the
  // check word follow from byte 20 on and must stay intact.
  for (int i = 0; i < 20; ++i) renamed[i] = 'x';
  EXPECT_EQ(DecodeVoc(renamed).samples, S16({0x90, 0xA0, 0xB0}));
  EXPECT_EQ(DecodeVoc(VocBuilder(0x0114).Sound(kTc8000, 0, sound).bytes()).start, 0);
  // 0x1129 is a valid word, but for version 0x010A; next to version 0x0114 it does not match, and
  // the start answers 7.
  EXPECT_EQ(DecodeVoc(VocBuilder(0x0114).CheckWord(0x1129).Sound(kTc8000, 0, sound).bytes()).start,
            7);
  // One less than the word for 0x010A, so a near miss is refused as well.
  EXPECT_EQ(DecodeVoc(VocBuilder().CheckWord(0x1128).Sound(kTc8000, 0, sound).bytes()).start, 7);
}

TEST(VocDecodeHeader, UnderThirtyTwoBytesStartsNothing) {
  // Header and a sound block with no samples: 32 bytes.
  const Bytes file32 = VocBuilder().Block(1, {kTc8000, 0}).bytes();
  // 26 bytes of header, 4 of block header and the 2 field bytes make exactly 32, the shortest file
  // that starts.
  ASSERT_EQ(file32.size(), 32u);
  const DecodedVoc d = DecodeVoc(file32);
  EXPECT_EQ(d.start, 0);
  // A sound block without samples yields no sound piece, not even one of zero frames.
  EXPECT_EQ(d.pieces, std::vector<Piece>{kEnd});

  const Bytes file31(file32.begin(), file32.end() - 1);
  // The answer -1 is distinct from the error numbers: nothing starts, yet no read, seek or format
  // error is reported.
  EXPECT_EQ(DecodeVoc(file31).start, -1);
  EXPECT_EQ(DecodeVoc(Bytes{}).start, -1);
  // Even a wrong check word is not looked at in so short a file.
  EXPECT_EQ(DecodeVoc(Bytes(VocBuilder().CheckWord(0).bytes())).start, -1);
}

// The two failures have their own answers, 3 for a read and 5 for a seek. Neither may be taken for
// a short file, which would answer -1.
TEST(VocDecodeHeader, ReadAndSeekFailuresAtTheStart) {
  const Bytes file = VocBuilder().Sound(kTc8000, 0, {0x90, 0xA0}).bytes();
  MemoryVocSource unreadable(file);
  unreadable.failReadsFrom = 0;
  EXPECT_EQ(DecodeVoc(unreadable).start, 3);
  MemoryVocSource unseekable(file);
  unseekable.failSeeks = true;
  EXPECT_EQ(DecodeVoc(unseekable).start, 5);
}

// A silence block with period p lasts p + 1 samples at its own rate, so 99 gives 100 samples and 0
// still gives one. The largest period, 0xFFFF, gives 65536, which no longer fits in 16 bits.
TEST(VocDecodeBlocks, SilenceIsPeriodPlusOneSampleTimes) {
  const Bytes file = VocBuilder()
                         .Sound(kTc8000, 0, {0x90})
                         .Silence(99, kTc10000)
                         .Sound(kTc8000, 0, {0xA0})
                         .Silence(0, kTc8000)
                         .Silence(0xFFFF, kTc8000)
                         .Terminator()
                         .bytes();
  const DecodedVoc d = DecodeVoc(file, 1000);
  // The 10000 Hz silence is a piece of its own because the rate changes. The last sound and both
  // silences share 8000 Hz and run together into one piece of 65538 frames.
  EXPECT_EQ(d.pieces, (std::vector<Piece>{Sound(8000, 1), Sound(10000, 100),
                                          Sound(8000, 1 + 1 + 65536), kEnd}));
  std::vector<int16_t> expected{S16(0x90)};
  // One sample of sound and 100 of silence; silence is 0 in the signed 16-bit output.
  expected.resize(101, 0);
  expected.push_back(S16(0xA0));
  expected.resize(expected.size() + 1 + 65536, 0);
  EXPECT_EQ(d.samples, expected);
}

TEST(VocDecodeBlocks, MarkersArriveAtTheirPlaceInTheSound) {
  const Bytes file = VocBuilder()
                         .Marker(1)
                         .Sound(kTc8000, 0, {0x90, 0x91})
                         .Marker(0x1234)
                         .Text("a note")
                         .Sound(kTc8000, 0, {0xA0, 0xA1})
                         .Marker(0xFFFE)
                         .bytes();
  // With chunks of 4096 the whole sound would fit in one call, so the decoder must cut its output
  // short at a marker. With chunks of 1 the marker must not slip to a later frame.
  for (size_t chunk : {1, 4096}) {
    const DecodedVoc d = DecodeVoc(file, chunk);
    // The marker separates two sounds of the same rate that would otherwise be one piece. The text
    // block leaves no trace.
    EXPECT_EQ(d.pieces, (std::vector<Piece>{Mark(1), Sound(8000, 2), Mark(0x1234), Sound(8000, 2),
                                            Mark(0xFFFE), kEnd}));
    EXPECT_EQ(d.samples, S16({0x90, 0x91, 0xA0, 0xA1}));
  }
}

// The stored count is the number of extra passes: 0 plays the section once and 3 plays it four
// times. The marker inside is reported again on each pass, because sound passes between its
// appearances.
TEST(VocDecodeRepeat, SectionPlaysCountPlusOneTimes) {
  for (uint16_t count : {0, 1, 3}) {
    SCOPED_TRACE(count);
    const Bytes file = VocBuilder()
                           .Sound(kTc8000, 0, {0x80})
                           .RepeatStart(count)
                           .Sound(kTc8000, 0, {0x90, 0x91})
                           .Marker(7)
                           .RepeatEnd()
                           .Sound(kTc8000, 0, {0xA0})
                           .Terminator()
                           .bytes();
    const DecodedVoc d = DecodeVoc(file);
    std::vector<int> card{0x80};
    std::vector<Piece> pieces{Sound(8000, 1)};
    for (int pass = 0; pass <= count; ++pass) {
      card.insert(card.end(), {0x90, 0x91});
      // The section's samples extend the piece already open. For count 1 the list becomes 3
      // frames, marker, 2 frames, marker, 1 frame, end: the first 3 are the leading 0x80 plus the
      // first pass.
      pieces.back().frames += 2;
      pieces.push_back(Mark(7));
      // Opens an empty piece after the marker, to be filled by the next pass or, after the last
      // one, by the closing 0xA0.
      pieces.push_back(Sound(8000, 0));
    }
    card.push_back(0xA0);
    pieces.back().frames = 1;
    pieces.push_back(kEnd);
    EXPECT_EQ(d.samples, S16(card));
    EXPECT_EQ(d.pieces, pieces);
  }
}

// An end block, or the end of the file, inside an open section closes the section instead of
// ending the output at once. A count of 2 gives three passes over both sound blocks.
TEST(VocDecodeRepeat, MissingEndRepeatsUpToTheEndOfTheBlocks) {
  const VocBuilder body =
      VocBuilder().RepeatStart(2).Sound(kTc8000, 0, {0x90}).Sound(kTc8000, 0, {0x91});
  // Works on a copy, so the plain body stays without a terminator. The 0xEE behind the end block
  // must not be heard in any pass.
  const Bytes withEnd = VocBuilder(body).Terminator().Sound(kTc8000, 0, {0xEE}).bytes();
  for (const Bytes& file : {body.bytes(), withEnd}) {
    EXPECT_EQ(DecodeVoc(file).samples, S16({0x90, 0x91, 0x90, 0x91, 0x90, 0x91}));
  }
}

// The count 0xFFFF means without end, not 65536 passes. The third argument limits how much is
// collected, so the test itself finishes.
TEST(VocDecodeRepeat, EndlessKeepsGoing) {
  const Bytes file = VocBuilder()
                         .RepeatStart(0xFFFF)
                         .Sound(kTc8000, 0, {0x90, 0x91, 0x92})
                         .RepeatEnd()
                         .Sound(kTc8000, 0, {0xA0})
                         .bytes();
  const DecodedVoc d = DecodeVoc(file, 1000, 300'000);
  EXPECT_FALSE(d.ended);
  // The section has three samples, so more than 300,000 of them need over 100,000 passes, well
  // beyond what a 16-bit count could give.
  ASSERT_GT(d.samples.size(), 300'000u);
  for (size_t i = 0; i < d.samples.size(); ++i)
    ASSERT_EQ(d.samples[i], S16(0x90 + static_cast<int>(i % 3))) << i;

  // Silence counts as output, so a section holding nothing else goes on too, and is not taken for
  // an empty one. It is also left unclosed, so it repeats from the end of the file.
  const Bytes silence = VocBuilder().RepeatStart(0xFFFF).Silence(9, kTc8000).bytes();
  const DecodedVoc s = DecodeVoc(silence, 4, 100'000);
  EXPECT_FALSE(s.ended);
  EXPECT_GT(s.samples.size(), 100'000u);
}

// A pass of an endless section that produces no frame would be followed by the same pass forever.
// The decoder has to notice this and end the output.
TEST(VocDecodeRepeat, EndlessWithoutSoundEndsTheOutput) {
  const Bytes marks = VocBuilder()
                          .Sound(kTc8000, 0, {0x90})
                          .RepeatStart(0xFFFF)
                          .Text("nothing to hear")
                          .Marker(3)
                          .Sound(kTc8000, 0, {})
                          .RepeatEnd()
                          .Sound(kTc8000, 0, {0xA0})
                          .bytes();
  const DecodedVoc d = DecodeVoc(marks, 4096, 10'000'000, 100'000);
  // The marker is reported once, and the 0xA0 behind the section is not reached, because an
  // endless section has nothing after it.
  EXPECT_EQ(d.pieces, (std::vector<Piece>{Sound(8000, 1), Mark(3), kEnd}));

  const Bytes unclosed = VocBuilder().RepeatStart(0xFFFF).Text("x").bytes();
  EXPECT_EQ(DecodeVoc(unclosed, 4096, 10'000'000, 100'000).pieces, std::vector<Piece>{kEnd});
}

// 0xFFFE is the largest count that still ends, with 65535 passes. Over 1000 text blocks that would
// be some 65 million blocks to walk for no output, so the decoder must leave the section early
// within the small limit given here.
TEST(VocDecodeRepeat, CountedRepeatOfNothingFinishesAtOnce) {
  VocBuilder many;
  many.RepeatStart(0xFFFE);
  for (int i = 0; i < 1000; ++i) many.Text("padding");
  many.RepeatEnd().Sound(kTc8000, 0, {0xA0});
  const DecodedVoc d = DecodeVoc(many.bytes(), 4096, 10'000'000, 1000);
  // Unlike after an endless section, the sound behind a counted one is played.
  EXPECT_EQ(d.pieces, (std::vector<Piece>{Sound(8000, 1), kEnd}));

  // Sections that only mark a place: their markers would all fall on the
  // same instant, however often they came.
  VocBuilder nested;
  // Sixteen levels of 65535 passes each multiply to a number no decoder could work through, so the
  // shortcut must hold for nested sections too.
  for (int i = 0; i < 16; ++i) nested.RepeatStart(0xFFFE);
  nested.Marker(9);
  for (int i = 0; i < 16; ++i) nested.RepeatEnd();
  nested.Sound(kTc8000, 0, {0xA0});
  const DecodedVoc n = DecodeVoc(nested.bytes(), 4096, 10'000'000, 1000);
  EXPECT_EQ(n.pieces, (std::vector<Piece>{Mark(9), Sound(8000, 1), kEnd}));
}

// An end without an open section is ignored, both before the first start and after the outer
// section has closed.
TEST(VocDecodeRepeat, NestedSectionsAndAStrayEnd) {
  const Bytes file = VocBuilder()
                         .RepeatEnd()
                         .RepeatStart(1)
                         .Sound(kTc8000, 0, {0x01})
                         .RepeatStart(2)
                         .Sound(kTc8000, 0, {0x02})
                         .RepeatEnd()
                         .RepeatEnd()
                         .RepeatEnd()
                         .Sound(kTc8000, 0, {0x03})
                         .bytes();
  // The inner section plays 2 three times in each outer pass. Its count must begin afresh on the
  // second outer pass, or the second group would have fewer 2s.
  EXPECT_EQ(DecodeVoc(file).samples, S16({1, 2, 2, 2, 1, 2, 2, 2, 3}));
}

TEST(VocDecodeDamage, TruncatedAndOverlongBlocksPlayWhatIsThere) {
  struct Case {
    const char* name;
    Bytes file;
    std::vector<int> card;
  };
  // A third argument to Block states a length that differs from the bytes present. In the first
  // case 100 is claimed but 4 bytes exist: 2 are fields, and the other 2 are played. A block too
  // short for its fields, or with unknown packing, is passed over, and so is a continuation that
  // follows an unplayable sound or nothing at all.
  const std::vector<Case> cases = {
      {"length past the end",
       Head().Block(1, {kTc8000, 0, 0xA0, 0xA1}, 100).bytes(),
       {0x90, 0xA0, 0xA1}},
      {"length 0xFFFFFF", Head().Block(1, {kTc8000, 0, 0xA0}, 0xFFFFFF).bytes(), {0x90, 0xA0}},
      {"unknown 0xFFFFFF", Head().Block(0x42, {1, 2}, 0xFFFFFF).bytes(), {0x90}},
      {"text past the end", Head().Block(5, {'a'}, 50).bytes(), {0x90}},
      {"cut block header", Head().Bytes({1, 5}).bytes(), {0x90}},
      {"cut sound fields", Head().Bytes({1, 5, 0, 0, kTc8000}).bytes(), {0x90}},
      {"unknown types skipped",
       Head()
           .Block(0x42, {1, 2, 3})
           .Block(0x0A, {0, 0, 0, 0, 0, 0, 0, 0})
           .Block(0xFF, {})
           .Sound(kTc8000, 0, {0xA0})
           .bytes(),
       {0x90, 0xA0}},
      {"sound blocks without fields",
       Head()
           .Block(1, {})
           .Block(1, {kTc8000})
           .Sound(kTc8000, 0, {})
           .Sound(kTc8000, 0, {0xA0})
           .bytes(),
       {0x90, 0xA0}},
      {"unknown packing and its continuation",
       Head()
           .Sound(kTc8000, 4, {0x11, 0x22})
           .Continuation({0x33})
           .Sound(kTc8000, 0, {0xA0})
           .bytes(),
       {0x90, 0xA0}},
      {"continuation with nothing before",
       VocBuilder().Continuation({0x11}).Sound(kTc8000, 0, {0xA0}).bytes(),
       {0xA0}},
      {"short silence, marker, repeat fields",
       Head().Block(3, {5, 0}).Block(4, {1}).Block(6, {1}).Sound(kTc8000, 0, {0xA0}).bytes(),
       {0x90, 0xA0}},
  };
  for (const Case& c : cases) {
    // Reads that return one byte at a time must not be mistaken for the end of the file, so each
    // case has to give the same sound both ways.
    for (size_t maxRead : {size_t{1}, SIZE_MAX}) {
      SCOPED_TRACE(testing::Message() << c.name << " reads of " << maxRead);
      MemoryVocSource source(c.file);
      source.maxRead = maxRead;
      const DecodedVoc d = DecodeVoc(source);
      EXPECT_EQ(d.start, 0);
      EXPECT_EQ(d.samples, S16(c.card));
      ASSERT_FALSE(d.pieces.empty());
      // Damage in the blocks finishes like an ordinary end; the error pieces are for a source that
      // fails.
      EXPECT_EQ(d.pieces.back(), kEnd);
    }
  }
}

// Once the output has started, a failing source shows as the last piece, in place of the end
// piece.
TEST(VocDecodeDamage, ReadAndSeekErrorsAfterTheStart) {
  Bytes data(200, 0x90);
  const Bytes file = VocBuilder().Sound(kTc8000, 0, data).bytes();
  MemoryVocSource unreadable(file);
  unreadable.maxRead = 16;
  // The samples begin at byte 32, so at most 68 of the 200 lie before the failing position; the
  // bound checked below is looser. Small reads let some of them arrive before the failure.
  unreadable.failReadsFrom = 100;
  const DecodedVoc r = DecodeVoc(unreadable);
  EXPECT_EQ(r.start, 0);
  ASSERT_FALSE(r.pieces.empty());
  EXPECT_EQ(r.pieces.back().kind, VocPiece::ReadError);
  EXPECT_LE(r.samples.size(), 100u);

  // The second pass of a repeat needs a seek back.
  const Bytes looped =
      VocBuilder().RepeatStart(1).Sound(kTc8000, 0, data).RepeatEnd().Terminator().bytes();
  MemoryVocSource unseekable(looped);
  unseekable.maxRead = 16;
  // The start has to work, so just seeks that go back are refused. The first pass then plays in
  // full, and the jump to the second one fails.
  unseekable.failBackwardSeeks = true;
  const DecodedVoc s = DecodeVoc(unseekable);
  EXPECT_EQ(s.start, 0);
  // Exactly one pass: the error must neither cut off its 200 samples nor let any of them be
  // repeated.
  EXPECT_EQ(s.samples, std::vector<int16_t>(200, S16(0x90)));
  EXPECT_EQ(s.pieces.back().kind, VocPiece::SeekError);
}

TEST(VocDecodeExtended, StereoAndRateFromTheExtendedBlock) {
  // 0xC180 = 65536 - 256,000,000 / (2 * 8000): stereo at 8000 frames a second.
  // The type 1 block's own time constant and packing are ignored.
  const Bytes stereo = VocBuilder()
                           .Extended(0xC180, 0, 1)
                           .Sound(0, 3, {0x10, 0x20, 0x30, 0x40, 0x50})
                           .Continuation({0x60, 0x70})
                           .Sound(kTc10000, 0, {0x90})
                           .bytes();
  // With chunks of 1, each call has to deliver a whole stereo frame, also the one whose halves lie
  // in two blocks.
  for (size_t chunk : {1, 4096}) {
    const DecodedVoc d = DecodeVoc(stereo, chunk);
    // The five bytes and two more make three frames: 10 20, 30 40 and 50 60, the last joined
    // across the continuation. The odd 0x70 has no right half and is dropped. The next sound block
    // is mono at its own 10000 Hz, so an extended block applies to one sound block.
    EXPECT_EQ(d.pieces, (std::vector<Piece>{Sound(8000, 3, 2), Sound(10000, 1), kEnd}));
    EXPECT_EQ(d.samples, S16({0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x90}));
  }

  // 33536 = 65536 - 256,000,000 / 8000; the packing comes from the type 8.
  const Bytes mono =
      VocBuilder().Extended(33536, 1, 0).Sound(kTc10000, 0, kAdpcmVectors[0].data).bytes();
  const DecodedVoc m = DecodeVoc(mono);
  EXPECT_EQ(m.samples, S16(kAdpcmVectors[0].card));
  // The rate is 8000 and not the 10000 of the type 1 block. The test relies on the first vector
  // being in packing 1, the value given to the extended block.
  EXPECT_EQ(m.pieces, (std::vector<Piece>{Sound(8000, kAdpcmVectors[0].card.size()), kEnd}));
}

TEST(VocDecodeExtended, AbsurdExtendedBlocks) {
  struct Case {
    uint16_t tc;
    uint8_t mode;
    Piece sound;
  };
  // Two bytes of 8-bit sound: two mono frames or one stereo frame.
  for (const Case& c : {Case{65535, 0, Sound(192000, 2)}, Case{65535, 1, Sound(192000, 1, 2)},
                        Case{0, 0, Sound(3906.25, 2)}, Case{0, 1, Sound(1953.125, 1, 2)},
                        Case{0xC180, 2, Sound(8000, 2)}, Case{0xC180, 0xFF, Sound(8000, 2)}}) {
    SCOPED_TRACE(testing::Message() << c.tc << " mode " << int{c.mode});
    const DecodedVoc d =
        DecodeVoc(VocBuilder().Extended(c.tc, 0, c.mode).Sound(kTc8000, 0, {0x90, 0x91}).bytes());
    EXPECT_EQ(d.pieces, (std::vector<Piece>{c.sound, kEnd}));
    EXPECT_EQ(d.samples, S16({0x90, 0x91}));
  }
}

TEST(VocDecodeNewSound, FormatsOfTheNewSoundBlock) {
  for (const NewSoundFormat& c : kNewSoundFormats) {
    // Single-byte reads split 16-bit samples and stereo frames, and the chunk of 1 below limits
    // the output in the same way.
    for (size_t maxRead : {size_t{1}, SIZE_MAX}) {
      SCOPED_TRACE(testing::Message() << c.name << " reads of " << maxRead);
      MemoryVocSource source(
          VocBuilder().NewSound(22050, c.bits, c.channels, c.format, c.data).Terminator().bytes());
      source.maxRead = maxRead;
      const DecodedVoc d = DecodeVoc(source, 1);
      EXPECT_EQ(d.samples, c.samples);
      EXPECT_EQ(d.pieces, (std::vector<Piece>{
                              Sound(22050, c.samples.size() / c.channels, c.channels), kEnd}));
    }
  }
}

// The lone byte 0x03 has to wait for the 0x00 of the next block to become the sample 3, and that
// sample for the right half 4 in the block after. If either were dropped at a boundary, all later
// bytes would shift.
TEST(VocDecodeNewSound, StereoFramesSplitAcrossContinuations) {
  // L R L R of 16 bits cut after 5 bytes (inside the second frame's left
  // sample) and after 1 more.
  const Bytes file = VocBuilder()
                         .NewSound(44100, 16, 2, 4, {0x01, 0x00, 0x02, 0x00, 0x03})
                         .Continuation({0x00})
                         .Continuation({0x04, 0x00})
                         .Terminator()
                         .bytes();
  for (size_t chunk : {1, 4096}) {
    const DecodedVoc d = DecodeVoc(file, chunk);
    EXPECT_EQ(d.samples, (std::vector<int16_t>{1, 2, 3, 4}));
    EXPECT_EQ(d.pieces, (std::vector<Piece>{Sound(44100, 2, 2), kEnd}));
  }
}

// A rate out of range is brought to between 1000 and 192000, but a rate of 0, a channel count
// other than 1 or 2, zero bits or an unknown format makes the block unplayable.
TEST(VocDecodeNewSound, AbsurdFieldsAreSkippedOrClamped) {
  struct Case {
    uint32_t rate;
    uint8_t bits, channels;
    uint16_t format;
    double heardRate;  // 0: the block is skipped
  };
  for (const Case& c :
       {Case{0, 8, 1, 0, 0}, Case{1, 8, 1, 0, 1000}, Case{999, 8, 1, 0, 1000},
        Case{0xFFFFFFFF, 8, 1, 0, 192000}, Case{192001, 16, 1, 4, 192000}, Case{8000, 8, 0, 0, 0},
        Case{8000, 8, 3, 0, 0}, Case{8000, 8, 255, 0, 0}, Case{8000, 0, 1, 0, 0},
        Case{8000, 8, 1, 5, 0}, Case{8000, 16, 1, 0x200, 0}, Case{8000, 8, 1, 0xFFFF, 0}}) {
    SCOPED_TRACE(testing::Message()
                 << c.rate << " " << int{c.bits} << " " << int{c.channels} << " " << c.format);
    const DecodedVoc d = DecodeVoc(VocBuilder()
                                       .NewSound(c.rate, c.bits, c.channels, c.format, {0, 0})
                                       .Continuation({0, 0})
                                       .Sound(kTc10000, 0, {0x90})
                                       .bytes());
    // The continuation belongs to the skipped block and must be silent with it, so the 0x90 of the
    // sound block is all that is heard.
    if (c.heardRate == 0) {
      EXPECT_EQ(d.pieces, (std::vector<Piece>{Sound(10000, 1), kEnd}));
      EXPECT_EQ(d.samples, std::vector<int16_t>{S16(0x90)});
    } else {
      // The clamped sound, the 10000 Hz sound and the end; the differing rates keep the two sounds
      // apart.
      ASSERT_EQ(d.pieces.size(), 3u);
      EXPECT_DOUBLE_EQ(d.pieces[0].rate, c.heardRate);
    }
  }
  // A new sound block shorter than its fields.
  const DecodedVoc cut =
      DecodeVoc(VocBuilder().Block(9, {0x40, 0x1F, 0, 0, 8, 1}).Sound(kTc8000, 0, {0x90}).bytes());
  // The six bytes give the rate 0x1F40 = 8000, 8 bits and one channel but stop before the format,
  // so the block is skipped and the following sound plays.
  EXPECT_EQ(cut.samples, std::vector<int16_t>{S16(0x90)});
}

}  // namespace
