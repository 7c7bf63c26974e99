// A Creative Voice File of 2 GB that takes next to no disk space.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The largest file MS-DOS has: 2 GB less one byte.
constexpr off_t kLargestDosFile = 0x7FFFFFFF;

// Writes a sparse VOC file of kLargestDosFile bytes: after the header, text
// blocks of 0xFFFFFF bytes (only their four header bytes are written), then
// one last text block that ends where `tail` begins, so that tail (whole
// blocks, ending with the end block) fills the file's last bytes. Playing it
// means passing every block to reach the tail. False when the file cannot
// be written.
bool WriteSparseVoc(const std::string& path, const std::vector<uint8_t>& tail);
