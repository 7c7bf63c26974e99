// No memory for the screen copy: the picker says so and draws nothing.
#include <new>

#include "tests/picker/picker_fixture.h"

namespace {
bool RefuseNothrowArrays = false;
}

// This test program's allocator can refuse the picker's screen copy.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (RefuseNothrowArrays) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace pickertest {
namespace {

TEST_F(PickerTest, NoMemoryForTheScreenCopy) {
  MakeEntries(5);
  PaintBackground();
  std::vector<ScreenCell> before = ScreenSnapshot();
  CursorShot cursor = Cursor();
  QueueKeys(Enter);

  RefuseNothrowArrays = true;
  std::string path = "left over";
  PickCode code = PickFile("*.voc", path);
  RefuseNothrowArrays = false;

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
