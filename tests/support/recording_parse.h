// A recorded VOC file taken apart by hand: the fixed header, then type 1
// sound blocks until a terminator byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// The 26 bytes every recording starts with: the signature, 0x1A, the first
// block at 0x001A, version 1.10, check word 0x1129.
inline const std::vector<uint8_t> RecordingHeader = {
    'C', 'r', 'e', 'a', 't', 'i', 'v',  'e',  ' ',  'V',  'o',  'i',  'c',
    'e', ' ', 'F', 'i', 'l', 'e', 0x1A, 0x1A, 0x00, 0x0A, 0x01, 0x29, 0x11};

struct RecordedBlock {
  uint32_t length = 0;  // as the block says: samples + 2
  uint8_t timeConstant = 0;
  uint8_t packing = 0;
  std::vector<uint8_t> samples;
};

struct Recording {
  bool headerRight = false;
  std::vector<RecordedBlock> blocks;
  bool terminated = false;  // a 0 byte where the next block would start
  bool terminatorLast = false;
  bool cut = false;  // a block claims more than the file holds
  std::vector<uint8_t> Samples() const {
    std::vector<uint8_t> all;
    for (const RecordedBlock& b : blocks) all.insert(all.end(), b.samples.begin(), b.samples.end());
    return all;
  }
};

inline Recording ParseRecording(const std::vector<uint8_t>& file) {
  Recording r;
  r.headerRight = file.size() >= RecordingHeader.size() &&
                  std::equal(RecordingHeader.begin(), RecordingHeader.end(), file.begin());
  size_t at = RecordingHeader.size();
  while (at < file.size()) {
    if (file[at] == 0) {
      r.terminated = true;
      r.terminatorLast = at + 1 == file.size();
      break;
    }
    if (file[at] != 1 || at + 6 > file.size()) break;
    RecordedBlock b;
    b.length = file[at + 1] | file[at + 2] << 8 | file[at + 3] << 16;
    b.timeConstant = file[at + 4];
    b.packing = file[at + 5];
    const size_t end = at + 4 + b.length;
    r.cut = r.cut || end > file.size();
    b.samples.assign(file.begin() + long(at + 6), file.begin() + long(std::min(end, file.size())));
    r.blocks.push_back(b);
    at = end;
  }
  return r;
}
