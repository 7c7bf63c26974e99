#include "platform/voice/vocdecode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr size_t kBufferSize = 64 * 1024;
// Rates outside this range are brought into it: the device resamples from
// any rate in it, and nothing outside it is a sensible recording.
constexpr double kMinRate = 1000;
constexpr double kMaxRate = 192000;
constexpr int kMaxRepeatDepth = 16;
// Blocks looked at in one Next without producing anything before it returns
// an empty sound piece, so that one call never works without bound.
constexpr int kBlocksPerCall = 4096;
constexpr uint16_t kEndlessRepeat = 0xFFFF;

enum class Format : uint8_t { None, Pcm8, Adpcm4, Adpcm26, Adpcm2, Pcm16, ALaw, MuLaw };

double ClampRate(double rate) {
  return std::clamp(rate, kMinRate, kMaxRate);
}

// The rate of a sound block's 8-bit time constant.
double RateOfTimeConstant(uint8_t tc) {
  return ClampRate(1000000.0 / (256 - tc));
}

uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Long(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int16_t FromUnsigned8(int s) {
  return static_cast<int16_t>((s - 128) * 256);
}

// n 8-bit unsigned samples as 16-bit signed, in runs of 16 that the
// compiler turns into vector code.
void Unsigned8ToSigned16(const uint8_t* __restrict in, int16_t* __restrict out, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16)
    for (size_t j = i; j < i + 16; ++j) out[j] = static_cast<int16_t>((in[j] ^ 0x80) << 8);
  for (; i < n; ++i) out[i] = static_cast<int16_t>((in[i] ^ 0x80) << 8);
}

// n 16-bit little-endian samples.
void LittleEndian16(const uint8_t* in, int16_t* out, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, in, 2 * n);
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(in[2 * i] | (in[2 * i + 1] << 8));
  }
}

// One step of the card's ADPCM for a code (sign and magnitude) at a step
// level (step = 1 << level): the signed change of the sample and the next
// level.
struct AdpcmStep {
  int8_t delta;
  uint8_t next;
};

// The codes of a byte, from its most significant bits: sign << magnitudeBits
// | magnitude. 4-bit: two nibbles; 2.6-bit: two codes of a sign and two
// magnitude bits, then a sign and one magnitude bit; 2-bit: four pairs.
int CodesPerByte(int magnitudeBits) {
  return magnitudeBits == 3 ? 2 : magnitudeBits == 2 ? 3 : 4;
}

unsigned CodeOf(int magnitudeBits, uint8_t b, int index) {
  switch (magnitudeBits) {
    case 3:
      return index == 0 ? b >> 4 : b & 0x0F;
    case 2:
      if (index == 0) return (b >> 5) & 7;
      if (index == 1) return (b >> 2) & 7;
      return ((b & 2) << 1) | (b & 1);
    default:
      return (b >> (6 - 2 * index)) & 3;
  }
}

// The steps of a whole byte at a level: the changes of its samples, in
// order, and the level after it. The level follows from the codes alone, so
// it moves once a byte and only the sample itself goes code by code.
struct AdpcmByte {
  std::array<int8_t, 4> delta;
  uint32_t next;
};

// The tables of one packing: steps indexed by level * 16 + code, bytes by
// level * 256 + byte.
struct AdpcmTable {
  int perByte = 0;
  std::array<AdpcmStep, 6 * 16> steps{};
  std::array<AdpcmByte, 6 * 256> bytes{};
};

