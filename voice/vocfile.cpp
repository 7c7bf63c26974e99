// VOC file access: handles for the voice engine, and the program's own look
// at a file by name.
#include "voice/vocfile.h"

#include "platform/dos/dos.h"
#include "platform/programexit.h"

namespace {

constexpr uint8_t ReadOnlyAccess = 0;
constexpr uint8_t ArchiveAttribute = 0x20;
constexpr uint32_t StepOffset = 30;
constexpr double StepPerTimeConstant = 0.28;

// Closes a by-name file that an I/O error stop leaves open on its way out.
struct CloseOnUnwind {
  ByNameFile& file;
  ~CloseOnUnwind() {
    if (file.fd < 0) return;
    try {
      FileCloseByName(file);
    } catch (...) {
    }
  }
};

}  // namespace

uint16_t OpenVoiceFile(std::string_view name, bool& failed) {
  uint16_t handle = 0;
  failed = DosOpen(name, ReadOnlyAccess, handle) != DosOk;
  return failed ? 0 : handle;
}

uint16_t CreateVoiceFile(std::string_view name, bool& failed) {
  uint16_t handle = 0;
  failed = DosCreate(name, ArchiveAttribute, handle) != DosOk;
  return failed ? 0 : handle;
}

void CloseVoiceFile(uint16_t handle) {
  DosClose(handle);
}

bool FileExists(std::string_view name) {
  DosSearch search;
  return DosFindFirst(name, 0x3F, search) == DosOk;
}

// Both by-name looks open the file read only: they only read, and a file
// that may not be written (a CD-ROM, another user's file) plays like any other.
int32_t FileSizeOf(std::string_view name) {
  ByNameFile file;
  if (FileOpenByName(name, 0, file) != DosOk) return -1;
  CloseOnUnwind guard{file};
  int32_t size = FileSizeByName(file);
  FileCloseByName(file);
  return size;
}

double ReadPlaybackStep(std::string_view name) {
  ByNameFile file;
  int error = FileOpenByName(name, 0, file);
  if (error != DosOk) IoErrorStop(error);
  CloseOnUnwind guard{file};
  FileSeekByName(file, StepOffset);
  uint8_t timeConstant = FileReadByteByName(file);
  FileCloseByName(file);
  return timeConstant * StepPerTimeConstant;
}
