// A VOC file read from memory, as the decoder reads a file: for the
// decoder's tests, its benchmark and its fuzz target. Needs no test
// framework.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/voice/vocdecode.h"

// Reads bytes it does not own (they must outlive it). Like a file, a seek
// past the end is allowed and reads there give 0. Reads or seeks can be
// made to fail, and reads to come short.
class MemoryVocReader : public VocByteSource {
 public:
  MemoryVocReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  long Read(uint8_t* buffer, size_t n) override {
    if (position_ >= failReadsFrom) return -1;
    if (position_ >= size_) return 0;
    const size_t k = std::min<uint64_t>({n, size_ - position_, maxRead});
    std::memcpy(buffer, data_ + position_, k);
    position_ += k;
    return static_cast<long>(k);
  }
  bool Seek(uint64_t offset) override {
    if (failSeeks || (failBackwardSeeks && offset < position_)) return false;
    position_ = offset;
    return true;
  }

  uint64_t failReadsFrom = UINT64_MAX;  // a read at or after this offset fails
  bool failSeeks = false;
  bool failBackwardSeeks = false;
  size_t maxRead = SIZE_MAX;  // short reads of at most this many bytes

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t position_ = 0;
};