AdpcmTable MakeAdpcmTable(int magnitudeBits, int topMagnitude, int maxLevel) {
  AdpcmTable table;
  table.perByte = CodesPerByte(magnitudeBits);
  for (int level = 0; level <= maxLevel; ++level) {
    const int step = 1 << level;
    for (int code = 0; code < (2 << magnitudeBits); ++code) {
      const int magnitude = code & ((1 << magnitudeBits) - 1);
      const bool negative = (code >> magnitudeBits) & 1;
      const int delta = magnitude * step + step / 2;
      int next = level;
      if (magnitude == 0) next = std::max(0, level - 1);
      if (magnitude >= topMagnitude) next = std::min(maxLevel, level + 1);
      table.steps[level * 16 + code] = {static_cast<int8_t>(negative ? -delta : delta),
                                        static_cast<uint8_t>(next)};
    }
  }
  for (int level = 0; level <= maxLevel; ++level) {
    for (int b = 0; b < 256; ++b) {
      AdpcmByte& entry = table.bytes[level * 256 + b];
      int lv = level;
      for (int i = 0; i < table.perByte; ++i) {
        const AdpcmStep e =
            table.steps[lv * 16 + CodeOf(magnitudeBits, static_cast<uint8_t>(b), i)];
        entry.delta[i] = e.delta;
        lv = e.next;
      }
      entry.next = static_cast<uint32_t>(lv);
    }
  }
  return table;
}

const AdpcmTable kAdpcm4 = MakeAdpcmTable(3, 5, 3);   // step up to 8
const AdpcmTable kAdpcm26 = MakeAdpcmTable(2, 3, 4);  // step up to 16
const AdpcmTable kAdpcm2 = MakeAdpcmTable(1, 1, 5);   // step up to 32

int16_t ALawSample(uint8_t a) {
  a ^= 0x55;
  const int segment = (a >> 4) & 7;
  int value = ((a & 0x0F) << 4) + 8;
  if (segment >= 1) value = (value + 0x100) << (segment - 1);
  return static_cast<int16_t>((a & 0x80) ? value : -value);
}

int16_t MuLawSample(uint8_t u) {
  u = static_cast<uint8_t>(~u);
  const int segment = (u >> 4) & 7;
  const int value = ((((u & 0x0F) << 3) + 0x84) << segment) - 0x84;
  return static_cast<int16_t>((u & 0x80) ? -value : value);
}

struct LawTables {
  std::array<int16_t, 256> alaw{}, mulaw{};
  LawTables() {
    for (int i = 0; i < 256; ++i) {
      alaw[i] = ALawSample(static_cast<uint8_t>(i));
      mulaw[i] = MuLawSample(static_cast<uint8_t>(i));
    }
  }
};

const LawTables kLaw;

}  // namespace

struct VocDecoder::State {
  explicit State(VocByteSource& s) : source(s), buffer(new uint8_t[kBufferSize]) {}

  VocByteSource& source;

  // The read buffer: buffer[0 .. length) holds the file from bufferStart.
  std::unique_ptr<uint8_t[]> buffer;
  size_t position = 0;
  size_t length = 0;
  uint64_t bufferStart = 0;
  VocPiece::Kind failure = VocPiece::End;  // ReadError or SeekError once failed

  bool started = false;
  bool finished = false;

  // The sound stream of the last sound block (type 2 continues it).
  Format format = Format::None;
  int channels = 1;
  double rate = 0;
  uint64_t remaining = 0;  // bytes of the current block not yet decoded
  bool needReference = false;
  int sample = 128;  // ADPCM state
  int level = 0;     // ADPCM step level (step = 1 << level)
  uint8_t partialByte = 0;
  int codesLeft = 0;  // ADPCM codes of partialByte not yet output
  bool haveLowByte = false;
  uint8_t lowByte = 0;
  bool havePending = false;  // the first half of a stereo frame
  int16_t pending = 0;

  uint64_t silenceLeft = 0;
  double silenceRate = 0;

  // A type 8 block waiting for the type 1 block it applies to.
  bool extended = false;
  double extendedRate = 0;
  uint8_t extendedPacking = 0;
  int extendedChannels = 1;

  struct Repeat {
    uint64_t start;       // the offset of the first block of the section
    uint16_t left;        // passes still to play after this one (kEndlessRepeat: endless)
    uint64_t framesMark;  // framesOut when the pass began
  };
  std::array<Repeat, kMaxRepeatDepth> repeats{};
  int depth = 0;
  uint64_t framesOut = 0;

