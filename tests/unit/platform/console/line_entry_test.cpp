/*
 * Drives ReadLine and ReadInteger with scripted keys and checks the returned value, the text left
 * on the screen and the cursor. The keys must be queued on the simulated console before the call,
 * because the read runs to its end inside it. The screen is then inspected twice: as it is after
 * the call, and as the last wait snapshot, which shows it just before the final key took effect.
 * Many tests start near column 80 or on the bottom rows, since an entry may wrap or scroll while
 * it is being edited and must still find its own cells.
 */
#include "platform/console/line_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/sim_console.h"

namespace foxtone {
namespace {

const std::string kLeft = keys::Extended(keys::kScanLeft);
const std::string kRight = keys::Extended(keys::kScanRight);
const std::string kHome = keys::Extended(keys::kScanHome);
const std::string kEnd = keys::Extended(keys::kScanEnd);
const std::string kInsert = keys::Extended(keys::kScanInsert);
const std::string kDelete = keys::Extended(keys::kScanDelete);
const std::string kUp = keys::Extended(keys::kScanUp);
const std::string kDown = keys::Extended(keys::kScanDown);
const std::string kF1 = keys::Extended(keys::kScanF1);
const std::string kF12 = keys::Extended(keys::kScanF12);
const std::string kPageUp = keys::Extended(keys::kScanPageUp);
// These are arrays, unlike the std::string keys above, so `+` needs a std::string on one side;
// that is why some scripts wrap a piece in std::string(...).
constexpr char kBackspace[] = "\b";
constexpr char kEscape[] = "\x1b";
constexpr char kEnter[] = "\r";
constexpr char kCtrlC[] = "\x03";

std::string Blanks(std::size_t count) { return std::string(count, ' '); }

// Names parameterized cases after their `name` field.
struct CaseName {
  // A template, so it serves any case struct with a `name` that converts to std::string.
  template <typename T>
  std::string operator()(const testing::TestParamInfo<T>& param) const {
    return param.param.name;
  }
};

// A row's first `width` columns: the text, then blanks.
std::string Padded(const std::string& text, std::size_t width = TextScreen::kColumns) {
  // The text must not be longer than `width`: the subtraction is unsigned and would wrap to a huge
  // count, which std::string refuses with an exception.
  return text + Blanks(width - text.size());
}

// Remembers whether the cursor was shown at each wait.
class WatchedConsole : public SimConsole {
 public:
  using SimConsole::SimConsole;
  // Overrides the wait to note the cursor state first, before the key is delivered; the list
  // therefore has one entry for each key waited for.
  std::string WaitKey() override {
    visibleAtWaits.push_back(CursorVisible());
    return SimConsole::WaitKey();
  }
  std::vector<bool> visibleAtWaits;
};

class LineEntryTest : public testing::Test {
 protected:
  // The order of these members matters: the console is built on the clock and the screen reference
  // is taken from the console, so each must be declared after what it uses.
  VirtualToneClock clock_;
  WatchedConsole console_{clock_};
  TextScreen& screen_ = console_.Screen();

  // Where the typing starts after the editing table's prompt.
  static constexpr int kRow = 5;
  // The prompt "> " is printed from column 10 and takes two columns.
  static constexpr int kTypingColumn = 12;

