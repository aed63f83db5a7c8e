/*
 * Turns code page 437 bytes into something a terminal can show, and characters back into bytes.
 * One table indexed by byte serves the Unicode and UTF-8 output directly and is searched for the
 * reverse direction. For terminals limited to ASCII, separate tables give a look-alike and, for
 * some bytes, a line drawing form. The tables are constant, so the calls share no changing state
 * and may come in any order.
 */
#include "platform/console/cp437.h"

#include <array>

namespace foxtone {
namespace {

// clang-format off
constexpr std::array<char32_t, 256> kUnicode = {
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',
};

// Look-alikes for terminals without Unicode; printable ASCII stands for itself.
constexpr char kControlAscii[33] = " oo****.#o#mf&&*><|!PS_|^v><L-^v";
// clang-format on

constexpr char kUpperAsciiRows[8][17] = {
    "CueaaaaceeeiiiAA", "EaAooouuyOUcLYPf", "aiounNao?--%%!<>", "###|++++++|+++++",
    "++++-++++++++=++", "+++++++++++#####", "aBGpSsutFOOd8fen", "=+><()/~o..vn2# ",
};

// Ties one byte to its line drawing form; a byte without an entry keeps kNone and shows only its
// ASCII look-alike.
struct LineEntry {
  std::uint8_t byte;
  LineGlyph line;
};

// Several bytes share a form because LineGlyph does not tell single lines from double: 0xC4 and
// 0xCD both give kHorizontal, and the shades 0xB0 to 0xB2 all give kShade. Keep one entry per
// byte, as a later duplicate would win in Cp437ToAscii. The half blocks 0xDC to 0xDF have no entry
// and show as '#'.
constexpr LineEntry kLines[] = {
    {0x04, LineGlyph::kDiamond},    {0x07, LineGlyph::kBullet},
    {0x10, LineGlyph::kArrowRight}, {0x11, LineGlyph::kArrowLeft},
    {0x18, LineGlyph::kArrowUp},    {0x19, LineGlyph::kArrowDown},
    {0x1A, LineGlyph::kArrowRight}, {0x1B, LineGlyph::kArrowLeft},
    {0x1E, LineGlyph::kArrowUp},    {0x1F, LineGlyph::kArrowDown},
    {0x9C, LineGlyph::kSterling},   {0xB0, LineGlyph::kShade},
    {0xB1, LineGlyph::kShade},      {0xB2, LineGlyph::kShade},
    {0xB3, LineGlyph::kVertical},   {0xB4, LineGlyph::kTeeLeft},
    {0xB5, LineGlyph::kTeeLeft},    {0xB6, LineGlyph::kTeeLeft},
    {0xB7, LineGlyph::kUpperRight}, {0xB8, LineGlyph::kUpperRight},
    {0xB9, LineGlyph::kTeeLeft},    {0xBA, LineGlyph::kVertical},
    {0xBB, LineGlyph::kUpperRight}, {0xBC, LineGlyph::kLowerRight},
    {0xBD, LineGlyph::kLowerRight}, {0xBE, LineGlyph::kLowerRight},
    {0xBF, LineGlyph::kUpperRight}, {0xC0, LineGlyph::kLowerLeft},
    {0xC1, LineGlyph::kTeeUp},      {0xC2, LineGlyph::kTeeDown},
    {0xC3, LineGlyph::kTeeRight},   {0xC4, LineGlyph::kHorizontal},
    {0xC5, LineGlyph::kCross},      {0xC6, LineGlyph::kTeeRight},
    {0xC7, LineGlyph::kTeeRight},   {0xC8, LineGlyph::kLowerLeft},
    {0xC9, LineGlyph::kUpperLeft},  {0xCA, LineGlyph::kTeeUp},
    {0xCB, LineGlyph::kTeeDown},    {0xCC, LineGlyph::kTeeRight},
    {0xCD, LineGlyph::kHorizontal}, {0xCE, LineGlyph::kCross},
    {0xCF, LineGlyph::kTeeUp},      {0xD0, LineGlyph::kTeeUp},
    {0xD1, LineGlyph::kTeeDown},    {0xD2, LineGlyph::kTeeDown},
    {0xD3, LineGlyph::kLowerLeft},  {0xD4, LineGlyph::kLowerLeft},
    {0xD5, LineGlyph::kUpperLeft},  {0xD6, LineGlyph::kUpperLeft},
    {0xD7, LineGlyph::kCross},      {0xD8, LineGlyph::kCross},
    {0xD9, LineGlyph::kLowerRight}, {0xDA, LineGlyph::kUpperLeft},
    {0xDB, LineGlyph::kBlock},      {0xE3, LineGlyph::kPi},
    {0xF1, LineGlyph::kPlusMinus},  {0xF2, LineGlyph::kGreaterEqual},
    {0xF3, LineGlyph::kLessEqual},  {0xF8, LineGlyph::kDegree},
    {0xF9, LineGlyph::kBullet},     {0xFA, LineGlyph::kBullet},
    {0xFE, LineGlyph::kBlock},
};

}  // namespace

// The table has an entry for each value of a uint8_t, so the index needs no check.
char32_t Cp437ToUnicode(std::uint8_t byte) { return kUnicode[byte]; }

std::string Cp437ToUtf8(std::uint8_t byte) {
  const char32_t c = kUnicode[byte];
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Two bytes, the upper five bits and then the lower six: byte 0x82 is é, U+00E9, and becomes
    // C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // The table holds nothing beyond the basic multilingual plane.
    out += static_cast<char>(0xE0 | (c >> 12));
    // Byte 0xDB, for example, is U+2588 and becomes E2 96 88.
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Glyphs of control codes are found as well: ← gives 0x1B, which is ESC, so a caller that handles
// typed text must filter results below 0x20, as KeyDecoder::TakeUtf8 does. The no-break space
// gives 0xFF, not 0x20.
std::optional<std::uint8_t> UnicodeToCp437(char32_t codePoint) {
  // Byte 0 shows as a blank too, but a typed blank is the space.
  for (int byte = 1; byte < 256; ++byte) {
    if (kUnicode[static_cast<std::size_t>(byte)] == codePoint) {
      return static_cast<std::uint8_t>(byte);
    }
  }
  return std::nullopt;
}

// The ascii member is filled for every byte, so a caller can fall back on it when the terminal
// lacks the line form.
AsciiGlyph Cp437ToAscii(std::uint8_t byte) {
  AsciiGlyph glyph{' ', LineGlyph::kNone};
  if (byte < 0x20) {
    glyph.ascii = kControlAscii[byte];
  } else if (byte < 0x7F) {
    glyph.ascii = static_cast<char>(byte);
  } else if (byte == 0x7F) {
    glyph.ascii = '^';
  } else {
    // Sixteen bytes to a row: 0xC9 lies 73 past 0x80, so row 4, column 9 gives '+', and the search
    // below adds kUpperLeft.
    glyph.ascii = kUpperAsciiRows[(byte - 0x80) / 16][(byte - 0x80) % 16];
  }
  for (const LineEntry& entry : kLines) {
    if (entry.byte == byte) glyph.line = entry.line;
  }
  return glyph;
}

}  // namespace foxtone
