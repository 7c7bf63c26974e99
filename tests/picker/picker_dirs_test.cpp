// Walking real directories in the picker: into a subdirectory, back up
// through "..", up to the root, and choosing a file the DOS layer opens.
#include <filesystem>

#include "tests/picker/picker_fixture.h"

namespace pickertest {
namespace {

std::string Title(int length) {
  return TextAt(15, 5, length);
}

TEST_F(PickerTest, EntersASubdirectoryAndComesBack) {
  std::string sub = dir.MakeDir("SUB");
  MakeEntries(3);  // "..", SUB, E02.VOC, E03.VOC
  WriteFile(sub + "/INNER.VOC");
  std::string here = CurrentDosDirectory();

  QueueKeys(Down + Enter);
  ASSERT_TRUE(RunPicker().ranOut);
  std::string inner = here + "\\SUB\\*.voc";
  EXPECT_EQ(Title(int(inner.size())), inner);
  EXPECT_EQ(TextAt(15, 6, 12), "..          ");
  EXPECT_EQ(TextAt(15, 7, 12), "INNER.VOC   ");
  EXPECT_EQ(TextAt(15, 8, 12), std::string(12, ' '));
  EXPECT_EQ(BarEntries(DetailedLayout, ColourScreen.bar), std::vector<int>{1});  // on ".."

  UseHeadlessScreen();
  QueueKeys(Down + Enter + Enter);  // in and out again through ".."
  ASSERT_TRUE(RunPicker().ranOut);
  std::string outer = here + "\\*.voc";
  EXPECT_EQ(Title(int(outer.size()) + 1), outer + "\xC4");  // the longer title is gone
  EXPECT_EQ(TextAt(15, 7, 12), "SUB         ");
  EXPECT_EQ(TextAt(15, 8, 12), "E02.VOC     ");
  EXPECT_EQ(BarEntries(DetailedLayout, ColourScreen.bar), std::vector<int>{1});
}

TEST_F(PickerTest, ViewStaysWhenEnteringADirectory) {
  std::string sub = dir.MakeDir("SUB");
  WriteFile(sub + "/INNER.VOC");
  QueueKeys(Space + Right + Enter);
  ASSERT_TRUE(RunPicker().ranOut);
  EXPECT_EQ(CellAt(4, 5).ch, 0xDA);  // still the compact window
  EXPECT_EQ(TextAt(20, 6, 12), "INNER.VOC   ");
}

TEST_F(PickerTest, UpToTheRootWhereThereIsNoParent) {
  std::string here = CurrentDosDirectory();
  int levels = 0;
  for (char ch : here) levels += ch == '\\' ? 1 : 0;
  ASSERT_GE(levels, 1);

  QueueKeys(Times(levels, Enter));  // the bar is on ".." after each entry
  ASSERT_TRUE(RunPicker().ranOut);
  EXPECT_EQ(Title(9), "C:\\*.voc\xC4");
  EXPECT_NE(TextAt(15, 6, 2), "..");
  std::vector<int> shown = ShownEntries(DetailedLayout);
  for (int number : shown) EXPECT_NE(number, 1) << "a \"..\" entry at the root";
  // The bar is on the first entry.
  EXPECT_EQ(CellAt(14, 6).attr, ColourScreen.bar);
}

TEST_F(PickerTest, ChosenPathOpensThroughDos) {
  std::string sub = dir.MakeDir("VOICES");
  WriteFile(sub + "/Drum Loop 01.voc", 31);
  WriteFile(sub + "/hello.voc", 17);

  // "..", DRUMLO~1.VOC, HELLO.VOC inside VOICES.
  QueueKeys(Down + Enter + Down + Down + Enter);
  Outcome outcome = RunPicker();
  ASSERT_FALSE(outcome.ranOut);
  ASSERT_EQ(outcome.code, PickChosen);
  EXPECT_EQ(outcome.path, CurrentDosDirectory() + "\\VOICES\\HELLO.VOC");
  EXPECT_EQ(outcome.path.substr(0, 3), "C:\\");

  uint16_t handle = 0;
  ASSERT_EQ(DosOpen(outcome.path, 0, handle), DosOk);
  uint32_t end = 0;
  EXPECT_EQ(DosSeek(handle, 0, 2, end), DosOk);
  EXPECT_EQ(end, 17u);
  EXPECT_EQ(DosClose(handle), DosOk);

  UseHeadlessScreen();
  QueueKeys(Down + Enter + Down + Enter);
  outcome = RunPicker();
  ASSERT_EQ(outcome.code, PickChosen);
  ASSERT_EQ(DosOpen(outcome.path, 0, handle), DosOk) << outcome.path;
  EXPECT_EQ(DosSeek(handle, 0, 2, end), DosOk);
  EXPECT_EQ(end, 31u);  // the file with the long host name
  EXPECT_EQ(DosClose(handle), DosOk);
}

// A directory whose DOS path is longer than 80 (and than 255) characters
// lists its own entries, is entered and left again through "..", and gives
// the whole path of a file in it; only the title is shortened.
TEST_F(PickerTest, DeepDirectoriesAreListedEnteredAndLeftWhole) {
  for (size_t depth : {81u, 256u}) {
    SCOPED_TRACE(depth);
    const std::string deep = MakeDeepDirectory(dir.path(), depth);
    std::filesystem::current_path(deep);
    const std::string here = CurrentDosDirectory();
    ASSERT_GT(here.size(), depth);
    dir.MakeDir(deep.substr(dir.path().size() + 1) + "/SUB");
    WriteFile(deep + "/HERE.VOC", 23);
    WriteFile(deep + "/SUB/INNER.VOC");

    UseHeadlessScreen();
    QueueKeys("");
    ASSERT_TRUE(RunPicker().ranOut);
    EXPECT_EQ(TextAt(15, 7, 12), "SUB         ");
    EXPECT_EQ(TextAt(15, 8, 12), "HERE.VOC    ");
    const std::string title = here + "\\*.voc";
    EXPECT_EQ(Title(52), "\x11" + title.substr(title.size() - 51));

    UseHeadlessScreen();
    QueueKeys(Down + Enter);
    ASSERT_TRUE(RunPicker().ranOut);
    EXPECT_EQ(TextAt(15, 7, 12), "INNER.VOC   ");
    const std::string inner = here + "\\SUB\\*.voc";
    EXPECT_EQ(Title(52), "\x11" + inner.substr(inner.size() - 51));

    UseHeadlessScreen();
    QueueKeys(Down + Enter + Enter + Down + Down + Enter);  // in, out, HERE.VOC
    Outcome outcome = RunPicker();
    ASSERT_EQ(outcome.code, PickChosen);
    EXPECT_EQ(outcome.path, here + "\\HERE.VOC");
    uint16_t handle = 0;
    ASSERT_EQ(DosOpen(outcome.path, 0, handle), DosOk);
    uint32_t end = 0;
    EXPECT_EQ(DosSeek(handle, 0, 2, end), DosOk);
    EXPECT_EQ(end, 23u);
    EXPECT_EQ(DosClose(handle), DosOk);
    std::filesystem::current_path(dir.path());
  }
}

TEST_F(PickerTest, OnlyDirectoriesAndMatchingFilesAreListed) {
  dir.MakeDir("ZDIR");
  WriteFile(dir.File("A.TXT"));
  WriteFile(dir.File("B.VOC"));
  WriteFile(dir.File("c.voc"));
  QueueKeys("");
  ASSERT_TRUE(RunPicker().ranOut);
  // Directories first, then the files the pattern matches.
  EXPECT_EQ(TextAt(15, 6, 12), "..          ");
  EXPECT_EQ(TextAt(15, 7, 12), "ZDIR        ");
  EXPECT_EQ(TextAt(15, 8, 12), "B.VOC       ");
  EXPECT_EQ(TextAt(15, 9, 12), "C.VOC       ");
  EXPECT_EQ(TextAt(15, 10, 12), std::string(12, ' '));
}

}  // namespace
}  // namespace pickertest
