#include "platform/console/number_grammar.h"

#include <cstddef>
#include <string>

namespace foxtone {
namespace {

using Kind = ParsedNumber::Kind;

constexpr ParsedNumber kRedo{Kind::Redo, 0};
constexpr ParsedNumber kOverflow{Kind::Overflow, 0};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int OctalValue(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// &H and &O: a 16-bit pattern, so &HFFFF is -1; more than 16 bits is an overflow.
ParsedNumber ParseRadix(std::string_view digits, int radix) {
  if (digits.empty()) return kRedo;
  long value = 0;
  for (char c : digits) {
    const int digit = radix == 16 ? HexValue(c) : OctalValue(c);
    if (digit < 0) return kRedo;
    // Keep scanning after an overflow: a stray character still makes the entry a Redo.
    if (value <= 0xFFFF) value = value * radix + digit;
  }
  if (value > 0xFFFF) return kOverflow;
  return {Kind::Value, static_cast<std::int16_t>(static_cast<std::uint16_t>(value))};
}

// A decimal number, rounded half to even from its exact decimal digits (no binary floating
// point, so halves such as 2.5 or 32767.5 round exactly).
ParsedNumber ParseDecimal(std::string_view text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }

  // The significant digits, without leading zeros, and how many of them stand before the point.
  std::string digits;
  long pointPlace = 0;
  bool anyDigit = false;
  for (; at < text.size() && IsDigit(text[at]); ++at) {
    anyDigit = true;
    if (digits.empty() && text[at] == '0') continue;
    digits.push_back(text[at]);
    ++pointPlace;
  }
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && IsDigit(text[at]); ++at) {
      anyDigit = true;
      if (digits.empty() && text[at] == '0') {
        --pointPlace;
        continue;
      }
      digits.push_back(text[at]);
    }
  }
  if (!anyDigit) return kRedo;

  if (at < text.size() && (text[at] == 'E' || text[at] == 'e')) {
    ++at;
    bool exponentNegative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      exponentNegative = text[at] == '-';
      ++at;
    }
    if (at >= text.size() || !IsDigit(text[at])) return kRedo;
    // Saturates far beyond any exponent that could still matter to a 16-bit result.
    constexpr long kExponentCap = 1'000'000;
    long exponent = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (text[at] - '0');
    }
    pointPlace += exponentNegative ? -exponent : exponent;
  }
  if (at != text.size()) return kRedo;

  if (digits.empty()) return {Kind::Value, 0};
  // digits[0] is not zero, so the magnitude is at least 10^(pointPlace - 1).
  if (pointPlace > 5) return kOverflow;
  if (pointPlace < 0) return {Kind::Value, 0};

  long whole = 0;
  for (long i = 0; i < pointPlace; ++i) {
    const auto index = static_cast<std::size_t>(i);
    whole = whole * 10 + (index < digits.size() ? digits[index] - '0' : 0);
  }
  const auto firstFraction = static_cast<std::size_t>(pointPlace);
  if (firstFraction < digits.size()) {
    const char halfDigit = digits[firstFraction];
    const bool beyondHalf = digits.find_first_not_of('0', firstFraction + 1) != std::string::npos;
    if (halfDigit > '5' || (halfDigit == '5' && (beyondHalf || whole % 2 == 1))) ++whole;
  }

  const long value = negative ? -whole : whole;
  if (value < -32768 || value > 32767) return kOverflow;
  return {Kind::Value, static_cast<std::int16_t>(value)};
}

}  // namespace

ParsedNumber ParseNumber(std::string_view entry) {
  const std::string_view text = TrimBlanks(entry);
  if (text.empty()) return {Kind::Value, 0};
  if (text[0] == '&') {
    if (text.size() < 2) return kRedo;
    switch (text[1]) {
      case 'H':
      case 'h':
        return ParseRadix(text.substr(2), 16);
      case 'O':
      case 'o':
        return ParseRadix(text.substr(2), 8);
      default:
        return kRedo;
    }
  }
  return ParseDecimal(text);
}

}  // namespace foxtone
