// The picker window on the screen: frame, title, entries and bar in both
// colour sets and both views, the empty listing, the mouse, and the screen
// and cursor given back after every way out.
#include <cctype>
#include <filesystem>
#include <thread>

#include "tests/picker/picker_fixture.h"

namespace pickertest {
namespace {

// Queues a whole click: pointer at rest, one button down, button up. All three events share one
// position, so the pointer has no travel that could move the bar before the button counts.
void Click(bool left) {
  QueueMouse(39, 12, false, false);
  QueueMouse(39, 12, left, !left);
  QueueMouse(39, 12, false, false);
}

// A name field as a cell shows it: a space, the name in 12 columns.
std::string Field(const std::string& name) {
  // The name must have at most 12 characters, the length of a full 8.3 name. A longer one would
  // wrap the unsigned subtraction and make the string constructor throw.
  return " " + name + std::string(12 - name.size(), ' ');
}

// The ASSERT leaves only this helper at the first wrong cell. The calling test goes on, so one bad
// row gives one message instead of dozens.
void ExpectAttr(int fromColumn, int toColumn, int row, uint8_t attr) {
  for (int column = fromColumn; column <= toColumn; ++column) {
    ASSERT_EQ(CellAt(column, row).attr, attr) << "column " << column << " row " << row;
  }
}

// Checks a window whose frame spans rows 5 to 14, with eight entry rows inside. On the top edge
// only the corners and the cell after the left one are compared, because the title starts at left
// + 2 and its length varies.
void ExpectFrame(int left, int right, uint8_t attr) {
  EXPECT_EQ(CellAt(left, 5).ch, 0xDA);
  EXPECT_EQ(CellAt(right, 5).ch, 0xBF);
  EXPECT_EQ(CellAt(left, 14).ch, 0xC0);
  EXPECT_EQ(CellAt(right, 14).ch, 0xD9);
  for (int column = left + 1; column < right; ++column) EXPECT_EQ(CellAt(column, 14).ch, 0xC4);
  for (int row = 6; row <= 13; ++row) {
    EXPECT_EQ(CellAt(left, row).ch, 0xB3);
    EXPECT_EQ(CellAt(right, row).ch, 0xB3);
    EXPECT_EQ(CellAt(left, row).attr, attr);
    EXPECT_EQ(CellAt(right, row).attr, attr);
  }
  ExpectAttr(left, right, 14, attr);
  EXPECT_EQ(CellAt(left, 5).attr, attr);
  EXPECT_EQ(CellAt(left + 1, 5).ch, 0xC4);
}

struct ColourCase {
  bool monochrome;
  Colours colours;
};

class PickerColours : public PickerTest, public ::testing::WithParamInterface<ColourCase> {
 protected:
  void SetUp() override {
    PickerTest::SetUp();
    HeadlessMonochrome(GetParam().monochrome);
    // The base SetUp has already run the start-up in colour, so it is run again once the screen
    // mode under test is set.
    PickerStartUp();
    std::filesystem::create_directory(dir.File("SUB"));
    WriteFile(dir.File("E02.VOC"));
    WriteFile(dir.File("NOTES.TXT"));  // not listed: the pattern is *.voc
    // Painted last, so that the tests can tell cells the picker drew from cells it left alone.
    PaintBackground();
  }
};

TEST_P(PickerColours, DetailedWindow) {
  const Colours& c = GetParam().colours;
  QueueKeys(Down);  // the bar on SUB: ".." shows the directory colours
  ASSERT_TRUE(RunPicker().ranOut);

  ExpectFrame(13, 67, c.frame);
  std::string title = CurrentDosDirectory() + "\\*.voc";
  EXPECT_EQ(TextAt(15, 5, int(title.size())), title);
  // The title's last column is 15 + size - 1, hence the 14.
  ExpectAttr(15, 14 + int(title.size()), 5, c.frame);

  EXPECT_EQ(TextAt(14, 6, 13), Field(".."));
  ExpectAttr(14, 66, 6, c.directory);
  EXPECT_EQ(TextAt(14, 7, 13), Field("SUB"));
  ExpectAttr(14, 66, 7, c.bar);
  EXPECT_EQ(TextAt(14, 8, 13), Field("E02.VOC"));
  ExpectAttr(14, 66, 8, c.file);
  // Rows below the last entry are blank but still carry the file colours, not those of the
  // background.
  for (int row = 9; row <= 13; ++row) {
    EXPECT_EQ(TextAt(14, row, 53), std::string(53, ' '));
    ExpectAttr(14, 66, row, c.file);
  }
  // Nothing outside the window is touched.
  EXPECT_EQ(CellAt(12, 6).attr, 6 + 16 * 6);
  // Columns 12 and 68 adjoin the frame at 13 and 67. PaintBackground gives row 6 foreground 6 % 16
  // and background 6 % 8, so an untouched cell there has attribute 6 + 16 * 6.
  EXPECT_EQ(CellAt(68, 6).attr, 6 + 16 * 6);
  EXPECT_EQ(CellAt(40, 15).attr, 15 + 16 * 7);
  EXPECT_FALSE(CursorVisible());
}

TEST_P(PickerColours, CompactWindow) {
  const Colours& c = GetParam().colours;
  QueueKeys(Space + Right);
  ASSERT_TRUE(RunPicker().ranOut);

  ExpectFrame(4, 75, c.frame);
  std::string title = CurrentDosDirectory() + "\\*.voc";
  EXPECT_EQ(TextAt(6, 5, int(title.size())), title);
  // A cell is 14 columns: the 13 of Field and a space. Three entries fill 42 of the row's 70
  // columns, which leaves 28 blanks.
  EXPECT_EQ(TextAt(5, 6, 14 * 5),
            Field("..") + " " + Field("SUB") + " " + Field("E02.VOC") + " " + std::string(28, ' '));
  ExpectAttr(5, 18, 6, c.directory);
  // The second cell starts at 5 + 14 = 19. Its bar covers all 14 columns, including the trailing
  // space.
  ExpectAttr(19, 32, 6, c.bar);
  ExpectAttr(33, 74, 6, c.file);
  // The detailed window is gone: the screen behind it is back.
  EXPECT_EQ(CellAt(76, 6).attr, 6 + 16 * 6);
  EXPECT_EQ(CellAt(3, 9).attr, 9 + 16 * 1);
}

TEST_P(PickerColours, EmptyListingWaitsForAKey) {
  const Colours& c = GetParam().colours;
  // No key is queued, so running out of keys shows that the picker waits on the notice and does
  // not return at once.
  ASSERT_TRUE(RunPicker("C:\\NOSUCH\\*.voc").ranOut);
  EXPECT_EQ(TextAt(14, 6, 32), "No files found.... press any key");
  // The notice has 32 characters and starts right at the frame, in columns 14 to 45, without the
  // leading space an entry has. The rest of the row keeps the file colours.
  ExpectAttr(14, 45, 6, c.emptyNotice);
  EXPECT_EQ(TextAt(15, 5, 15), "C:\\NOSUCH\\*.voc");
  ExpectAttr(46, 66, 6, c.file);
}

INSTANTIATE_TEST_SUITE_P(Sets, PickerColours,
                         ::testing::Values(ColourCase{false, ColourScreen},
                                           ColourCase{true, MonoScreen}),
                         [](const auto& test) {
                           return std::string(test.param.monochrome ? "Monochrome" : "Colour");
                         });

// ---- Ways out: the screen, the cursor's place and its shape as before.

struct WayOut {
  const char* what;
  // A function rather than a ready string, so that keys and mouse events are queued when the test
  // calls it, after SetUp has prepared the screen.
  void (*input)();
  const char* mask;
  PickCode code;
  // Null where no file is chosen; the test then expects an empty path.
  const char* chosen;  // the file's name when a path comes back
};

// The key counts rely on the listing order "..", SUB, E02.VOC, E03.VOC with the bar starting on
// "..": two steps reach E02.VOC, three reach E03.VOC.
const WayOut WaysOut[] = {
    {"Esc", [] { QueueKeys(Esc); }, "*.voc", PickCancelled, nullptr},
    {"right button", [] { Click(false); }, "*.voc", PickCancelled, nullptr},
    {"Esc in the compact view", [] { QueueKeys(Space + Down + Esc); }, "*.voc", PickCancelled,
     nullptr},
    {"Esc in a subdirectory", [] { QueueKeys(Down + Enter + Esc); }, "*.voc", PickCancelled,
     nullptr},
    {"Enter on a file", [] { QueueKeys(Down + Down + Enter); }, "*.voc", PickChosen, "E02.VOC"},
    {"left button on a file",
     [] {
       QueueKeys(Down + Down + Down);
       Click(true);
     },
     "*.voc", PickChosen, "E03.VOC"},
    {"Enter after a press whose release was lost",
     [] {
       // The press comes while the bar is still on ".." and no release follows. Getting E02.VOC
       // shows that the press alone chose nothing and that the keys after it still work.
       QueueMouse(39, 12, false, false);
       QueueMouse(39, 12, true, false);
       QueueKeys(Down + Down + Enter);
     },
     "*.voc", PickChosen, "E02.VOC"},
    {"Enter on a file in the compact view", [] { QueueKeys(Space + Right + Right + Enter); },
     "*.voc", PickChosen, "E02.VOC"},
    {"a key on the empty listing", [] { QueueKeys("q"); }, "C:\\NOSUCH\\*.voc", PickNoEntries,
     nullptr},
    {"the mouse on the empty listing",
     [] {
       // Moving the pointer from row 12 to row 16, with no button pressed, is enough to end the
       // notice.
       QueueMouse(39, 12, false, false);
       QueueMouse(39, 16, false, false);
     },
     "C:\\NOSUCH\\*.voc", PickNoEntries, nullptr},
};

class PickerWayOut : public PickerTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(PickerWayOut, GivesBackTheScreenAndTheCursor) {
  const WayOut& way = GetParam();
  std::filesystem::create_directory(dir.File("SUB"));
  MakeEntries(4);  // "..", SUB, E02.VOC, E03.VOC
  PaintBackground();
  std::vector<ScreenCell> before = ScreenSnapshot();
  CursorShot cursor = Cursor();

