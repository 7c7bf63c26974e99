// Running `tebro --export` as a user would, for the export's tests.
#pragma once

#include <string>

#include "tests/support/sound.h"

// A path in single quotes for the shell (the tests' paths hold none).
inline std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

struct Exported {
  int status = -1;
  std::string messages;  // standard error
};

// Runs the export of in to out, after a shell command prefix (a limit,
// another user) when given, with the program at binary.
inline Exported Export(const std::string& in, const std::string& out,
                       const std::string& prefix = "", const std::string& binary = TEBRO_BINARY) {
  Exported e;
  e.status = RunCommand(prefix + "timeout 240 " + Quote(binary) + " --export " + Quote(in) + " " +
                            Quote(out) + " 2>&1 >/dev/null </dev/null",
                        e.messages);
  return e;
}

// The comment ffmpeg reads from a FLAC file's tags ("" without one).
inline std::string FlacComment(const std::string& path) {
  std::string tags;
  RunCommand(std::string(TEBRO_FFMPEG) + " -v error -i " + Quote(path) + " -f ffmetadata -", tags);
  const size_t at = tags.find("\ncomment=");
  if (at == std::string::npos) return "";
  const size_t end = tags.find('\n', at + 1);
  return tags.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
}
