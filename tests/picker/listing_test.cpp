// The directory listing: masks, cell texts, paths, and listings of real
// directories in the order the directory search gives them.
#include "picker/listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/screen/headless.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"

namespace {

// Checks the directory listing from its pure helpers up to real directories. The first tests feed
// tables of cases to SplitMask, FormatEntry, AttributeFlags and the path helpers. The ListingTest
// fixture then works in a temporary directory: a test creates files, sets DirectoryPath and
// Pattern, mostly through SplitMask, calls ReadListing and compares the entries, numbered from 1,
// with the expected names. Paths, entry count, budget and the out-of-memory flag are globals, as
// is the process's working directory, so the fixture sets or restores what the next test relies
// on.
uint32_t Stamp(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute) {
  // The DOS layout: the date in the high word, the time in the low word, seconds left 0. 7 March
  // 1993 15:05 gives 13<<9 | 3<<5 | 7 = 0x1A67 and 15<<11 | 5<<5 = 0x78A0. Nothing is masked, so a
  // part out of range spills into its neighbour; the seven year bits end at 2107.
  return ((year - 1980) << 9 | month << 5 | day) << 16 | (hour << 11 | minute << 5);
}

// Name and extension go in separately, without the dot; FormatEntry is expected to put it back.
DirEntry Entry(std::string name, std::string extension, int32_t size, uint32_t stamp,
               uint8_t attribute) {
  DirEntry entry;
  entry.name = std::move(name);
  entry.extension = std::move(extension);
  entry.size = size;
  entry.stamp = stamp;
  entry.attribute = attribute;
  return entry;
}

// ---- Masks.

struct MaskCase {
  // The first two are the arguments of SplitMask, the last two what it must leave in DirectoryPath
  // and Pattern.
  const char* mask;
  const char* start;
  const char* directory;
  const char* pattern;
};

TEST(SplitMaskTest, FourRules) {
  const MaskCase cases[] = {
      {"*.voc", "C:\\VOC", "C:\\VOC\\", "*.voc"},         // a bare pattern: the start directory
      {"*.voc", "C:\\", "C:\\", "*.voc"},                 // at the root
      {"C:\\VOC\\", "C:\\X", "C:\\VOC\\", "*.*"},         // ending in "\": everything
      {"C:\\VOC\\*.WAV", "C:\\X", "C:\\VOC\\", "*.WAV"},  // path and pattern
      {"SUB\\*.VOC", "C:\\X", "SUB\\", "*.VOC"},          // a relative path
      {"\\*.VOC", "C:\\X", "\\", "*.VOC"},                // the root of the drive
      {"C:\\VOC\\ABCDEFGHIJKLMNOP", "C:\\X", "C:\\VOC\\", "ABCDEFGHIJKL"},  // 12 characters
      {"A:*.voc", "C:\\VOC", "C:\\VOC\\", "*.voc"},  // no drive A: the start directory
      {"Q:*.voc", "C:\\VOC\\", "C:\\VOC\\", "*.voc"},
      {"1:*.voc", "C:\\VOC", "C:\\VOC\\", "*.voc"},
  };
  for (const MaskCase& c : cases) {
    SplitMask(c.mask, c.start);
    // SplitMask reports through these globals, so each case has to be checked before the next call
    // overwrites them.
    EXPECT_EQ(DirectoryPath, c.directory) << c.mask;
    EXPECT_EQ(Pattern, c.pattern) << c.mask;
  }
}

TEST(SplitMaskTest, DriveLetterUsesThatDrivesCurrentDirectory) {
  TempDir dir(true);
  dir.MakeDir("long directory name");
  // The working directory of the process stands for the current directory of drive C, so changing
  // it is what the mask "C:*.voc" has to notice.
  ASSERT_EQ(chdir(dir.File("long directory name").c_str()), 0);
  std::string current;
  ASSERT_EQ(DosCurrentDirectory(0, current), DosOk);
  // The last nine characters are the backslash and the eight of the short name, which shows that
  // the long name reaches DOS paths in its 8.3 form.
  ASSERT_EQ(current.substr(current.size() - 9), "\\LONGDI~1");
  for (const char* mask : {"C:*.voc", "c:*.voc"}) {
    // The start directory is a decoy: it must not appear in the result when the mask names a drive
    // that exists.
    SplitMask(mask, "C:\\ELSEWHERE");
    EXPECT_EQ(DirectoryPath, current + "\\") << mask;
    EXPECT_EQ(Pattern, "*.voc") << mask;
  }
  // At the root the directory ends in a single "\".
  ASSERT_EQ(chdir("/"), 0);
  SplitMask("C:*.VOC", "C:\\ELSEWHERE");
  EXPECT_EQ(DirectoryPath, "C:\\");
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
}

// A shortened directory would name another directory: it is kept whole.
TEST(SplitMaskTest, LongDirectoriesAreKeptWhole) {
  // 303 characters, far more than a DOS path holds, so a cut at any such limit would show.
  std::string start = "C:\\" + std::string(300, 'A');
  SplitMask("*.VOC", start);
  EXPECT_EQ(DirectoryPath, start + "\\");
  EXPECT_EQ(Pattern, "*.VOC");
}

// ---- Cell texts.

struct FormatCase {
  // Names the row in a failure message, as several entries share the same file name.
  const char* what;
  DirEntry entry;
  ListView view;
  std::string cell;
};

// A detailed cell is a row of fixed fields: name 12, size 8, gap 4, month 4, day 2, comma, year 4,
// gap 4, hour 2, colon, minute 2, a or p, gap 2, flags 4. The expected texts are split at those
// borders. A size of nine digits keeps its first eight, and a directory shows <DIR> whatever its
// size; the compact view is the name field alone.
TEST(FormatEntryTest, CellsOfBothViews) {
  const FormatCase cases[] = {
      {"read-only archive file", Entry("HELLO", "VOC", 12345, Stamp(1993, 3, 7, 15, 5), 0x21),
       DetailedView,
       "HELLO.VOC   "
       "   12345"
       "    "
       "Mar "
       "07"
       ","
       "1993"
       "    "
       " 3"
       ":"
       "05"
       "p"
       "  "
       "R  A"},
      {"parent entry", Entry("..", "", 0, Stamp(1993, 1, 1, 10, 30), 0x10), DetailedView,
       "..          "
       "   <DIR>"
       "    "
       "Jan "
       "01"
       ","
       "1993"
       "    "
       "10"
       ":"
       "30"
       "a"
       "  "
       "    "},
      {"zero stamp", Entry("ZERO", "VOC", 0, 0, 0x20), DetailedView,
       "ZERO.VOC    "
       "       0"
       "    "
       "00"
       ","
       "1980"
       "    "
       " 0"
       ":"
       "00"
       "a"
       "  "
       "   A"},
      {"month 0", Entry("M", "", 1, (13u << 9 | 0u << 5 | 5u) << 16, 0x20), DetailedView,
       "M           "
       "       1"
       "    "
       "05"
       ","
       "1993"
       "    "
       " 0"
       ":"
       "00"
       "a"
       "  "
       "   A"},
      {"month 13", Entry("M", "", 1, (13u << 9 | 13u << 5 | 5u) << 16, 0x20), DetailedView,
       "M           "
       "       1"
       "    "
       "05"
       ","
       "1993"
       "    "
       " 0"
       ":"
       "00"
       "a"
       "  "
       "   A"},
      {"month 12 and the last year", Entry("M", "", 1, Stamp(2107, 12, 31, 0, 0), 0x20),
       DetailedView,
       "M           "
       "       1"
       "    "
       "Dec "
       "31"
       ","
       "2107"
       "    "
       " 0"
       ":"
       "00"
       "a"
       "  "
       "   A"},
      {"nine digits", Entry("BIG", "VOC", 123456789, Stamp(2000, 2, 29, 23, 59), 0x20),
       DetailedView,
       "BIG.VOC     "
       "12345678"
       "    "
       "Feb "
       "29"
       ","
       "2000"
       "    "
       "11"
       ":"
       "59"
       "p"
       "  "
       "   A"},
      {"eight digits", Entry("BIG", "VOC", 12345678, Stamp(2000, 2, 29, 13, 0), 0x20), DetailedView,
       "BIG.VOC     "
       "12345678"
       "    "
       "Feb "
       "29"
       ","
       "2000"
       "    "
       " 1"
       ":"
       "00"
       "p"
       "  "
       "   A"},
      {"noon", Entry("N", "", 0, Stamp(1999, 6, 30, 12, 0), 0x27), DetailedView,
       "N           "
       "       0"
       "    "
       "Jun "
       "30"
       ","
       "1999"
       "    "
       "12"
       ":"
       "00"
       "a"
       "  "
       "RHSA"},
      {"directory", Entry("SUB", "", 4096, Stamp(1999, 6, 30, 9, 7), 0x10), DetailedView,
       "SUB         "
       "   <DIR>"
       "    "
       "Jun "
       "30"
       ","
       "1999"
       "    "
       " 9"
       ":"
       "07"
       "a"
       "  "
       "    "},
      {"no extension, compact", Entry("NOTES", "", 5, Stamp(1999, 6, 30, 9, 7), 0x20), CompactView,
       "NOTES       "},
      {"compact", Entry("HELLO", "VOC", 5, 0, 0x20), CompactView, "HELLO.VOC   "},
      {"full name, compact", Entry("ABCDEFGH", "ABC", 5, 0, 0x20), CompactView, "ABCDEFGH.ABC"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatEntry(c.entry, c.view), c.cell) << c.what;
  }
  // The fields add up to 51. Month 0 or 13 has no name and drops its four characters, which leaves
  // 47 in row 3 and moves the rest to the left.
  EXPECT_EQ(FormatEntry(cases[0].entry, DetailedView).size(), 51u);
  EXPECT_EQ(FormatEntry(cases[3].entry, DetailedView).size(), 47u);
}

// Each letter keeps its own column: 0x01 R, 0x02 H, 0x04 S, 0x20 A. The bits 0x08 and 0x10 have no
// letter, so 0x16, which is 0x10 + 0x04 + 0x02, shows only H and S.
TEST(AttributeFlagsTest, FourLetters) {
  const std::pair<uint8_t, const char*> cases[] = {
      {0x00, "    "}, {0x01, "R   "}, {0x02, " H  "}, {0x04, "  S "}, {0x20, "   A"},
      {0x10, "    "}, {0x08, "    "}, {0x3F, "RHSA"}, {0x21, "R  A"}, {0x16, " HS "},
  };
  for (const auto& [attribute, flags] : cases)
    EXPECT_EQ(AttributeFlags(attribute), flags) << int(attribute);
}

TEST(ListingPathTest, Helpers) {
  EXPECT_EQ(WithTrailingBackslash("C:\\VOC"), "C:\\VOC\\");
  EXPECT_EQ(WithTrailingBackslash("C:\\VOC\\"), "C:\\VOC\\");
  EXPECT_EQ(WithTrailingBackslash(""), "\\");
  EXPECT_EQ(WithoutTrailingBackslash("C:\\VOC\\"), "C:\\VOC");
  EXPECT_EQ(WithoutTrailingBackslash("C:\\VOC"), "C:\\VOC");
  // The root loses its backslash too and becomes a bare drive, so the result is no longer a path
  // to the root.
  EXPECT_EQ(WithoutTrailingBackslash("C:\\"), "C:");
  EXPECT_EQ(WithoutTrailingBackslash(""), "");
  EXPECT_EQ(ParentDirectory("C:\\VOC\\SUB\\"), "C:\\VOC\\");
  EXPECT_EQ(ParentDirectory("C:\\VOC\\"), "C:\\");
  // An empty result means that there is no level above, for the root as for a relative path of one
  // part.
  EXPECT_EQ(ParentDirectory("C:\\"), "");
  EXPECT_EQ(ParentDirectory("SUB\\"), "");
  EXPECT_EQ(ChildDirectory("C:\\VOC\\", "SUB"), "C:\\VOC\\SUB\\");
  EXPECT_EQ(ChildDirectory("C:\\", "VOC"), "C:\\VOC\\");
  // One more level makes this 86 characters; going down and up again must give back the same path,
  // uncut.
  std::string deep = "C:\\" + std::string(75, 'D') + "\\";  // 79 characters
  EXPECT_EQ(ChildDirectory(deep, "SUBDIR"), deep + "SUBDIR\\");
  EXPECT_EQ(ParentDirectory(deep + "SUBDIR\\"), deep);
  EXPECT_TRUE(IsDirectory(Entry("D", "", 0, 0, 0x10)));
  // 0x12 has the hidden bit beside the directory bit: the test is for the one bit, not for
  // equality.
  EXPECT_TRUE(IsDirectory(Entry("D", "", 0, 0, 0x12)));
  EXPECT_FALSE(IsDirectory(Entry("F", "", 0, 0, 0x20)));
}

// ---- Listings of real directories.

constexpr NoticeCell Notice{30, 10, 0x4E};

class ListingTest : public ::testing::Test {
 protected:
  ListingTest() : dir_(true) {
    // File times are turned into local time for the stamps; with the zone fixed, the expected
    // hours hold on every machine.
    setenv("TZ", "UTC0", 1);
    tzset();
    UseHeadlessScreen();
    PickerOutOfMemory = false;
    saved_budget_ = ListingEntryBudget;
    // EXPECT, because an ASSERT returns from its function and cannot be used in a constructor.
    EXPECT_EQ(DosCurrentDirectory(0, StartDirectory), DosOk);
  }
  ~ListingTest() override {
    // The listing is global, so it is emptied here before the next test sees it.
    ReleaseListing();
    ListingEntryBudget = saved_budget_;
  }

