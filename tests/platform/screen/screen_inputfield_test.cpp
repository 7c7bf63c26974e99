// The line-input and yes/no fields: what the field shows while keys are
// typed, where the cursor stands and in which shape, the text or answer
// taken, the ways out, and the refusal beep.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/screen/headless.h"
#include "platform/screen/textscreen.h"

namespace {

// Extended keys arrive as a zero byte and then a scan code. The zero is built with a count,
// because a string made from the literal "\0" would be empty.
std::string Ext(char scan) {
  return std::string(1, '\0') + scan;
}
// These strings are built at start-up in the order they are written. The case tables join them
// together and so must stay below them.
const std::string Left = Ext(0x4B), Right = Ext(0x4D), Home = Ext(0x47), End = Ext(0x4F),
                  Ins = Ext(0x52), Del = Ext(0x53), AltD = Ext(0x20), Up = Ext(0x48),
                  F1 = Ext(0x3B);
const std::string Backspace = "\b", Enter = "\r", Esc = "\x1b";

// The name field of the record flow.
constexpr int Column = 44, Row = 11, Width = 8;

// Compared with the whole log, so a second beep for the same key would fail too.
const std::vector<ToneCall> Beep = {
    {ToneCall::Start, 500}, {ToneCall::Wait, 50}, {ToneCall::Stop, 0}};

// Free places show \xFA: with width 8, "ABC" is followed by five of them. The text must not be
// longer than the width, as the unsigned subtraction would wrap round to a huge count.
std::string Shown(const std::string& text, int width = Width) {
  return text + std::string(size_t(width) - text.size(), '\xFA');
}

struct CursorShot {
  int column, row, top, bottom;
  bool operator==(const CursorShot&) const = default;
};
CursorShot Cursor() {
  CursorShot c{};
  ReadCursor(c.column, c.row, c.top, c.bottom);
  return c;
}

class InputField : public ::testing::Test {
 protected:
  void SetUp() override {
    UseHeadlessScreen();
    HeadlessRealWaits(false);
    // A cursor of the caller's own, hidden as the menu leaves it.
    MoveCursor(7, 20);
    SetCursorShape(0x26, 7);
  }

  // Runs InputLine with the queued keys; true when it was still waiting
  // for a key when they ran out (the field is then as the user sees it).
  static bool Edit(std::string& text) {
    // InputLine returns when the user leaves the field. If the keys run out first, its endless
    // wait throws NoMoreKeys, which is how a test sees the field in mid-edit.
    try {
      InputLine(Column, Row, Width, "", 0, text);
    } catch (const NoMoreKeys&) {
      return true;
    }
    return false;
  }
  static bool Ask(bool& answer) {
    try {
      AskYesNo(47, 15, "", 0, answer);
    } catch (const NoMoreKeys&) {
      return true;
    }
    return false;
  }

