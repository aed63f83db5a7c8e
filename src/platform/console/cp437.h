#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace foxtone {

// Every code page 437 byte has a printable glyph, control codes included (0x00 is a blank), so
// no byte of a text can ever act on the terminal it is shown on.
char32_t Cp437ToUnicode(std::uint8_t byte);
// The glyph of a byte in UTF-8.
std::string Cp437ToUtf8(std::uint8_t byte);
// The byte whose glyph is `codePoint`, if code page 437 has it (a blank is the space 0x20).
std::optional<std::uint8_t> UnicodeToCp437(char32_t codePoint);

// Line drawing forms a terminal without Unicode can usually still show (the terminal maps them
// to its alternate character set).
enum class LineGlyph : std::uint8_t {
  kNone,
  kHorizontal,
  kVertical,
  kUpperLeft,
  kUpperRight,
  kLowerLeft,
  kLowerRight,
  kTeeRight,  // ├, the stem points right
  kTeeLeft,   // ┤
  kTeeUp,     // ┴
  kTeeDown,   // ┬
  kCross,
  kBlock,
  kShade,
  kDegree,
  kPlusMinus,
  kBullet,
  kArrowLeft,
  kArrowRight,
  kArrowUp,
  kArrowDown,
  kDiamond,
  kPi,
  kLessEqual,
  kGreaterEqual,
  kSterling,
};

// How a byte looks where only ASCII can be shown: a look-alike, and for box drawing and a few
// symbols the line drawing form to prefer when the terminal has one.
struct AsciiGlyph {
  char ascii;
  LineGlyph line;
};
AsciiGlyph Cp437ToAscii(std::uint8_t byte);

}  // namespace foxtone
