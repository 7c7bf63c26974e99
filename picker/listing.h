// The directory listing behind the picker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct DirEntry {
  std::string name;       // at most 8; ".." for the parent
  std::string extension;  // at most 3
  int32_t size = 0;
  uint32_t stamp = 0;  // MS-DOS packed: high word date, low word time
  uint8_t attribute = 0;
};

enum ListView { DetailedView, CompactView };

struct NoticeCell {
  int column;
  int row;
  uint8_t attr;
};

extern std::string StartDirectory;
extern std::string DirectoryPath;
extern std::string Pattern;
extern uint16_t EntryCount;
extern bool PickerOutOfMemory;
// How many entries the listing may hold before memory counts as short.
extern size_t ListingEntryBudget;

bool IsDirectory(const DirEntry& entry);
void SplitMask(std::string_view mask, std::string_view startDirectory);
void ReadListing(uint8_t attributeMask, NoticeCell notice);
void ScanDirectory(std::string_view pattern, uint8_t searchAttribute, NoticeCell notice);
void ReleaseListing();
const DirEntry& EntryAt(int i);
std::string EntryFileName(int i);
std::string FormatEntry(const DirEntry& entry, ListView view);
std::string AttributeFlags(uint8_t attribute);
std::string WithTrailingBackslash(std::string_view path);
std::string WithoutTrailingBackslash(std::string_view path);
std::string ParentDirectory(std::string_view directoryPath);
std::string ChildDirectory(std::string_view directoryPath, std::string_view name);
