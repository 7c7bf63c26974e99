// Makes the sample VOC files that ship in samples/: one short tune in every
// packing the player knows, a file with a repeat loop and a marker, a stereo
// file and a 16-bit file of the newer block layout, and a playlist of them.
//
//   mksamples DIR
//
// The output depends on nothing but this program, so the files in the tree
// can be made again byte for byte.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr double kPi = 3.14159265358979323846;

void PutWord(Bytes& out, unsigned value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

Bytes Header(unsigned version) {
  const std::string signature = "Creative Voice File\x1A";
  Bytes out(signature.begin(), signature.end());
  PutWord(out, 26);
  PutWord(out, version);
  PutWord(out, (~version + 0x1234) & 0xFFFF);
  return out;
}

void PutBlock(Bytes& out, uint8_t type, const Bytes& payload) {
  out.push_back(type);
  const size_t n = payload.size();
  out.push_back(static_cast<uint8_t>(n & 0xFF));
  out.push_back(static_cast<uint8_t>((n >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>((n >> 16) & 0xFF));
  out.insert(out.end(), payload.begin(), payload.end());
}

// A little tune: each note a sine with a soft attack and decay.
std::vector<double> Tune(double rate, double tempo = 1.0) {
  struct Note {
    double hz;
    double seconds;
  };
  const Note notes[] = {{523.25, 0.18}, {659.25, 0.18}, {783.99, 0.18},
                        {1046.5, 0.36}, {783.99, 0.18}, {1046.5, 0.54}};
  std::vector<double> out;
  for (const Note& note : notes) {
    const int n = static_cast<int>(note.seconds * tempo * rate);
    for (int i = 0; i < n; ++i) {
      const double t = i / rate;
      const double envelope = std::min(1.0, t * 200.0) * std::exp(-3.0 * t / note.seconds);
      out.push_back(0.7 * envelope * std::sin(2 * kPi * note.hz * t));
    }
  }
  return out;
}

uint8_t ToUnsigned8(double x) {
  return static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(128 + 127 * x)), 0, 255));
}

// The card's ADPCM: the encoder keeps the decoder's state and picks, for
// every sample, the code whose decoded value comes closest.
struct Adpcm {
  int bits;      // code bits: 4, 3 (the 2.6-bit packing) or 2
  int maxMag;    // magnitude that doubles the step
  int stepMax;   // largest step
  int magCount;  // magnitudes 0..magCount-1
};

Bytes EncodeAdpcm(const std::vector<double>& samples, const Adpcm& kind,
                  const std::vector<int>& codesPerByte) {
  Bytes out;
  int state = ToUnsigned8(samples.empty() ? 0 : samples[0]);
  int step = 1;
  out.push_back(static_cast<uint8_t>(state));  // the reference sample
  size_t i = 1;
  while (i < samples.size()) {
    uint8_t byte = 0;
    int shift = 8;
    for (int codeBits : codesPerByte) {
      const int target = i < samples.size() ? ToUnsigned8(samples[i]) : state;
      int best = 0, bestState = state, bestError = 1 << 30;
      const int mags = codeBits == 2 && kind.bits == 3 ? 2 : kind.magCount;
      for (int sign = 0; sign < 2; ++sign) {
        for (int m = 0; m < mags; ++m) {
          const int delta = m * step + step / 2;
          const int next = std::clamp(sign ? state - delta : state + delta, 0, 255);
          const int error = std::abs(next - target);
          if (error < bestError) {
            bestError = error;
            bestState = next;
            best = (sign << (codeBits - 1)) | m;
          }
        }
      }
      const int m = best & ((1 << (codeBits - 1)) - 1);
      state = bestState;
      if (m == 0) step = std::max(1, step / 2);
      if (m >= kind.maxMag) step = std::min(kind.stepMax, step * 2);
      shift -= codeBits;
      byte |= static_cast<uint8_t>(best << shift);
      ++i;
    }
    out.push_back(byte);
  }
  return out;
}

