/*
 * Drives TextScreen through its printing, cursor and cell calls and reads back the cells, the
 * cursor, the scroll count and the version. Rows and columns count from 1, and cursor column 81
 * means that column 80 was just written and the move to the next row is still pending. Many tests
 * first fill the screen with known characters, so that a cell changed by mistake shows up. Tables
 * cover the rules that depend on the start position; single tests cover sequences of calls. Each
 * test makes its own screen, so no state passes between them.
 */
#include "platform/console/text_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace foxtone {
namespace {

std::string Blanks(std::size_t count) { return std::string(count, ' '); }

// Names parameterized cases after their `name` field.
struct CaseName {
  // Works for any row type with a `name` that converts to a string. GoogleTest needs these names
  // to be unique within a suite and free of blanks and punctuation.
  template <typename T>
  std::string operator()(const testing::TestParamInfo<T>& param) const {
    return param.param.name;
  }
};

// A row as it reads, without the blanks at its end.
std::string Trimmed(const TextScreen& screen, int row) {
  std::string text = screen.RowText(row);
  // For a row of blanks the search returns npos, and npos + 1 wraps to 0, so the whole text is
  // erased and the result is empty.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// With a fill other than a blank, cells that a call blanks differ from cells it leaves alone.
void FillScreen(TextScreen& screen, char c) {
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      screen.SetCell(row, column, static_cast<std::uint8_t>(c));
    }
  }
}

// Row r holds the letter 'A' + r - 1 in every column, so scrolled rows can be told apart.
void LetterRows(TextScreen& screen) {
  // The 25 rows run from 'A' to 'Y'. Cells are set directly, so filling row 25 neither scrolls nor
  // moves the cursor.
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      screen.SetCell(row, column, static_cast<std::uint8_t>('A' + row - 1));
    }
  }
}

TEST(TextScreenTest, ClearScreenBlanksEveryCellAndHomesTheCursor) {
  TextScreen screen;
  FillScreen(screen, 'x');
  // Starts from the last cell, so that both cursor coordinates have to change.
  screen.MoveCursor(25, 80);
  screen.ClearScreen();
  for (int row = 1; row <= TextScreen::kRows; ++row) EXPECT_EQ(screen.RowText(row), Blanks(80));
  EXPECT_EQ(screen.CursorRow(), 1);
  EXPECT_EQ(screen.CursorColumn(), 1);
}

// Expected places after printing `length` characters from row 5. For 100 characters from column 1,
// 80 fill row 5 and 20 go to row 6, which leaves the cursor at column 21.
struct FitCase {
  const char* name;
  int startColumn;  // 81: right after writing column 80
  std::size_t length;
  int firstRow;  // where the text's first character lands (start row is 5)
  int firstColumn;
  int cursorRow;
  int cursorColumn;
};

class FitRuleTest : public testing::TestWithParam<FitCase> {};

TEST_P(FitRuleTest, PlacesTheText) {
  const FitCase& c = GetParam();
  TextScreen screen;
  // Column 81 is reached by printing a full row, so the case starts from a real pending wrap.
  if (c.startColumn == 81) {
    screen.MoveCursor(5, 1);
    screen.PrintText(std::string(80, '-'), Ending::None);
    ASSERT_EQ(screen.CursorColumn(), 81);
  } else {
    screen.MoveCursor(5, c.startColumn);
  }
  std::string text(c.length, 'x');
  // The marked first character shows where the text begins. It needs a length of at least 1, since
  // front() of an empty string is undefined.
  text.front() = '<';
  screen.PrintText(text, Ending::None);
  EXPECT_EQ(screen.Cell(c.firstRow, c.firstColumn), '<');
  EXPECT_EQ(screen.CursorRow(), c.cursorRow);
  EXPECT_EQ(screen.CursorColumn(), c.cursorColumn);
}

// A text stays on its row when start + length - 1 is at most 80: 70 + 11 - 1 = 80 stays, one more
// moves whole to the next row. A text longer than a row wraps, but from any column other than 1 it
// first takes a new row.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitRuleTest,
    testing::Values(FitCase{"FitsExactlyToColumn80", 70, 11, 5, 70, 5, 81},
                    FitCase{"OneTooLongGoesToTheNextRow", 70, 12, 6, 1, 6, 13},
                    FitCase{"OneCharacterInColumn80", 80, 1, 5, 80, 5, 81},
                    FitCase{"TwoCharactersFromColumn80", 80, 2, 6, 1, 6, 3},
                    FitCase{"EightyColumnsFromColumn1", 1, 80, 5, 1, 5, 81},
                    FitCase{"LongTextFromColumn1Wraps", 1, 100, 5, 1, 6, 21},
                    FitCase{"LongTextFromColumn10StartsANewRowFirst", 10, 100, 6, 1, 7, 21},
                    FitCase{"AfterColumn80MovesDownOneRowOnly", 81, 1, 6, 1, 6, 2}),
    CaseName());