  bool endlessOnce = false;
  bool metEndless = false;
  uint64_t blocksRead = 0;

  // --- reading ---

  bool failed() const { return failure != VocPiece::End; }

  // Bytes available at the current position: 0 at the end or on an error.
  size_t Available() {
    if (position < length) return length - position;
    if (failed()) return 0;
    bufferStart += length;
    position = length = 0;
    const long n = source.Read(buffer.get(), kBufferSize);
    if (n < 0) {
      failure = VocPiece::ReadError;
      return 0;
    }
    length = std::min(static_cast<size_t>(n), kBufferSize);
    return length;
  }

  size_t ReadBytes(uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
      const size_t available = Available();
      if (available == 0) break;
      const size_t k = std::min(available, n - got);
      std::memcpy(out + got, buffer.get() + position, k);
      position += k;
      got += k;
    }
    return got;
  }

  uint64_t Offset() const { return bufferStart + position; }

  void SeekTo(uint64_t offset) {
    if (failed()) return;
    if (offset >= bufferStart && offset <= bufferStart + length) {
      position = static_cast<size_t>(offset - bufferStart);
      return;
    }
    if (!source.Seek(offset)) {
      failure = VocPiece::SeekError;
      return;
    }
    bufferStart = offset;
    position = length = 0;
  }

  void Skip(uint64_t n) { SeekTo(Offset() + n); }

  // --- decoding ---

  void StartStream(Format f, double r, int ch, uint64_t bytes) {
    format = f;
    rate = r;
    channels = ch;
    remaining = bytes;
    needReference = f == Format::Adpcm4 || f == Format::Adpcm26 || f == Format::Adpcm2;
    codesLeft = 0;
    haveLowByte = false;
    havePending = false;
  }

  const AdpcmTable& Table() const {
    return format == Format::Adpcm4 ? kAdpcm4 : format == Format::Adpcm26 ? kAdpcm26 : kAdpcm2;
  }

  int MagnitudeBits() const {
    return format == Format::Adpcm4 ? 3 : format == Format::Adpcm26 ? 2 : 1;
  }

  // Decodes count whole bytes of ADPCM codes.
  template <int PerByte>
  static void DecodeAdpcmBytes(const AdpcmByte* table, const uint8_t* in, size_t count,
                               int16_t* out, int& sampleState, int& levelState) {
    int s = sampleState;
    int lv = levelState;
    for (size_t i = 0; i < count; ++i) {
      const AdpcmByte& e = table[lv * 256 + in[i]];
      lv = static_cast<int>(e.next);
      s = std::clamp(s + e.delta[0], 0, 255);
      out[0] = FromUnsigned8(s);
      s = std::clamp(s + e.delta[1], 0, 255);
      out[1] = FromUnsigned8(s);
      if constexpr (PerByte >= 3) {
        s = std::clamp(s + e.delta[2], 0, 255);
        out[2] = FromUnsigned8(s);
      }
      if constexpr (PerByte == 4) {
        s = std::clamp(s + e.delta[3], 0, 255);
        out[3] = FromUnsigned8(s);
      }
      out += PerByte;
    }
    sampleState = s;
    levelState = lv;
  }

  // One code of partialByte.
  int16_t DecodePartialCode() {
    const AdpcmTable& table = Table();
    const int index = table.perByte - codesLeft;
    const AdpcmStep e = table.steps[level * 16 + CodeOf(MagnitudeBits(), partialByte, index)];
    sample = std::clamp(sample + e.delta, 0, 255);
    level = e.next;
    --codesLeft;
    return FromUnsigned8(sample);
  }

  // What a step of DecodeRuns did with the run it was given.
  struct RunStep {
    size_t taken;  // bytes of the run used up
    size_t made;   // values written
    bool stop;     // no room left for what follows: return now
  };

  // Hands the current block's bytes, as far as the buffer holds them, to
  // step(in, bytes, at) while fewer than cap values are out: step decodes
  // from in (bytes > 0 of them, all within the block) into the output from
  // value at on. A file that ends, or fails, inside the block ends the block
  // there. Starts with n values out; returns how many are out at the end.
  template <typename Step>
  size_t DecodeRuns(size_t n, size_t cap, Step step) {
    while (n < cap && remaining > 0) {
      const size_t available = Available();
      if (available == 0) {
        remaining = 0;
        break;
      }
      const size_t bytes = std::min<uint64_t>(available, remaining);
      const RunStep done = step(buffer.get() + position, bytes, n);
      position += done.taken;
      remaining -= done.taken;
      n += done.made;
      if (done.stop) break;
    }
    return n;
  }

  // Decodes up to cap values of the current block into out; returns the count.
  size_t DecodeAdpcm(int16_t* out, size_t cap) {
    const AdpcmTable& table = Table();
    const int perByte = table.perByte;
    size_t n = 0;
    while (codesLeft > 0 && n < cap) out[n++] = DecodePartialCode();
    return DecodeRuns(n, cap, [&](const uint8_t* in, size_t bytes, size_t at) -> RunStep {
      if (needReference) {
        sample = in[0];
        level = 0;
        out[at] = FromUnsigned8(sample);
        needReference = false;
        return {1, 1, false};
      }
      const size_t whole = std::min(bytes, (cap - at) / perByte);
      if (whole == 0) {
        // Room for only part of a byte's codes: keep the rest for the next call.
        partialByte = in[0];
        codesLeft = perByte;
        size_t made = 0;
        while (codesLeft > 0 && at + made < cap) out[at + made++] = DecodePartialCode();
        return {1, made, true};
      }
      const AdpcmByte* codes = table.bytes.data();
      if (perByte == 2)
        DecodeAdpcmBytes<2>(codes, in, whole, out + at, sample, level);
      else if (perByte == 3)
        DecodeAdpcmBytes<3>(codes, in, whole, out + at, sample, level);
      else
        DecodeAdpcmBytes<4>(codes, in, whole, out + at, sample, level);
      return {whole, whole * perByte, false};
    });
  }

  size_t DecodeBytes(int16_t* out, size_t cap) {
    return DecodeRuns(0, cap, [&](const uint8_t* in, size_t bytes, size_t at) -> RunStep {
      const size_t k = std::min(bytes, cap - at);
      int16_t* o = out + at;
      switch (format) {
        case Format::Pcm8:
          Unsigned8ToSigned16(in, o, k);
          break;
        case Format::ALaw:
          for (size_t i = 0; i < k; ++i) o[i] = kLaw.alaw[in[i]];
          break;
        default:
          for (size_t i = 0; i < k; ++i) o[i] = kLaw.mulaw[in[i]];
          break;
      }
      return {k, k, false};
    });
  }

  size_t DecodePcm16(int16_t* out, size_t cap) {
    return DecodeRuns(0, cap, [&](const uint8_t* in, size_t bytes, size_t at) -> RunStep {
      if (haveLowByte) {
        out[at] = static_cast<int16_t>(lowByte | (in[0] << 8));
        haveLowByte = false;
        return {1, 1, false};
      }
      const size_t k = std::min(bytes / 2, cap - at);
      if (k == 0) {
        // One byte left in the buffer or the block: its sample completes later.
        lowByte = in[0];
        haveLowByte = true;
        return {1, 0, false};
      }
      LittleEndian16(in, out + at, k);
      return {2 * k, k, false};
    });
  }

  // Decodes up to maxFrames frames of the current block; returns the frames.
  size_t DecodeSound(int16_t* out, size_t maxFrames) {
    const size_t cap = maxFrames * static_cast<size_t>(channels);
    size_t n = 0;
    if (havePending) {
      out[n++] = pending;
      havePending = false;
    }
    switch (format) {
      case Format::Adpcm4:
      case Format::Adpcm26:
      case Format::Adpcm2:
        n += DecodeAdpcm(out + n, cap - n);
        break;
      case Format::Pcm16:
        n += DecodePcm16(out + n, cap - n);
        break;
      default:
        n += DecodeBytes(out + n, cap - n);
        break;
    }
    if (channels == 2 && n % 2 == 1) {
      // A half frame at the end of a block: a continuation completes it.
      pending = out[--n];
      havePending = true;
    }
    return n / static_cast<size_t>(channels);
  }

  // --- blocks ---

  VocPiece SoundPiece(size_t frames, double r, int ch) const {
    VocPiece piece;
    piece.kind = VocPiece::Sound;
    piece.rate = r > 0 ? r : kMinRate;
    piece.channels = ch;
    piece.frames = frames;
    return piece;
  }

  // The end of a repeated section (a type 7 block, or the end of the blocks
  // when atEnd). Returns true when the output ends here.
  //
  // A pass that produced no sound would produce none the next time either:
  // more passes could only give its markers again at the same instant (and
  // nested sections of them would go on for ages). So a counted section is
  // done after such a pass, and an endless one, never to be heard, ends the
  // output.
  bool EndOfSection(bool atEnd) {
    while (depth > 0) {
      Repeat& r = repeats[depth - 1];
      const bool silent = framesOut == r.framesMark;
      if (r.left == kEndlessRepeat) {
        if (silent) return true;
      } else if (r.left == 0 || silent) {
        --depth;
        if (!atEnd) return false;
        continue;
      } else {
        --r.left;
      }
      r.framesMark = framesOut;
      SeekTo(r.start);
      return false;
    }
    return atEnd;
  }

  enum class BlockResult { Next, Piece, EndOutput };

  // Reads and acts on the next block. A marker block sets piece.
  BlockResult ReadBlock(VocPiece& piece) {
    ++blocksRead;
    uint8_t head[4];
    if (ReadBytes(head, 1) < 1 || head[0] == 0)
      return EndOfSection(true) ? BlockResult::EndOutput : BlockResult::Next;
    if (ReadBytes(head + 1, 3) < 3)
      return EndOfSection(true) ? BlockResult::EndOutput : BlockResult::Next;
    const uint8_t type = head[0];
    uint64_t len = head[1] | (head[2] << 8) | (head[3] << 16);
    uint8_t fields[12];
    auto readFields = [&](size_t n) {
      if (len < n) return false;
      if (ReadBytes(fields, n) < n) {
        len = 0;
        return false;
      }
      len -= n;
      return true;
    };
    switch (type) {
      case 1:
        if (readFields(2)) {
          double r = RateOfTimeConstant(fields[0]);
          uint8_t packing = fields[1];
          int ch = 1;
          if (extended) {
            r = extendedRate;
            packing = extendedPacking;
            ch = extendedChannels;
            extended = false;
          }
          static constexpr Format kPackings[] = {Format::Pcm8, Format::Adpcm4, Format::Adpcm26,
                                                 Format::Adpcm2};
          if (packing < 4) {
            StartStream(kPackings[packing], r, ch, len);
            return BlockResult::Next;
          }
          format = Format::None;
        }
        break;
      case 2:
        if (format != Format::None) {
          remaining = len;
          return BlockResult::Next;
        }
        break;
      case 3:
        if (readFields(3)) {
          silenceLeft = static_cast<uint64_t>(Word(fields)) + 1;
          silenceRate = RateOfTimeConstant(fields[2]);
        }
        break;
      case 4:
        if (readFields(2)) {
          Skip(len);
          piece = VocPiece{};
          piece.kind = VocPiece::Marker;
          piece.marker = Word(fields);
          return BlockResult::Piece;
        }
        break;
      case 6:
        if (readFields(2)) {
          Skip(len);
          len = 0;
          uint16_t count = Word(fields);
          if (count == kEndlessRepeat && endlessOnce) {
            metEndless = true;
            count = 0;
          }
          if (depth < kMaxRepeatDepth) repeats[depth++] = {Offset(), count, framesOut};
        }
        break;
      case 7:
        Skip(len);
        return EndOfSection(false) ? BlockResult::EndOutput : BlockResult::Next;
      case 8:
        if (readFields(4)) {
          const uint8_t mode = fields[3];
          extended = mode <= 1;
          if (extended) {
            extendedChannels = mode + 1;
            extendedPacking = fields[2];
            extendedRate = ClampRate(256000000.0 / (extendedChannels * (65536.0 - Word(fields))));
          }
        }
        break;
      case 9:
        extended = false;
        if (readFields(12)) {
          const uint32_t r = Long(fields);
          const uint8_t bits = fields[4];
          const uint8_t ch = fields[5];
          const uint16_t code = Word(fields + 6);
          // Format codes 0-7; 5 and those above 7 are not played.
          static constexpr Format kFormats[] = {Format::Pcm8,   Format::Adpcm4, Format::Adpcm26,
                                                Format::Adpcm2, Format::Pcm16,  Format::None,
                                                Format::ALaw,   Format::MuLaw};
          const Format f = code < 8 ? kFormats[code] : Format::None;
          if (f != Format::None && r != 0 && bits != 0 && (ch == 1 || ch == 2)) {
            StartStream(f, ClampRate(r), ch, len);
            return BlockResult::Next;
          }
          format = Format::None;
        }
        break;
      default:
        break;
    }
    Skip(len);
    return BlockResult::Next;
  }

  VocPiece Next(int16_t* out, size_t maxFrames) {
    if (!started || finished || maxFrames == 0) return VocPiece{};
    for (int blocks = 0; blocks < kBlocksPerCall; ++blocks) {
      if (remaining > 0 || codesLeft > 0) {
        const size_t frames = DecodeSound(out, maxFrames);
        if (frames > 0 && !failed()) {
          framesOut += frames;
          return SoundPiece(frames, rate, channels);
        }
      } else if (silenceLeft > 0) {
        const size_t frames = static_cast<size_t>(std::min<uint64_t>(silenceLeft, maxFrames));
        std::fill(out, out + frames, int16_t{0});
        silenceLeft -= frames;
        framesOut += frames;
        VocPiece piece = SoundPiece(frames, silenceRate, 1);
        piece.silence = true;
        return piece;
      } else {
        VocPiece piece;
        const BlockResult result = ReadBlock(piece);
        if (result == BlockResult::Piece && !failed()) return piece;
        if (result == BlockResult::EndOutput && !failed()) {
          finished = true;
          return VocPiece{};
        }
      }
      if (failed()) {
        finished = true;
        VocPiece piece;
        piece.kind = failure;
        return piece;
      }
    }
    return SoundPiece(0, rate, channels);
  }
};