Bytes SoundFile(uint8_t timeConstant, uint8_t packing, const Bytes& data) {
  Bytes file = Header(0x010A);
  Bytes payload{timeConstant, packing};
  payload.insert(payload.end(), data.begin(), data.end());
  PutBlock(file, 1, payload);
  file.push_back(0);
  return file;
}

void Write(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "mksamples: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mksamples DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const uint8_t tc8000 = 131;  // 1,000,000 / (256 - 131) = 8000 Hz
  const std::vector<double> tune = Tune(8000);

  Bytes pcm;
  for (double x : tune) pcm.push_back(ToUnsigned8(x));
  Write(dir + "/TUNE8.VOC", SoundFile(tc8000, 0, pcm));
  Write(dir + "/TUNE4.VOC", SoundFile(tc8000, 1, EncodeAdpcm(tune, {4, 5, 8, 8}, {4, 4})));
  Write(dir + "/TUNE26.VOC", SoundFile(tc8000, 2, EncodeAdpcm(tune, {3, 3, 16, 4}, {3, 3, 2})));
  Write(dir + "/TUNE2.VOC", SoundFile(tc8000, 3, EncodeAdpcm(tune, {2, 1, 32, 2}, {2, 2, 2, 2})));

  // A phrase played four times (repeat count 3), a marker before it and
  // silence between the repetitions.
  {
    Bytes file = Header(0x010A);
    PutBlock(file, 4, {0x01, 0x00});
    PutBlock(file, 6, {0x03, 0x00});
    const std::vector<double> phrase = Tune(8000, 0.5);
    Bytes payload{tc8000, 0};
    for (size_t i = 0; i < phrase.size() / 2; ++i) payload.push_back(ToUnsigned8(phrase[i]));
    PutBlock(file, 1, payload);
    PutBlock(file, 3, {0x3F, 0x06, tc8000});  // 1600 samples: 0.2 s
    PutBlock(file, 7, {});
    PutBlock(file, 5, {'e', 'n', 'd', 0});
    file.push_back(0);
    Write(dir + "/LOOP.VOC", file);
  }

  // Stereo at 11025 Hz: the tune on the left, a fifth above on the right.
  {
    const double rate = 11025;
    const std::vector<double> left = Tune(rate);
    const std::vector<double> right = Tune(rate * 2.0 / 3.0);
    Bytes file = Header(0x010A);
    const unsigned tc = 65536 - static_cast<unsigned>(256000000 / (2 * rate));
    PutBlock(file, 8, {static_cast<uint8_t>(tc & 0xFF), static_cast<uint8_t>(tc >> 8), 0, 1});
    Bytes payload{0, 0};  // ignored after an extended block
    for (size_t i = 0; i < left.size(); ++i) {
      payload.push_back(ToUnsigned8(left[i]));
      payload.push_back(ToUnsigned8(i < right.size() ? right[i] : 0));
    }
    PutBlock(file, 1, payload);
    file.push_back(0);
    Write(dir + "/STEREO.VOC", file);
  }

  // 16-bit signed mono at 22050 Hz in the newer layout (version 1.20).
  {
    const unsigned rate = 22050;
    const std::vector<double> tune16 = Tune(rate);
    Bytes file = Header(0x0114);
    Bytes payload{static_cast<uint8_t>(rate & 0xFF),
                  static_cast<uint8_t>((rate >> 8) & 0xFF),
                  0,
                  0,
                  16,
                  1,
                  4,
                  0,
                  0,
                  0,
                  0,
                  0};
    for (double x : tune16) {
      PutWord(payload, static_cast<uint16_t>(static_cast<int16_t>(std::lround(x * 32767))));
    }
    PutBlock(file, 9, payload);
    file.push_back(0);
    Write(dir + "/TUNE16.VOC", file);
  }

  const std::string playlist =
      "TUNE8.VOC\r\nTUNE4.VOC\r\nTUNE26.VOC\r\nTUNE2.VOC\r\nLOOP.VOC\r\nSTEREO.VOC\r\nTUNE16."
      "VOC\r\n";
  Write(dir + "/tebro.scr", Bytes(playlist.begin(), playlist.end()));
  return 0;
}