// An empty text must leave the pending wrap as it is: no move to row 6, and nothing written over
// the 'z'.
TEST(TextScreenTest, EmptyTextAfterColumn80KeepsTheLastCharacter) {
  TextScreen screen;
  screen.MoveCursor(5, 80);
  screen.PrintText("z", Ending::None);
  screen.PrintText("", Ending::None);
  EXPECT_EQ(screen.CursorRow(), 5);
  EXPECT_EQ(screen.CursorColumn(), 81);
  EXPECT_EQ(screen.Cell(5, 80), 'z');
  EXPECT_EQ(screen.Cell(6, 1), ' ');
}

struct ZoneCase {
  int startColumn;  // 81: right after writing column 80
  int cursorRow;    // start row is 5
  int cursorColumn;
};

class NextZoneTest : public testing::TestWithParam<ZoneCase> {};

TEST_P(NextZoneTest, MovesToTheNextZoneOrEndsTheLine) {
  const ZoneCase& c = GetParam();
  TextScreen screen;
  FillScreen(screen, '.');
  if (c.startColumn == 81) {
    screen.MoveCursor(5, 1);
    screen.PrintText(std::string(80, '-'), Ending::None);
  } else {
    screen.MoveCursor(5, c.startColumn);
  }
  // Taken after the setup, because in the column 81 case row 5 holds dashes instead of dots.
  const std::string rowBefore = screen.RowText(5);
  const std::string nextRowBefore = screen.RowText(6);
  screen.PrintText("", Ending::NextZone);
  EXPECT_EQ(screen.CursorRow(), c.cursorRow);
  EXPECT_EQ(screen.CursorColumn(), c.cursorColumn);
  if (c.cursorRow == 5) {
    // Blanks were written from the start column up to the zone start, nothing else.
    std::string expected = rowBefore;
    // From column 9 the zone start is 15, so columns 9 to 14 turn blank, which are indexes 8 to 13
    // of the string.
    for (int column = c.startColumn; column < c.cursorColumn; ++column) {
      expected[static_cast<std::size_t>(column - 1)] = ' ';
    }
    EXPECT_EQ(screen.RowText(5), expected);
  } else {
    // When no zone is left the cursor moves down and neither row is blanked.
    EXPECT_EQ(screen.RowText(5), rowBefore);
    EXPECT_EQ(screen.RowText(6), nextRowBefore);
  }
}

// Zones start every 14 columns, at 1, 15, 29, 43 and 57. A cursor already on a zone start goes on
// to the following one, so 15 leads to 29. From 57 on the line ends, since a zone at 71 would have
// just 10 of its 14 columns.
INSTANTIATE_TEST_SUITE_P(Cases, NextZoneTest,
                         testing::Values(ZoneCase{1, 5, 15}, ZoneCase{9, 5, 15},
                                         ZoneCase{14, 5, 15}, ZoneCase{15, 5, 29},
                                         ZoneCase{28, 5, 29}, ZoneCase{29, 5, 43},
                                         ZoneCase{43, 5, 57}, ZoneCase{56, 5, 57},
                                         ZoneCase{57, 6, 1}, ZoneCase{70, 6, 1}, ZoneCase{71, 6, 1},
                                         ZoneCase{80, 6, 1}, ZoneCase{81, 6, 1}));

// The time takes columns 1 to 8, so six blanks lead up to the zone at column 15.
TEST(TextScreenTest, TimeStampThenZoneThenCharacters) {
  TextScreen screen;
  screen.PrintText("12:34:56", Ending::NextZone);
  screen.PrintText("D", Ending::None);
  screen.PrintText("E", Ending::None);
  EXPECT_EQ(Trimmed(screen, 1), "12:34:56      DE");
}

// The pending wrap and the line end together make one move down, not two. The dots in row 4 show
// that moving down does not blank the new row.
TEST(TextScreenTest, LineEndAfterColumn80MovesDownOneRow) {
  TextScreen screen;
  FillScreen(screen, '.');
  screen.MoveCursor(3, 1);
  screen.PrintText(std::string(80, 'x'), Ending::LineEnd);
  EXPECT_EQ(screen.CursorRow(), 4);
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_EQ(screen.RowText(3), std::string(80, 'x'));
  EXPECT_EQ(screen.RowText(4), std::string(80, '.'));
}

