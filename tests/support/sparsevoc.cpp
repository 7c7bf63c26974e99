/*
 * Sets the file's full size first, then writes only the header, the block headers and the tail at
 * their offsets, so the skipped text remains a hole.
 */
#include "tests/support/sparsevoc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/vocbuild.h"

bool WriteSparseVoc(const std::string& path, const std::vector<uint8_t>& tail) {
  const std::vector<uint8_t> head = VocBuilder().bytes();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, kLargestDosFile) == 0 &&
            pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
  const off_t tailAt = kLargestDosFile - static_cast<off_t>(tail.size());
  off_t at = static_cast<off_t>(head.size());
  while (ok && at < tailAt) {
    // The length field has 24 bits, and the 4 header bytes come out of the remaining room: 100
    // bytes left give length 96. With 1 to 3 left it goes negative and the write fails.
    const off_t length = std::min<off_t>(0xFFFFFF, tailAt - at - 4);
    const uint8_t block[4] = {5, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length >> 16)};
    ok = length >= 0 && pwrite(fd, block, 4, at) == 4;
    at += 4 + length;
  }
  ok = ok && at == tailAt &&
       pwrite(fd, tail.data(), tail.size(), tailAt) == static_cast<ssize_t>(tail.size());
  return close(fd) == 0 && ok;
}
