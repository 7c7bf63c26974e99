// The picker on the headless screen over a real temporary directory, and
// ways to read back what it shows.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "picker/listing.h"
#include "picker/picker.h"
#include "platform/dos/dos.h"
#include "platform/screen/headless.h"
#include "platform/screen/textscreen.h"
#include "tests/support/tempdir.h"

namespace pickertest {

inline std::string Key(char scan) {
  return std::string(1, '\0') + scan;
}
inline const std::string Down = Key(0x50), Up = Key(0x48), Right = Key(0x4D), Left = Key(0x4B),
                         Home = Key(0x47), End = Key(0x4F), PgUp = Key(0x49), PgDn = Key(0x51),
                         CtrlHome = Key(0x77), CtrlEnd = Key(0x75), Space = " ", Enter = "\r",
                         Esc = "\x1b";

inline std::string Times(int n, const std::string& key) {
  std::string keys;
  for (int i = 0; i < n; ++i) keys += key;
  return keys;
}

// Colours of the two sets, as attribute bytes.
struct Colours {
  uint8_t frame, file, directory, bar, emptyNotice;
};
inline const Colours ColourScreen{0x17, 0x0F, 0x0E, 0x30, 0x1E};
inline const Colours MonoScreen{0x0F, 0x0F, 0x07, 0x70, 0x07};

inline void WriteFile(const std::string& path, size_t bytes = 10) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

struct Outcome {
  bool ranOut = false;  // the picker was still waiting when the keys ran out
  PickCode code = PickChosen;
  std::string path;
};

// Runs PickFile with the keys already queued. When they run out the picker
// is left as it was drawn, for the test to read.
inline Outcome RunPicker(std::string_view mask = "*.voc") {
  Outcome outcome;
  try {
    outcome.code = PickFile(mask, outcome.path);
  } catch (const NoMoreKeys&) {
    outcome.ranOut = true;
  }
  return outcome;
}

// Tests run in parallel, each with a temporary directory of a long name in
// the same parent; such names are seen through ~N aliases numbered among
// their neighbours, so another test's directory coming or going would change
// what a DOS path names. Each test process keeps its temporary directories
// in a parent of its own with a plain 8.3 name.
class PrivateTempParent {
 public:
  PrivateTempParent() {
    static const std::string original = std::filesystem::temp_directory_path().string();
    char name[16];
    std::snprintf(name, sizeof name, "/T%X", static_cast<unsigned>(getpid()) & 0xFFFFFFu);
    path_ = original + name;
    std::filesystem::create_directories(path_);
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~PrivateTempParent() {
    std::error_code error;
    std::filesystem::remove(path_, error);
  }

 private:
  std::string path_;
};

// The current directory as DOS names it.
inline std::string CurrentDosDirectory() {
  std::string path;
  EXPECT_EQ(DosCurrentDirectory(0, path), DosOk);
  return path;
}

class PickerTest : public ::testing::Test {
 protected:
  PrivateTempParent parent;
  TempDir dir{true};

  void SetUp() override {
    UseHeadlessScreen();
    HeadlessRealWaits(false);
    HeadlessMonochrome(false);
    PickerStartUp();
  }

  // A directory of `entries` listed entries: ".." is entry 1 and the file
  // Ekk.VOC is entry kk, so an entry's number can be read off the screen.
  void MakeEntries(int entries, const std::string& where = "") {
    std::string base = where.empty() ? dir.path() : where;
    for (int k = 2; k <= entries; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, k < 100 ? "E%02d.VOC" : "E%04d.VOC", k);
      WriteFile(base + "/" + name);
    }
  }
};

// The entry number a cell's name field shows, 0 for a blank cell, -1 for a
// name of another form.
inline int EntryNumberIn(const std::string& field) {
  std::string name = field.substr(0, field.find(' '));
  if (name.empty()) return 0;
  if (name == "..") return 1;
  int number = 0;
  char rest[8] = {};
  if (std::sscanf(name.c_str(), "E%d.%3s", &number, rest) == 2 && std::string(rest) == "VOC") {
    return number;
  }
  return -1;
}

struct Layout {
  int left;    // frame column
  int perRow;  // cells per row
  int width;   // characters per cell
};
inline const Layout DetailedLayout{13, 1, 53};
inline const Layout CompactLayout{4, 5, 14};

// The entries shown in the window rows 6-13, in reading order.
inline std::vector<int> ShownEntries(const Layout& layout) {
  std::vector<int> shown;
  for (int row = 6; row <= 13; ++row) {
    for (int cell = 0; cell < layout.perRow; ++cell) {
      int column = layout.left + 1 + cell * 14;
      int number = EntryNumberIn(TextAt(column + 1, row, 12));
      if (number != 0) shown.push_back(number);
    }
  }
  return shown;
}

// The entries drawn in the bar's colours (the page should have one).
inline std::vector<int> BarEntries(const Layout& layout, uint8_t barAttr) {
  std::vector<int> bars;
  for (int row = 6; row <= 13; ++row) {
    for (int cell = 0; cell < layout.perRow; ++cell) {
      int column = layout.left + 1 + cell * 14;
      if (CellAt(column, row).attr == barAttr)
        bars.push_back(EntryNumberIn(TextAt(column + 1, row, 12)));
    }
  }
  return bars;
}

inline std::vector<int> Range(int first, int last) {
  std::vector<int> numbers;
  for (int i = first; i <= last; ++i) numbers.push_back(i);
  return numbers;
}

// Fills the screen with a pattern no picker draws, and a cursor of its own.
inline void PaintBackground() {
  for (int row = 1; row <= 25; ++row) {
    std::string text;
    for (int column = 1; column <= 80; ++column) text += char('A' + (row * 7 + column) % 26);
    PutText(1, row, row % 16, row % 8, text);
  }
  MoveCursor(7, 20);
  SetCursorShape(4, 7);
}

// Directories of eight-letter names made below base until the DOS path of
// the deepest is longer than minLength; its host path.
inline std::string MakeDeepDirectory(const std::string& base, size_t minLength) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(base);
  std::string dos = CurrentDosDirectory();
  std::filesystem::current_path(previous);
  std::string host = base;
  for (int level = 0; dos.size() <= minLength; ++level) {
    const std::string name(8, char('A' + level % 26));
    host += "/" + name;
    dos += "\\" + name;
  }
  std::filesystem::create_directories(host);
  return host;
}

// The current directory taken away: a directory made in dir becomes
// current and is then removed.
inline void LoseCurrentDirectory(const TempDir& dir) {
  const std::string gone = dir.MakeDir("GONE");
  std::filesystem::current_path(gone);
  std::filesystem::remove(gone);
}

struct CursorShot {
  int column, row, top, bottom;
  bool operator==(const CursorShot&) const = default;
};
inline CursorShot Cursor() {
  CursorShot c{};
  ReadCursor(c.column, c.row, c.top, c.bottom);
  return c;
}

}  // namespace pickertest