  way.input();
  Outcome outcome = RunPicker(way.mask);
  ASSERT_FALSE(outcome.ranOut);
  EXPECT_EQ(outcome.code, way.code);
  if (way.chosen) {
    EXPECT_EQ(outcome.path, CurrentDosDirectory() + "\\" + way.chosen);
  } else {
    EXPECT_EQ(outcome.path, "");
  }
  EXPECT_TRUE(ScreenSnapshot() == before);
  EXPECT_EQ(Cursor(), cursor);
  EXPECT_TRUE(CursorVisible());
  // A key left over would mean that the picker closed before it had taken the whole input.
  EXPECT_EQ(QueuedKeyCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(All, PickerWayOut, ::testing::ValuesIn(WaysOut), [](const auto& test) {
  std::string name;
  // Test names may hold only letters, digits and underscores, so "right button" becomes
  // "rightbutton". The labels must still differ once the other characters are dropped.
  for (const char* p = test.param.what; *p; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  }
  return name;
});

// The window tells why there is nothing to list and waits for a key.
void ExpectNotice(const std::string& notice) {
  PaintBackground();
  ASSERT_TRUE(RunPicker().ranOut);
  EXPECT_EQ(TextAt(14, 6, int(notice.size())), notice);
  // With a notice of 40 characters, columns 14 to 53 have the notice colours and 54 to 66 the file
  // colours.
  ExpectAttr(14, 13 + int(notice.size()), 6, ColourScreen.emptyNotice);
  ExpectAttr(14 + int(notice.size()), 66, 6, ColourScreen.file);
  for (int row = 7; row <= 13; ++row) EXPECT_EQ(TextAt(14, row, 53), std::string(53, ' ')) << row;
  EXPECT_EQ(CellAt(13, 5).ch, 0xDA);
  EXPECT_EQ(CellAt(67, 14).ch, 0xD9);
}

// After that key the screen and the cursor are given back.
void ExpectKeyThenRestored(PickCode code) {
  // The run before this one was left by an exception with its window still drawn, so the snapshot
  // needs a fresh screen.
  UseHeadlessScreen();
  PaintBackground();
  std::vector<ScreenCell> before = ScreenSnapshot();
  CursorShot cursor = Cursor();
  QueueKeys("x");
  Outcome outcome = RunPicker();
  EXPECT_FALSE(outcome.ranOut);
  EXPECT_EQ(outcome.code, code);
  EXPECT_EQ(outcome.path, "");
  EXPECT_EQ(QueuedKeyCount(), 0u);
  EXPECT_TRUE(ScreenSnapshot() == before);
  EXPECT_EQ(Cursor(), cursor);
}

TEST_F(PickerTest, NoCurrentDirectoryIsExplained) {
  LoseCurrentDirectory(dir);
  ExpectNotice("Current directory not found.... press any key");
  EXPECT_EQ(TextAt(14, 5, 10), std::string(10, '\xC4'));  // no title
  ExpectKeyThenRestored(PickNoDirectory);
}

// ListingEntryBudget is a global. It is saved when the fixture is built and put back in TearDown,
// which also runs after a failed assertion, so a small budget does not reach later tests.
class PickerShortMemory : public PickerTest {
 protected:
  void TearDown() override { ListingEntryBudget = savedBudget; }
  size_t savedBudget = ListingEntryBudget;
};

TEST_F(PickerShortMemory, WhileTheFirstListingIsReadIsExplained) {
  MakeEntries(20);
  ListingEntryBudget = 5;
  ExpectNotice("Too many files to list.... press any key");
  EXPECT_EQ(TextAt(15, 5, 3), "C:\\");  // the title of what was listed
  ExpectKeyThenRestored(PickOutOfMemory);
}

TEST_F(PickerShortMemory, InADirectoryEnteredLaterBrowsingGoesOn) {
  std::string sub = dir.MakeDir("SUB");
  WriteFile(dir.File("E02.VOC"));
  MakeEntries(20, sub);
  // The parent lists three entries and fits. SUB has 20, ".." included, and is cut at six.
  ListingEntryBudget = 6;

  QueueKeys(Down + Enter + Times(10, Down));
  ASSERT_TRUE(RunPicker().ranOut);
  // "..", then as many files as memory allowed; the bar stops at the last.
  EXPECT_EQ(ShownEntries(DetailedLayout), Range(1, 6));
  // Ten Downs from ".." would reach entry 11; the bar stays on E06.VOC, the last one listed.
  EXPECT_EQ(BarEntries(DetailedLayout, ColourScreen.bar), std::vector<int>{6});

  UseHeadlessScreen();
  QueueKeys(Down + Enter + Down + Down + Enter);
  Outcome outcome = RunPicker();
  EXPECT_EQ(outcome.code, PickChosen);
  EXPECT_EQ(outcome.path, CurrentDosDirectory() + "\\SUB\\E03.VOC");

  // ".." from the full directory: the parent is listed afresh, and whole.
  UseHeadlessScreen();
  QueueKeys(Down + Enter + Enter + Down + Down);
  ASSERT_TRUE(RunPicker().ranOut);
  EXPECT_EQ(TextAt(15, 7, 12), "SUB         ");
  EXPECT_EQ(TextAt(15, 8, 12), "E02.VOC     ");
  // The 2 is read from the name E02.VOC; in this listing that file stands third, after SUB.
  EXPECT_EQ(BarEntries(DetailedLayout, ColourScreen.bar), std::vector<int>{2});
}

TEST_F(PickerTest, DirectoryGoneWhenEnteredClosesWithoutAKey) {
  std::string sub = dir.MakeDir("SUB");
  MakeEntries(3);
  PaintBackground();
  std::vector<ScreenCell> before = ScreenSnapshot();
  CursorShot cursor = Cursor();

  QueueKeys(Down);
  // The test depends on this order: SUB is listed, then removed, and only then does Enter arrive.
  // The delay here must stay well above the remover's 50 ms.
  QueueKeysAfter(400, Enter);
  // The directory disappears while the picker shows it.
  std::thread remover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // This removes only an empty directory, which holds because MakeEntries put its files beside
    // SUB, not in it.
    std::filesystem::remove(sub);
  });
  Outcome outcome = RunPicker();
  // Joined before the first ASSERT, since an early return would destroy a joinable thread and end
  // the whole program.
  remover.join();
  ASSERT_FALSE(outcome.ranOut);
  EXPECT_EQ(outcome.code, PickNoEntries);
  EXPECT_EQ(outcome.path, "");
  EXPECT_TRUE(ScreenSnapshot() == before);
  EXPECT_EQ(Cursor(), cursor);
}

// ---- The mouse.

struct MouseCase {
  const char* what;
  int entries;
  std::string keysFirst;
  std::vector<std::pair<int, int>> moves;  // pointer travel, columns and rows
  bool compact;
  // The number of the entry expected under the bar, counted from 1 for "..".
  int bar;
};

// GoogleTest finds this by overload and prints the label instead of the raw bytes of the struct.
void PrintTo(const MouseCase& c, std::ostream* os) {
  *os << c.what;
}

class PickerMouse : public PickerTest, public ::testing::WithParamInterface<MouseCase> {};

TEST_P(PickerMouse, MovesTheBar) {
  const MouseCase& c = GetParam();
  MakeEntries(c.entries);
  QueueKeys(c.keysFirst);
  int column = 39, row = 12;
  // The first event has no travel; it gives the later moves a position to be measured from.
  QueueMouse(column, row, false, false);
  for (auto [dc, dr] : c.moves) {
    column += dc;
    row += dr;
    // Positions add up and are not held to the screen: nine moves of three rows end at row 39.
    QueueMouse(column, row, false, false);
  }
  ASSERT_TRUE(RunPicker().ranOut);
  const Layout& layout = c.compact ? CompactLayout : DetailedLayout;
  // Comparing the whole list also fails if a second cell is drawn in the bar's colours.
  EXPECT_EQ(BarEntries(layout, ColourScreen.bar), std::vector<int>{c.bar});
}

// The expected bars follow from these steps: three rows down or one row up moves one row of
// entries; in the compact view five columns right or three left moves one cell. So "down and up a
// row" goes 1, 6, 7, 2 with five cells to a row, and three moves down and one up in the detailed
// view go 2, 3, 4, 3.
const MouseCase MouseCases[] = {
    {"detailed: sideways does nothing", 20, "", {{5, 0}, {-5, 0}, {-5, 0}, {5, 0}}, false, 1},
    {"detailed: down and up", 20, "", {{0, 3}, {0, 3}, {0, 3}, {0, -1}}, false, 3},
    {"detailed: down scrolls like the key", 20, "", std::vector<std::pair<int, int>>(9, {0, 3}),
     false, 10},
    {"compact: right, right, left", 47, Space, {{5, 0}, {5, 0}, {-3, 0}}, true, 2},
    {"compact: down and up a row", 47, Space, {{0, 3}, {5, 0}, {0, -1}}, true, 2},
    {"compact: four columns right is not yet a move", 47, Space, {{4, 0}}, true, 1},
    {"compact: two columns left is not yet a move", 47, Space + Right, {{-2, 0}}, true, 2},
    {"compact: not past the end of the row", 47, Space + Times(4, Right), {{5, 0}}, true, 5},
    {"compact: not before the start of the row", 47, Space + Down, {{-3, 0}}, true, 6},
    {"compact: not past the last entry", 47, Space + CtrlEnd, {{5, 0}}, true, 47},
};

// Named by position, counted from 0, so a row inserted in the table renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Moves, PickerMouse, ::testing::ValuesIn(MouseCases),
                         [](const auto& test) { return "case" + std::to_string(test.index); });

TEST_F(PickerTest, LongTitleIsShortenedFromTheLeft) {
  std::string deep = dir.path();
  for (const char* part : {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD", "EEEEEEEE"}) {
    deep += std::string("/") + part;
  }
  std::filesystem::create_directories(deep);
  std::filesystem::current_path(deep);
  std::string full = CurrentDosDirectory() + "\\*.voc";
  // The five parts add 45 characters and the pattern with its backslash 6, so the path of the
  // temporary directory must supply the rest.
  ASSERT_GT(full.size(), 52u);

  QueueKeys("");
  ASSERT_TRUE(RunPicker().ranOut);
  std::string shown = TextAt(15, 5, 52);
  // The title has columns 15 to 66, 52 in all: one for the mark and 51 for the end of the path.
  EXPECT_EQ(shown, "\x11" + full.substr(full.size() - 51));
  EXPECT_EQ(shown.substr(shown.size() - 14), "EEEEEEEE\\*.voc");
  EXPECT_EQ(CellAt(67, 5).ch, 0xBF);  // the frame's corner stays

  // The compact window has room for more.
  UseHeadlessScreen();
  QueueKeys(Space);
  ASSERT_TRUE(RunPicker().ranOut);
  // The compact title has columns 6 to 74, 69 in all. Whether the path fits depends on how long
  // the temporary directory's own path is, so both results are covered.
  if (full.size() <= 69) {
    EXPECT_EQ(TextAt(6, 5, int(full.size())), full);
  } else {
    EXPECT_EQ(TextAt(6, 5, 69), "\x11" + full.substr(full.size() - 68));
  }
  EXPECT_EQ(CellAt(75, 5).ch, 0xBF);
}

}  // namespace
}  // namespace pickertest
