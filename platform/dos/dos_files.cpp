// Files by DOS handle and by name, text files, the command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/dos/dos_names.h"
#include "platform/endsignal.h"
#include "platform/hostcause.h"
#include "platform/programexit.h"

namespace {

constexpr int DosInvalidFunction = 1;
constexpr int DosInvalidAccess = 12;
constexpr int DosWriteFault = 29;
constexpr int DosFileNotOpen = 103;  // of the standard file layer

constexpr uint16_t FirstHandle = 5;
constexpr size_t HandleCount = 20;

struct OpenFile {
  OpenFile(int descriptor, uint8_t mode, std::string path = {}, bool madeHere = false)
      : fd(descriptor), access(mode), hostPath(std::move(path)), made(madeHere) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
  const int fd;
  const uint8_t access;
  // Where it is on the host (for what the host says of a failure).
  const std::string hostPath;
  // DosCreate made the file (none was there before).
  const bool made;
};

std::mutex handleLock;
std::array<std::shared_ptr<OpenFile>, HandleCount> handles;

std::shared_ptr<OpenFile> FileOf(uint16_t handle) {
  if (handle < FirstHandle || handle >= FirstHandle + HandleCount) return nullptr;
  std::lock_guard<std::mutex> lock(handleLock);
  return handles[handle - FirstHandle];
}

// A free slot, held by a placeholder until Install or Release.
int ReserveSlot() {
  std::lock_guard<std::mutex> lock(handleLock);
  for (size_t i = 0; i < HandleCount; ++i) {
    if (handles[i] == nullptr) {
      handles[i] = std::make_shared<OpenFile>(-1, 0);
      return static_cast<int>(i);
    }
  }
  return -1;
}
void FillSlot(int slot, std::shared_ptr<OpenFile> file) {
  std::lock_guard<std::mutex> lock(handleLock);
  handles[slot] = std::move(file);
}

// Opens a host path as a regular file and nothing else. The open itself
// never waits (O_NONBLOCK: a pipe or a device that would block returns at
// once), and what it opened is looked at before anything is read or written:
// a device, a pipe, a socket or a directory is closed again untouched and
// refused. flags are O_RDONLY, O_WRONLY or O_RDWR, perhaps with O_CREAT and
// O_NOFOLLOW (a link at the last step is then refused). 0 and fd, or the
// DOS error.
int OpenRegular(const std::string& hostPath, int flags, mode_t mode, int& fd) {
  for (;;) {
    fd = open(hostPath.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0 || errno != EINTR) break;
    EndOnSignal();
  }
  if (fd < 0) {
    int err = errno;
    if (err == EISDIR || (err == ELOOP && (flags & O_NOFOLLOW))) return DosAccessDenied;
    return (flags & O_CREAT) && err == ENOENT ? DosPathNotFound : dosfs::OpenErrorOf(err);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    fd = -1;
    return DosAccessDenied;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return DosOk;
}

// Opens the existing file a resolved name stands for (a link is followed).
// Only a regular file opens: anything else is refused before it is opened,
// as opening some devices already does something. A file without its
// owner-write bit (read-only to MS-DOS) cannot be opened for writing.
int OpenTarget(const dosfs::Target& target, int flags, int& fd) {
  if (target.directoryItself) return DosAccessDenied;
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  struct stat st {};
  if (target.exists && stat(target.hostPath.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return DosAccessDenied;
    if (writing && (st.st_mode & S_IWUSR) == 0) return DosAccessDenied;
  }
  return OpenRegular(target.hostPath, flags, 0, fd);
}

// Creates the file a resolved name stands for, or empties the regular file
// already there (not if it is read-only), never through a symbolic link: a
// link (dangling or not), a device, a pipe, a socket or a directory of that
// name is refused and left as it is, and nothing it points at is touched.
// The file is emptied only once the descriptor is known to be a regular
// file, so that nothing else is truncated. made tells whether the file is
// new.
int CreateTarget(const dosfs::Target& target, mode_t mode, int& fd, bool& made) {
  made = false;
  if (target.directoryItself) return DosAccessDenied;
  struct stat st {};
  if (lstat(target.hostPath.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return DosAccessDenied;
  } else {
    // None there: made here, unless one appears meanwhile.
    made = OpenRegular(target.hostPath, O_RDWR | O_CREAT | O_EXCL, mode, fd) == DosOk;
    if (made) return DosOk;
  }
  int error = OpenRegular(target.hostPath, O_RDWR | O_CREAT | O_NOFOLLOW, mode, fd);
  if (error != DosOk) return error;
  if (ftruncate(fd, 0) != 0) {
    close(fd);
    fd = -1;
    return DosAccessDenied;
  }
  return DosOk;
}

int ResolveExisting(std::string_view name, dosfs::Target& target) {
  int error = dosfs::Resolve(name, target);
  if (error == DosInvalidDrive) return DosPathNotFound;
  if (error != DosOk) return error;
  if (target.exists) return DosOk;
  return dosnames::HasRefusedCharacters(target.leaf) ? DosPathNotFound : DosFileNotFound;
}

int AccessFlags(int access) {
  return access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
}

int ReadErrorOf(int err) {
  return err == EBADF ? DosInvalidHandle : DosAccessDenied;
}

}  // namespace

int DosOpen(std::string_view name, uint8_t access, uint16_t& handle) {
  handle = 0;
  if (access > 2) return DosInvalidAccess;
  dosfs::Target target;
  int error = ResolveExisting(name, target);
  if (error != DosOk) return error;
  int slot = ReserveSlot();
  if (slot < 0) return DosTooManyOpenFiles;
  int fd = -1;
  error = OpenTarget(target, AccessFlags(access), fd);
  if (error != DosOk) {
    FillSlot(slot, nullptr);
    return error;
  }
  FillSlot(slot, std::make_shared<OpenFile>(fd, access, target.hostPath));
  handle = static_cast<uint16_t>(FirstHandle + slot);
  return DosOk;
}

int DosCreate(std::string_view name, uint8_t attribute, uint16_t& handle) {
  handle = 0;
  dosfs::Target target;
  int error = dosfs::Resolve(name, target);
  if (error != DosOk) return DosPathNotFound;
  if (target.directoryItself) return DosAccessDenied;
  if (!target.exists) {
    // A new file: the name must be one MS-DOS accepts; it is made in capitals.
    std::string leaf = dosnames::UpperAscii(target.leaf);
    while (leaf.size() > 1 && leaf.back() == '.') leaf.pop_back();
    if (!dosnames::IsShortName(leaf)) return DosPathNotFound;
    target.leaf = leaf;
    target.hostPath = dosfs::JoinHost(target.directory, leaf);
  }
  int slot = ReserveSlot();
  if (slot < 0) return DosTooManyOpenFiles;
  int fd = -1;
  mode_t mode = (attribute & DosAttrReadOnly) ? 0444 : 0666;
  bool made = false;
  error = CreateTarget(target, mode, fd, made);
  if (error != DosOk) {
    FillSlot(slot, nullptr);
    return error;
  }
  FillSlot(slot, std::make_shared<OpenFile>(fd, 2, target.hostPath, made));
  handle = static_cast<uint16_t>(FirstHandle + slot);
  return DosOk;
}

int DosClose(uint16_t handle) {
  if (handle < FirstHandle || handle >= FirstHandle + HandleCount) return DosInvalidHandle;
  std::shared_ptr<OpenFile> file;
  {
    std::lock_guard<std::mutex> lock(handleLock);
    std::shared_ptr<OpenFile>& slot = handles[handle - FirstHandle];
    if (slot == nullptr || slot->fd < 0) return DosInvalidHandle;
    file.swap(slot);
  }
  return DosOk;  // the descriptor closes once no read or write still uses it
}

bool DosRemoveIfMadeEmpty(uint16_t handle) {
  std::shared_ptr<OpenFile> file = FileOf(handle);
  if (file == nullptr || file->fd < 0 || !file->made) return false;
  struct stat open {
  }, named{};
  // Only the very file: still empty, and still under the name it was made
  // with (not one put there since).
  if (fstat(file->fd, &open) != 0 || open.st_size != 0) return false;
  if (lstat(file->hostPath.c_str(), &named) != 0 || named.st_dev != open.st_dev ||
      named.st_ino != open.st_ino) {
    return false;
  }
  return unlink(file->hostPath.c_str()) == 0;
}

int DosDuplicateDescriptor(uint16_t handle) {
  std::shared_ptr<OpenFile> file = FileOf(handle);
  if (file == nullptr || file->fd < 0) return -1;
  return fcntl(file->fd, F_DUPFD_CLOEXEC, 3);
}

int DosRead(uint16_t handle, void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  std::shared_ptr<OpenFile> file = FileOf(handle);
  if (file == nullptr || file->fd < 0) return DosInvalidHandle;
  if (file->access == 1) return DosAccessDenied;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = read(file->fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) {
      EndOnSignal();
      continue;
    }
    if (n < 0) return ReadErrorOf(errno);
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return DosOk;
}

std::string DosHandleHostPath(uint16_t handle) {
  std::shared_ptr<OpenFile> file = FileOf(handle);
  return file != nullptr ? file->hostPath : std::string();
}

int DosWrite(uint16_t handle, const void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  std::shared_ptr<OpenFile> file = FileOf(handle);
  if (file == nullptr || file->fd < 0) return DosInvalidHandle;
  if (file->access == 0) return DosAccessDenied;
  if (count == 0) {
    // As in MS-DOS: a write of nothing makes the file end where the handle
    // stands.
    const off_t at = lseek(file->fd, 0, SEEK_CUR);
    if (at < 0 || ftruncate(file->fd, at) != 0) return DosWriteFault;
    return DosOk;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = write(file->fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) {
      EndOnSignal();
      continue;
    }
    if (n < 0) {
      int err = errno;
      TellHostCause("writing " + file->hostPath + " failed: " + std::strerror(err));
      if (err == ENOSPC || err == EDQUOT || err == EFBIG) return DosOk;  // the disk is full
      return err == EBADF || err == EACCES || err == EPERM ? DosAccessDenied : DosWriteFault;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return DosOk;
}

int DosSeek(uint16_t handle, int64_t offset, int origin, uint32_t& position) {
  std::shared_ptr<OpenFile> file = FileOf(handle);
  if (file == nullptr || file->fd < 0) return DosInvalidHandle;
  if (origin < 0 || origin > 2) return DosInvalidFunction;
  off_t at = lseek(file->fd, static_cast<off_t>(offset),
                   origin == 0   ? SEEK_SET
                   : origin == 1 ? SEEK_CUR
                                 : SEEK_END);
  if (at < 0) return DosInvalidFunction;
  position = static_cast<uint32_t>(std::min<int64_t>(at, UINT32_MAX));
  return DosOk;
}

// ---- The standard file layer.

int FileOpenByName(std::string_view name, int mode, ByNameFile& file) {
  file = ByNameFile();
  if (mode < 0 || mode > 2) return DosInvalidAccess;
  dosfs::Target target;
  int error = ResolveExisting(name, target);
  if (error != DosOk) return error;
  int fd = -1;
  error = OpenTarget(target, AccessFlags(mode), fd);
  if (error != DosOk) return error;
  file.fd = fd;
  file.hostPath = target.hostPath;
  return DosOk;
}

void FileSeekByName(ByNameFile& file, uint32_t position) {
  if (file.fd < 0) IoErrorStop(DosFileNotOpen);
  if (lseek(file.fd, static_cast<off_t>(position), SEEK_SET) < 0) IoErrorStop(DosReadPastEnd);
}

uint8_t FileReadByteByName(ByNameFile& file) {
  if (file.fd < 0) IoErrorStop(DosFileNotOpen);
  uint8_t byte = 0;
  for (;;) {
    ssize_t n = read(file.fd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) {
      EndOnSignal();
      continue;
    }
    IoErrorStop(n == 0 ? DosReadPastEnd : ReadErrorOf(errno));
  }
}

int32_t FileSizeByName(ByNameFile& file) {
  if (file.fd < 0) IoErrorStop(DosFileNotOpen);
  struct stat st {};
  if (fstat(file.fd, &st) != 0) IoErrorStop(ReadErrorOf(errno));
  return static_cast<int32_t>(std::min<int64_t>(st.st_size, INT32_MAX));
}

void FileCloseByName(ByNameFile& file) {
  if (file.fd < 0) IoErrorStop(DosFileNotOpen);
  int fd = file.fd;
  file.fd = -1;
  if (close(fd) != 0 && errno != EINTR) IoErrorStop(DosDiskWriteError);
}

// ---- Text files.

namespace {

constexpr char CtrlZ = 26;

// True when an unread character is in the buffer (reading more if needed).
bool TextFill(TextFileIn& file) {
  if (file.position < file.buffer.size()) return true;
  if (file.fd < 0 || file.atEnd) return false;
  char chunk[4096];
  // One byte more than may be read tells a file that goes on past it.
  const size_t want = file.left < sizeof chunk ? static_cast<size_t>(file.left) + 1 : sizeof chunk;
  for (;;) {
    ssize_t n = read(file.fd, chunk, want);
    if (n < 0 && errno == EINTR) {
      EndOnSignal();
      continue;
    }
    if (n < 0) IoErrorStop(DosReadPastEnd);
    if (static_cast<uint64_t>(n) > file.left) {
      file.tooLarge = true;
      n = static_cast<ssize_t>(file.left);
    }
    if (n == 0) {
      file.atEnd = true;
      return false;
    }
    file.left -= static_cast<uint64_t>(n);
    if (file.tooLarge) file.atEnd = true;
    file.buffer.assign(chunk, static_cast<size_t>(n));
    file.position = 0;
    return true;
  }
}

}  // namespace

void TextOpenByName(std::string_view name, TextFileIn& file, uint64_t maxBytes) {
  file = TextFileIn();
  ByNameFile opened;
  int error = FileOpenByName(name, 0, opened);
  if (error != DosOk) IoErrorStop(error);
  file.fd = opened.fd;
  file.left = maxBytes;
  struct stat st {};
  if (fstat(file.fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > maxBytes) {
    file.tooLarge = true;
    file.atEnd = true;
  }
}

bool TextAtEnd(TextFileIn& file) {
  if (file.fd < 0) IoErrorStop(DosFileNotOpen);
  return !TextFill(file) || file.buffer[file.position] == CtrlZ;
}

std::string TextReadLine(TextFileIn& file, size_t maxLength) {
  if (file.fd < 0) IoErrorStop(DosFileNotOpen);
  std::string line;
  while (TextFill(file)) {
    char c = file.buffer[file.position];
    if (c == CtrlZ) break;
    ++file.position;
    if (c == '\r') {
      if (TextFill(file) && file.buffer[file.position] == '\n') ++file.position;
      break;
    }
    if (line.size() < maxLength) line += c;
  }
  return line;
}

void TextClose(TextFileIn& file) {
  if (file.fd >= 0) close(file.fd);
  file = TextFileIn();
}

// ---- The command line.

namespace {
std::vector<std::string> arguments;
}

void SetCommandLine(int argc, char** argv) {
  arguments.assign(argv, argv + argc);
}

int ParamCount() {
  return arguments.empty() ? 0 : static_cast<int>(arguments.size()) - 1;
}

std::string ParamStr(int index) {
  if (index < 0 || static_cast<size_t>(index) >= arguments.size()) return {};
  return arguments[static_cast<size_t>(index)];
}
