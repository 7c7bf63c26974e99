// VOC decoding speed, in memory for each sound format, and a small command
// line for comparing with other decoders on real files:
//   vocdecode_bench --make FORMAT MEGABYTES FILE   writes a VOC file
//   vocdecode_bench --decode FILE OUT              decodes FILE to raw s16 in OUT
// FORMAT is one of pcm8, adpcm4, adpcm26, adpcm2, pcm16. Without these, the
// usual benchmark flags apply.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/voice/vocdecode.h"
#include "tests/support/memory_voc.h"
#include "tests/support/vocbuild.h"

namespace {

struct Format {
  const char* name;
  uint8_t type;     // 1: sound data block, 9: new sound data block
  uint8_t packing;  // type 1: packing; type 9: format code
};

const Format kFormats[] = {
    {"pcm8", 1, 0}, {"adpcm4", 1, 1}, {"adpcm26", 1, 2}, {"adpcm2", 1, 3}, {"pcm16", 9, 4},
};

const Format* FindFormat(const std::string& name) {
  for (const Format& f : kFormats)
    if (name == f.name) return &f;
  return nullptr;
}

// A VOC file of about bytes bytes of sound in the format: a sound block
// followed by continuations of 1 MB. The sound is a noisy tone for the PCM
// formats and random codes for the ADPCM ones.
std::vector<uint8_t> MakeVoc(const Format& format, size_t bytes) {
  VocBuilder voc(0x0114);
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  const size_t chunk = 1 << 20;
  std::vector<uint8_t> data;
  for (size_t done = 0, i = 0; done < bytes; ++i) {
    const size_t n = std::min(chunk, bytes - done);
    data.clear();
    for (size_t k = 0; k < n; ++k, ++done) {
      if (format.packing == 0 || format.type == 9) {
        // A tone with noise; for 16 bits, alternating low and high bytes.
        const int tone = ((done >> 3) & 0x3F) - 32;
        data.push_back(static_cast<uint8_t>(128 + tone + static_cast<int>(next() % 31) - 15));
      } else {
        data.push_back(static_cast<uint8_t>(next()));
      }
    }
    if (i == 0 && format.type == 1)
      voc.Sound(131, format.packing, data);  // 8000 Hz
    else if (i == 0)
      voc.NewSound(44100, 16, 1, format.packing, data);
    else
      voc.Continuation(data);
  }
  voc.Terminator();
  return voc.bytes();
}

class FileSource : public VocByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  long Read(uint8_t* buffer, size_t n) override { return static_cast<long>(read(fd_, buffer, n)); }
  bool Seek(uint64_t offset) override {
    return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
  }

 private:
  int fd_;
};

void BM_Decode(benchmark::State& state, const Format& format) {
  const std::vector<uint8_t> file = MakeVoc(format, 8 << 20);
  std::vector<int16_t> out(2 * 65536);
  size_t frames = 0;
  for (auto _ : state) {
    MemoryVocReader source(file.data(), file.size());
    VocDecoder decoder(source);
    if (decoder.Start() != 0) {
      state.SkipWithError("start failed");
      return;
    }
    for (;;) {
      const VocPiece piece = decoder.Next(out.data(), 65536);
      if (piece.kind != VocPiece::Sound && piece.kind != VocPiece::Marker) break;
      frames += piece.frames;
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  state.counters["Msamples/s"] =
      benchmark::Counter(static_cast<double>(frames) / 1e6, benchmark::Counter::kIsRate);
}

int MakeCommand(const std::string& formatName, const std::string& megabytes,
                const std::string& path) {
  const Format* format = FindFormat(formatName);
  if (format == nullptr) {
    std::fprintf(stderr, "unknown format %s\n", formatName.c_str());
    return 2;
  }
  const std::vector<uint8_t> v = MakeVoc(*format, std::stoul(megabytes) << 20);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(v.data(), 1, v.size(), f) != v.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  return 0;
}

int DecodeCommand(const std::string& path, const std::string& outPath) {
  const int fd = open(path.c_str(), O_RDONLY);
  FILE* out = std::fopen(outPath.c_str(), "wb");
  if (fd < 0 || out == nullptr) {
    std::perror("open");
    return 1;
  }
  FileSource source(fd);
  VocDecoder decoder(source);
  const int start = decoder.Start();
  if (start != 0) {
    std::fprintf(stderr, "start: %d\n", start);
    return 1;
  }
  std::vector<int16_t> buffer(2 * 65536);
  for (;;) {
    const VocPiece piece = decoder.Next(buffer.data(), 65536);
    if (piece.kind == VocPiece::Marker) continue;
    if (piece.kind != VocPiece::Sound) {
      if (piece.kind != VocPiece::End) {
        std::fprintf(stderr, "decoding failed: %d\n", piece.kind);
        return 1;
      }
      break;
    }
    const size_t values = piece.frames * static_cast<size_t>(piece.channels);
    if (std::fwrite(buffer.data(), sizeof(int16_t), values, out) != values) {
      std::perror(outPath.c_str());
      return 1;
    }
  }
  close(fd);
  return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--make") == 0)
    return MakeCommand(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "--decode") == 0) return DecodeCommand(argv[2], argv[3]);
  for (const Format& f : kFormats)
    benchmark::RegisterBenchmark((std::string("BM_Decode/") + f.name).c_str(), BM_Decode, f)
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