// The wrap waits for the next character: 'a' leaves the cursor on row 3, and 'b' makes the move.
TEST(TextScreenTest, CharacterAfterColumn80GoesToTheNextRow) {
  TextScreen screen;
  screen.MoveCursor(3, 80);
  screen.PutCharacter('a');
  EXPECT_EQ(screen.CursorColumn(), 81);
  screen.PutCharacter('b');
  EXPECT_EQ(screen.Cell(3, 80), 'a');
  EXPECT_EQ(screen.Cell(4, 1), 'b');
  EXPECT_EQ(screen.CursorRow(), 4);
  EXPECT_EQ(screen.CursorColumn(), 2);
}

// Row 23 is the last row from which a line end just moves down; row 24 scrolls.
TEST(TextScreenTest, LineEndAboveRow24MovesDownWithoutScrolling) {
  TextScreen screen;
  LetterRows(screen);
  screen.MoveCursor(23, 40);
  screen.LineEnd();
  EXPECT_EQ(screen.CursorRow(), 24);
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_EQ(screen.ScrollCount(), 0u);
  EXPECT_EQ(screen.RowText(1), std::string(80, 'A'));
}

struct ScrollCase {
  const char* name;
  int row;
  bool byWrap;  // a character beyond column 80 instead of a line end
};

class ScrollTest : public testing::TestWithParam<ScrollCase> {};

