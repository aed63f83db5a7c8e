/*
 * Checks how ParseNumber reads a typed entry as a 16-bit number, an overflow or a request to redo.
 * Each table row gives an entry and the outcome expected for it, and a single parameterized test
 * body runs the rows of every suite. The suites differ just in the rule their rows show, so a new
 * rule needs rows and no new test code.
 */
#include "platform/console/number_grammar.h"

#include <gtest/gtest.h>

#include <string>

namespace foxtone {
namespace {

using Kind = ParsedNumber::Kind;

// Overflow and Redo rows leave out the value; the default 0 stands there and is not compared.
struct GrammarCase {
  const char* entry;
  Kind kind;
  std::int16_t value = 0;
};

// GoogleTest finds this by argument-dependent lookup and names a failing row by its entry instead
// of dumping the struct's bytes.
void PrintTo(const GrammarCase& c, std::ostream* os) { *os << '"' << c.entry << '"'; }

class ParseNumberTest : public testing::TestWithParam<GrammarCase> {};

TEST_P(ParseNumberTest, Parses) {
  const GrammarCase& c = GetParam();
  const ParsedNumber parsed = ParseNumber(c.entry);
  EXPECT_EQ(parsed.kind, c.kind);
  if (c.kind == Kind::Value) {
    EXPECT_EQ(parsed.value, c.value);
  }
}

// An empty or blank entry counts as 0, not as an error. Blanks around a number are dropped, and
// leading zeros do not make it octal.
INSTANTIATE_TEST_SUITE_P(
    EmptyAndBlanks, ParseNumberTest,
    testing::Values(GrammarCase{"", Kind::Value, 0}, GrammarCase{"   ", Kind::Value, 0},
                    GrammarCase{"  12  ", Kind::Value, 12}, GrammarCase{"150", Kind::Value, 150},
                    GrammarCase{"-0", Kind::Value, 0}, GrammarCase{"+7", Kind::Value, 7},
                    GrammarCase{"007", Kind::Value, 7}));

// Ties go to the even neighbour: 1.5 and 2.5 both give 2, 3.5 gives 4. The long fractions need
// every digit to count: a double would drop the last 1 of 0.5000000000000000000001 and turn a 1
// into a 0.
INSTANTIATE_TEST_SUITE_P(
    RoundingHalfToEven, ParseNumberTest,
    testing::Values(GrammarCase{"1.5", Kind::Value, 2}, GrammarCase{"2.5", Kind::Value, 2},
                    GrammarCase{"-1.5", Kind::Value, -2}, GrammarCase{"-2.5", Kind::Value, -2},
                    GrammarCase{"0.5", Kind::Value, 0}, GrammarCase{".5", Kind::Value, 0},
                    GrammarCase{"0.5000000000000000000001", Kind::Value, 1},
                    GrammarCase{"2.4999999999999999999999", Kind::Value, 2},
                    GrammarCase{"2.50", Kind::Value, 2}, GrammarCase{"3.5", Kind::Value, 4},
                    GrammarCase{"1.", Kind::Value, 1}, GrammarCase{"0.05", Kind::Value, 0},
                    GrammarCase{"-0.4", Kind::Value, 0}, GrammarCase{"149.6", Kind::Value, 150}));

// The exponent applies before rounding: 25e-1 is 2.5 and gives 2, and 1.5e1 gives 15, not 2 times
// 10. An exponent too long for 64 bits must still give overflow, or 0 when the digits are zero.
INSTANTIATE_TEST_SUITE_P(
    Exponents, ParseNumberTest,
    testing::Values(GrammarCase{"1e3", Kind::Value, 1000}, GrammarCase{"1E3", Kind::Value, 1000},
                    GrammarCase{"1.5e1", Kind::Value, 15}, GrammarCase{"25e-1", Kind::Value, 2},
                    GrammarCase{"35E-1", Kind::Value, 4}, GrammarCase{"1e+2", Kind::Value, 100},
                    GrammarCase{"3.2767e4", Kind::Value, 32767},
                    GrammarCase{"1e-400", Kind::Value, 0},
                    GrammarCase{"0e999999999999", Kind::Value, 0},
                    GrammarCase{"1e5", Kind::Overflow}, GrammarCase{"1e400", Kind::Overflow},
                    GrammarCase{"1e99999999999999999999", Kind::Overflow},
                    GrammarCase{"1e", Kind::Redo}, GrammarCase{"1e+", Kind::Redo},
                    GrammarCase{"1d3", Kind::Redo}, GrammarCase{"e3", Kind::Redo}));

// The digits form a 16-bit pattern read as two's complement: &HFFFF is 65535 - 65536 = -1.
// Overflow starts at 65536, whatever the count of leading zeros. Bad syntax outranks overflow, so
// &H10000X is Redo.
INSTANTIATE_TEST_SUITE_P(
    HexAndOctal, ParseNumberTest,
    testing::Values(
        GrammarCase{"&H7FFF", Kind::Value, 32767}, GrammarCase{"&HFFFF", Kind::Value, -1},
        GrammarCase{"&h8000", Kind::Value, -32768}, GrammarCase{"&Hff", Kind::Value, 255},
        GrammarCase{"&H0000FFFF", Kind::Value, -1}, GrammarCase{"&H10000", Kind::Overflow},
        GrammarCase{"&O17", Kind::Value, 15}, GrammarCase{"&o177777", Kind::Value, -1},
        GrammarCase{"&O200000", Kind::Overflow}, GrammarCase{" &H10 ", Kind::Value, 16},
        GrammarCase{"&O8", Kind::Redo}, GrammarCase{"&HG", Kind::Redo},
        GrammarCase{"&H", Kind::Redo}, GrammarCase{"&", Kind::Redo}, GrammarCase{"&17", Kind::Redo},
        GrammarCase{"-&H10", Kind::Redo}, GrammarCase{"&H10000X", Kind::Redo}));

// Range is judged after rounding: 32767.5 ties to 32768 and overflows, while -32768.5 ties to
// -32768 and fits.
INSTANTIATE_TEST_SUITE_P(
    Range, ParseNumberTest,
    testing::Values(GrammarCase{"32767", Kind::Value, 32767},
                    GrammarCase{"-32768", Kind::Value, -32768},
                    GrammarCase{"32768", Kind::Overflow}, GrammarCase{"-32769", Kind::Overflow},
                    GrammarCase{"32767.4", Kind::Value, 32767},
                    GrammarCase{"32767.5", Kind::Overflow},
                    GrammarCase{"-32768.5", Kind::Value, -32768},
                    GrammarCase{"-32768.51", Kind::Overflow}, GrammarCase{"99999", Kind::Overflow},
                    GrammarCase{"123456789012345678901234567890", Kind::Overflow},
                    GrammarCase{"0000000000000000000000000000012", Kind::Value, 12}));

// Trailing text outranks overflow, so 99999x is Redo. A tab is no blank here, unlike a space.
INSTANTIATE_TEST_SUITE_P(
    TextAfterTheNumber, ParseNumberTest,
    testing::Values(GrammarCase{"12abc", Kind::Redo}, GrammarCase{"1 2", Kind::Redo},
                    GrammarCase{"12%", Kind::Redo}, GrammarCase{"12!", Kind::Redo},
                    GrammarCase{"12#", Kind::Redo}, GrammarCase{"12&", Kind::Redo},
                    GrammarCase{"abc", Kind::Redo}, GrammarCase{"-", Kind::Redo},
                    GrammarCase{"+", Kind::Redo}, GrammarCase{".", Kind::Redo},
                    GrammarCase{"- 5", Kind::Redo}, GrammarCase{"1.2.3", Kind::Redo},
                    GrammarCase{"--5", Kind::Redo}, GrammarCase{"99999x", Kind::Redo},
                    GrammarCase{"1,000", Kind::Redo}, GrammarCase{"\t12", Kind::Redo}));

}  // namespace
}  // namespace foxtone