  void File(const std::string& name, const std::string& content = "data", mode_t mode = 0644) {
    WriteFileBytes(dir_.File(name), std::vector<uint8_t>(content.begin(), content.end()));
    // chmod sets the exact mode, whatever the umask made of it when the file was created.
    chmod(dir_.File(name).c_str(), mode);
  }

  // Entries are numbered from 1 to EntryCount, both included.
  std::vector<std::string> Listed() {
    std::vector<std::string> names;
    for (int i = 1; i <= EntryCount; ++i) names.push_back(EntryFileName(i));
    return names;
  }

  TempDir dir_;
  size_t saved_budget_;
};

using Names = std::vector<std::string>;

TEST_F(ListingTest, DirectoriesFirstThenMatchingFiles) {
  dir_.MakeDir("zeta");
  dir_.MakeDir("alpha");
  dir_.MakeDir("music.voc");  // matches the pattern, listed once as a directory
  File("b.voc");
  File("a.voc");
  File("c.wav");
  File("notes");
  File("Drum Loop 01.voc");
  SplitMask("*.voc", StartDirectory);
  // 0x31 is the search attribute: 0x20 archive, 0x10 directories, 0x01 read-only. The tests that
  // want files alone pass 0x21.
  ReadListing(0x31, Notice);
  // The names were created out of order, so this also proves the sorting within the directories
  // and within the files. The long name comes back as its 8.3 alias.
  EXPECT_EQ(Listed(),
            (Names{"..", "ALPHA", "MUSIC.VOC", "ZETA", "A.VOC", "B.VOC", "DRUMLO~1.VOC"}));
  // ASSERT stops the test here if the count is wrong, before EntryAt is asked for entries that do
  // not exist.
  ASSERT_EQ(EntryCount, 7);
  EXPECT_EQ(EntryAt(1).attribute, 0x10);
  EXPECT_EQ(EntryAt(3).name, "MUSIC");
  EXPECT_EQ(EntryAt(3).extension, "VOC");
  EXPECT_EQ(EntryAt(3).attribute, 0x10);
  EXPECT_EQ(EntryAt(5).attribute, 0x20);
  EXPECT_EQ(EntryAt(5).size, 4);
  // The 13 letters of the notice start at column 30 and so end at 42, whose colour is checked as
  // well.
  EXPECT_EQ(TextAt(30, 10, 13), "Reading files");
  EXPECT_EQ(CellAt(30, 10).attr, 0x4E);
  EXPECT_EQ(CellAt(42, 10).attr, 0x4E);
}

TEST_F(ListingTest, AMaskEndingInABackslashListsEveryFile) {
  dir_.MakeDir("sub");
  File("c.wav");
  File("notes");
  // The trailing backslash makes the pattern *.*, which must also find NOTES, a name with no dot.
  SplitMask(WithTrailingBackslash(StartDirectory), StartDirectory);
  ReadListing(0x31, Notice);
  EXPECT_EQ(Listed(), (Names{"..", "SUB", "C.WAV", "NOTES"}));
}

TEST_F(ListingTest, HiddenAndSystemEntriesAreLeftOut) {
  dir_.MakeDir(".hidden");
  dir_.MakeDir("locked");
  chmod(dir_.File("locked").c_str(), 0555);  // a directory carries no read-only bit: listed
  File(".secret.voc");
  File("ro.voc", "ro", 0444);
  // A named pipe matches *.voc but is no regular file; it has to be missing from the list like the
  // two dot names.
  mkfifo(dir_.File("pipe.voc").c_str(), 0644);
  SplitMask("*.voc", StartDirectory);
  ReadListing(0x31, Notice);
  EXPECT_EQ(Listed(), (Names{"..", "LOCKED", "RO.VOC"}));
  ASSERT_EQ(EntryCount, 3);
  EXPECT_EQ(AttributeFlags(EntryAt(3).attribute), "R  A");
}

TEST_F(ListingTest, RealEntriesFormatWithTheirStamps) {
  File("a.voc", "abcd");
  timespec times[2] = {{731516730, 0}, {731516730, 0}};  // 7 March 1993 15:05:30
  // Sets both the access and the modification time. The 30 seconds do not show, since the cell
  // ends at the minute.
  utimensat(AT_FDCWD, dir_.File("a.voc").c_str(), times, 0);
  SplitMask("*.VOC", StartDirectory);
  ReadListing(0x21, Notice);
  ASSERT_EQ(EntryCount, 1);
  EXPECT_EQ(FormatEntry(EntryAt(1), DetailedView),
            "A.VOC       "
            "       4"
            "    "
            "Mar "
            "07"
            ","
            "1993"
            "    "
            " 3"
            ":"
            "05"
            "p"
            "  "
            "   A");
}

TEST_F(ListingTest, NothingQualifyingGivesNoEntries) {
  std::string empty = dir_.MakeDir("empty");
  ASSERT_EQ(chdir(empty.c_str()), 0);
  // StartDirectory still named the fixture's directory; it is read again after the change so that
  // the mask resolves to the empty one.
  ASSERT_EQ(DosCurrentDirectory(0, StartDirectory), DosOk);
  SplitMask("*.voc", StartDirectory);
  ReadListing(0x21, Notice);  // files only
  EXPECT_EQ(EntryCount, 0);
  ReadListing(0x31, Notice);
  EXPECT_EQ(Listed(), Names{".."});
  // Set directly, since only the search is of interest. A directory that does not exist gives an
  // empty list, without even the parent entry, and must not be mistaken for short memory.
  DirectoryPath = "C:\\NO\\SUCH\\PLACE\\";
  ReadListing(0x31, Notice);
  EXPECT_EQ(EntryCount, 0);
  EXPECT_FALSE(PickerOutOfMemory);
}

TEST_F(ListingTest, ADirectoryPathOfEightyCharactersIsSearchedWithItsPattern) {
  std::string path = dir_.path();
  // Each turn adds nine characters and the loop ends with 69 to 77, which leaves room for a slash
  // and at least one more letter. From 40 it goes 49, 58, 67, 76; the last part is then two
  // letters, 76 + 1 + 2 = 79, and the backslash makes 80.
  while (path.size() + 10 < 79) {
    path += "/dddddddd";
    mkdir(path.c_str(), 0755);
  }
  path += "/" + std::string(79 - path.size() - 1, 'e');
  mkdir(path.c_str(), 0755);
  WriteFileBytes(path + "/a.voc", {1, 2, 3});
  DirectoryPath = path + "\\";
  ASSERT_EQ(DirectoryPath.size(), 80u);
  Pattern = "*.VOC";
  ReadListing(0x21, Notice);
  EXPECT_EQ(Listed(), Names{"A.VOC"});
}

TEST_F(ListingTest, TheRootHasNoParentEntry) {
  SplitMask("C:\\", StartDirectory);
  ReadListing(0x31, Notice);
  ASSERT_GT(EntryCount, 0);
  // Directories come first, so entry 1 would be the parent if there were one. The check relies on
  // the host's root holding at least one directory.
  EXPECT_NE(EntryAt(1).name, "..");
  EXPECT_TRUE(IsDirectory(EntryAt(1)));
}

struct BudgetCase {
  // The number of entries that fit; the other fields are what ReadListing must leave behind with
  // it.
  size_t budget;
  Names names;
  bool outOfMemory;
  bool notice;
};

TEST_F(ListingTest, ShortMemoryStopsAddingAndKeepsWhatWasRead) {
  dir_.MakeDir("d1");
  dir_.MakeDir("d2");
  for (const char* name : {"a.voc", "b.voc", "c.voc", "d.voc", "e.voc"}) File(name);
  // Eight names in all. A budget of 8 takes them but ends full, which sets the flag; 9 leaves one
  // free and does not.
  const Names all = {"..", "D1", "D2", "A.VOC", "B.VOC", "C.VOC", "D.VOC", "E.VOC"};
  const BudgetCase cases[] = {
      {1, {}, true, false},  // not even two entries free: nothing searched, no notice
      {2, {"..", "D1"}, true, true},
      {3, {"..", "D1", "D2"}, true, true},
      {5, {"..", "D1", "D2", "A.VOC", "B.VOC"}, true, true},
      {8, all, true, true},  // full after the last entry: the flag is set all the same
      {9, all, false, true},
  };
  SplitMask("*.voc", StartDirectory);
  for (const BudgetCase& c : cases) {
    // A fresh screen for each round, or the notice of the round before would be taken for this
    // one's. The flag is cleared for the same reason.
    UseHeadlessScreen();
    PickerOutOfMemory = false;
    ListingEntryBudget = c.budget;
    // There is no release between the rounds: a new listing has to replace the old one, not add to
    // it.
    ReadListing(0x31, Notice);
    EXPECT_EQ(Listed(), c.names) << c.budget;
    EXPECT_EQ(PickerOutOfMemory, c.outOfMemory) << c.budget;
    EXPECT_EQ(TextAt(30, 10, 13) == "Reading files", c.notice) << c.budget;
  }
  ReleaseListing();
  EXPECT_EQ(EntryCount, 0);
}

TEST_F(ListingTest, TenThousandFiles) {
  char name[16];
  for (int i = 0; i < 10000; ++i) {
    // Created from 9999 down to 0, so a listing in creation order would fail the comparison below.
    std::snprintf(name, sizeof name, "f%04d.voc", 9999 - i);
    close(open(dir_.File(name).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  SplitMask("*.VOC", StartDirectory);
  ReadListing(0x31, Notice);
  ASSERT_EQ(EntryCount, 10001);
  EXPECT_FALSE(PickerOutOfMemory);
  for (int i = 0; i < 10000; ++i) {
    std::snprintf(name, sizeof name, "F%04d.VOC", i);
    // Entry 1 is the parent, so file i is entry i + 2: F0000.VOC is entry 2 and F9999.VOC entry
    // 10001.
    ASSERT_EQ(EntryFileName(i + 2), name);
  }
}

TEST_F(ListingTest, NoMoreEntriesThanTheCountCanNumber) {
  // Far above the number of files, so that the limit met here is the count's own and not the
  // budget.
  ListingEntryBudget = 1000000;
  char name[16];
  // One file more than 65535, the largest number 16 bits hold.
  for (int i = 0; i < 65536; ++i) {
    std::snprintf(name, sizeof name, "%05d", i);
    close(open(dir_.File(name).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  SplitMask("*", StartDirectory);
  ReadListing(0x21, Notice);
  EXPECT_EQ(EntryCount, 65535);
  EXPECT_TRUE(PickerOutOfMemory);
  // With files only there is no parent entry, so entry n is file n - 1. The last one listed is
  // 65534, and 65535 is the file left out.
  EXPECT_EQ(EntryFileName(65535), "65534");
}

}  // namespace