TEST_P(ScrollTest, Rows1To24ScrollAndRow25Stays) {
  const ScrollCase& c = GetParam();
  TextScreen screen;
  LetterRows(screen);
  if (c.byWrap) {
    screen.MoveCursor(c.row, 80);
    screen.PutCharacter('1');
    screen.PutCharacter('2');
  } else {
    screen.MoveCursor(c.row, 30);
    screen.LineEnd();
  }
  // After one scroll row r shows what row r + 1 held, which is the letter 'A' + r. A '1' written
  // at the end of row 24 moves up to row 23 with its row.
  for (int row = 1; row <= 23; ++row) {
    std::string expected(80, static_cast<char>('A' + row));
    if (c.byWrap && c.row == 24 && row == 23) expected.back() = '1';
    EXPECT_EQ(screen.RowText(row), expected) << "row " << row;
  }
  // The scroll leaves row 24 blank, and the wrapping character is written there after it.
  std::string row24 = Blanks(80);
  if (c.byWrap) row24.front() = '2';
  EXPECT_EQ(screen.RowText(24), row24);
  // 'Y' is the letter of row 25. A '1' written there stays, although the cursor goes on to row 24.
  std::string row25(80, 'Y');
  if (c.byWrap && c.row == 25) row25.back() = '1';
  EXPECT_EQ(screen.RowText(25), row25);
  EXPECT_EQ(screen.CursorRow(), 24);
  EXPECT_EQ(screen.CursorColumn(), c.byWrap ? 2 : 1);
  EXPECT_EQ(screen.ScrollCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScrollTest,
                         testing::Values(ScrollCase{"LineEndOnRow24", 24, false},
                                         ScrollCase{"LineEndOnRow25", 25, false},
                                         ScrollCase{"WrapOnRow24", 24, true},
                                         ScrollCase{"WrapOnRow25", 25, true}),
                         CaseName());

TEST(TextScreenTest, LogLinesAccumulateAndScroll) {
  TextScreen screen;
  for (int line = 1; line <= 30; ++line) {
    screen.PrintText("line " + std::to_string(line), Ending::LineEnd);
  }
  EXPECT_EQ(Trimmed(screen, 1), "line 8");
  EXPECT_EQ(Trimmed(screen, 23), "line 30");
  EXPECT_EQ(Trimmed(screen, 24), "");
  EXPECT_EQ(Trimmed(screen, 25), "");
}

struct NumberCase {
  std::int16_t n;
  const char* text;
};

class PrintNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(PrintNumberTest, WritesSignPlaceDigitsAndOneBlank) {
  const NumberCase& c = GetParam();
  TextScreen screen;
  FillScreen(screen, '.');
  screen.MoveCursor(2, 10);
  screen.PrintNumber(c.n);
  const std::string text = c.text;
  // Index 9 is column 10. The dot after the text proves that exactly one blank follows the digits.
  EXPECT_EQ(screen.RowText(2).substr(9, text.size() + 1), text + ".");
  EXPECT_EQ(screen.CursorColumn(), 10 + static_cast<int>(text.size()));
}

// The first place holds a blank or the minus sign, so 150 and -150 take equally many columns.
// -32768 has no positive counterpart in 16 bits, so negating it in that type would go wrong.
INSTANTIATE_TEST_SUITE_P(Cases, PrintNumberTest,
                         testing::Values(NumberCase{0, " 0 "}, NumberCase{150, " 150 "},
                                         NumberCase{-5, "-5 "}, NumberCase{32767, " 32767 "},
                                         NumberCase{-32768, "-32768 "}));

TEST(TextScreenTest, NumberIsOneItemUnderTheFitRule) {
  TextScreen screen;
  screen.MoveCursor(2, 76);  // " 150 " needs five columns: 76..80 fit
  screen.PrintNumber(150);
  EXPECT_EQ(screen.RowText(2).substr(75), " 150 ");
  screen.MoveCursor(4, 77);  // only four columns left: the whole number goes to row 5
  screen.PrintNumber(150);
  // Nothing of the number may be left on row 4, not even its leading blank, which would not show
  // here but does in row 5.
  EXPECT_EQ(Trimmed(screen, 4), "");
  EXPECT_EQ(Trimmed(screen, 5), " 150");
}

TEST(TextScreenTest, TextsAndNumbersJoinWithSingleBlanks) {
  TextScreen screen;
  screen.MoveCursor(17, 15);
  screen.PrintText("  Current timing count", Ending::None);
  screen.PrintNumber(-300);
  screen.PrintText("at about", Ending::None);
  screen.PrintNumber(20);
  screen.PrintText("WPM.", Ending::LineEnd);
  // A negative number has no leading blank, so it touches the text before it: "count-300". The
  // blank after the digits parts it from the next text.
  EXPECT_EQ(Trimmed(screen, 17), Blanks(14) + "  Current timing count-300 at about 20 WPM.");
  EXPECT_EQ(screen.CursorRow(), 18);
  EXPECT_EQ(screen.CursorColumn(), 1);
}

TEST(TextScreenTest, ControlBytesAreStoredAsCells) {
  TextScreen screen;
  // Carriage return and line feed take a cell like other bytes and do not move the cursor to
  // another row: five bytes, cursor at column 6.
  screen.PrintText(std::string("a\r\nb\x01", 5), Ending::None);
  EXPECT_EQ(screen.RowText(1).substr(0, 5), std::string("a\r\nb\x01", 5));
  EXPECT_EQ(screen.CursorRow(), 1);
  EXPECT_EQ(screen.CursorColumn(), 6);
}

TEST(TextScreenTest, MoveCursorClearsAPendingWrap) {
  TextScreen screen;
  screen.MoveCursor(1, 80);
  screen.PutCharacter('a');
  // Moving to the very cell just written still drops the pending wrap, so 'b' overwrites 'a'
  // instead of going to row 2.
  screen.MoveCursor(1, 80);
  screen.PutCharacter('b');
  EXPECT_EQ(screen.Cell(1, 80), 'b');
  EXPECT_EQ(Trimmed(screen, 2), "");
}

TEST(TextScreenTest, EveryChangeBumpsTheVersion) {
  const std::vector<std::pair<const char*, std::function<void(TextScreen&)>>> changes = {
      {"ClearScreen", [](TextScreen& s) { s.ClearScreen(); }},
      {"MoveCursor", [](TextScreen& s) { s.MoveCursor(3, 3); }},
      {"PrintText", [](TextScreen& s) { s.PrintText("a", Ending::None); }},
      {"PrintNumber", [](TextScreen& s) { s.PrintNumber(1); }},
      {"PutCharacter", [](TextScreen& s) { s.PutCharacter('a'); }},
      {"LineEnd", [](TextScreen& s) { s.LineEnd(); }},
      {"SetCell", [](TextScreen& s) { s.SetCell(2, 2, 'a'); }},
      {"SetCursor", [](TextScreen& s) { s.SetCursor(2, 81); }},
  };
  for (const auto& [name, change] : changes) {
    // A fresh screen for each change ties the version growth to that one call. ClearScreen has to
    // count even though the screen was blank before.
    TextScreen screen;
    const std::uint64_t before = screen.Version();
    change(screen);
    EXPECT_GT(screen.Version(), before) << name;
  }
}

// Positions one beyond the top, bottom and right edges are ignored. Column 81 of row 1 must not
// spill into row 2, and reading off the screen gives a blank.
TEST(TextScreenTest, PositionsOffTheScreenTouchNothing) {
  TextScreen screen;
  screen.SetCell(0, 1, 'x');
  screen.SetCell(26, 1, 'x');
  screen.SetCell(1, 81, 'x');
  for (int row = 1; row <= TextScreen::kRows; ++row) EXPECT_EQ(screen.RowText(row), Blanks(80));
  EXPECT_EQ(screen.Cell(0, 0), ' ');
}

}  // namespace
}  // namespace foxtone
