// Key and mouse codes of the toolkit input, read from queued key bytes and
// mouse reports on the headless screen.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/screen/headless.h"
#include "platform/screen/textscreen.h"

namespace {

std::string Extended(uint8_t scan) {
  return std::string(1, '\0') + static_cast<char>(scan);
}

class KeyCode : public ::testing::Test {
 protected:
  void SetUp() override {
    UseHeadlessScreen();
    MouseColumnThreshold = 1;
  }
};

TEST_F(KeyCode, OrdinaryKeysAreTheirCharacter) {
  for (uint8_t ch : {uint8_t('a'), uint8_t('Z'), uint8_t(13), uint8_t(27), uint8_t(32), uint8_t(3),
                     uint8_t(200), uint8_t(255)}) {
    QueueKeys(std::string(1, static_cast<char>(ch)));
    EXPECT_EQ(ReadKeyCode(), ch) << int(ch);
  }
}

struct ExtendedCase {
  uint8_t scan;
  int code;  // 0: dropped
};

TEST_F(KeyCode, ExtendedKeysKeptShiftedOrDropped) {
  const ExtendedCase cases[] = {
      // 128 + scan code for the kept ranges.
      {0x0F, 143},  // Shift+Tab
      {0x10, 144},
      {0x19, 153},
      {0x1E, 158},
      {0x26, 166},
      {0x2C, 172},
      {0x32, 178},
      {0x3B, 187},  // F1
      {0x44, 196},  // F10
      {0x47, 199},  // Home
      {0x48, 200},  // Up
      {0x49, 201},  // PgUp
      {0x4B, 203},  // Left
      {0x4D, 205},  // Right
      {0x4F, 207},  // End
      {0x50, 208},  // Down
      {0x51, 209},  // PgDn
      {0x75, 245},  // Ctrl+End
      {0x77, 247},  // Ctrl+Home
      {0x7F, 255},
      // scan code + 6 for 0x80-0x8C.
      {0x80, 0x86},
      {0x84, 0x8A},  // Ctrl+PgUp
      {0x8C, 0x92},
      // Everything else is dropped.
      {0x00, 0},
      {0x01, 0},
      {0x0E, 0},
      {0x1A, 0},
      {0x1D, 0},
      {0x27, 0},
      {0x2B, 0},
      {0x33, 0},
      {0x3A, 0},
      {0x45, 0},
      {0x46, 0},
      {0x4A, 0},
      {0x4C, 0},
      {0x4E, 0},
      {0x8D, 0},
      {0xFF, 0},
  };
  for (const ExtendedCase& c : cases) {
    // A dropped key lets the wait go on to the next one.
    QueueKeys(Extended(c.scan) + "x");
    int first = ReadKeyCode();
    if (c.code == 0) {
      EXPECT_EQ(first, 'x') << "scan " << int(c.scan);
    } else {
      EXPECT_EQ(first, c.code) << "scan " << int(c.scan);
      EXPECT_EQ(ReadKeyCode(), 'x');
    }
  }
}

TEST_F(KeyCode, WaitsForAKeyThatComesLater) {
  QueueKeysAfter(60, Extended(0x50));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadKeyCode(), 208);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

struct MoveCase {
  int threshold;
  int column;  // cell from 0 after the pointer was at (39,12)
  int row;
  int code;  // 0: not a move
};

TEST_F(KeyCode, PointerTravelFromTheParkedCell) {
  const MoveCase cases[] = {
      {1, 39, 15, 129},
      {1, 39, 14, 0},
      {1, 39, 13, 0},
      {1, 39, 11, 128},
      {1, 39, 0, 128},
      {1, 42, 12, 131},
      {1, 41, 12, 0},
      {1, 38, 12, 130},
      {1, 40, 12, 0},
      {3, 44, 12, 131},
      {3, 43, 12, 0},
      {3, 36, 12, 130},
      {3, 37, 12, 0},
      {3, 79, 12, 131},
      {3, 0, 12, 130},
      // Rows are judged before columns.
      {3, 70, 20, 129},
      {3, 0, 5, 128},
      {3, 70, 14, 131},
      {1, 39, 12, 0},
  };
  for (const MoveCase& c : cases) {
    UseHeadlessScreen();
    MouseColumnThreshold = static_cast<uint8_t>(c.threshold);
    QueueMouse(39, 12, false, false);
    QueueMouse(c.column, c.row, false, false);
    QueueKeys("k");
    EXPECT_EQ(ReadKeyCode(), c.code == 0 ? 'k' : c.code)
        << "threshold " << c.threshold << " to (" << c.column << "," << c.row << ")";
  }
}

TEST_F(KeyCode, TravelIsCountedFromWhereThePointerWasWhenTheLastCodeCame) {
  QueueMouse(10, 3, false, false);
  QueueMouse(10, 6, false, false);
  EXPECT_EQ(ReadKeyCode(), 129);  // three rows down from wherever it started
  QueueMouse(10, 7, false, false);
  QueueMouse(10, 8, false, false);
  QueueKeys("k");
  EXPECT_EQ(ReadKeyCode(), 'k');  // two rows further: not yet a move
  QueueMouse(10, 11, false, false);
  EXPECT_EQ(ReadKeyCode(), 129);  // three rows from where the key was read
  QueueMouse(10, 10, false, false);
  EXPECT_EQ(ReadKeyCode(), 128);  // one row up from there
}

TEST_F(KeyCode, MovesWhileNoCodeIsAwaitedDoNotCount) {
  QueueMouse(39, 12, false, false);
  QueueKeys("a");
  EXPECT_EQ(ReadKeyCode(), 'a');
  // The pointer travels far while the program waits elsewhere.
  QueueMouse(39, 22, false, false);
  EXPECT_FALSE(KeyWaiting());
  QueueMouse(39, 23, false, false);
  QueueKeys("b");
  EXPECT_EQ(ReadKeyCode(), 'b');
  QueueMouse(39, 26, false, false);
  EXPECT_EQ(ReadKeyCode(), 129);  // three rows from where the pointer was parked
}

struct ButtonCase {
  bool left;
  bool right;
  int code;
};

TEST_F(KeyCode, ButtonsAfterThePauseAndTheRelease) {
  const ButtonCase cases[] = {{true, false, 133}, {false, true, 132}, {true, true, 0}};
  for (const ButtonCase& c : cases) {
    UseHeadlessScreen();
    QueueMouse(39, 12, false, false);
    QueueMouse(39, 12, c.left, c.right);
    QueueMouse(39, 12, false, false);
    QueueKeys("k");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadKeyCode(), c.code == 0 ? 'k' : c.code) << c.left << c.right;
    if (c.code != 0) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(195));
      EXPECT_EQ(ReadKeyCode(), 'k');  // one code per click
    }
  }
}

