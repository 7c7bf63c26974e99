// 8.3 names: which host names are shown as they are, the ~N aliases,
// wildcard patterns and packed stamps.
#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

using namespace dosnames;

namespace {

// Checks the dosnames functions for shown names, short names, wildcard patterns and packed stamps,
// mostly by tables. A row reaches its TEST_P body through GetParam, and the body compares the
// result of a call with the value the row expects. Plain tests handle names kept from an earlier
// call and the bounds of a valid short name. The stamp rows set the TZ variable of the whole
// process, so a zone stays in force until the next row sets its own.
struct ShownCase {
  // Serves as the row's printed text and, with other characters replaced by underscores, as its
  // test name, so two rows must not differ in punctuation alone.
  const char* what;
  std::vector<std::string> hostNames;  // in byte order, as a directory gives them
  // Expected names in the order of hostNames, compared position by position.
  std::vector<std::string> shown;
};

// Must share a namespace with ShownCase, since GoogleTest looks it up through the argument's type.
void PrintTo(const ShownCase& c, std::ostream* out) {
  *out << c.what;
}

class ShownNamesTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownNamesTest, GivesTheExpectedNames) {
  EXPECT_EQ(ShownNames(GetParam().hostNames), GetParam().shown);
}

// A name that is valid once upper-cased is shown that way unless another host name comes to the
// same result. Then only one already in capitals keeps it: HELLO.VOC stays, while Hello.voc and
// hello.voc become HELLO~1.VOC and HELLO~2.VOC. An alias also skips a name that is already shown,
// so with a real DRUMLO~1.VOC present, "Drum Loop 01.voc" gets number 2.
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
      // Duplicate or malformed test names make GoogleTest stop, so the name is built from letters,
      // digits and underscores.
      std::string name;
      // Without the cast, a negative char would be undefined behaviour in isalnum.
      for (char c : std::string(param.param.what))
        name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// An earlier name wins over the usual rules. Taken alone, Hello.voc and hello.voc would both get
// aliases, but hello.voc keeps the HELLO.VOC it had, and only the newcomer gets a number. The last
// check repeats the first pair without the history to show that the order comes from the second
// argument.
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
  // These sit at the limits: a full eight and three characters, a tilde that is part of the real
  // name, and permitted punctuation.
  for (const char* good : {"A", "HELLO.VOC", "ABCDEFGH.ABC", "A~1", "$#&!-_@.{}", "X.C"}) {
    EXPECT_TRUE(IsShortName(good)) << good;
  }
  // Includes names that fail by one character, such as nine letters without an extension or four
  // after the dot, and names with an empty base or an empty extension around the dot.
  for (const char* bad :
       {"",    "hello.voc", "ABCDEFGHI", "A.ABCD", "A.B.C", "A.",    ".A",       "A B",
        "A*",  "A?",        "A+B",       "A=B",    "A;B",   "A,B",   "A[B",      "A]B",
        "A<B", "A>B",       "A|B",       "A\"B",   "A:B",   "A\x01", "\xe9T\xe9"}) {
    EXPECT_FALSE(IsShortName(bad)) << bad;
  }
}

struct PatternCase {
  // Raw text as a user would type it; "*.voc" has to match as "*.VOC" does.
  const char* pattern;
  // An upper-case name in 8.3 form, or one of the directory entries "." and "..".
  const char* name;
  bool matches;
};

void PrintTo(const PatternCase& c, std::ostream* out) {
  *out << c.pattern << " ~ " << c.name;
}

class PatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, MatchesAsMsDosDoes) {
  EXPECT_EQ(MatchesPattern(ParsePattern(GetParam().pattern), GetParam().name), GetParam().matches)
      << GetParam().pattern << " against " << GetParam().name;
}

// "*.*" takes README too, since a star also covers an empty extension, while "*." demands an empty
// one. A base beyond eight characters is cut, so ABCDEFGHIJ.VOC finds ABCDEFGH.VOC. The entries
// "." and ".." match "*.*" but not "*.VOC". These rows have no name generator, so GoogleTest
// numbers them from 0.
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
  // In TZ form, where a positive number means west of UTC; EST5 turns 15:05:30 into 10:05:30.
  const char* zone;
  // UTC seconds since 1970; the largest rows do not fit in 32 bits.
  time_t when;
  // The date is in the upper 16 bits and the time in the lower. Five hours less changes only the
  // hour field here, 15<<11 to 10<<11, so 0x78AF becomes 0x50AF and the date stays 0x1A67.
  uint32_t stamp;
};

void PrintTo(const StampCase& c, std::ostream* out) {
  *out << c.zone << " " << c.when;
}

class StampTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(StampTest, PacksLocalTime) {
  // Has to come before tzset, which reads the variable; PackStamp takes no zone argument, so this
  // is how the row's zone reaches it.
  setenv("TZ", GetParam().zone, 1);
  tzset();
  EXPECT_EQ(PackStamp(GetParam().when), GetParam().stamp)
      << GetParam().zone << " " << GetParam().when;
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
