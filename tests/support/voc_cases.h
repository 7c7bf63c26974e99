// Sound data and the samples the card makes of it, worked out by hand: for
// the decoder's tests and for those of the files made from its output.
#pragma once

#include <cstdint>
#include <vector>

// The 16-bit value of a card sample.
inline int16_t S16(int card) {
  return static_cast<int16_t>((card - 128) * 256);
}
inline std::vector<int16_t> S16(const std::vector<int>& card) {
  std::vector<int16_t> out;
  for (int c : card) out.push_back(S16(c));
  return out;
}

struct AdpcmVector {
  uint8_t packing;            // 1 4-bit, 2 2.6-bit, 3 2-bit
  std::vector<uint8_t> data;  // the reference byte, then codes
  std::vector<int> card;
};

// Worked by hand from the card's rules.
inline const std::vector<AdpcmVector> kAdpcmVectors = {
    {1, {0x80, 0x77, 0x00, 0x88, 0xF0}, {128, 135, 150, 152, 153, 153, 153, 146, 147}},
    {1, {0xF0, 0x77, 0x77, 0x09}, {240, 247, 255, 255, 255, 255, 249}},
    {2, {0x80, 0x61, 0x01, 0xE2}, {128, 131, 132, 133, 133, 133, 134, 131, 132, 132}},
    {3,
     {0x80, 0x55, 0x00, 0xFF},
     {128, 129, 132, 138, 150, 158, 162, 164, 165, 164, 161, 155, 143}},
};

// The formats of the new-format sound block (type 9) and what each data
// gives.
struct NewSoundFormat {
  const char* name;
  uint8_t bits, channels;
  uint16_t format;
  std::vector<uint8_t> data;
  std::vector<int16_t> samples;  // interleaved
};

inline const std::vector<NewSoundFormat> kNewSoundFormats = {
    {"8-bit", 8, 1, 0, {0x00, 0x80, 0xFF}, {-32768, 0, 32512}},
    {"16-bit",
     16,
     1,
     4,
     {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F},
     {0x1234, -1, -32768, 32767}},
    {"16-bit stereo", 16, 2, 4, {0x01, 0x00, 0x02, 0x00, 0xFD, 0xFF, 0x04, 0x00}, {1, 2, -3, 4}},
    {"A-law", 8, 1, 6, {0xD5, 0x55, 0xAA, 0x2A, 0x80, 0x00}, {8, -8, 32256, -32256, 5504, -5504}},
    {"mu-law", 8, 1, 7, {0xFF, 0x7F, 0x80, 0x00, 0xEF, 0x6F}, {0, 0, 32124, -32124, 132, -132}},
    {"4-bit", 4, 1, 1, kAdpcmVectors[0].data, S16(kAdpcmVectors[0].card)},
    {"2.6-bit", 3, 1, 2, kAdpcmVectors[2].data, S16(kAdpcmVectors[2].card)},
    {"2-bit", 2, 1, 3, kAdpcmVectors[3].data, S16(kAdpcmVectors[3].card)},
};
