// Paging in both views: which entries a page shows and where the bar is
// after a run of keys, over real directories of chosen sizes.
#include <cctype>

#include "tests/picker/picker_fixture.h"

namespace pickertest {
namespace {

struct PagingCase {
  const char* what;
  int entries;
  // Cursor keys are two bytes beginning with NUL, so the sequence is held in a std::string, which
  // keeps those bytes where a C string would end at the first.
  std::string keys;  // a leading Space switches to the compact view
  // Must agree with the parity of Space presses in keys, because it selects the columns the test
  // reads back.
  bool compact;      // the view the keys end in
  // Both ends are inclusive and count ".." as entry 1, so with 20 entries the last file is
  // E20.VOC.
  int first, last;   // entries shown
  int bar;
};

// GoogleTest finds this by argument-dependent lookup and prints the description for a failing case
// instead of the struct's raw bytes.
void PrintTo(const PagingCase& c, std::ostream* os) {
  *os << c.what;
}

// PickerTest supplies the screen set-up and temporary directory; the interface adds only GetParam,
// so the fixture also stays usable with plain TEST_F.
class PickerPaging : public PickerTest, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(PickerPaging, ShowsThePageAndTheBar) {
  const PagingCase& c = GetParam();
  MakeEntries(c.entries);
  QueueKeys(c.keys);
  Outcome outcome = RunPicker();
  // A case must leave the picker waiting for a key, since the page is read from the screen as it
  // was last drawn. Keys that choose or cancel would end the run with a code instead.
  ASSERT_TRUE(outcome.ranOut) << "the picker closed with code " << outcome.code;
  const Layout& layout = c.compact ? CompactLayout : DetailedLayout;
  // Blank cells are left out of the list, so a short last row simply ends it, while a name left
  // over from an earlier page would appear as an extra number.
  EXPECT_EQ(ShownEntries(layout), Range(c.first, c.last));
  EXPECT_EQ(BarEntries(layout, ColourScreen.bar), std::vector<int>{c.bar});
}

// A page is eight rows of one entry, so 20 entries have their last page at 13-20. PgDn moves bar
// and page by eight, but the page stops there: the bar goes 1, 9, 17 while the page starts at 1,
// 9, 13, and a third PgDn puts the bar on 20. Going back, twelve Downs give bar 13 on page 6-13,
// and PgUp then gives bar 5 on page 1-8.
const PagingCase DetailedCases[] = {
    {"8 entries: Down past the last does not scroll", 8, Times(10, Down), false, 1, 8, 8},
    {"8 entries: Up on the first does nothing", 8, Up, false, 1, 8, 1},
    {"8 entries: PgDn and End stay on the page", 8, PgDn + End + CtrlEnd, false, 1, 8, 8},
    {"5 entries: End moves only the bar", 5, End, false, 1, 5, 5},
    {"5 entries: Home back to the first", 5, Down + Down + Home, false, 1, 5, 1},
    {"20: Down to the bottom row", 20, Times(7, Down), false, 1, 8, 8},
    {"20: Down on the bottom row scrolls one row", 20, Times(8, Down), false, 2, 9, 9},
    {"20: Up on the top row scrolls back", 20, Times(8, Down) + Times(8, Up), false, 1, 8, 1},
    {"20: Right and Left go one entry", 20, Times(9, Right) + Left, false, 3, 10, 9},
    {"20: Left on the top row scrolls", 20, Times(9, Right) + Times(8, Left), false, 2, 9, 2},
    {"20: PgUp on the first page", 20, Times(3, Down) + PgUp, false, 1, 8, 1},
    {"20: PgUp from a later page", 20, Times(12, Down) + PgUp, false, 1, 8, 5},
    {"20: PgDn", 20, PgDn, false, 9, 16, 9},
    {"20: PgDn near the end fits the last page", 20, PgDn + PgDn, false, 13, 20, 17},
    {"20: PgDn on the last page goes to the last", 20, PgDn + PgDn + PgDn, false, 13, 20, 20},
    {"12: PgDn past the end", 12, PgDn, false, 5, 12, 9},
    {"20: End", 20, End, false, 13, 20, 20},
    {"20: End then Home", 20, End + Home, false, 1, 8, 1},
    {"20: Home on a scrolled first page row", 20, Times(9, Down) + Home, false, 1, 8, 1},
    {"20: Ctrl+End", 20, CtrlEnd, false, 13, 20, 20},
    {"20: Ctrl+End then Up then Ctrl+End", 20, CtrlEnd + Up + CtrlEnd, false, 13, 20, 20},
    {"20: Ctrl+Home", 20, CtrlEnd + CtrlHome, false, 1, 8, 1},
    {"20: Ctrl+Home on the first page", 20, Times(5, Down) + CtrlHome, false, 1, 8, 1},
    {"20: other keys do nothing", 20, Down + "a" + Key(0x3B) + Key(0x52), false, 1, 8, 2},
};

// A page is eight rows of five, and its first entry always starts a row (1, 6, 11 and so on). 47
// entries fill ten rows, the last holding 46 and 47, so the last page starts at row three, entry
// 11. PgDn adds 40 to the bar and stops at the last entry: 3 becomes 43, but 8 would become 48 and
// gives 47.
const PagingCase CompactCases[] = {
    {"47: Ctrl+End", 47, Space + CtrlEnd, true, 11, 47, 47},
    {"50: Ctrl+End", 50, Space + CtrlEnd, true, 11, 50, 50},
    {"47: Ctrl+End then Ctrl+Home", 47, Space + CtrlEnd + CtrlHome, true, 1, 40, 1},
    {"47: switch to compact on 45", 47, CtrlEnd + Up + Up + Space, true, 11, 47, 45},
    {"47: and back to detailed", 47, CtrlEnd + Up + Up + Space + Space, false, 40, 47, 45},
    {"12: switch keeps the entry", 12, Times(10, Down) + Space, true, 1, 12, 11},
    {"12: and back", 12, Times(10, Down) + Space + Space, false, 5, 12, 11},
    {"47: Home stays in the row", 47, Space + CtrlEnd + Home, true, 11, 47, 46},
    {"47: End on a short last row stops at the last", 47, Space + CtrlEnd + Home + End, true, 11,
     47, 47},
    {"47: End of a full row", 47, Space + Right + Right + End, true, 1, 40, 5},
    {"47: Home of a full row", 47, Space + Down + Right + Right + Home, true, 1, 40, 6},
    {"47: Down moves a row", 47, Space + Down + Down, true, 1, 40, 11},
    {"47: Down on the bottom row scrolls one row", 47, Space + Times(8, Down), true, 6, 45, 41},
    {"47: Down into the short last row", 47, Space + Times(9, Down), true, 11, 47, 46},
    {"47: no Down below the last row", 47, Space + Times(12, Down), true, 11, 47, 46},
    {"47: Right across the page end scrolls", 47, Space + Times(40, Right), true, 6, 45, 41},
    {"47: Left across the page top scrolls back", 47, Space + Times(8, Down) + Times(7, Up) + Left,
     true, 1, 40, 5},
    {"47: no Up from the first row", 47, Space + Right + Up, true, 1, 40, 2},
    {"47: PgUp on the first page", 47, Space + Down + Down + Right + Right + PgUp, true, 1, 40, 1},
    {"47: PgDn near the end", 47, Space + Right + Right + PgDn, true, 11, 47, 43},
    {"47: PgDn beyond the last", 47, Space + Down + Right + Right + PgDn, true, 11, 47, 47},
    {"47: PgDn on the last page", 47, Space + Right + Right + PgDn + PgDn, true, 11, 47, 47},
    {"90: PgDn twice", 90, Space + PgDn + PgDn, true, 51, 90, 81},
    {"90: PgUp from the end", 90, Space + CtrlEnd + PgUp, true, 11, 50, 50},
    {"47: End in the detailed sense does not leave the row", 47, Space + End, true, 1, 40, 5},
};

// GoogleTest accepts only letters, digits and underscores here and needs unique names, so
// punctuation is dropped and the index added: "47: Ctrl+End" at index 0 becomes 47CtrlEnd_0.
std::string CaseName(const ::testing::TestParamInfo<PagingCase>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p) {
    // The cast matters because isalnum is undefined for negative char values.
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  }
  return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Detailed, PickerPaging, ::testing::ValuesIn(DetailedCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Compact, PickerPaging, ::testing::ValuesIn(CompactCases), CaseName);

// The compact page that ends with the last entry is drawn over a page that
// had a name in every cell of its last row: the cells past the last entry
// must be blank.
TEST_F(PickerTest, CompactLastPageClearsTheRowBelowTheLastEntry) {
  MakeEntries(47);
  QueueKeys(Space + Times(8, Down));  // page 6-45: the last row full
  // The ninth Down takes the bar from 41 to 46, and the bottom row changes from 41-45 to 46-47.
  QueueKeys(Down);                    // page 11-47: two names in the last row
  Outcome outcome = RunPicker();
  ASSERT_TRUE(outcome.ranOut);
  // Each cell is 14 columns: a space, the 12-character name field and another space. Two named
  // cells take 28 of the 70 columns, leaving 42 blank.
  EXPECT_EQ(TextAt(5, 13, 14 * 5), " E46.VOC" + std::string(6, ' ') + " E47.VOC" +
                                       std::string(6, ' ') + std::string(42, ' '));
  // Columns 33 to 74 are the three empty cells; their attributes are checked too, as a blank in
  // the wrong colours would pass the text comparison.
  for (int column = 33; column <= 74; ++column) {
    EXPECT_EQ(CellAt(column, 13).attr, ColourScreen.file) << column;
  }
}

}  // namespace
}  // namespace pickertest
