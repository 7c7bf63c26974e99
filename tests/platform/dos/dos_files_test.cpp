// The DOS services on real directories: names resolved to host paths, the
// directory search, handles, the by-name and text file layers, the current
// directory and the command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/programexit.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/tempdir.h"
#include "tests/support/vocbuild.h"

namespace {

void Touch(const std::string& path, const std::string& content = "", mode_t mode = 0644) {
  WriteFileBytes(path, std::vector<uint8_t>(content.begin(), content.end()));
  chmod(path.c_str(), mode);
}

void SetModified(const std::string& path, time_t when) {
  timespec times[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A directory with every kind of entry, entered as the current directory.
class DosDirTest : public ::testing::Test {
 protected:
  DosDirTest() : dir_(true) {
    setenv("TZ", "UTC0", 1);
    tzset();
    Touch(dir_.File("hello.voc"), std::string(123, 'h'));
    Touch(dir_.File("README"), "read me");
    Touch(dir_.File("Drum Loop 01.voc"), "drum");
    Touch(dir_.File("ro.voc"), "ro", 0444);
    Touch(dir_.File(".secret.voc"), "secret");
    dir_.MakeDir("sub");
    dir_.MakeDir(".hidden");
    Touch(dir_.File("sub/inner.voc"), "inner");
    mkfifo(dir_.File("pipe").c_str(), 0644);
    SetModified(dir_.File("hello.voc"), 731516730);  // 7 March 1993 15:05:30
  }

  // Every entry that a search gives, as name and attribute.
  std::vector<std::pair<std::string, int>> Search(const std::string& pattern, uint8_t attribute) {
    std::vector<std::pair<std::string, int>> found;
    DosSearch search;
    for (int error = DosFindFirst(pattern, attribute, search); error == DosOk;
         error = DosFindNext(search)) {
      found.emplace_back(search.name, search.attribute);
    }
    return found;
  }

  std::string Host(const std::string& dosName) {
    std::string path;
    int error = DosHostPath(dosName, path);
    return error == DosOk ? path : "error " + std::to_string(error);
  }

  TempDir dir_;
};

using Found = std::vector<std::pair<std::string, int>>;

TEST_F(DosDirTest, SearchAttributeDecidesWhatMatches) {
  // Normal, read-only and archive entries always; hidden, system and
  // directory entries only when asked for; "." and ".." first, then byte order.
  EXPECT_EQ(
      Search("*.*", 0x00),
      (Found{{"DRUMLO~1.VOC", 0x20}, {"HELLO.VOC", 0x20}, {"README", 0x20}, {"RO.VOC", 0x21}}));
  EXPECT_EQ(Search("*.*", 0x10), (Found{{".", 0x10},
                                        {"..", 0x10},
                                        {"DRUMLO~1.VOC", 0x20},
                                        {"HELLO.VOC", 0x20},
                                        {"README", 0x20},
                                        {"RO.VOC", 0x21},
                                        {"SUB", 0x10}}));
  EXPECT_EQ(Search("*.*", 0x02), (Found{{"DRUMLO~1.VOC", 0x20},
                                        {"HELLO.VOC", 0x20},
                                        {"README", 0x20},
                                        {"RO.VOC", 0x21},
                                        {"SECRET~1.VOC", 0x22}}));
  EXPECT_EQ(Search("*.*", 0x16), (Found{{".", 0x10},
                                        {"..", 0x10},
                                        {"DRUMLO~1.VOC", 0x20},
                                        {"HELLO.VOC", 0x20},
                                        {"HIDDEN~1", 0x12},
                                        {"PIPE", 0x04},
                                        {"README", 0x20},
                                        {"RO.VOC", 0x21},
                                        {"SECRET~1.VOC", 0x22},
                                        {"SUB", 0x10}}));
  EXPECT_EQ(Search("*.*", 0x08), Found{});  // no volume label
}

TEST_F(DosDirTest, PatternsMatchTheShownNames) {
  EXPECT_EQ(Search("*.voc", 0x21),
            (Found{{"DRUMLO~1.VOC", 0x20}, {"HELLO.VOC", 0x20}, {"RO.VOC", 0x21}}));
  EXPECT_EQ(Search("*", 0x10), (Found{{".", 0x10}, {"..", 0x10}, {"README", 0x20}, {"SUB", 0x10}}));
  EXPECT_EQ(Search("?????.VOC", 0x00), (Found{{"HELLO.VOC", 0x20}, {"RO.VOC", 0x21}}));
  EXPECT_EQ(Search("SUB\\*.*", 0x00), (Found{{"INNER.VOC", 0x20}}));
  EXPECT_EQ(Search("sub/*.VOC", 0x10), (Found{{"INNER.VOC", 0x20}}));  // "." has no extension
}

TEST_F(DosDirTest, OneNameFindsItsEntryUnderItsShownName) {
  EXPECT_EQ(Search("Drum Loop 01.voc", 0x3F), (Found{{"DRUMLO~1.VOC", 0x20}}));
  EXPECT_EQ(Search(dir_.File("Drum Loop 01.voc"), 0x00), (Found{{"DRUMLO~1.VOC", 0x20}}));
  EXPECT_EQ(Search("drumlo~1.voc", 0x00), (Found{{"DRUMLO~1.VOC", 0x20}}));
  EXPECT_EQ(Search("hello.voc", 0x00), (Found{{"HELLO.VOC", 0x20}}));
  EXPECT_EQ(Search("SUB", 0x10), (Found{{"SUB", 0x10}}));
  EXPECT_EQ(Search("SUB", 0x00), Found{});  // a directory needs its bit
  EXPECT_EQ(Search(".secret.voc", 0x00), Found{});
  EXPECT_EQ(Search(".secret.voc", 0x02), (Found{{"SECRET~1.VOC", 0x22}}));
}

TEST_F(DosDirTest, FoundEntriesCarrySizeAndStamp) {
  DosSearch search;
  ASSERT_EQ(DosFindFirst("HELLO.VOC", 0, search), DosOk);
  EXPECT_EQ(search.size, 123u);
  EXPECT_EQ(search.stamp, 0x1A6778AFu);
  ASSERT_EQ(DosFindFirst("SUB", 0x10, search), DosOk);
  EXPECT_EQ(search.size, 0u);
}

TEST_F(DosDirTest, FailedSearchesGiveMsDosErrors) {
  DosSearch search;
  EXPECT_EQ(DosFindFirst("*.XYZ", 0x3F, search), DosNoMoreFiles);
  EXPECT_EQ(DosFindFirst("MISSING.VOC", 0x3F, search), DosFileNotFound);
  EXPECT_EQ(DosFindFirst("NOSUCH\\*.*", 0x3F, search), DosPathNotFound);
  EXPECT_EQ(DosFindFirst("HELLO.VOC\\*.*", 0x3F, search), DosPathNotFound);
  EXPECT_EQ(DosFindFirst("D:\\*.*", 0x3F, search), DosPathNotFound);
  EXPECT_EQ(DosFindFirst("SUB\\", 0x3F, search), DosPathNotFound);
}

TEST_F(DosDirTest, SearchSeesChangesAtOnce) {
  EXPECT_EQ(Search("*.WAV", 0), Found{});
  Touch(dir_.File("new.wav"), "x");
  EXPECT_EQ(Search("*.WAV", 0), (Found{{"NEW.WAV", 0x20}}));
  // A new long name takes the next free alias at once.
  Touch(dir_.File("Drum Loop 02.voc"), "x");
  EXPECT_EQ(Host("DRUMLO~2.VOC"), dir_.File("Drum Loop 02.voc"));
  unlink(dir_.File("new.wav").c_str());
  EXPECT_EQ(Search("*.WAV", 0), Found{});
  // A file that grows shows its new size (the directory itself is unchanged).
  Touch(dir_.File("README"), std::string(1000, 'r'));
  DosSearch search;
  ASSERT_EQ(DosFindFirst("README", 0, search), DosOk);
  EXPECT_EQ(search.size, 1000u);
}

// Local time on both sides of the changes to and from summer time, as the
// search stamps the entries, whether the zone is given by its rules or by
// the system's zone files.
TEST_F(DosDirTest, StampsFollowSummerTimeChanges) {
  struct Moment {
    const char* name;
    time_t when;
    uint32_t stamp;
  };
  const Moment moments[] = {
      {"SPRING1.DST", 1616893198, 0x527C0F7D},  // 28 March 2021 1:59:58 winter time
      {"SPRING2.DST", 1616893200, 0x527C1800},  // an instant later: 3:00:00 summer time
      {"AUTUMN1.DST", 1635641998, 0x535F177D},  // 31 October 2021 2:59:58 summer time
      {"AUTUMN2.DST", 1635642000, 0x535F1000},  // an instant later: 2:00:00 winter time
      {"AUTUMN3.DST", 1635645598, 0x535F177D},  // 2:59:58 again, an hour after the first
      {"AUTUMN4.DST", 1635645600, 0x535F1800},
  };
  for (const Moment& m : moments) {
    Touch(dir_.File(m.name), "x");
    SetModified(dir_.File(m.name), m.when);
  }
  std::vector<std::string> zones = {"CET-1CEST,M3.5.0,M10.5.0/3"};
  if (access("/usr/share/zoneinfo/Europe/Berlin", R_OK) == 0) zones.push_back("Europe/Berlin");
  for (const std::string& zone : zones) {
    setenv("TZ", zone.c_str(), 1);
    tzset();
    std::vector<std::pair<std::string, uint32_t>> found;
    DosSearch search;
    for (int error = DosFindFirst("*.DST", 0, search); error == DosOk;
         error = DosFindNext(search)) {
      found.emplace_back(search.name, search.stamp);
    }
    std::vector<std::pair<std::string, uint32_t>> expected = {
        {"AUTUMN1.DST", 0x535F177D}, {"AUTUMN2.DST", 0x535F1000}, {"AUTUMN3.DST", 0x535F177D},
        {"AUTUMN4.DST", 0x535F1800}, {"SPRING1.DST", 0x527C0F7D}, {"SPRING2.DST", 0x527C1800}};
    EXPECT_EQ(found, expected) << zone;
    for (const Moment& m : moments) {
      ASSERT_EQ(DosFindFirst(m.name, 0, search), DosOk);
      EXPECT_EQ(search.stamp, m.stamp) << zone << " " << m.name;
    }
  }
  setenv("TZ", "UTC0", 1);
  tzset();
}

// A search that follows another takes over its looks at the entries only
// where they are the same entries: the same directory, unchanged.
TEST_F(DosDirTest, AFollowingSearchSeesWhatAFreshOneSees) {
  std::string other = dir_.MakeDir("other");
  Touch(other + "/hello.voc", std::string(7, 'o'));  // same name, another size
  DosSearch first;
  ASSERT_EQ(DosFindFirst("*.*", 0x10, first), DosOk);
  DosSearch search;
  ASSERT_EQ(DosFindFirstAfter(first, "OTHER\\*.VOC", 0, search), DosOk);
  EXPECT_EQ(search.name, "HELLO.VOC");
  EXPECT_EQ(search.size, 7u);
  EXPECT_EQ(DosFindNext(search), DosNoMoreFiles);
  EXPECT_EQ(DosFindNext(first), DosNoMoreFiles);  // the first search is over

  // The same directory, the passes one after the other as a listing makes them.
  ASSERT_EQ(DosFindFirst("*.*", 0x10, search), DosOk);
  while (DosFindNext(search) == DosOk) {
  }
  Touch(dir_.File("later.voc"), std::string(5, 'l'));  // made between the passes
  Found after;
  std::vector<uint32_t> sizes;
  for (int error = DosFindFirstAfter(search, "*.VOC", 0, search); error == DosOk;
       error = DosFindNext(search)) {
    after.emplace_back(search.name, search.attribute);
    sizes.push_back(search.size);
  }
  EXPECT_EQ(
      after,
      (Found{{"DRUMLO~1.VOC", 0x20}, {"HELLO.VOC", 0x20}, {"LATER.VOC", 0x20}, {"RO.VOC", 0x21}}));
  EXPECT_EQ(sizes, (std::vector<uint32_t>{4, 123, 5, 2}));
  EXPECT_EQ(Search("*.VOC", 0), after);  // as a search of its own gives them
}

// A search that gives entries unlooked gives the same entries, in the same
// order, as one that looks at each; looked at later, each is what the
// looking search said of it (the read-only bit, the size, the stamp), and
// one removed meanwhile is reported gone. The fifo is looked at at once:
// the directory does not call it a file or a directory.
TEST_F(DosDirTest, EntriesGivenUnlookedAreWhatALookGivesLater) {
  for (uint8_t attribute : {uint8_t{0x10}, uint8_t{0x21}, uint8_t{0x37}}) {
    struct Entry {
      std::string name;
      uint8_t attribute;
      uint32_t size, stamp;
      bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> looked;
    DosSearch search;
    for (int error = DosFindFirst("*.*", attribute, search); error == DosOk;
         error = DosFindNext(search)) {
      looked.push_back({search.name, search.attribute, search.size, search.stamp});
    }
    std::vector<Entry> later;
    std::vector<uint32_t> found;
    DosSearch none;
    for (int error = DosFindFirstAfter(none, "*.*", attribute, search, true); error == DosOk;
         error = DosFindNext(search)) {
      later.push_back({search.name, search.attribute, search.size, search.stamp});
      if (search.name == "PIPE") {
        EXPECT_TRUE(search.looked);
      }
      if (search.name == "HELLO.VOC") {
        EXPECT_FALSE(search.looked);
        EXPECT_EQ(search.size, 0u);
      }
      found.push_back(search.found);
    }
    ASSERT_EQ(later.size(), looked.size()) << int(attribute);
    for (size_t i = 0; i < later.size(); ++i) {
      DosSearch entry;
      ASSERT_EQ(DosLookFound(search, found[i], entry), DosOk) << later[i].name;
      later[i].attribute = entry.attribute;
      later[i].size = entry.size;
      later[i].stamp = entry.stamp;
      EXPECT_EQ(later[i], looked[i]) << later[i].name;
    }
  }
  DosSearch none, search, entry;
  ASSERT_EQ(DosFindFirstAfter(none, "*.VOC", 0, search, true), DosOk);
  ASSERT_EQ(search.name, "DRUMLO~1.VOC");
  unlink(dir_.File("Drum Loop 01.voc").c_str());
  EXPECT_EQ(DosLookFound(search, search.found, entry), DosFileNotFound);
}

TEST_F(DosDirTest, RootHasNoDotEntries) {
  DosSearch search;
  ASSERT_EQ(DosFindFirst("C:\\*.*", 0x16, search), DosOk);
  do {
    EXPECT_NE(search.name, ".");
    EXPECT_NE(search.name, "..");
  } while (DosFindNext(search) == DosOk);
}

TEST_F(DosDirTest, AliasesFollowHostByteOrderNotCreationOrder) {
  // Two directories with the same names made in opposite orders.
  const std::vector<std::string> names = {"zz long c.voc", "zz long a.voc", "zz long b.voc"};
  std::string first = dir_.MakeDir("first");
  std::string second = dir_.MakeDir("second");
  for (size_t i = 0; i < names.size(); ++i) {
    Touch(first + "/" + names[i]);
    Touch(second + "/" + names[names.size() - 1 - i]);
  }
  for (const std::string& base : {std::string("first"), std::string("second")}) {
    EXPECT_EQ(Host(base + "\\ZZLONG~1.VOC"), dir_.File(base + "/zz long a.voc"));
    EXPECT_EQ(Host(base + "\\ZZLONG~2.VOC"), dir_.File(base + "/zz long b.voc"));
    EXPECT_EQ(Host(base + "\\ZZLONG~3.VOC"), dir_.File(base + "/zz long c.voc"));
  }
}

TEST_F(DosDirTest, AnAliasOnceShownKeepsMeaningTheSameFile) {
  Touch(dir_.File("zz long b.voc"), "b");
  EXPECT_EQ(Host("ZZLONG~1.VOC"), dir_.File("zz long b.voc"));
  Touch(dir_.File("zz long a.voc"), "a");  // sorts before it
  EXPECT_EQ(Host("ZZLONG~1.VOC"), dir_.File("zz long b.voc"));
  EXPECT_EQ(Host("ZZLONG~2.VOC"), dir_.File("zz long a.voc"));
  unlink(dir_.File("zz long b.voc").c_str());
  EXPECT_EQ(Host("ZZLONG~1.VOC"), "error 2");
  EXPECT_EQ(Host("ZZLONG~2.VOC"), dir_.File("zz long a.voc"));
}

struct ResolveCase {
  const char* name;
  const char* host;  // below the directory, or "error N"
};

TEST_F(DosDirTest, NamesResolveToHostPaths) {
  const ResolveCase cases[] = {
      {"hello.voc", "/hello.voc"},
      {"HELLO.VOC", "/hello.voc"},
      {"Hello.Voc", "/hello.voc"},
      {"HELLO.VOC.", "/hello.voc"},  // trailing dots do not count
      {"DRUMLO~1.VOC", "/Drum Loop 01.voc"},
      {"Drum Loop 01.voc", "/Drum Loop 01.voc"},
      {"SUB\\..\\HELLO.VOC", "/hello.voc"},
      {"sub/../hello.voc", "/hello.voc"},
      {".\\README", "/README"},
      {"SUB\\INNER.VOC", "/sub/inner.voc"},
      {"HIDDEN~1", "/.hidden"},
      {"SUB", "/sub"},
      {"SUB\\", "/sub"},
      {"MISSING.VOC", "error 2"},
      {"NOSUCH\\X.VOC", "error 3"},
      {"HELLO.VOC\\X", "error 3"},
      {"SUB\\\\INNER.VOC", "error 3"},
      {"*.VOC", "error 2"},
      {"S*\\INNER.VOC", "error 3"},
      {"D:\\X", "error 15"},
      {"A:HELLO.VOC", "error 15"},
      {"SU:B", "error 3"},
  };
  for (const ResolveCase& c : cases) {
    std::string expected =
        std::string(c.host).rfind("error", 0) == 0 ? c.host : dir_.path() + c.host;
    EXPECT_EQ(Host(c.name), expected) << c.name;
  }
  // Absolute forms: a DOS path with the host's names, and the host path itself.
  std::string dos = "C:" + dir_.path();
  for (char& ch : dos) {
    if (ch == '/') ch = '\\';
  }
  EXPECT_EQ(Host(dos + "\\SUB\\INNER.VOC"), dir_.File("sub/inner.voc"));
  EXPECT_EQ(Host("c:" + dir_.File("Drum Loop 01.voc")), dir_.File("Drum Loop 01.voc"));
  EXPECT_EQ(Host(dir_.File("Drum Loop 01.voc")), dir_.File("Drum Loop 01.voc"));
  EXPECT_EQ(Host("C:\\"), "/");
  EXPECT_EQ(Host("C:\\..\\TMP"), "error 3");
  // The name ends at a zero byte, as MS-DOS reads it.
  EXPECT_EQ(Host(std::string("HELLO.VOC\0\\..\\..", 16)), dir_.File("hello.voc"));
}

TEST_F(DosDirTest, CurrentDirectoryIsShownInShortNames) {
  std::string path;
  std::string sub = dir_.MakeDir("long directory name/sub");
  ASSERT_EQ(chdir(sub.c_str()), 0);
  ASSERT_EQ(DosCurrentDirectory(0, path), DosOk);
  EXPECT_EQ(path.substr(0, 3), "C:\\");
  ASSERT_GE(path.size(), 18u);
  EXPECT_EQ(path.substr(path.size() - 13), "\\LONGDI~1\\SUB");
  // Read back as a DOS path, it names the same host directory.
  std::string host;
  ASSERT_EQ(DosHostPath(path, host), DosOk);
  EXPECT_EQ(host, sub);
  std::string viaDriveC;
  EXPECT_EQ(DosCurrentDirectory(3, viaDriveC), DosOk);
  EXPECT_EQ(viaDriveC, path);

  ASSERT_EQ(chdir("/"), 0);
  ASSERT_EQ(DosCurrentDirectory(0, path), DosOk);
  EXPECT_EQ(path, "C:\\");
  for (int drive : {1, 2, 4, 26}) {
    std::string unchanged = "kept";
    EXPECT_EQ(DosCurrentDirectory(drive, unchanged), DosInvalidDrive) << drive;
    EXPECT_EQ(unchanged, "kept");
  }
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
}

// DOS paths longer than 80 and than 255 characters name what they say:
// the current directory reads back whole, and looking up, searching,
// creating and opening by that path reach the deep directory itself.
TEST_F(DosDirTest, DeepPathsAreUsedWhole) {
  std::string host = dir_.File("sub");
  std::string dos;
  ASSERT_EQ(chdir(host.c_str()), 0);
  ASSERT_EQ(DosCurrentDirectory(0, dos), DosOk);
  for (size_t depth : {81u, 256u}) {
    while (dos.size() <= depth) {
      host += "/Level " + std::to_string(dos.size());  // names seen through aliases
      ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
      ASSERT_EQ(chdir(host.c_str()), 0);
      ASSERT_EQ(DosCurrentDirectory(0, dos), DosOk);
    }
    SCOPED_TRACE(dos);
    Touch(host + "/deep.voc", "deep");
    EXPECT_EQ(Host(dos), host);
    EXPECT_EQ(Host(dos + "\\DEEP.VOC"), host + "/deep.voc");
    EXPECT_EQ(Search(dos + "\\*.VOC", 0x21), (Found{{"DEEP.VOC", 0x20}}));
    uint16_t handle = 0;
    ASSERT_EQ(DosCreate(dos + "\\TAKE.VOC", 0x20, handle), DosOk);
    DosClose(handle);
    EXPECT_EQ(access((host + "/TAKE.VOC").c_str(), F_OK), 0);
    ASSERT_EQ(DosOpen(dos + "\\DEEP.VOC", 0, handle), DosOk);
    char bytes[8] = {};
    uint32_t done = 0;
    EXPECT_EQ(DosRead(handle, bytes, 8, done), DosOk);
    EXPECT_EQ(std::string(bytes, done), "deep");
    DosClose(handle);
  }
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
}

// ---- Handles.

TEST_F(DosDirTest, HandlesStartAtFiveAndTwentyMayBeOpen) {
  std::vector<uint16_t> open;
  for (int i = 0; i < 20; ++i) {
    uint16_t handle = 0;
    ASSERT_EQ(DosOpen("HELLO.VOC", 0, handle), DosOk) << i;
    open.push_back(handle);
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(open[i], 5 + i);
  uint16_t handle = 99;
  EXPECT_EQ(DosOpen("HELLO.VOC", 0, handle), DosTooManyOpenFiles);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(DosCreate("NEW.VOC", 0x20, handle), DosTooManyOpenFiles);
  EXPECT_EQ(access(dir_.File("NEW.VOC").c_str(), F_OK), -1);  // nothing made when refused
  // A freed handle is given out again.
  ASSERT_EQ(DosClose(open[7]), DosOk);
  ASSERT_EQ(DosOpen("README", 0, handle), DosOk);
  EXPECT_EQ(handle, open[7]);
  for (uint16_t h : open) EXPECT_EQ(DosClose(h), DosOk);
}

TEST_F(DosDirTest, UnknownHandlesAreErrorSixAndTouchNothing) {
  uint16_t handle = 0;
  ASSERT_EQ(DosOpen("HELLO.VOC", 0, handle), DosOk);
  uint8_t byte = 0;
  uint32_t done = 0, position = 0;
  for (uint16_t unknown : {0, 1, 2, 4, handle + 1, 25, 0xFFFF}) {
    EXPECT_EQ(DosClose(static_cast<uint16_t>(unknown)), DosInvalidHandle) << unknown;
    EXPECT_EQ(DosRead(static_cast<uint16_t>(unknown), &byte, 1, done), DosInvalidHandle) << unknown;
    EXPECT_EQ(DosWrite(static_cast<uint16_t>(unknown), &byte, 1, done), DosInvalidHandle)
        << unknown;
    EXPECT_EQ(DosSeek(static_cast<uint16_t>(unknown), 0, 0, position), DosInvalidHandle) << unknown;
  }
  // Standard input is still there, and the open handle still reads.
  EXPECT_NE(fcntl(0, F_GETFD), -1);
  ASSERT_EQ(DosRead(handle, &byte, 1, done), DosOk);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(byte, 'h');
  EXPECT_EQ(DosClose(handle), DosOk);
  EXPECT_EQ(DosClose(handle), DosInvalidHandle);
}

TEST_F(DosDirTest, ReadWriteAndSeekByHandle) {
  uint16_t handle = 0;
  ASSERT_EQ(DosCreate("DATA.BIN", 0x20, handle), DosOk);
  uint32_t done = 0, position = 0;
  ASSERT_EQ(DosWrite(handle, "0123456789", 10, done), DosOk);
  EXPECT_EQ(done, 10u);
  ASSERT_EQ(DosSeek(handle, 3, 0, position), DosOk);
  EXPECT_EQ(position, 3u);
  char buffer[8] = {};
  ASSERT_EQ(DosRead(handle, buffer, 4, done), DosOk);
  EXPECT_EQ(std::string(buffer, done), "3456");
  ASSERT_EQ(DosSeek(handle, -2, 1, position), DosOk);
  EXPECT_EQ(position, 5u);
  ASSERT_EQ(DosSeek(handle, -1, 2, position), DosOk);
  EXPECT_EQ(position, 9u);
  ASSERT_EQ(DosRead(handle, buffer, 8, done), DosOk);  // a short read at the end is no error
  EXPECT_EQ(std::string(buffer, done), "9");
  ASSERT_EQ(DosRead(handle, buffer, 8, done), DosOk);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(DosSeek(handle, 0, 3, position), 1);  // no such origin
  EXPECT_EQ(DosClose(handle), DosOk);
  EXPECT_EQ(ReadAll(dir_.File("DATA.BIN")), "0123456789");

  // A handle open for reading only does not write, one for writing only does not read.
  ASSERT_EQ(DosOpen("DATA.BIN", 0, handle), DosOk);
  EXPECT_EQ(DosWrite(handle, "x", 1, done), DosAccessDenied);
  EXPECT_EQ(DosClose(handle), DosOk);
  ASSERT_EQ(DosOpen("DATA.BIN", 1, handle), DosOk);
  EXPECT_EQ(DosRead(handle, buffer, 1, done), DosAccessDenied);
  ASSERT_EQ(DosWrite(handle, "AB", 2, done), DosOk);
  EXPECT_EQ(DosClose(handle), DosOk);
  EXPECT_EQ(ReadAll(dir_.File("DATA.BIN")), "AB23456789");

  // A write of nothing makes the file end where the handle stands.
  ASSERT_EQ(DosOpen("DATA.BIN", 2, handle), DosOk);
  ASSERT_EQ(DosSeek(handle, 4, 0, position), DosOk);
  EXPECT_EQ(DosWrite(handle, nullptr, 0, done), DosOk);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(DosClose(handle), DosOk);
  EXPECT_EQ(ReadAll(dir_.File("DATA.BIN")), "AB23");
  EXPECT_EQ(DosOpen("DATA.BIN", 3, handle), 12);  // no such access code
}

TEST_F(DosDirTest, AFullDiskWritesWhatFitsWithoutError) {
  uint16_t handle = 0;
  ASSERT_EQ(DosCreate("FULL.BIN", 0x20, handle), DosOk);
  {
    FileSizeLimit room(2);  // the disk has room for two bytes
    ASSERT_TRUE(room.set());
    uint32_t done = 99;
    EXPECT_EQ(DosWrite(handle, "abc", 3, done), DosOk);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(DosWrite(handle, "d", 1, done), DosOk);
    EXPECT_EQ(done, 0u);
  }
  DosClose(handle);
  EXPECT_EQ(ReadAll(dir_.File("FULL.BIN")), "ab");
}

struct OpenCase {
  const char* name;
  uint8_t access;
  int error;
};

TEST_F(DosDirTest, OpenFailsAsMsDosDoes) {
  const OpenCase cases[] = {
      {"MISSING.VOC", 0, DosFileNotFound},   {"NOSUCH\\A.VOC", 0, DosPathNotFound},
      {"D:\\HELLO.VOC", 0, DosPathNotFound}, {"*.VOC", 0, DosPathNotFound},
      {"A<B.VOC", 0, DosPathNotFound},       {"A|B", 0, DosPathNotFound},
      {"SUB", 0, DosAccessDenied},           {"SUB\\", 0, DosAccessDenied},
      {"PIPE", 0, DosAccessDenied},          {"RO.VOC", 2, DosAccessDenied},
      {"RO.VOC", 1, DosAccessDenied},        {"C:\\", 0, DosAccessDenied},
  };
  for (const OpenCase& c : cases) {
    uint16_t handle = 77;
    EXPECT_EQ(DosOpen(c.name, c.access, handle), c.error) << c.name;
    EXPECT_EQ(handle, 0) << c.name;
  }
  uint16_t handle = 0;
  ASSERT_EQ(DosOpen("RO.VOC", 0, handle), DosOk);  // read only is fine
  DosClose(handle);
}

// Only a regular file opens, by handle, by name or as text; a link to one
// is followed. Anything else is refused before it is read from (and before
// it is opened, so that nothing waits): a device, a terminal nobody types
// on, a pipe, a socket, whether under its own name or through a link.
TEST_F(DosDirTest, OnlyRegularFilesOpen) {
  int master = -1, slave = -1;
  char tty[256] = {};
  ASSERT_EQ(openpty(&master, &slave, tty, nullptr, nullptr), 0);
  const std::pair<const char*, std::string> links[] = {{"ZERO.VOC", "/dev/zero"},
                                                       {"NULL.VOC", "/dev/null"},
                                                       {"TTY.VOC", tty},
                                                       {"TOPIPE.VOC", dir_.File("pipe")},
                                                       {"GOOD.VOC", dir_.File("hello.voc")}};
  for (const auto& [name, to] : links) ASSERT_EQ(symlink(to.c_str(), dir_.File(name).c_str()), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sockPath = dir_.File("SOCK.VOC");
  ASSERT_LT(sockPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, sockPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::vector<std::string> refused = {"ZERO.VOC",   "NULL.VOC", "TTY.VOC",
                                      "TOPIPE.VOC", "PIPE",     "SOCK.VOC"};
  if (mknod(dir_.File("DEV.VOC").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) {
    refused.push_back("DEV.VOC");
  } else {
    std::printf("no device node made here (%s): the device node case is left out\n",
                std::strerror(errno));
  }
  for (const std::string& name : refused) {
    for (uint8_t access = 0; access <= 2; ++access) {
      uint16_t handle = 77;
      EXPECT_EQ(DosOpen(name, access, handle), DosAccessDenied) << name << " " << int(access);
      EXPECT_EQ(handle, 0) << name;
    }
    ByNameFile file;
    EXPECT_EQ(FileOpenByName(name, 0, file), DosAccessDenied) << name;
    EXPECT_EQ(file.fd, -1) << name;
    TextFileIn text;
    try {
      TextOpenByName(name, text);
      ADD_FAILURE() << name << " opened as text";
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.code, DosAccessDenied) << name;
    }
  }
  uint16_t handle = 0;
  ASSERT_EQ(DosOpen("GOOD.VOC", 0, handle), DosOk);
  char buffer[4] = {};
  uint32_t done = 0;
  EXPECT_EQ(DosRead(handle, buffer, 4, done), DosOk);
  EXPECT_EQ(std::string(buffer, done), "hhhh");
  DosClose(handle);
  close(sock);
  close(master);
  close(slave);
}

TEST_F(DosDirTest, CreateTruncatesAndMakesNewNamesInCapitals) {
  uint16_t handle = 0;
  ASSERT_EQ(DosCreate("HELLO.VOC", 0x20, handle), DosOk);
  struct stat st {};
  ASSERT_EQ(stat(dir_.File("hello.voc").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);  // emptied at once, the same host file
  DosClose(handle);

  ASSERT_EQ(DosCreate("name5.voc", 0x20, handle), DosOk);
  uint32_t done = 0;
  DosWrite(handle, "rec", 3, done);
  DosClose(handle);
  EXPECT_EQ(ReadAll(dir_.File("NAME5.VOC")), "rec");
  EXPECT_EQ(access(dir_.File("name5.voc").c_str(), F_OK), -1);

  ASSERT_EQ(DosCreate("SUB\\TAKE.VOC", 0x20, handle), DosOk);
  DosClose(handle);
  EXPECT_EQ(access(dir_.File("sub/TAKE.VOC").c_str(), F_OK), 0);
}

// Only a file the create made, still empty and still under its name, is
// taken back; anything else stays as it is.
TEST_F(DosDirTest, ACreateIsTakenBackOnlyForTheEmptyFileItMade) {
  struct Case {
    const char* what;
    void (*meanwhile)(uint16_t handle, const std::string& path);
    bool removed;
  };
  const Case cases[] = {
      {"made and empty", [](uint16_t, const std::string&) {}, true},
      {"written into",
       [](uint16_t handle, const std::string&) {
         uint32_t done = 0;
         DosWrite(handle, "x", 1, done);
       },
       false},
      {"another file put in its place",
       [](uint16_t, const std::string& path) {
         unlink(path.c_str());
         Touch(path);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.File("NEW.VOC");
    uint16_t handle = 0;
    ASSERT_EQ(DosCreate("NEW.VOC", 0x20, handle), DosOk);
    c.meanwhile(handle, path);
    EXPECT_EQ(DosRemoveIfMadeEmpty(handle), c.removed);
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, !c.removed);
    DosClose(handle);
    unlink(path.c_str());
  }
  // A file that was there before: emptied by the create, and kept.
  uint16_t handle = 0;
  ASSERT_EQ(DosCreate("HELLO.VOC", 0x20, handle), DosOk);
  EXPECT_FALSE(DosRemoveIfMadeEmpty(handle));
  EXPECT_EQ(access(dir_.File("hello.voc").c_str(), F_OK), 0);
  DosClose(handle);
  // Nor through a handle that only opened one.
  ASSERT_EQ(DosCreate("EMPTY", 0x20, handle), DosOk);
  DosClose(handle);
  ASSERT_EQ(DosOpen("EMPTY", 2, handle), DosOk);
  EXPECT_FALSE(DosRemoveIfMadeEmpty(handle));
  EXPECT_EQ(access(dir_.File("EMPTY").c_str(), F_OK), 0);
  DosClose(handle);
}

TEST_F(DosDirTest, CreateRefusesWhatMsDosRefuses) {
  const OpenCase cases[] = {
      {"A*B.VOC", 0, DosPathNotFound},
      {"A?.VOC", 0, DosPathNotFound},
      {"A\"B.VOC", 0, DosPathNotFound},
      {"A<B.VOC", 0, DosPathNotFound},
      {"A>B.VOC", 0, DosPathNotFound},
      {"A|B.VOC", 0, DosPathNotFound},
      {"A+B.VOC", 0, DosPathNotFound},
      {"A=B.VOC", 0, DosPathNotFound},
      {"A;B.VOC", 0, DosPathNotFound},
      {"A,B.VOC", 0, DosPathNotFound},
      {"A[B.VOC", 0, DosPathNotFound},
      {"A]B.VOC", 0, DosPathNotFound},
      {"A\x01"
       "B.VOC",
       0, DosPathNotFound},
      {"A B.VOC", 0, DosPathNotFound},
      {"TOOLONGNAME.VOC", 0, DosPathNotFound},
      {"NAME.VOCX", 0, DosPathNotFound},
      {"A.B.C", 0, DosPathNotFound},
      {"NOSUCH\\NEW.VOC", 0, DosPathNotFound},
      {"D:\\NEW.VOC", 0, DosPathNotFound},
      {"SUB", 0, DosAccessDenied},
      {"RO.VOC", 0, DosAccessDenied},
      {"", 0, DosPathNotFound},
  };
  for (const OpenCase& c : cases) {
    uint16_t handle = 77;
    EXPECT_EQ(DosCreate(c.name, 0x20, handle), c.error) << c.name;
    EXPECT_EQ(handle, 0) << c.name;
  }
  EXPECT_EQ(ReadAll(dir_.File("ro.voc")), "ro");  // a refused create leaves the file alone
  // Nothing new in the directory.
  EXPECT_EQ(Search("*.*", 0x16).size(), 10u);
}

// A create never goes through a symbolic link, and writes only to a
// regular file: a link (to a file, to nothing, to a directory, to a
// device), a device, a pipe or a directory under the name is refused and
// left as it was, and what a link points at is not touched.
TEST_F(DosDirTest, CreateMakesOrEmptiesOnlyRegularFilesAndNeverFollowsALink) {
  const std::string other = dir_.MakeDir("other");
  Touch(other + "/notes.txt", "my notes");
  struct Planted {
    const char* dosName;
    const char* hostName;
    std::string linkTo;  // empty: not a link
  };
  const Planted links[] = {
      {"TAKE.VOC", "TAKE.VOC", other + "/notes.txt"},
      {"LOWER.VOC", "lower.voc", other + "/notes.txt"},  // found by its upper-cased form
      {"LOST.VOC", "LOST.VOC", other + "/NEW.VOC"},      // dangling
      {"TODIR.VOC", "TODIR.VOC", other},
      {"NULL.VOC", "NULL.VOC", "/dev/null"},
  };
  for (const Planted& p : links) {
    ASSERT_EQ(symlink(p.linkTo.c_str(), dir_.File(p.hostName).c_str()), 0) << p.hostName;
  }
  std::vector<std::string> refused = {"PIPE", "SUB"};
  for (const Planted& p : links) refused.push_back(p.dosName);
  if (mknod(dir_.File("DEV.VOC").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    refused.push_back("DEV.VOC");
  } else {
    std::printf("no device node made here (%s): the device case is left out\n",
                std::strerror(errno));
  }
  for (const std::string& name : refused) {
    uint16_t handle = 77;
    EXPECT_EQ(DosCreate(name, 0x20, handle), DosAccessDenied) << name;
    EXPECT_EQ(handle, 0) << name;
  }
  EXPECT_EQ(ReadAll(other + "/notes.txt"), "my notes");
  EXPECT_EQ(access((other + "/NEW.VOC").c_str(), F_OK), -1);
  struct stat st {};
  for (const Planted& p : links) {
    ASSERT_EQ(lstat(dir_.File(p.hostName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << p.hostName;
  }
  ASSERT_EQ(lstat(dir_.File("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(DosDirTest, HandlesServeSeveralThreads) {
  const int threads = 4;
  for (int t = 0; t < threads; ++t)
    Touch(dir_.File("T" + std::to_string(t) + ".BIN"), std::string(64, 'a' + t));
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, &failures] {
      std::string name = "T" + std::to_string(t) + ".BIN";
      for (int round = 0; round < 300; ++round) {
        uint16_t handle = 0;
        if (DosOpen(name, 0, handle) != DosOk) {
          ++failures;
          continue;
        }
        char buffer[64];
        uint32_t done = 0;
        if (DosRead(handle, buffer, 64, done) != DosOk || done != 64 ||
            buffer[round % 64] != static_cast<char>('a' + t)) {
          ++failures;
        }
        if (DosClose(handle) != DosOk) ++failures;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- The standard file layer by name.

TEST_F(DosDirTest, ByNameFileReadsAndStopsPastTheEnd) {
  ByNameFile file;
  EXPECT_EQ(FileOpenByName("MISSING.VOC", 0, file), DosFileNotFound);
  EXPECT_EQ(FileOpenByName("NOSUCH\\X", 0, file), DosPathNotFound);
  EXPECT_EQ(FileOpenByName("RO.VOC", 2, file), DosAccessDenied);
  EXPECT_EQ(FileOpenByName("SUB", 0, file), DosAccessDenied);
  ASSERT_EQ(FileOpenByName("README", 0, file), DosOk);
  EXPECT_EQ(FileSizeByName(file), 7);
  FileSeekByName(file, 5);
  EXPECT_EQ(FileReadByteByName(file), 'm');
  EXPECT_EQ(FileReadByteByName(file), 'e');
  try {
    FileReadByteByName(file);
    ADD_FAILURE() << "no stop past the end";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, 100);
    EXPECT_EQ(exit.kind, ExitKind::RuntimeError);
  }
  FileCloseByName(file);
  EXPECT_EQ(file.fd, -1);
}

// ---- Text files, line by line.

struct TextCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST_F(DosDirTest, TextFilesReadLineByLine) {
  const TextCase cases[] = {
      {"CR LF", "A\r\nB\r\n", {"A", "B"}},
      {"CR alone", "A\rB", {"A", "B"}},
      {"a lone LF is a character", "A\nB\r", {"A\nB"}},
      {"Ctrl-Z ends the list",
       "A\r\nB\x1a"
       "C\r\n",
       {"A", "B"}},
      {"Ctrl-Z first",
       "\x1a"
       "A\r\n",
       {}},
      {"empty", "", {}},
      {"blanks kept", " A \r\n\r\n", {" A ", ""}},
      {"long lines cut, the rest skipped",
       std::string(100, 'x') + "\r\nB",
       {std::string(80, 'x'), "B"}},
      {"CR LF across a read boundary",
       std::string(4095, 'y') + "\r\nB",
       {std::string(80, 'y'), "B"}},
  };
  for (const TextCase& c : cases) {
    WriteFileBytes(dir_.File("LIST.SCR"), std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    TextFileIn file;
    TextOpenByName("list.scr", file);
    std::vector<std::string> lines;
    while (!TextAtEnd(file) && lines.size() < 10) lines.push_back(TextReadLine(file, 80));
    TextClose(file);
    EXPECT_EQ(lines, c.lines) << c.what;
  }
}

// The text reader takes at most the bytes it was given: a file larger when
// opened is not read at all, one that grows past them afterwards is read
// up to them; either way it says so.
TEST_F(DosDirTest, TextReaderGivesUpPastItsLimit) {
  struct LimitCase {
    const char* what;
    std::string bytes;  // at the open
    std::string added;  // after the open, before the first read
    std::vector<std::string> lines;
    bool tooLarge;
  };
  const LimitCase cases[] = {
      {"just the limit", "A\r\nB\r\nCDEF", "", {"A", "B", "CDEF"}, false},
      {"a byte over the limit", "A\r\nB\r\nCDEFG", "", {}, true},
      {"grown past the limit", "A\r\nB\r\n", "C\r\nDEFG\r\n", {"A", "B", "C", "D"}, true},
      {"a line over the limit", "", "0123456789\r\n", {"0123456789"}, true},
  };
  for (const LimitCase& c : cases) {
    const std::string path = dir_.File("LIST.SCR");
    WriteFileBytes(path, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    TextFileIn file;
    TextOpenByName("list.scr", file, 10);
    std::FILE* append = std::fopen(path.c_str(), "ab");
    ASSERT_NE(append, nullptr);
    std::fputs(c.added.c_str(), append);
    std::fclose(append);
    std::vector<std::string> lines;
    while (!TextAtEnd(file) && lines.size() < 10) lines.push_back(TextReadLine(file, 80));
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_EQ(file.tooLarge, c.tooLarge) << c.what;
    TextClose(file);
  }
  // Twenty gigabytes that take no room: not a byte of them is read.
  const std::string path = dir_.File("HUGE.SCR");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{20} << 30), 0);
  close(fd);
  TextFileIn file;
  TextOpenByName("HUGE.SCR", file, 16 << 20);
  EXPECT_TRUE(TextAtEnd(file));
  EXPECT_TRUE(file.tooLarge);
  TextClose(file);
}

TEST_F(DosDirTest, TextOpenFailureIsTheIoErrorStop) {
  const std::pair<const char*, int> cases[] = {
      {"MISSING.SCR", 2}, {"NOSUCH\\A.SCR", 3}, {"SUB", 5}};
  for (const auto& [name, code] : cases) {
    TextFileIn file;
    try {
      TextOpenByName(name, file);
      ADD_FAILURE() << name << " opened";
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.code, code) << name;
      EXPECT_EQ(exit.kind, ExitKind::RuntimeError) << name;
    }
  }
}

TEST(DosCommandLineTest, ArgumentsFromOne) {
  char program[] = "tebro", first[] = "Script", second[] = "more words";
  char* argv[] = {program, first, second, nullptr};
  SetCommandLine(3, argv);
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(1), "Script");
  EXPECT_EQ(ParamStr(2), "more words");
  EXPECT_EQ(ParamStr(3), "");
  EXPECT_EQ(ParamStr(-1), "");
  SetCommandLine(1, argv);
  EXPECT_EQ(ParamCount(), 0);
  EXPECT_EQ(ParamStr(1), "");
}

}  // namespace
