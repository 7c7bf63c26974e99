// A file still being written that a crash must leave valid all the same.
//
// The writer (the voice engine's recording) keeps here, where a signal
// handler may read it, a descriptor of the file and the offset at which the
// byte that ends it validly belongs (a VOC file's terminator, 0): everything
// before that offset is whole. The crash handler calls FinishUnfinishedFile
// before the program dies; whatever ends the program otherwise goes through
// the writer's own close.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>

inline std::atomic<int> UnfinishedFileFd{-1};
inline std::atomic<int64_t> UnfinishedFileEnd{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "read by a signal handler");

// The writer: the file has its valid end at offset end from now on.
inline void PublishUnfinishedFile(int fd, int64_t end) {
  UnfinishedFileEnd.store(end, std::memory_order_release);
  UnfinishedFileFd.store(fd, std::memory_order_release);
}
inline void MoveUnfinishedFileEnd(int64_t end) {
  UnfinishedFileEnd.store(end, std::memory_order_release);
}
// The writer has finished the file itself; the descriptor it published
// (returned, -1 if none) is no longer looked at.
inline int WithdrawUnfinishedFile() {
  return UnfinishedFileFd.exchange(-1, std::memory_order_acq_rel);
}

// Async-signal-safe: the terminator at its place and the file cut after it,
// once. A write of the writer's own that was under way when the handler
// came ends before or after these (the kernel takes one at a time) and
// leaves a valid file either way: the writer writes each block together
// with the terminator after it.
inline void FinishUnfinishedFile() {
  const int fd = UnfinishedFileFd.exchange(-1, std::memory_order_acq_rel);
  if (fd < 0) return;
  const int64_t end = UnfinishedFileEnd.load(std::memory_order_acquire);
  const unsigned char terminator = 0;
  if (pwrite(fd, &terminator, 1, static_cast<off_t>(end)) == 1) {
    [[maybe_unused]] int cut = ftruncate(fd, static_cast<off_t>(end + 1));
  }
}
