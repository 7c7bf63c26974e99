// Reading a Creative Voice File block by block and decoding its sound.
//
// Block types 0-9: sound data (8-bit unsigned, the card's 4-, 2.6- and
// 2-bit ADPCM, 16-bit signed, A-law, mu-law), continuation, silence,
// markers, text, repeat start and end, extended and new-format sound.
// Output is interleaved 16-bit signed PCM (an 8-bit sample s becomes
// (s - 128) * 256, so the card's 8-bit value is out / 256 + 128).
// Nothing in a file can make the decoder crash, allocate without bound or
// work without bound in one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Whether the 26 bytes of a file's header carry the check word that its
// version calls for (bytes 22-25).
bool VocCheckWordHolds(const uint8_t* header);

class VocByteSource {
 public:
  virtual ~VocByteSource() = default;
  // Reads up to n bytes at the current position: the count (0 at the end),
  // or -1 on a read error.
  virtual long Read(uint8_t* buffer, size_t n) = 0;
  // Moves to an absolute offset; false on a seek error.
  virtual bool Seek(uint64_t offset) = 0;
};

struct VocPiece {
  enum Kind : uint8_t {
    Sound,      // frames frames of sound (may be 0: keep calling)
    Marker,     // a marker block: marker holds its value
    End,        // the end of the sound (type 0, the file's end, a truncated block)
    ReadError,  // status 3
    SeekError,  // status 5
  };
  Kind kind = End;
  double rate = 0;   // frames per second of this sound
  int channels = 1;  // 1 or 2
  size_t frames = 0;
  uint16_t marker = 0;
  bool silence = false;  // a silence block's frames (zeros, one channel)
};

class VocDecoder {
 public:
  explicit VocDecoder(VocByteSource& source);
  ~VocDecoder();
  VocDecoder(const VocDecoder&) = delete;
  VocDecoder& operator=(const VocDecoder&) = delete;

  // Reads the header from offset 0. 0: ready; 7: the check word is wrong;
  // -1: under 32 bytes or a truncated header, nothing to play; 3/5: read or
  // seek error.
  int Start();
  // Decodes the next piece into out, which has room for maxFrames frames of
  // two channels (2 * maxFrames values); maxFrames >= 1.
  VocPiece Next(int16_t* out, size_t maxFrames);

  // An endless repeat is played once, as a count of 0 would be; kept by
  // Start. For a copy of the sound that must end.
  void PlayEndlessRepeatsOnce();
  // Since Start: an endless repeat was met (and played once).
  bool MetEndlessRepeat() const;
  // Since Start: the blocks read, repeats counted each time.
  uint64_t BlocksRead() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
