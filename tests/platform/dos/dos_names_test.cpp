// 8.3 names: which host names are shown as they are, the ~N aliases,
// wildcard patterns and packed stamps.
#include "platform/dos/dos_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace dosnames;

namespace {

// Checks the dosnames functions against tables of expected results: GoogleTest hands one table row
// at a time to a fixture, and the TEST_P body compares the result of a call with that row. Plain
// tests cover names kept from an earlier call and the limits of a short name. The stamp tests
// depend on the TZ variable, which the whole process shares, so they set it and call tzset before
// converting a time. LibraryStamp and LocalSeconds give the sweep over many zones a reference that
// does not go through dosnames.
struct ShownCase {
  // Becomes the test's name as well as the text printed for a failing row, so it must stay unique
  // in the table even after punctuation has turned into underscores.
  const char* what;
  std::vector<std::string> hostNames;  // in byte order, as a directory gives them
  // Runs parallel to hostNames: entry i is the name expected for host name i, so both lists need
  // the same length.
  std::vector<std::string> shown;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ShownCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ShownCase& c, std::ostream* out) {
  *out << c.what;
}

class ShownNamesTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownNamesTest, GivesTheExpectedNames) {
  EXPECT_EQ(ShownNames(GetParam().hostNames), GetParam().shown);
}