TEST_F(KeyCode, ButtonHeldUntilReleasedGivesNothingBefore) {
  QueueMouse(39, 12, false, false);
  QueueMouse(39, 12, true, false);
  // Still held a while: the code comes only with the release.
  QueueMouse(39, 13, true, false);
  QueueMouse(39, 12, true, false);
  QueueMouse(39, 12, false, false);
  EXPECT_EQ(ReadKeyCode(), 133);
}

// A terminal may lose a release (a focus change, a pane switch): a key
// pressed while the button seems held is taken as itself, and that press
// never becomes a click, however long it seems to be held.
TEST_F(KeyCode, AKeyEndsTheWaitForAReleaseThatNeverCame) {
  const ButtonCase cases[] = {{true, false, 133}, {false, true, 132}};
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.code);
    UseHeadlessScreen();
    QueueMouse(39, 12, false, false);
    QueueMouse(39, 12, c.left, c.right);  // pressed; the release is lost
    QueueKeys(Extended(0x50));
    EXPECT_EQ(ReadKeyCode(), 208);
    // Reports that still show it held give no click, nor the release that
    // finally comes.
    QueueMouse(39, 13, c.left, c.right);
    QueueMouse(39, 12, c.left, c.right);
    QueueMouse(39, 12, false, false);
    QueueKeys("k");
    EXPECT_EQ(ReadKeyCode(), 'k');
    // The next click counts as ever.
    QueueMouse(39, 12, c.left, c.right);
    QueueMouse(39, 12, false, false);
    EXPECT_EQ(ReadKeyCode(), c.code);
  }
}

TEST_F(KeyCode, AMoveInTheSamePassOverridesAButton) {
  QueueMouse(39, 12, false, false);
  QueueMouse(39, 12, true, false);
  QueueMouse(39, 16, false, false);  // released three rows lower
  EXPECT_EQ(ReadKeyCode(), 129);
  // No left-button code is left over.
  QueueKeys("k");
  EXPECT_EQ(ReadKeyCode(), 'k');
}

TEST_F(KeyCode, NoMouseMeansKeysOnly) {
  QueueKeys("\r");
  EXPECT_EQ(ReadKeyCode(), 13);
  EXPECT_THROW(ReadKeyCode(), NoMoreKeys);  // waits: nothing else can come
}

}  // namespace
