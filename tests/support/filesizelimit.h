// A limit on how large the files this process writes may grow, for the
// tests of a full disk.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

// While it lives, files this program writes (and the programs it starts)
// may grow to at most bytes: a write past that fails as on a full disk.
// This process ignores SIGXFSZ from then on, as the program itself does at
// start (the in-process tests run the engine without that start). Programs
// started on a pseudo-terminal get every signal at its default (see
// pty_harness.cpp): there only the program's own ignoring keeps it alive.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(size_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit tight = previous_;
    tight.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_FSIZE, &tight) == 0;
  }
  ~FileSizeLimit() { Lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool set() const { return set_; }
  void Lift() {
    if (set_) setrlimit(RLIMIT_FSIZE, &previous_);
    set_ = false;
  }

 private:
  rlimit previous_{};
  bool set_ = false;
};