  static void ExpectFieldColours(int column, int width) {
    for (int c = column; c < column + width; ++c) {
      EXPECT_EQ(CellAt(c, Row).attr, MakeAttr(0, 7)) << "column " << c;
    }
  }
};

struct EditCase {
  const char* name;
  std::string start;  // the text on entry
  std::string keys;
  std::string text;  // what the field shows (and Enter takes)
  int place;         // the cursor's column
  bool inserting;    // half-block cursor
};
// GoogleTest calls this to print a parameter, so a failure shows the name of the case instead of
// its raw bytes.
void PrintTo(const EditCase& c, std::ostream* out) {
  *out << c.name;
}

// The field covers columns 44 to 51. When it is full the cursor stays on column 51: after
// "abcdefgh", i replaces H and j replaces I, giving ABCDEFGJ. From the same place, Backspace
// removes the G before the cursor and H moves up, which leaves ABCDEFH with the cursor in column
// 50.
const std::vector<EditCase> EditCases = {
    {"LowerCaseBecomesCapitals", "", "abc", "ABC", 47, false},
    {"FullFieldCursorOnTheLastPlace", "", "abcdefgh", "ABCDEFGH", 51, false},
    {"OvertypeAtTheEndReplacesTheLast", "", "abcdefghij", "ABCDEFGJ", 51, false},
    {"OvertypeInTheMiddle", "", "abcd" + Home + "xy", "XYCD", 46, false},
    {"InsertMovesTheRestRight", "", "abc" + Home + Ins + "x", "XABC", 45, true},
    {"InsertWhenFullTakesNothing", "", "abcdefgh" + Home + Ins + "x", "ABCDEFGH", 44, true},
    {"InsTwiceIsOvertypeAgain", "", "abc" + Home + Ins + Ins + "x", "XBC", 45, false},
    {"HomeWithAFullField", "", "abcdefgh" + Home, "ABCDEFGH", 44, false},
    {"EndWithAFullFieldIsTheLastPlace", "", "abcdefgh" + Home + End, "ABCDEFGH", 51, false},
    {"EndIsAfterTheText", "", "abc" + Home + End, "ABC", 47, false},
    {"BackspaceAtTheStartDoesNothing", "", "abc" + Home + Backspace, "ABC", 44, false},
    {"BackspaceDeletesBeforeTheCursor", "", "abc" + Left + Backspace, "AC", 45, false},
    {"BackspaceOnTheLastPlaceOfAFullField", "", "abcdefgh" + Backspace, "ABCDEFH", 50, false},
    {"DelDeletesUnderTheCursor", "", "abc" + Home + Del, "BC", 44, false},
    {"DelAfterTheTextDoesNothing", "", "abc" + Del, "ABC", 47, false},
    {"AltDEmptiesTheField", "", "abcdef" + Left + AltD, "", 44, false},
    {"RightStopsOnePastTheEnd", "", "ab" + Home + Right + Right + Right, "AB", 46, false},
    {"LeftStopsAtTheStart", "", "ab" + Left + Left + Left + "z", "ZB", 45, false},
    {"StartTextInCapitalsCutToTheWidth", "hello world", "", "HELLO WO", 51, false},
    {"StartTextThenOvertypeOnTheLastPlace", "hello world", "!", "HELLO W!", 51, false},
    {"StartTextShorterCursorAfterIt", "ab", "c", "ABC", 47, false},
    {"PrintableMarksAreTaken", "", "a.b ~", "A.B ~", 49, false},
};

class InputLineKeys : public InputField, public ::testing::WithParamInterface<EditCase> {};

TEST_P(InputLineKeys, FieldCursorAndTakenText) {
  const EditCase& c = GetParam();
  // As the user sees it while the field waits for the next key.
  std::string text = c.start;
  QueueKeys(c.keys);
  // True means that the field was still open when the keys ran out, so the checks below see it as
  // it waits.
  ASSERT_TRUE(Edit(text));
  EXPECT_EQ(TextAt(Column, Row, Width), Shown(c.text));
  ExpectFieldColours(Column, Width);
  int column = 0, row = 0, top = 0, bottom = 0;
  ReadCursor(column, row, top, bottom);
  EXPECT_EQ(column, c.place);
  EXPECT_EQ(row, Row);
  EXPECT_EQ(top, c.inserting ? 4 : 6);
  EXPECT_EQ(bottom, 7);
  EXPECT_TRUE(ToneLog().empty());
  // Nothing taken yet.
  EXPECT_EQ(text, c.start);

  // And Enter takes it; the caller's cursor comes back.
  UseHeadlessScreen();
  // The new screen has lost what SetUp prepared, so the caller's hidden cursor is set up again
  // before the second run.
  HeadlessRealWaits(false);
  MoveCursor(7, 20);
  SetCursorShape(0x26, 7);
  text = c.start;
  QueueKeys(c.keys + Enter);
  ASSERT_FALSE(Edit(text));
  EXPECT_EQ(text, c.text);
  EXPECT_EQ(TextAt(Column, Row, Width), Shown(c.text));
  EXPECT_EQ(Cursor(), (CursorShot{7, 20, 0x26, 7}));
  EXPECT_EQ(QueuedKeyCount(), 0u);
}

// GoogleTest accepts only letters, digits and underscores in these names, so the case names
// contain no spaces.
INSTANTIATE_TEST_SUITE_P(Keys, InputLineKeys, ::testing::ValuesIn(EditCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(InputField, OnlyTheFieldIsDrawnWithAnEmptyPromptAndNoFrame) {
  for (int column = 1; column <= 80; ++column) PutText(column, Row - 1, 3, 2, "o");
  PutText(1, Row, 3, 2, std::string(80, 'o'));
  PutText(1, Row + 1, 3, 2, std::string(80, 'o'));
  std::string text;
  QueueKeys("ab");
  ASSERT_TRUE(Edit(text));
  EXPECT_EQ(TextAt(1, Row - 1, 80), std::string(80, 'o'));
  EXPECT_EQ(TextAt(1, Row + 1, 80), std::string(80, 'o'));
  // Columns 1 to 43 keep the background, 44 to 51 are the field and the remaining 29 complete the
  // 80.
  EXPECT_EQ(TextAt(1, Row, 80), std::string(43, 'o') + Shown("AB") + std::string(29, 'o'));
  EXPECT_EQ(CellAt(43, Row).attr, MakeAttr(3, 2));
  EXPECT_EQ(CellAt(52, Row).attr, MakeAttr(3, 2));
}

TEST_F(InputField, EscAndTheRightButtonLeaveTheTextAsItWas) {
  struct Way {
    const char* name;
    bool mouse;
  };
  for (const Way way : {Way{"Esc", false}, Way{"right button", true}}) {
    SCOPED_TRACE(way.name);
    UseHeadlessScreen();
    HeadlessRealWaits(false);
    MoveCursor(7, 20);
    SetCursorShape(0x26, 7);
    std::string text = "abc";
    // Emptying, typing and switching to insert change the text, the field and the cursor shape, so
    // leaving has something to undo in all three.
    QueueKeys(AltD + "xyzw" + Ins);
    if (way.mouse) {
      QueueMouse(40, 12, false, true);
      QueueMouse(40, 12, false, false);
    } else {
      QueueKeys(Esc);
    }
    ASSERT_FALSE(Edit(text));
    // The caller's text keeps its small letters; the capitals exist only in what the field shows.
    EXPECT_EQ(text, "abc");
    // The field shows the text of before, as the field shows it.
    EXPECT_EQ(TextAt(Column, Row, Width), Shown("ABC"));
    EXPECT_EQ(Cursor(), (CursorShot{7, 20, 0x26, 7}));
  }
}

TEST_F(InputField, TheLeftButtonTakesTheText) {
  std::string text;
  QueueKeys("name");
  QueueMouse(40, 12, true, false);
  QueueMouse(40, 12, false, false);
  ASSERT_FALSE(Edit(text));
  // The left button acts like Enter: the text is taken in capitals without a further key.
  EXPECT_EQ(text, "NAME");
  EXPECT_EQ(Cursor(), (CursorShot{7, 20, 0x26, 7}));
}

TEST_F(InputField, MovingThePointerIsNoKey) {
  std::string text;
  QueueKeys("a");
  // Reports without a button, at changing places, must neither end the field nor count as a
  // refused key, which would beep.
  QueueMouse(40, 12, false, false);
  QueueMouse(40, 20, false, false);
  QueueMouse(70, 20, false, false);
  QueueKeys("b" + Enter);
  ASSERT_FALSE(Edit(text));
  EXPECT_EQ(text, "AB");
  EXPECT_TRUE(ToneLog().empty());
}

TEST_F(InputField, UnknownKeysSoundTheSpeakerAndChangeNothing) {
  // Typed characters of the mouse's codes among them: a umlaut (132, the
  // right button's), a grave (133, the left button's), C cedilla (128, the
  // pointer moved up).
  for (const std::string& key : {std::string("\t"), Up, F1, std::string("\x01"),
                                 std::string("\x84"), std::string("\x85"), std::string("\x80")}) {
    // The last byte identifies the key, the scan code for extended ones. The cast keeps bytes
    // above 127 positive where char is signed: 0x84 is shown as 132, not -124.
    SCOPED_TRACE(int(static_cast<unsigned char>(key.back())));
    UseHeadlessScreen();
    HeadlessRealWaits(false);
    std::string text;
    QueueKeys("ab" + key);
    ASSERT_TRUE(Edit(text));
    EXPECT_EQ(ToneLog(), Beep);
    EXPECT_EQ(TextAt(Column, Row, Width), Shown("AB"));
    EXPECT_EQ(CursorColumn(), 46);
  }
}

struct AskCase {
  const char* name;
  bool start;
  std::string keys;
  bool answer;
  bool beeped;
};
void PrintTo(const AskCase& c, std::ostream* out) {
  *out << c.name;
}

// Y and N finish the field without Enter. After Del the field is empty, which Enter takes as no,
// while Esc goes back to the answer on entry. In "\x84N" and "\x85Y" the letter isn't a hex digit,
// so each string holds two characters.
const std::vector<AskCase> AskCases = {
    {"YesFromYes", true, "Y", true, false},
    {"YesFromNo", false, "Y", true, false},
    {"SmallYFromNo", false, "y", true, false},
    {"NoFromYes", true, "N", false, false},
    {"SmallNFromYes", true, "n", false, false},
    {"EnterTakesTheDefaultYes", true, Enter, true, false},
    {"EnterTakesNoWhenNoWasShown", false, Enter, false, false},
    {"EscKeepsYes", true, Esc, true, false},
    {"EscKeepsNo", false, Esc, false, false},
    {"DelThenEnterIsNo", true, Del + Enter, false, false},
    {"DelThenEscKeepsYes", true, Del + Esc, true, false},
    {"OtherKeyBeepsThenY", false, "xY", true, true},
    {"OtherKeyBeepsThenEnter", true, "7" + Enter, true, true},
    {"TypedAUmlautIsNoRightButton", true, "\x84N", false, true},
    {"TypedAGraveIsNoLeftButton", false, "\x85Y", true, true},
};

class AskYesNoKeys : public InputField, public ::testing::WithParamInterface<AskCase> {};

TEST_P(AskYesNoKeys, Answer) {
  const AskCase& c = GetParam();
  bool answer = c.start;
  QueueKeys(c.keys);
  ASSERT_FALSE(Ask(answer));
  EXPECT_EQ(answer, c.answer);
  EXPECT_EQ(ToneLog(), c.beeped ? Beep : std::vector<ToneCall>{});
  // The field is left showing the answer that was taken, also when it had been emptied before
  // Enter or Esc.
  EXPECT_EQ(TextAt(47, 15, 1), c.answer ? "Y" : "N");
  EXPECT_EQ(CellAt(47, 15).attr, MakeAttr(0, 7));
  EXPECT_EQ(Cursor(), (CursorShot{7, 20, 0x26, 7}));
  EXPECT_EQ(QueuedKeyCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Keys, AskYesNoKeys, ::testing::ValuesIn(AskCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(InputField, AskYesNoShowsTheDefaultAndAnEmptiedField) {
  bool answer = true;
  ASSERT_TRUE(Ask(answer));
  EXPECT_EQ(TextAt(47, 15, 1), "Y");
  EXPECT_EQ(CellAt(47, 15).attr, MakeAttr(0, 7));
  EXPECT_EQ(CursorColumn(), 47);
  EXPECT_EQ(CursorRow(), 15);
  // The caller's cursor was hidden, so the field itself has made it visible while it waits.
  EXPECT_TRUE(CursorVisible());
  // Nothing but the one place is drawn.
  EXPECT_EQ(CellAt(46, 15), ScreenCell{});
  EXPECT_EQ(CellAt(48, 15), ScreenCell{});

  answer = false;
  ASSERT_TRUE(Ask(answer));
  EXPECT_EQ(TextAt(47, 15, 1), "N");

  QueueKeys(Del);
  ASSERT_TRUE(Ask(answer));
  EXPECT_EQ(TextAt(47, 15, 1), "\xFA");
}

TEST_F(InputField, AskYesNoMouseButtons) {
  bool answer = true;
  QueueKeys(Del);
  QueueMouse(40, 12, true, false);
  QueueMouse(40, 12, false, false);
  // The left button takes the emptied field as no, the same result as Enter.
  ASSERT_FALSE(Ask(answer));
  EXPECT_FALSE(answer);

  QueueKeys(Del);
  QueueMouse(40, 12, false, true);
  QueueMouse(40, 12, false, false);
  ASSERT_FALSE(Ask(answer));
  EXPECT_FALSE(answer);  // unchanged
  // From false, keeping the old answer and reading the empty field as no look the same. Starting
  // again from true tells them apart.
  answer = true;
  QueueKeys(Del);
  QueueMouse(40, 12, false, true);
  QueueMouse(40, 12, false, false);
  ASSERT_FALSE(Ask(answer));
  EXPECT_TRUE(answer);
}

}  // namespace
