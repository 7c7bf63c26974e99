// Feeds arbitrary bytes to the VOC decoder. The first byte chooses how much
// room each call gets (its low bits) and whether endless repeats play once
// (its top bit, as an export walks a file); the rest is the file. Nothing may crash, and every
// call must come back with a piece that fits its room; an endless repeat is
// legal, so the output is cut off after a bounded number of frames.
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/voice/vocdecode.h"
#include "tests/support/memory_voc.h"

namespace {

// Where the output is cut off (an endless repeat goes on for ever).
constexpr size_t kMaxFrames = 50'000;
constexpr size_t kMaxCalls = 25'000;
// Pieces in a row without a frame: far more than a file of fuzzing size can
// hold blocks for.
constexpr size_t kMaxIdlePieces = 10'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const size_t kRooms[] = {1, 2, 3, 7, 64, 1000, 4096, 65536};
  const size_t room = kRooms[data[0] % 8];
  MemoryVocReader source(data + 1, size - 1);
  VocDecoder decoder(source);
  if (data[0] & 0x80) decoder.PlayEndlessRepeatsOnce();
  const int start = decoder.Start();
  if (start != 0) {
    if (start != -1 && start != 3 && start != 5 && start != 7) __builtin_trap();
    return 0;
  }
  std::vector<int16_t> out(2 * room);
  size_t frames = 0;
  size_t idle = 0;
  for (size_t calls = 0; frames < kMaxFrames && calls < kMaxCalls; ++calls) {
    const VocPiece piece = decoder.Next(out.data(), room);
    if (piece.kind == VocPiece::Sound) {
      if (piece.frames > room) __builtin_trap();
      if (piece.channels != 1 && piece.channels != 2) __builtin_trap();
      if (!(piece.rate >= 1000 && piece.rate <= 192000)) __builtin_trap();
      frames += piece.frames;
      idle = piece.frames > 0 ? 0 : idle + 1;
    } else if (piece.kind == VocPiece::Marker) {
      ++idle;
    } else {
      break;
    }
    if (idle > kMaxIdlePieces) __builtin_trap();
  }
  // Played once, an endless repeat is met and said so only when asked.
  if (decoder.MetEndlessRepeat() && !(data[0] & 0x80)) __builtin_trap();
  return 0;
}
