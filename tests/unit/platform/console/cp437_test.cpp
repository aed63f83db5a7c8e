/*
 * Checks the conversions between code page 437 bytes and their Unicode, UTF-8 and ASCII forms.
 * Loops over byte values test what must hold across the table: a printable glyph, a distinct one,
 * a way back, and a printable ASCII fallback. Short tables then pin single values, and the
 * system's iconv serves as a second opinion for bytes 0x80 to 0xFF. The tests share no state, so
 * each can run alone.
 */
#include "platform/console/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <set>

namespace foxtone {
namespace {

// Rejects the control codes below 0x20, DEL with the C1 controls (0x7F to 0x9F), the surrogates
// and anything past the last Unicode code point. U+00A0, the glyph of byte 0xFF, lies just above
// the C1 range and passes.
bool IsPrintable(char32_t c) {
  return c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF;
}

TEST(Cp437, EveryByteHasAPrintableGlyph) {
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_TRUE(IsPrintable(Cp437ToUnicode(static_cast<std::uint8_t>(byte)))) << "byte " << byte;
  }
}

TEST(Cp437, GlyphsAreDistinctAndMapBack) {
  std::set<char32_t> seen;
  // Starts at 1 because byte 0 shows the same blank as 0x20. Counting it would report a repeat,
  // and the blank maps back to 0x20, not to 0.
  for (int byte = 1; byte < 256; ++byte) {
    const char32_t glyph = Cp437ToUnicode(static_cast<std::uint8_t>(byte));
    EXPECT_TRUE(seen.insert(glyph).second) << "byte " << byte << " repeats a glyph";
    EXPECT_EQ(UnicodeToCp437(glyph), byte);
  }
  EXPECT_EQ(Cp437ToUnicode(0), U' ');
  EXPECT_EQ(UnicodeToCp437(U' '), 0x20);
  EXPECT_EQ(UnicodeToCp437(U'€'), std::nullopt);
  // Byte 0x1B shows an arrow, so the arrow maps to it and the control code U+001B has no byte of
  // its own.
  EXPECT_EQ(UnicodeToCp437(0x1B), std::nullopt);
}

struct KnownGlyph {
  std::uint8_t byte;
  char32_t glyph;
  const char* utf8;
};

TEST(Cp437, KnownGlyphsAndTheirUtf8) {
  const KnownGlyph cases[] = {
      {0x00, U' ', " "},
      {0x01, U'☺', "\xE2\x98\xBA"},
      {0x03, U'♥', "\xE2\x99\xA5"},
      {0x07, U'•', "\xE2\x80\xA2"},
      {0x0A, U'◙', "\xE2\x97\x99"},
      {0x0D, U'♪', "\xE2\x99\xAA"},
      {0x1B, U'←', "\xE2\x86\x90"},
      {0x1F, U'▼', "\xE2\x96\xBC"},
      {0x41, U'A', "A"},
      {0x7F, U'⌂', "\xE2\x8C\x82"},
      {0x80, U'Ç', "\xC3\x87"},
      {0x9E, U'₧', "\xE2\x82\xA7"},
      {0xC9, U'╔', "\xE2\x95\x94"},
      {0xE1, U'ß', "\xC3\x9F"},
      {0xFF, U'\u00A0', "\xC2\xA0"},
  };
  for (const KnownGlyph& c : cases) {
    EXPECT_EQ(Cp437ToUnicode(c.byte), c.glyph) << "byte " << int{c.byte};
    EXPECT_EQ(Cp437ToUtf8(c.byte), c.utf8) << "byte " << int{c.byte};
  }
}

// The C library's own code page 437 converter is an independent source for the upper half
// (its lower half is ASCII with control codes, which the screen shows as glyphs instead).
TEST(Cp437, UpperHalfAgreesWithTheSystemConverter) {
  iconv_t converter = iconv_open("UTF-32LE", "CP437");
  // iconv_open reports failure as (iconv_t)-1, not null. A C library without this code page skips
  // the test instead of failing it.
  if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter";
  for (int byte = 0x80; byte < 256; ++byte) {
    char in = static_cast<char>(byte);
    char out[4] = {};
    char* inPointer = &in;
    char* outPointer = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    ASSERT_NE(iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft),
              static_cast<size_t>(-1));
    std::uint32_t expected = 0;
    std::memcpy(&expected, out, sizeof expected);
    EXPECT_EQ(static_cast<std::uint32_t>(Cp437ToUnicode(static_cast<std::uint8_t>(byte))), expected)
        << "byte " << byte;
  }
  iconv_close(converter);
}

TEST(Cp437, AsciiFallbackIsPrintableAscii) {
  for (int byte = 0; byte < 256; ++byte) {
    const AsciiGlyph glyph = Cp437ToAscii(static_cast<std::uint8_t>(byte));
    EXPECT_GE(glyph.ascii, 0x20) << "byte " << byte;
    EXPECT_LT(glyph.ascii, 0x7F) << "byte " << byte;
    // 0x7F is left out because it is the house glyph here, not ASCII; its fallback is '^'.
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(glyph.ascii, static_cast<char>(byte));
      EXPECT_EQ(glyph.line, LineGlyph::kNone);
    }
    if (byte >= 0xB3 && byte <= 0xDA) {
      EXPECT_NE(glyph.line, LineGlyph::kNone) << "box drawing byte " << byte;
    }
  }
}

// Single and double lines share a LineGlyph and may differ only in ASCII: 0xC4 gives '-' and 0xCD
// gives '=', both kHorizontal.
TEST(Cp437, AsciiFallbackForms) {
  const struct {
    std::uint8_t byte;
    char ascii;
    LineGlyph line;
  } cases[] = {
      {0xC9, '+', LineGlyph::kUpperLeft},  {0xBB, '+', LineGlyph::kUpperRight},
      {0xC8, '+', LineGlyph::kLowerLeft},  {0xBC, '+', LineGlyph::kLowerRight},
      {0xCD, '=', LineGlyph::kHorizontal}, {0xC4, '-', LineGlyph::kHorizontal},
      {0xB3, '|', LineGlyph::kVertical},   {0xBA, '|', LineGlyph::kVertical},
      {0xC3, '+', LineGlyph::kTeeRight},   {0xB4, '+', LineGlyph::kTeeLeft},
      {0xC1, '+', LineGlyph::kTeeUp},      {0xC2, '+', LineGlyph::kTeeDown},
      {0xC5, '+', LineGlyph::kCross},      {0xDB, '#', LineGlyph::kBlock},
      {0xB1, '#', LineGlyph::kShade},      {0xF8, 'o', LineGlyph::kDegree},
      {0x18, '^', LineGlyph::kArrowUp},    {0x1B, '<', LineGlyph::kArrowLeft},
      {0x82, 'e', LineGlyph::kNone},       {0x9A, 'U', LineGlyph::kNone},
      {0xE3, 'p', LineGlyph::kPi},         {0xFF, ' ', LineGlyph::kNone},
      {0x00, ' ', LineGlyph::kNone},       {0x7F, '^', LineGlyph::kNone},
  };
  for (const auto& c : cases) {
    const AsciiGlyph glyph = Cp437ToAscii(c.byte);
    EXPECT_EQ(glyph.ascii, c.ascii) << "byte " << int{c.byte};
    EXPECT_EQ(glyph.line, c.line) << "byte " << int{c.byte};
  }
}

}  // namespace
}  // namespace foxtone
