// Runs VOC bytes through the decoder and collects what it gives.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "platform/voice/vocdecode.h"
#include "tests/support/memory_voc.h"

// The bytes a MemoryVocSource reads, held before the reader is made.
struct HeldVocBytes {
  std::vector<uint8_t> held;
};

// A file held in memory (a copy of bytes); reads or seeks can be made to
// fail.
class MemoryVocSource : private HeldVocBytes, public MemoryVocReader {
 public:
  explicit MemoryVocSource(std::vector<uint8_t> bytes)
      : HeldVocBytes{std::move(bytes)}, MemoryVocReader(held.data(), held.size()) {}
  MemoryVocSource(const MemoryVocSource&) = delete;
  MemoryVocSource& operator=(const MemoryVocSource&) = delete;
};

// What a listener hears: the pieces in order (neighbouring sound pieces of
// the same rate and channels merged) and every sample value.
struct DecodedVoc {
  struct Piece {
    VocPiece::Kind kind;
    double rate = 0;
    int channels = 0;
    size_t frames = 0;
    uint16_t marker = 0;
    bool operator==(const Piece&) const = default;
    friend void PrintTo(const Piece& p, std::ostream* os) {
      static const char* const kKinds[] = {"Sound", "Marker", "End", "ReadError", "SeekError"};
      *os << kKinds[p.kind];
      if (p.kind == VocPiece::Sound)
        *os << "(" << p.rate << " Hz, " << p.channels << " ch, " << p.frames << " frames)";
      if (p.kind == VocPiece::Marker) *os << "(" << p.marker << ")";
    }
  };
  int start = 0;
  std::vector<Piece> pieces;
  std::vector<int16_t> samples;  // interleaved
  size_t calls = 0;
  bool ended = false;  // an End, ReadError or SeekError piece arrived

  // The card's 8-bit values of the samples.
  std::vector<int> Card8() const {
    std::vector<int> out;
    for (int16_t s : samples) out.push_back(s / 256 + 128);
    return out;
  }
};

// Starts the decoder on source and calls Next with room for chunk frames
// until the output ends or more than frameLimit frames or callLimit calls
// have come.
inline DecodedVoc DecodeVoc(VocByteSource& source, size_t chunk = 4096,
                            size_t frameLimit = 10'000'000, size_t callLimit = 10'000'000) {
  DecodedVoc result;
  VocDecoder decoder(source);
  result.start = decoder.Start();
  if (result.start != 0) return result;
  std::vector<int16_t> out(2 * chunk);
  size_t frames = 0;
  while (frames <= frameLimit && result.calls < callLimit) {
    ++result.calls;
    const VocPiece piece = decoder.Next(out.data(), chunk);
    if (piece.kind == VocPiece::Sound) {
      if (piece.frames > chunk) {
        ADD_FAILURE() << "a piece of " << piece.frames << " frames in room for " << chunk;
        break;
      }
      if (piece.frames == 0) continue;
      frames += piece.frames;
      result.samples.insert(result.samples.end(), out.begin(),
                            out.begin() + static_cast<long>(piece.frames * piece.channels));
      if (!result.pieces.empty() && result.pieces.back().kind == VocPiece::Sound &&
          result.pieces.back().rate == piece.rate &&
          result.pieces.back().channels == piece.channels) {
        result.pieces.back().frames += piece.frames;
        continue;
      }
      result.pieces.push_back({piece.kind, piece.rate, piece.channels, piece.frames, 0});
      continue;
    }
    if (piece.kind == VocPiece::Marker) {
      result.pieces.push_back({piece.kind, 0, 0, 0, piece.marker});
      continue;
    }
    result.pieces.push_back({piece.kind, 0, 0, 0, 0});
    result.ended = true;
    break;
  }
  return result;
}

inline DecodedVoc DecodeVoc(const std::vector<uint8_t>& bytes, size_t chunk = 4096,
                            size_t frameLimit = 10'000'000, size_t callLimit = 10'000'000) {
  MemoryVocSource source(bytes);
  return DecodeVoc(source, chunk, frameLimit, callLimit);
}