// An alias drops the refused characters, cuts the base so that it fits in eight characters with
// its number, and cuts the extension to three: "Drum Loop 01.voc" becomes DRUMLOOP01, then
// DRUMLO~1.VOC. Numbers count per base and extension together, so LONGNA~1.WAV can stand beside
// LONGNA~1.VOC. The tenth alias needs two digits and keeps five letters, LONGN~10.
INSTANTIATE_TEST_SUITE_P(
    Table, ShownNamesTest,
    ::testing::Values(ShownCase{"valid names are upper-cased",
                                {"README", "hello.voc", "x.c"},
                                {"README", "HELLO.VOC", "X.C"}},
                      ShownCase{"spaces and a long name", {"Drum Loop 01.voc"}, {"DRUMLO~1.VOC"}},
                      ShownCase{"long name without extension", {"verylongname"}, {"VERYLO~1"}},
                      ShownCase{"long extension", {"sound.aiff"}, {"SOUND~1.AIF"}},
                      ShownCase{"several dots: the last one starts the extension",
                                {"my.song.final.voc"},
                                {"MYSONG~1.VOC"}},
                      ShownCase{"refused characters removed", {"a+b=c.voc"}, {"ABC~1.VOC"}},
                      ShownCase{"dot names lose their leading dots",
                                {".bashrc", ".config.d"},
                                {"BASHRC~1", "CONFIG~1.D"}},
                      ShownCase{"a trailing dot is not a name", {"name."}, {"NAME~1"}},
                      ShownCase{"non-ASCII bytes removed", {"caf\xc3\xa9.voc"}, {"CAF~1.VOC"}},
                      ShownCase{"same prefix counts up",
                                {"long name a.voc", "long name b.voc", "long name c.wav"},
                                {"LONGNA~1.VOC", "LONGNA~2.VOC", "LONGNA~1.WAV"}},
                      ShownCase{"a case clash: the name already in capitals keeps it",
                                {"HELLO.VOC", "Hello.voc", "hello.voc"},
                                {"HELLO.VOC", "HELLO~1.VOC", "HELLO~2.VOC"}},
                      ShownCase{"a case clash without capitals: all get aliases",
                                {"Hello.voc", "hello.voc"},
                                {"HELLO~1.VOC", "HELLO~2.VOC"}},
                      ShownCase{"an alias never takes a name shown as it is",
                                {"DRUMLO~1.VOC", "Drum Loop 01.voc"},
                                {"DRUMLO~1.VOC", "DRUMLO~2.VOC"}},
                      ShownCase{"from ten on the prefix shrinks",
                                {"long name 01.voc", "long name 02.voc", "long name 03.voc",
                                 "long name 04.voc", "long name 05.voc", "long name 06.voc",
                                 "long name 07.voc", "long name 08.voc", "long name 09.voc",
                                 "long name 10.voc", "long name 11.voc"},
                                {"LONGNA~1.VOC", "LONGNA~2.VOC", "LONGNA~3.VOC", "LONGNA~4.VOC",
                                 "LONGNA~5.VOC", "LONGNA~6.VOC", "LONGNA~7.VOC", "LONGNA~8.VOC",
                                 "LONGNA~9.VOC", "LONGN~10.VOC", "LONGN~11.VOC"}}),
    [](const ::testing::TestParamInfo<ShownCase>& param) {
      // GoogleTest wants test names made of letters, digits and underscores, so "several dots: the
      // last" becomes several_dots__the_last.
      std::string name;
      // The cast matters because isalnum is undefined for a negative char other than EOF.
      for (char c : std::string(param.param.what))
        name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// The second list is matched to the first by position. "long name b.voc" keeps number 1 although
// byte order would give it 2, and the newcomer takes the next free number. The table's runs belong
// to the suite Table/ShownNamesTest, so this plain TEST does not mix fixtures with them.
TEST(ShownNamesTest, NamesShownEarlierAreKept) {
  // "long name b.voc" was seen alone first (LONGNA~1.VOC); then "a" came.
  EXPECT_EQ(ShownNames({"long name a.voc", "long name b.voc"}, {"", "LONGNA~1.VOC"}),
            (std::vector<std::string>{"LONGNA~2.VOC", "LONGNA~1.VOC"}));
  // "hello.voc" was HELLO.VOC before "Hello.voc" came to clash with it.
  EXPECT_EQ(ShownNames({"Hello.voc", "hello.voc"}, {"", "HELLO.VOC"}),
            (std::vector<std::string>{"HELLO~1.VOC", "HELLO.VOC"}));
  // Without earlier names the numbering is by byte order again.
  EXPECT_EQ(ShownNames({"long name a.voc", "long name b.voc"}),
            (std::vector<std::string>{"LONGNA~1.VOC", "LONGNA~2.VOC"}));
}

TEST(ShortNameTest, AcceptsOnlyWhatMsDosShowsAsItIs) {
  for (const char* good : {"A", "HELLO.VOC", "ABCDEFGH.ABC", "A~1", "$#&!-_@.{}", "X.C"}) {
    EXPECT_TRUE(IsShortName(good)) << good;
  }
  // The rows cover the empty name, lower case, a base of nine, an extension of four, a second dot,
  // a dot at either end, refused punctuation, a control character and non-ASCII bytes. The T in
  // the last one also ends the hex escape before it.
  for (const char* bad :
       {"",    "hello.voc", "ABCDEFGHI", "A.ABCD", "A.B.C", "A.",    ".A",       "A B",
        "A*",  "A?",        "A+B",       "A=B",    "A;B",   "A,B",   "A[B",      "A]B",
        "A<B", "A>B",       "A|B",       "A\"B",   "A:B",   "A\x01", "\xe9T\xe9"}) {
    EXPECT_FALSE(IsShortName(bad)) << bad;
  }
}

struct PatternCase {
  // Given as typed, in either case and possibly too long; ParsePattern has to bring it into shape
  // before matching.
  const char* pattern;
  const char* name;
  bool matches;
};

void PrintTo(const PatternCase& c, std::ostream* out) {
  *out << c.pattern << " ~ " << c.name;
}

class PatternTest : public ::testing::TestWithParam<PatternCase> {};

// The pattern goes through ParsePattern first, while the name is passed on as it stands.
TEST_P(PatternTest, MatchesAsMsDosDoes) {
  EXPECT_EQ(MatchesPattern(ParsePattern(GetParam().pattern), GetParam().name), GetParam().matches)
      << GetParam().pattern << " against " << GetParam().name;
}

// Base and extension are matched apart, so "*" alone refuses HELLO.VOC. A star covers the rest of
// its field, which is why the B in "A*B.VOC" has no effect. A question mark may also stand for no
// character at the end of a field: "HELLO?" takes HELLO, but "HEL?" covers four characters at most
// and refuses it.
INSTANTIATE_TEST_SUITE_P(
    Table, PatternTest,
    ::testing::Values(
        PatternCase{"*", "README", true}, PatternCase{"*", "HELLO.VOC", false},
        PatternCase{"*.*", "HELLO.VOC", true}, PatternCase{"*.*", "README", true},
        PatternCase{"*.VOC", "HELLO.VOC", true}, PatternCase{"*.voc", "HELLO.VOC", true},
        PatternCase{"*.VOC", "HELLO.WAV", false}, PatternCase{"*.VOC", "README", false},
        PatternCase{"H?LLO.VOC", "HELLO.VOC", true}, PatternCase{"HELLO?.VOC", "HELLO.VOC", true},
        PatternCase{"HEL?.VOC", "HELLO.VOC", false}, PatternCase{"?.VOC", "A.VOC", true},
        PatternCase{"?.VOC", "AB.VOC", false}, PatternCase{"*.V?", "A.V", true},
        PatternCase{"*.V?", "A.VOC", false}, PatternCase{"A*B.VOC", "AXYZ.VOC", true},
        PatternCase{"*.", "README", true}, PatternCase{"*.", "HELLO.VOC", false},
        PatternCase{"????????.???", "ANYTHING.ABC", true},
        PatternCase{"DRUM*.VOC", "DRUMLO~1.VOC", true},
        PatternCase{"ABCDEFGHIJ.VOC", "ABCDEFGH.VOC", true}, PatternCase{"*.*", ".", true},
        PatternCase{"*.*", "..", true}, PatternCase{"*.VOC", "..", false},
        PatternCase{"HELLO.VOC", "HELLO.VO", false}));

struct StampCase {
  // A POSIX TZ value, whose sign counts westward: EST5 is five hours behind UTC.
  const char* zone;
  // Seconds since 1970 in UTC. The rows for 2107 and 2108 need a time_t wider than 32 bits.
  time_t when;
  uint32_t stamp;
};

void PrintTo(const StampCase& c, std::ostream* out) {
  *out << c.zone << " " << c.when;
}

class StampTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(StampTest, PacksLocalTime) {
  // The final 1 overwrites a value that is already set. localtime_r is not required to reread TZ,
  // hence the tzset call that follows.
  setenv("TZ", GetParam().zone, 1);
  tzset();
  EXPECT_EQ(PackStamp(GetParam().when), GetParam().stamp)
      << GetParam().zone << " " << GetParam().when;
  // A new packer for this row, so its very first call is what gets checked, with no earlier time
  // behind it.
  StampPacker packer;
  EXPECT_EQ(packer.Pack(GetParam().when), GetParam().stamp)
      << GetParam().zone << " " << GetParam().when;
}

// The packed stamp as the C library's local time gives it, field by field.
uint32_t LibraryStamp(time_t when) {
  struct tm t {};
  // Decided by the local year, so a zone west of UTC is still in 1979 at 315532800. The stamp is 1
  // January 1980, 1<<21 | 1<<16, as month and day count from 1.
  if (localtime_r(&when, &t) == nullptr || t.tm_year + 1900 < 1980) return 0x00210000;
  // Seven bits of year end at 127, which is 2107. Later times stay at that year's last stamp, 31
  // December 23:59:58.
  if (t.tm_year + 1900 > 2107) return 0xFF9FBF7D;
  // Seconds are halved to fit five bits; a leap second, tm_sec 60, gives 30 and still fits.
  return static_cast<uint32_t>((t.tm_year + 1900 - 1980) << 25 | (t.tm_mon + 1) << 21 |
                               t.tm_mday << 16 | t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
}

// Seconds since 1970 of the local time the C library gives.
int64_t LocalSeconds(time_t when) {
  struct tm t {};
  localtime_r(&when, &t);
  // timegm reads the local fields as if they were UTC, so the result moves with the zone's offset:
  // in CET winter time, 0 gives 3600.
  return static_cast<int64_t>(timegm(&t));
}

// One packer, fed times in the order of a sweep, gives what the C library
// gives at every second around each change of a zone's offset (summer
// time, half-hour and quarter-hour zones and changes, leap seconds) and at
// times spread over the whole range of stamps.
TEST(StampPackerTest, AgreesWithLocalTimeAcrossOffsetChanges) {
  // These rule strings need no zone files, so the sweep has work to do on any system.
  std::vector<std::string> zones = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3",
                                    "NZST-12NZDT,M9.5.0,M4.1.0/3", "<+0545>-5:45"};
  for (const char* file :
       {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu",
        "America/St_Johns", "Europe/Dublin", "right/Europe/London"}) {
    // Zones whose file cannot be read here are left out instead of failing the test.
    if (access(("/usr/share/zoneinfo/" + std::string(file)).c_str(), R_OK) == 0) {
      zones.push_back(file);
    }
  }
  for (const std::string& zone : zones) {
    setenv("TZ", zone.c_str(), 1);
    tzset();
    // One packer serves all checks of a zone and is made after tzset. It therefore also meets the
    // jump back from 2108 to 1985.
    StampPacker packer;
    int mismatches = 0;
    auto check = [&](time_t when) {
      // The count goes up only on a mismatch, because && stops at equal stamps. Five are reported
      // in full and the rest are just counted, which keeps a broken zone from flooding the log.
      if (packer.Pack(when) != LibraryStamp(when) && ++mismatches <= 5) {
        ADD_FAILURE() << zone << " at " << when << ": " << std::hex << packer.Pack(when) << " for "
                      << LibraryStamp(when);
      }
    };
    // Before 1970, and 1979 to 2108 in uneven steps.
    for (time_t when : {time_t{-2000000000}, time_t{-3601}, time_t{-1}}) check(when);
    // From 1 January 1979 UTC to three days into 2108. The step is an odd number of seconds,
    // 285197, so the time of day drifts and even and odd seconds alternate.
    for (time_t when = 283996800; when < 4354819200 + 86400 * 3;
         when += 3 * 86400 + 7 * 3600 + 13 * 60 + 17) {
      check(when);
    }
    // The years from June 1985 (Kathmandu's quarter hour) and from June
    // 2016 (a leap second) every hour, and every second of each hour in
    // which the offset changes.
    for (auto [from, to] : {std::pair<time_t, time_t>{486432000, 517968000},
                            std::pair<time_t, time_t>{1464739200, 1496275200}}) {
      for (time_t when = from; when < to; when += 3600) {
        // With a steady offset, local time also advances 3600 in this hour and one check is
        // enough. When summer time starts it advances 7200, when it ends 0, and such an hour is
        // walked second by second.
        if (LocalSeconds(when + 3600) - LocalSeconds(when) == 3600) {
          check(when);
          continue;
        }
        for (time_t second = when; second < when + 3600; ++second) check(second);
      }
    }
    EXPECT_EQ(mismatches, 0) << zone;
  }
  // Leaves the process in UTC, not in the last zone of the sweep, for tests that run afterwards.
  setenv("TZ", "UTC0", 1);
  tzset();
}

// 731516730 is 7 March 1993 15:05:30 UTC: date 13<<9 | 3<<5 | 7, time 15<<11 | 5<<5 | 15.
INSTANTIATE_TEST_SUITE_P(
    Table, StampTest,
    ::testing::Values(StampCase{"UTC0", 731516730, 0x1A6778AF},
                      StampCase{"EST5", 731516730, 0x1A6750AF},  // 10:05:30 there
                      StampCase{"UTC0", 315532800, 0x00210000},  // 1 Jan 1980 0:00:00
                      StampCase{"UTC0", 315532859, 0x0021001D},  // 59 s count as 29
                      StampCase{"UTC0", 315532799, 0x00210000},  // 1979 counts as 1980
                      StampCase{"UTC0", 0, 0x00210000},
                      StampCase{"UTC0", 4354819198, 0xFF9FBF7D},  // 31 Dec 2107 23:59:58
                      StampCase{"UTC0", 4354819200, 0xFF9FBF7D}));

}  // namespace
