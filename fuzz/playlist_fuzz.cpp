// Writes arbitrary bytes as a playlist and reads it as script playback does:
// line by line until its end. The first byte chooses the longest line kept;
// the rest is the file. Nothing may crash or stop the program, and the
// names read are exactly these: a line ends at CR (a LF right after it is
// skipped, any other LF is part of the line), Ctrl-Z or the file's end ends
// the list, only the first characters of a line up to the limit are kept.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/programexit.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The lines of a playlist, worked out from the bytes alone.
std::vector<std::string> ExpectedLines(const uint8_t* data, size_t size, size_t limit) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < size && data[i] != 26) {
    std::string line;
    while (i < size && data[i] != 26 && data[i] != '\r') {
      if (line.size() < limit) line += static_cast<char>(data[i]);
      ++i;
    }
    if (i < size && data[i] == '\r') {
      ++i;
      if (i < size && data[i] == '\n') ++i;
    }
    lines.push_back(line);
  }
  return lines;
}

// A directory of its own for the playlist, the working directory from then on.
void EnterOwnDirectory() {
  static std::string directory;
  if (!directory.empty()) return;
  char pattern[] = "/tmp/playlist-fuzz-XXXXXX";
  Check(mkdtemp(pattern) != nullptr && chdir(pattern) == 0);
  directory = pattern;
  std::atexit([] { std::filesystem::remove_all(directory); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const size_t kLimits[] = {80, 1, 0, 255};
  const size_t limit = kLimits[data[0] % 4];
  ++data;
  --size;
  EnterOwnDirectory();
  int fd = open("tebro.scr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Check(fd >= 0);
  Check(write(fd, data, size) == static_cast<ssize_t>(size));
  close(fd);

  const std::vector<std::string> expected = ExpectedLines(data, size, limit);
  std::vector<std::string> read;
  TextFileIn playlist;
  try {
    TextOpenByName("tebro.scr", playlist);
    while (!TextAtEnd(playlist)) {
      Check(read.size() < expected.size());  // never more names than lines
      read.push_back(TextReadLine(playlist, limit));
    }
  } catch (const ProgramExit&) {
    std::abort();  // a readable playlist never stops the program
  }
  TextClose(playlist);
  Check(read == expected);
  return 0;
}
