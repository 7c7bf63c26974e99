// tebro --export IN.VOC OUT.wav|OUT.flac: a file's sound written as WAV or
// FLAC, answered before the terminal or the sound device is touched.
#include <cstdio>
#include <cstring>

#include "platform/voice/vocexport.h"
#include "shell/shell.h"

bool AnswerExportArgument(int argc, char** argv, int& exitCode) {
  if (argc < 2 || std::strcmp(argv[1], "--export") != 0) return false;
  if (argc != 4) {
    std::fputs("Usage: tebro --export IN.VOC OUT.wav|OUT.flac\n", stderr);
    exitCode = 2;
    return true;
  }
  exitCode = ExportVoiceFile(argv[2], argv[3]);
  return true;
}
