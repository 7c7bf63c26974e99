// The directory listing behind the picker: the entries of one directory,
// read through the directory search, and their texts.
#include "picker/listing.h"

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/screen/textscreen.h"

// Reads one directory into a shared list and turns its entries into names and fixed-width text.
// SplitMask fills DirectoryPath and Pattern, which ReadListing then uses, so it has to run first.
// A listing takes up to two passes over the directory, subdirectories before files, and both
// append to EntryList in the order the search reports. PickerOutOfMemory marks a listing that was
// cut short.
std::string StartDirectory;
std::string DirectoryPath;
std::string Pattern;
uint16_t EntryCount = 0;
bool PickerOutOfMemory = false;
// EntryCount numbers at most 65535 entries.
size_t ListingEntryBudget = 65535;

namespace {

constexpr size_t TextLimit = 80;
constexpr uint8_t DirectoryOnly = 0x10;

std::vector<DirEntry> EntryList;

// Entries are looked at (attribute, size, stamp) only when asked for: a
// listing of many entries shows a page of them. Each entry knows the
// search that found it and where; the searches stay until the release.
struct EntryOrigin {
  uint32_t found = 0;
  uint8_t search = 0;
  bool looked = false;
};
std::vector<EntryOrigin> EntryOrigins;
std::vector<DosSearch> ListingSearches;

void FillIn(DirEntry& entry, const DosSearch& found) {
  entry.size = static_cast<int32_t>(std::min<uint32_t>(found.size, INT32_MAX));
  entry.stamp = found.stamp;
  entry.attribute = found.attribute;
}

std::string Cut(std::string text) {
  if (text.size() > TextLimit) text.resize(TextLimit);
  return text;
}

// Entries that may still be added before memory counts as short.
size_t FreeEntries() {
  // The cap holds even if the budget is set higher, so the count fits the 16 bits of EntryCount.
  size_t budget = std::min<size_t>(ListingEntryBudget, UINT16_MAX);
  // Comparing first keeps the unsigned subtraction from wrapping when the budget is below what is
  // already held.
  return budget > EntryList.size() ? budget - EntryList.size() : 0;
}

void Consider(const DosSearch& found, uint8_t searchAttribute) {
  if (searchAttribute == DirectoryOnly && found.attribute != DirectoryOnly) return;
  if (found.name == ".") return;
  DirEntry entry;
  if (found.name == "..") {
    entry.name = "..";
  } else {
    size_t dot = found.name.find('.');
    entry.name = found.name.substr(0, std::min<size_t>(dot, 8));
    if (dot != std::string::npos) entry.extension = found.name.substr(dot + 1, 3);
  }
  FillIn(entry, found);
  try {
    EntryOrigins.push_back(
        {found.found, static_cast<uint8_t>(ListingSearches.size() - 1), found.looked});
    EntryList.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    if (EntryOrigins.size() > EntryList.size()) EntryOrigins.pop_back();
    PickerOutOfMemory = true;
    return;
  }
  EntryCount = static_cast<uint16_t>(EntryList.size());
}

// One pass; search is the pass before in the same listing, if any, whose
// look at each entry this one takes over, and afterwards this pass.
void ScanPass(std::string_view pattern, uint8_t searchAttribute, NoticeCell notice,
              DosSearch& search) {
  if (FreeEntries() < 2) {
    PickerOutOfMemory = true;
    return;
  }
  PutAttrText(notice.column, notice.row, notice.attr, "Reading files");
  // The search names the directory and the pattern in full: a cut here
  // would search for another pattern.
  std::string target = DirectoryPath + std::string(pattern);
  if (DosFindFirstAfter(search, target, searchAttribute, search, true) != DosOk) return;
  // The search stays for the looks at its entries.
  ListingSearches.push_back(search);
  Consider(search, searchAttribute);
  while (!PickerOutOfMemory) {
    if (FreeEntries() < 1) {
      PickerOutOfMemory = true;
      break;
    }
    if (DosFindNext(search) != DosOk) break;
    Consider(search, searchAttribute);
  }
}

std::string TwoDigits(unsigned value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

std::string RightAligned(std::string text, size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

}  // namespace

bool IsDirectory(const DirEntry& entry) {
  return (entry.attribute & 0x10) == 0x10;
}

void SplitMask(std::string_view mask, std::string_view startDirectory) {
  size_t lastBackslash = mask.rfind('\\');
  size_t firstColon = mask.find(':');
  // L and K are the lengths up to and including the last backslash and the first colon; 0 means
  // there is none.
  size_t L = lastBackslash == std::string_view::npos ? 0 : lastBackslash + 1;
  size_t K = firstColon == std::string_view::npos ? 0 : firstColon + 1;
  // Tested first so that an empty mask lands here and not in the next case, where L also equals
  // the size.
  if (L == 0 && K == 0) {
    Pattern = mask;
    DirectoryPath = WithTrailingBackslash(startDirectory);
  } else if (L == mask.size()) {
    Pattern = "*.*";
    DirectoryPath = mask;
  } else if (L == 0 && K == 2) {
    Pattern = mask.substr(2);
    char letter = mask[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    std::string current;
    // At a drive's root the reported directory already ends in "\".
    if (DosCurrentDirectory(letter - 64, current) == DosOk) {
      DirectoryPath = WithTrailingBackslash(current);
    } else {
      DirectoryPath = WithTrailingBackslash(startDirectory);
    }
  } else {
    // "C:\DOS\*.TXT" has L = 7, giving "*.TXT" and "C:\DOS\". Twelve characters hold a full 8.3
    // name.
    Pattern = mask.substr(L, 12);
    DirectoryPath = mask.substr(0, L);
  }
  // The directory is never cut: a shortened path names another directory.
  Pattern = Cut(Pattern);
}

void ReadListing(uint8_t attributeMask, NoticeCell notice) {
  ReleaseListing();
  // Each listing starts afresh: a full directory entered earlier says
  // nothing about this one.
  PickerOutOfMemory = false;
  uint8_t attributes = attributeMask & 0x37;
  // The file pass takes over the directory pass's look at each entry.
  DosSearch search;
  // A mask of 0x31 runs the directory pass, then a file pass with 0x21; 0x10 alone runs only the
  // first.
  if (attributes & 0x10) ScanPass("*.*", DirectoryOnly, notice, search);
  if (attributes != DirectoryOnly) ScanPass(Pattern, attributes & 0x2F, notice, search);
}

// Appends to the current list without emptying it or clearing PickerOutOfMemory.
void ScanDirectory(std::string_view pattern, uint8_t searchAttribute, NoticeCell notice) {
  DosSearch search;
  ScanPass(pattern, searchAttribute, notice, search);
}

void ReleaseListing() {
  std::vector<DirEntry>().swap(EntryList);
  std::vector<EntryOrigin>().swap(EntryOrigins);
  std::vector<DosSearch>().swap(ListingSearches);
  EntryCount = 0;
}

const DirEntry& EntryAt(int i) {
  const size_t at = static_cast<size_t>(i - 1);
  DirEntry& entry = EntryList[at];
  EntryOrigin& origin = EntryOrigins[at];
  if (!origin.looked) {
    // An entry gone since the directory was read keeps what its kind told.
    origin.looked = true;
    DosSearch found;
    if (DosLookFound(ListingSearches[origin.search], origin.found, found) == DosOk) {
      FillIn(entry, found);
    }
  }
  return entry;
}

std::string EntryFileName(int i) {
  const DirEntry& entry = EntryAt(i);
  return entry.extension.empty() ? entry.name : entry.name + "." + entry.extension;
}

std::string FormatEntry(const DirEntry& entry, ListView view) {
  std::string name = entry.extension.empty() ? entry.name : entry.name + "." + entry.extension;
  // Pads to 12 columns; with a space on either side, the picker's compact cells are 14 wide.
  name.resize(12, ' ');
  if (view == CompactView) return name;
  static const char* const months[] = {"Jan ", "Feb ", "Mar ", "Apr ", "May ", "Jun ",
                                       "Jul ", "Aug ", "Sep ", "Oct ", "Nov ", "Dec "};
  // The date word holds years since 1980, month and day in 7, 4 and 5 bits: 0x5A21 gives 45, 1 and
  // 1, shown as "Jan 01,2025".
  unsigned date = entry.stamp >> 16;
  unsigned time = entry.stamp & 0xFFFF;
  unsigned month = (date >> 5) & 0x0F;
  unsigned hour = time >> 11;
  std::string size = IsDirectory(entry) ? "<DIR>" : std::to_string(entry.size).substr(0, 8);
  std::string cell = name + RightAligned(size, 8) + "    ";
  // Four bits can also hold 0 and 13 to 15, which would index outside the table.
  if (month >= 1 && month <= 12) cell += months[month - 1];
  cell += TwoDigits(date & 0x1F) + "," + std::to_string(1980 + (date >> 9)) + "    ";
  cell += RightAligned(std::to_string(hour > 12 ? hour - 12 : hour), 2) + ":" +
          TwoDigits((time >> 5) & 0x3F) + (hour > 12 ? "p" : "a");
  cell += "  " + AttributeFlags(entry.attribute);
  return cell;
}

// Each flag has its own column, so 0x21 gives "R  A".
std::string AttributeFlags(uint8_t attribute) {
  std::string flags = "    ";
  if (attribute & 0x01) flags[0] = 'R';
  if (attribute & 0x02) flags[1] = 'H';
  if (attribute & 0x04) flags[2] = 'S';
  if (attribute & 0x20) flags[3] = 'A';
  return flags;
}

std::string WithTrailingBackslash(std::string_view path) {
  std::string out(path);
  if (out.empty() || out.back() != '\\') out += '\\';
  return out;
}

std::string WithoutTrailingBackslash(std::string_view path) {
  std::string out(path);
  if (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// "C:\DOS\GAMES\" gives "C:\DOS\"; a root such as "C:\" has no backslash left once trimmed and
// gives an empty string.
std::string ParentDirectory(std::string_view directoryPath) {
  std::string path = WithoutTrailingBackslash(directoryPath);
  size_t last = path.rfind('\\');
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

// directoryPath must already end in a backslash, as none is put before name.
std::string ChildDirectory(std::string_view directoryPath, std::string_view name) {
  return WithTrailingBackslash(std::string(directoryPath) + std::string(name));
}
