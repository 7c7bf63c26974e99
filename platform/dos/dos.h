// MS-DOS services over the host file system.
//
// Drive C: is the host's root directory; no other drive exists. Both "\" and
// "/" separate components. Each component of a DOS path matches, in this
// order, the exact host name, the upper-cased 8.3 form of a host name, then
// a stable ~N alias (numbered in byte order of the host names within their
// directory). Error numbers are MS-DOS's. All of it is safe to call from
// the voice engine's threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

constexpr int DosOk = 0;
constexpr int DosFileNotFound = 2;
constexpr int DosPathNotFound = 3;
constexpr int DosTooManyOpenFiles = 4;
constexpr int DosAccessDenied = 5;
constexpr int DosInvalidHandle = 6;
constexpr int DosInvalidDrive = 15;
constexpr int DosNoMoreFiles = 18;
// Of the standard file layer (the I/O error stop).
constexpr int DosReadPastEnd = 100;
constexpr int DosDiskWriteError = 101;

constexpr uint8_t DosAttrReadOnly = 0x01;
constexpr uint8_t DosAttrHidden = 0x02;
constexpr uint8_t DosAttrSystem = 0x04;
constexpr uint8_t DosAttrVolume = 0x08;
constexpr uint8_t DosAttrDirectory = 0x10;
constexpr uint8_t DosAttrArchive = 0x20;

// ---- Handles (functions 3Dh, 3Ch, 3Eh, 3Fh, 40h, 42h). Each returns 0 or
// the DOS error. Handles are 5 and up, at most 20 open at once.
// access: 0 read only, 1 write only, 2 read and write.
int DosOpen(std::string_view name, uint8_t access, uint16_t& handle);
// Creates or truncates; open for reading and writing.
int DosCreate(std::string_view name, uint8_t attribute, uint16_t& handle);
int DosClose(uint16_t handle);
int DosRead(uint16_t handle, void* buffer, uint32_t count, uint32_t& done);
// A full disk is not an error here, as in MS-DOS: done < count. A count of
// 0 makes the file end at the handle's position, as in MS-DOS.
int DosWrite(uint16_t handle, const void* buffer, uint32_t count, uint32_t& done);
// origin: 0 from the start, 1 from the current position, 2 from the end.
int DosSeek(uint16_t handle, int64_t offset, int origin, uint32_t& position);
// Takes back what DosCreate did on this handle when it made the file (none
// of that name was there) and the file is still empty: it is removed, the
// handle stays open. A file that was there before, one written into, or
// one put in its place since is left alone. True when it was removed.
bool DosRemoveIfMadeEmpty(uint16_t handle);
// A host descriptor of the handle's file of its own (close-on-exec), for
// what must reach the file without the handle (a crash handler); -1 when
// the handle is not open. The caller closes it.
int DosDuplicateDescriptor(uint16_t handle);

// ---- Directory search (4Eh, 4Fh). The found entry's name is its shown 8.3
// name (upper case, or the alias); attribute, size (clamped to 32 bits) and
// the packed stamp (high word date, low word time) as MS-DOS gives them.
struct DosSearch {
  std::string name;
  uint8_t attribute = 0;
  uint32_t size = 0;
  uint32_t stamp = 0;
  // false for an entry given unlooked (see DosFindFirstAfter): its
  // attribute is what its kind and name tell (directory, archive, hidden;
  // never read-only), size and stamp are 0 until DosLookFound.
  bool looked = true;
  uint32_t found = 0;  // which entry of its directory's search it is, for DosLookFound
  std::shared_ptr<struct DosSearchState> state;
};
int DosFindFirst(std::string_view pattern, uint8_t attribute, DosSearch& search);
int DosFindNext(DosSearch& search);
// As DosFindFirst, for a search that follows earlier at once through the
// same directory, as the passes of one listing do: what earlier found out
// about an entry (its attribute, size and stamp) is taken over rather than
// looked at again. earlier's search ends (its find next finds no more).
// search may be earlier itself. unlooked: the entries that the host's
// directory already says are directories or plain files are given without
// a look at them (a listing of many entries looks only at those it shows).
int DosFindFirstAfter(DosSearch& earlier, std::string_view pattern, uint8_t attribute,
                      DosSearch& search, bool unlooked = false);
// Looks at an entry that a search gave (found, from any step of search or
// a copy of it): attribute, size and stamp as a looked entry has them, in
// entry. DosOk, or DosFileNotFound when it has gone since.
int DosLookFound(const DosSearch& search, uint32_t found, DosSearch& entry);

// ---- The current directory (47h): drive 0 the default, 1 A:, 3 C:.
// path is "C:\" or "C:\VOC\SUB" (no trailing "\" but at the root), in 8.3 forms.
int DosCurrentDirectory(int drive, std::string& path);

// The host path that a DOS name stands for. 0, or the DOS error.
int DosHostPath(std::string_view name, std::string& hostPath);
// The host path of an open handle's file; empty for no such handle.
std::string DosHandleHostPath(uint16_t handle);

// ---- The standard file layer, by name. Open reports its error (the
// caller decides); everything after a successful open stops the program
// with the I/O error stop on failure.
struct ByNameFile {
  int fd = -1;
  std::string hostPath;
};
// mode: 0 read only, 2 read and write. Returns 0 or the DOS error.
int FileOpenByName(std::string_view name, int mode, ByNameFile& file);
void FileSeekByName(ByNameFile& file, uint32_t position);
uint8_t FileReadByteByName(ByNameFile& file);  // past the end: stop 100
int32_t FileSizeByName(ByNameFile& file);
void FileCloseByName(ByNameFile& file);

// ---- Text files by name, read line by line.
struct TextFileIn {
  int fd = -1;
  std::string buffer;
  size_t position = 0;
  bool atEnd = false;
  uint64_t left = UINT64_MAX;  // bytes that may still be read
  bool tooLarge = false;       // the file is longer than the reader takes
};
// A failure to open or read is the I/O error stop. Only the first
// maxBytes of the file are read: a file larger than that when opened is
// read not at all, one that grows past it is read up to it; either way
// tooLarge is set and the file ends there.
void TextOpenByName(std::string_view name, TextFileIn& file, uint64_t maxBytes = UINT64_MAX);
// True at the physical end, at a Ctrl-Z (26), or where the reader gives up.
bool TextAtEnd(TextFileIn& file);
// The next line: up to a CR (a following LF is skipped; a lone LF is an
// ordinary character), at most maxLength characters kept, the rest of the
// line skipped.
std::string TextReadLine(TextFileIn& file, size_t maxLength);
void TextClose(TextFileIn& file);

// ---- The command line (ParamCount, ParamStr): argument 1 is the first
// after the program's name.
void SetCommandLine(int argc, char** argv);
int ParamCount();
std::string ParamStr(int index);  // empty past the last