  // Queues the whole script, places the cursor and runs the read to its end. The caller must
  // include the key that ends the entry.
  Entry<std::string> ReadAtRow5(const std::string& script) {
    console_.Type(script);
    screen_.MoveCursor(kRow, 10);
    return ReadLine(console_, "> ");
  }
};

// `cursorIndex` counts bytes from the start of the text, so 0 is the first typed cell and the
// text's length is the cell behind its end.
struct EditCase {
  const char* name;
  std::string keys;  // before ENTER
  std::string text;
  std::size_t cursorIndex;  // where the cursor stood when ENTER was pressed
};

class EditingKeysTest : public LineEntryTest, public testing::WithParamInterface<EditCase> {};

TEST_P(EditingKeysTest, EditsAndEchoes) {
  const EditCase& c = GetParam();
  const Entry<std::string> entry = ReadAtRow5(c.keys + kEnter);
  EXPECT_FALSE(entry.broke);
  EXPECT_EQ(entry.value, c.text);
  // The row shows the prompt and the text, with blanks where a longer text stood before.
  EXPECT_EQ(screen_.RowText(kRow), Padded(Blanks(9) + "> " + c.text));
  // The last wait was the one ENTER answered, so this snapshot still has the cursor inside the
  // entry. The live screen has already moved on to the next row.
  const TextScreen& atEnter = console_.WaitSnapshots().back();
  EXPECT_EQ(atEnter.CursorRow(), kRow);
  EXPECT_EQ(atEnter.CursorColumn(), kTypingColumn + static_cast<int>(c.cursorIndex));
  EXPECT_EQ(screen_.CursorRow(), kRow + 1);
  EXPECT_EQ(screen_.CursorColumn(), 1);
}

// Typing overwrites unless INSERT was pressed, and moving the cursor ends inserting while DELETE
// and BACKSPACE do not. RightEndsInserting shows it: "ABC", HOME, INSERT and X give "XABC" with
// the cursor at 1, RIGHT moves it to 2 and ends inserting, so Y replaces B and gives "XAYC" with
// the cursor at 3. INSERT is no toggle: a second press keeps inserting. Byte 0x7F is text here,
// not a delete key, while control characters below 0x20 without a function of their own are
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditingKeysTest,
    testing::Values(
        EditCase{"TypingEchoes", "ABC", "ABC", 3},
        EditCase{"BackspaceDeletesLeft", "ABC" + std::string(kBackspace), "AB", 2},
        EditCase{"BackspaceInTheMiddleShiftsTheRest", "ABC" + kLeft + kLeft + kBackspace, "BC", 0},
        EditCase{"BackspaceAtTheStartDoesNothing", "AB" + kHome + kBackspace, "AB", 0},
        EditCase{"DeleteAtTheCursor", "ABC" + kHome + kDelete, "BC", 0},
        EditCase{"DeleteInTheMiddle", "ABCD" + kLeft + kLeft + kDelete, "ABD", 2},
        EditCase{"DeleteAtTheEndDoesNothing", "ABC" + kDelete, "ABC", 3},
        EditCase{"TypingOverwrites", "ABC" + kHome + "X", "XBC", 1},
        EditCase{"OverwritingPastTheEndAppends", "AB" + kLeft + "XYZ", "AXYZ", 4},
        EditCase{"InsertInserts", "ABC" + kHome + kInsert + "XY", "XYABC", 2},
        EditCase{"RightEndsInserting", "ABC" + kHome + kInsert + "X" + kRight + "Y", "XAYC", 3},
        EditCase{"LeftEndsInserting", "ABC" + kLeft + kInsert + "X" + kLeft + "Y", "ABYC", 3},
        EditCase{"HomeEndsInserting", "ABC" + kEnd + kInsert + kHome + "X", "XBC", 1},
        EditCase{"EscapeEmptiesTheEntry", "ABC" + std::string(kEscape) + "XY", "XY", 2},
        EditCase{"DeleteKeepsInserting", "ABC" + kHome + kInsert + "X" + kDelete + "Y", "XYBC", 2},
        EditCase{"BackspaceKeepsInserting", "ABC" + kHome + kRight + kInsert + kBackspace + "XY",
                 "XYBC", 2},
        EditCase{"InsertTwiceKeepsInserting", "ABC" + kHome + kInsert + kInsert + "X", "XABC", 1},
        EditCase{"LeftAndRightStopAtTheEnds",
                 "AB" + kLeft + kLeft + kLeft + "X" + kRight + kRight + kRight + "Y", "XBY", 3},
        EditCase{"HomeAndEnd", "ABC" + kHome + kEnd + "D", "ABCD", 4},
        EditCase{"OtherExtendedKeysDoNothing", "AB" + kUp + kDown + kF1 + kF12 + kPageUp + "C",
                 "ABC", 3},
        EditCase{"ControlCharactersAreDropped",
                 "A\x01\t\n\x1a"
                 "B",
                 "AB", 2},
        EditCase{"HighBytesAreKept", "\xC4\xC4\xD9\x7F", "\xC4\xC4\xD9\x7F", 4},
        EditCase{"EditingAnEmptyEntryDoesNothing",
                 kLeft + kRight + kHome + kEnd + kBackspace + kDelete + kEscape, "", 0}),
    CaseName());

TEST_F(LineEntryTest, CursorIsShownOnlyWhileTheEntryWaits) {
  ReadAtRow5(std::string("AB") + kEnter);
  // Three waits: A, B and ENTER. The cursor must be hidden again once the read returns.
  EXPECT_EQ(console_.visibleAtWaits, std::vector<bool>(3, true));
  EXPECT_FALSE(console_.CursorVisible());
}

TEST_F(LineEntryTest, EmptyEntryEndsTheLine) {
  const Entry<std::string> entry = ReadAtRow5(kEnter);
  EXPECT_EQ(entry.value, "");
  EXPECT_EQ(screen_.RowText(kRow), Padded(Blanks(9) + "> "));
  EXPECT_EQ(screen_.CursorRow(), kRow + 1);
  EXPECT_EQ(screen_.CursorColumn(), 1);
}

TEST_F(LineEntryTest, At255BytesAFurtherCharacterRingsTheBell) {
  const Entry<std::string> entry = ReadAtRow5(std::string(300, 'a') + kEnter);
  EXPECT_EQ(entry.value, std::string(kMaxEntryBytes, 'a'));
  // 300 keys against a limit of 255 leave 45 refused characters, one bell each. The refused ones
  // are dropped and ENTER still accepts the entry.
  EXPECT_EQ(console_.Bells(), 45);
  // 69 bytes on row 5 after the prompt, then 80, 80 and 26.
  EXPECT_EQ(screen_.RowText(5), Blanks(9) + "> " + std::string(69, 'a'));
  EXPECT_EQ(screen_.RowText(6), std::string(80, 'a'));
  EXPECT_EQ(screen_.RowText(7), std::string(80, 'a'));
  EXPECT_EQ(screen_.RowText(8), Padded(std::string(26, 'a')));
  EXPECT_EQ(screen_.CursorRow(), 9);
}

TEST_F(LineEntryTest, At255BytesInsertingRingsTheBellButOverwritingWorks) {
  const std::string full(kMaxEntryBytes, 'a');
  // The entry is full when 'b' is to be inserted, so it is refused with a bell. LEFT cannot move
  // from the start but ends inserting, so 'c' overwrites the first 'a' and the length stays the
  // same.
  const Entry<std::string> entry = ReadAtRow5(full + kHome + kInsert + "b" + kLeft + "c" + kEnter);
  EXPECT_EQ(console_.Bells(), 1);
  EXPECT_EQ(entry.value, "c" + full.substr(1));
}

TEST_F(LineEntryTest, EditingAcrossARowBoundaryShiftsTheNextRow) {
  // Typing starts in column 70: cells 0..10 on row 5, the rest on row 6.
  console_.Type("abcdefghijklmnopqrst" + kHome + kDelete + kEnter);
  screen_.MoveCursor(5, 60);
  const Entry<std::string> entry = ReadLine(console_, "0123456789");
  EXPECT_EQ(entry.value, "bcdefghijklmnopqrst");
  // Deleting 'a' pulls 'm' from the first cell of row 6 into column 80 of row 5, and the cell
  // after 't' must be blanked.
  EXPECT_EQ(screen_.RowText(5), Blanks(59) + "0123456789bcdefghijkl");
  EXPECT_EQ(screen_.RowText(6), Padded("mnopqrst"));
  const TextScreen& atEnter = console_.WaitSnapshots().back();
  EXPECT_EQ(atEnter.CursorRow(), 5);
  EXPECT_EQ(atEnter.CursorColumn(), 70);
  // ENTER was pressed on row 5, but the line ends below the last row of the text, or later output
  // would overwrite row 6.
  EXPECT_EQ(screen_.CursorRow(), 7);
}

TEST_F(LineEntryTest, CursorFollowsIntoTheNextRow) {
  // Eleven letters fill columns 70 to 80 and 'l' lands in column 1 of row 6, so LEFT moves from
  // column 2 back onto it.
  console_.Type("abcdefghijkl" + kLeft + kEnter);
  screen_.MoveCursor(5, 70);
  ReadLine(console_, "");
  const TextScreen& atEnter = console_.WaitSnapshots().back();
  EXPECT_EQ(atEnter.CursorRow(), 6);
  EXPECT_EQ(atEnter.CursorColumn(), 1);
}

// The text fills the row exactly, which leaves the cursor waiting to wrap. ENTER must take up that
// wrap, not add to it, or a blank row would appear.
TEST_F(LineEntryTest, EntryEndingInColumn80EndsTheLineOnce) {
  console_.Type(std::string("abcdefghijk") + kEnter);
  screen_.MoveCursor(5, 70);
  ReadLine(console_, "");
  EXPECT_EQ(screen_.RowText(5).substr(69), "abcdefghijk");
  EXPECT_EQ(screen_.CursorRow(), 6);
  EXPECT_EQ(screen_.CursorColumn(), 1);
}

// A prompt that reaches column 80 leaves the entry without a cell on its own row. With no text at
// ENTER the line end only moves to row 6; with text left, the text occupies row 6 and the cursor
// ends on row 7. An entry that was typed and then emptied must count as empty.
struct PendingStartCase {
  const char* name;
  std::string keys;
  int endRow;  // the row the cursor is on afterwards
};

class PromptFillingTheRowTest : public LineEntryTest,
                                public testing::WithParamInterface<PendingStartCase> {};

TEST_P(PromptFillingTheRowTest, TypingStartsOnTheNextRow) {
  const PendingStartCase& c = GetParam();
  console_.Type(c.keys);
  screen_.MoveCursor(5, 71);
  ReadLine(console_, "0123456789");  // fills columns 71..80
  EXPECT_EQ(screen_.RowText(5), Blanks(70) + "0123456789");
  EXPECT_EQ(screen_.CursorRow(), c.endRow);
  EXPECT_EQ(screen_.CursorColumn(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromptFillingTheRowTest,
    testing::Values(PendingStartCase{"EmptyEntry", kEnter, 6},
                    PendingStartCase{"Typed", std::string("AB") + kEnter, 7},
                    PendingStartCase{"Edited", "ABC" + kHome + kDelete + kLeft + kEnter, 7},
                    PendingStartCase{"Emptied", "ABC" + std::string(kEscape) + kEnter, 6},
                    PendingStartCase{"EmptiedByBackspace", "A" + std::string(kBackspace) + kEnter,
                                     6}),
    CaseName());

TEST_F(LineEntryTest, EntryThatScrollsKeepsEditingInPlace) {
  screen_.MoveCursor(23, 1);
  screen_.PrintText("marker", Ending::None);
  console_.Type("abcdefghijklmnopqrst" + kHome + kDelete + kEnter);
  screen_.MoveCursor(24, 70);
  const Entry<std::string> entry = ReadLine(console_, "");
  EXPECT_EQ(entry.value, "bcdefghijklmnopqrst");
  // The wrap scrolled once and the line end after the entry once more.
  EXPECT_EQ(screen_.RowText(21), Padded("marker"));
  EXPECT_EQ(screen_.RowText(22), Blanks(69) + "bcdefghijkl");
  EXPECT_EQ(screen_.RowText(23), Padded("mnopqrst"));
  EXPECT_EQ(screen_.RowText(24), Blanks(80));
  const TextScreen& atEnter = console_.WaitSnapshots().back();
  // HOME has to find the first cell on row 23: the wrap scrolled the screen, so the start moved up
  // from row 24 while the entry was being typed.
  EXPECT_EQ(atEnter.CursorRow(), 23);
  EXPECT_EQ(atEnter.CursorColumn(), 70);
  EXPECT_EQ(screen_.CursorRow(), 24);
}

TEST_F(LineEntryTest, EntryEmptiedAfterAScrollEndsTheLineBelowItsStart) {
  // The 15 letters fit on one row, so the single scroll comes from wrapping after the full prompt.
  console_.Type(std::string(15, 'a') + kEscape + kEnter);
  screen_.MoveCursor(24, 71);
  ReadLine(console_, "0123456789");
  // The wrap moved the prompt to row 23; the entry's line end goes to row 24 without a scroll.
  EXPECT_EQ(screen_.RowText(23), Blanks(70) + "0123456789");
  EXPECT_EQ(screen_.RowText(24), Blanks(80));
  EXPECT_EQ(screen_.ScrollCount(), 1u);
  EXPECT_EQ(screen_.CursorRow(), 24);
  EXPECT_EQ(screen_.CursorColumn(), 1);
}

TEST_F(LineEntryTest, EntryStartingOnRow25ContinuesOnRow24) {
  console_.Type("abcdefghij" + kHome + kDelete + kEnter);
  screen_.MoveCursor(25, 75);
  const Entry<std::string> entry = ReadLine(console_, "");
  EXPECT_EQ(entry.value, "bcdefghij");
  // Row 25 stands outside the scrolling area and keeps its text in place. Six cells, columns 75 to
  // 80, belong to the entry there, so the deletion has to carry 'g' from row 24 down to row 25.
  EXPECT_EQ(screen_.RowText(25), Blanks(74) + "bcdefg");
  // Row 24 got "ghij" after the wrap's scroll and moved up with the final line end.
  EXPECT_EQ(screen_.RowText(23), Padded("hij"));
}

// The expected rows and cursor after Ctrl+C. `row5` leaves out what lies left of the start column,
// and both rows are padded with blanks before they are compared.
struct BreakCase {
  const char* name;
  std::string keys;  // before Ctrl+C
  int startColumn;
  std::string row5;  // from the start column on
  std::string row6;
  int cursorRow;
  int cursorColumn;
};

class BreakTest : public LineEntryTest, public testing::WithParamInterface<BreakCase> {};

TEST_P(BreakTest, WritesBreakAfterTheTextAndDropsTypeahead) {
  const BreakCase& c = GetParam();
  console_.Type(c.keys + kCtrlC + "XYZ");
  // Due at time 1000, after the break, whereas "XYZ" is already waiting when Ctrl+C is read. Only
  // the latter is typeahead to drop, which leaves the five keys of "later".
  console_.Type("later", 1000);
  screen_.MoveCursor(5, c.startColumn);
  const Entry<std::string> entry = ReadLine(console_, "");
  EXPECT_TRUE(entry.broke);
  // From the start column to column 80 there are 81 - startColumn cells: 3 for a start in column
  // 78.
  EXPECT_EQ(screen_.RowText(5).substr(static_cast<std::size_t>(c.startColumn - 1)),
            Padded(c.row5, static_cast<std::size_t>(81 - c.startColumn)));
  EXPECT_EQ(screen_.RowText(6), Padded(c.row6));
  EXPECT_EQ(screen_.CursorRow(), c.cursorRow);
  EXPECT_EQ(screen_.CursorColumn(), c.cursorColumn);
  EXPECT_EQ(console_.KeysLeft(), 5u);  // only the keys typed after the break
  EXPECT_FALSE(console_.CursorVisible());
}

// "*Break*" goes behind the text wherever the cursor is: with AB from column 10 it fills columns
// 12 to 18 and leaves the cursor in 19. It wraps like other output: from column 75, ABC takes
// three cells, "*Br" the last three of the row, and "eak*" continues on row 6 with the cursor in
// column 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, BreakTest,
    testing::Values(BreakCase{"EmptyEntry", "", 10, "*Break*", "", 5, 17},
                    BreakCase{"CursorInTheMiddle", "AB" + kLeft + kLeft, 10, "AB*Break*", "", 5,
                              19},
                    BreakCase{"AfterAShortenedText", "ABCD" + std::string(kBackspace) + kBackspace,
                              10, "AB*Break*", "", 5, 19},
                    BreakCase{"TextEndingInColumn80", "ABC" + kHome, 78, "ABC", "*Break*", 6, 8},
                    BreakCase{"BreakWraps", "ABC" + kHome, 75, "ABC*Br", "eak*", 6, 5}),
    CaseName());

TEST_F(LineEntryTest, ReadIntegerAcceptsANumberAfterItsQuestionMark) {
  console_.Type(std::string("150") + kEnter);
  screen_.MoveCursor(19, 15);
  const Entry<std::int16_t> entry = ReadInteger(console_, "  Enter CW ID PC timing count");
  EXPECT_FALSE(entry.broke);
  EXPECT_EQ(entry.value, 150);
  // The prompt and "? " fill columns 15 to 45; the typing starts in column 46.
  EXPECT_EQ(screen_.RowText(19), Padded(Blanks(14) + "  Enter CW ID PC timing count? 150"));
  EXPECT_EQ(screen_.Cell(19, 46), '1');
  EXPECT_EQ(screen_.CursorRow(), 20);
  EXPECT_EQ(screen_.CursorColumn(), 1);
}

TEST_F(LineEntryTest, ReadIntegerEmptyEntryGivesZero) {
  console_.Type(kEnter);
  const Entry<std::int16_t> entry = ReadInteger(console_, "N");
  // An empty entry counts as the number 0 and is not asked again.
  EXPECT_EQ(entry.value, 0);
  EXPECT_EQ(screen_.RowText(1), Padded("N? "));
}

TEST_F(LineEntryTest, ReadIntegerAsksAgainUntilTheEntryIsANumber) {
  // Three entries in turn: the first is not a number, the second exceeds the 16-bit range and gets
  // an extra "Overflow" line, and the third is accepted. Surrounding blanks are ignored, and the
  // fraction does not push -32768.5 out of range.
  console_.Type(std::string("12abc\r99999\r  -32768.5  \r"));
  screen_.MoveCursor(10, 15);
  const Entry<std::int16_t> entry = ReadInteger(console_, "  Enter CW ID WPM");
  EXPECT_FALSE(entry.broke);
  EXPECT_EQ(entry.value, -32768);
  // Only the first prompt starts at column 15, where the cursor was placed. The repeated ones
  // start at column 1, because the message before them ended its line.
  const std::vector<std::string> rows = {
      Blanks(14) + "  Enter CW ID WPM? 12abc",
      "Redo from start",
      "  Enter CW ID WPM? 99999",
      "Overflow",
      "Redo from start",
      "  Enter CW ID WPM?   -32768.5",
      "",
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int row = 10 + static_cast<int>(i);
    EXPECT_EQ(screen_.RowText(row), Padded(rows[i])) << "row " << row;
  }
  EXPECT_EQ(screen_.CursorRow(), 16);
  EXPECT_EQ(screen_.CursorColumn(), 1);
}

TEST_F(LineEntryTest, ReadIntegerBreaks) {
  console_.Type(std::string("12") + kCtrlC);
  const Entry<std::int16_t> entry = ReadInteger(console_, "N");
  EXPECT_TRUE(entry.broke);
  // A break ends the read at once, even in the middle of a number, with no "Redo from start"
  // below.
  EXPECT_EQ(screen_.RowText(1), Padded("N? 12*Break*"));
}

TEST_F(LineEntryTest, ReadLineReturnsTheTextAsTyped) {
  console_.Type(std::string("  cq de q0rty  ") + kEnter);
  screen_.MoveCursor(13, 1);
  const Entry<std::string> entry = ReadLine(console_, "Input text now:  ");
  EXPECT_EQ(entry.value, "  cq de q0rty  ");
  // The prompt is 17 characters long, so typing starts in column 18 and the two leading blanks put
  // 'c' in column 20. They are kept in the value as well.
  EXPECT_EQ(screen_.Cell(13, 18), ' ');
  EXPECT_EQ(screen_.Cell(13, 20), 'c');
}

TEST_F(LineEntryTest, EntryWaitsForKeysOnVirtualTime) {
  console_.Type("A", 100);
  console_.Type(kEnter, 5000);
  const Entry<std::string> entry = ReadLine(console_, "");
  EXPECT_EQ(entry.value, "A");
  // The second argument of Type() is the time at which the keys are due, not a pause after the
  // previous ones: otherwise the clock would stand at 5100. The read itself adds no time.
  EXPECT_EQ(clock_.Now(), 5000);
}

}  // namespace
}  // namespace foxtone
