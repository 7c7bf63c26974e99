// No memory for the screen copy: the picker says so and draws nothing.
#include "tests/picker/picker_fixture.h"
#include "tests/support/nothrow_refusal.h"

namespace pickertest {
namespace {

TEST_F(PickerTest, NoMemoryForTheScreenCopy) {
  MakeEntries(5);
  PaintBackground();
  std::vector<ScreenCell> before = ScreenSnapshot();
  CursorShot cursor = Cursor();
  QueueKeys(Enter);

  RefusedArraySize = AnyArraySize;
  std::string path = "left over";
  PickCode code = PickFile("*.voc", path);
  RefusedArraySize = 0;

  EXPECT_EQ(code, PickOutOfMemory);
  EXPECT_EQ(path, "");
  EXPECT_TRUE(PickerOutOfMemory);
  EXPECT_TRUE(ScreenSnapshot() == before);
  EXPECT_EQ(Cursor(), cursor);
  EXPECT_TRUE(CursorVisible());
  EXPECT_EQ(QueuedKeyCount(), 1u);

  // With memory back the same call works.
  QueueKeys(Esc);
  EXPECT_EQ(RunPicker().code, PickCancelled);
}

}  // namespace
}  // namespace pickertest