VocDecoder::VocDecoder(VocByteSource& source) : state_(std::make_unique<State>(source)) {}

VocDecoder::~VocDecoder() = default;

bool VocCheckWordHolds(const uint8_t* header) {
  return Word(header + 24) == static_cast<uint16_t>(~Word(header + 22) + 0x1234);
}

int VocDecoder::Start() {
  VocByteSource& source = state_->source;
  const bool endlessOnce = state_->endlessOnce;
  state_ = std::make_unique<State>(source);
  State& s = *state_;
  s.endlessOnce = endlessOnce;
  if (!source.Seek(0)) return 5;
  uint8_t header[32];
  const size_t got = s.ReadBytes(header, sizeof header);
  if (s.failed()) return 3;
  if (got < sizeof header) return -1;
  if (!VocCheckWordHolds(header)) return 7;
  s.SeekTo(Word(header + 20));
  if (s.failed()) return 5;
  s.started = true;
  return 0;
}

VocPiece VocDecoder::Next(int16_t* out, size_t maxFrames) {
  return state_->Next(out, maxFrames);
}

void VocDecoder::PlayEndlessRepeatsOnce() {
  state_->endlessOnce = true;
}

bool VocDecoder::MetEndlessRepeat() const {
  return state_->metEndless;
}

uint64_t VocDecoder::BlocksRead() const {
  return state_->blocksRead;
}
