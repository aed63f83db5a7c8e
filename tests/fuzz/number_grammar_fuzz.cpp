// Feeds arbitrary entries to the number grammar of ReadInteger and checks it against a second,
// independent reading: a regular expression for the forms and strtod/strtoul for the values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "platform/console/number_grammar.h"

namespace {

using foxtone::ParsedNumber;
using Kind = ParsedNumber::Kind;

bool Same(const ParsedNumber& a, const ParsedNumber& b) {
  return a.kind == b.kind && (a.kind != Kind::Value || a.value == b.value);
}

ParsedNumber FromWhole(double whole) {
  if (whole < -32768.0 || whole > 32767.0) return {Kind::Overflow, 0};
  return {Kind::Value, static_cast<std::int16_t>(whole)};
}

// What the entry should come to, or nothing where the second reading cannot be exact (more
// significant digits than a double holds, or a long exponent).
std::optional<ParsedNumber> Expected(std::string_view entry) {
  const std::size_t first = entry.find_first_not_of(' ');
  if (first == std::string_view::npos) return ParsedNumber{Kind::Value, 0};
  const std::string text(entry.substr(first, entry.find_last_not_of(' ') - first + 1));

  static const std::regex kRadix("&([Hh][0-9A-Fa-f]+|[Oo][0-7]+)");
  static const std::regex kDecimal(R"([+-]?(\d*)(?:\.(\d*))?(?:[Ee]([+-]?\d+))?)");
  std::smatch match;
  if (text[0] == '&') {
    if (!std::regex_match(text, kRadix)) return ParsedNumber{Kind::Redo, 0};
    const std::string digits = text.substr(2);
    const std::size_t significant = digits.find_first_not_of('0');
    if (significant == std::string::npos) return ParsedNumber{Kind::Value, 0};
    if (digits.size() - significant > 8) return ParsedNumber{Kind::Overflow, 0};
    const unsigned long value = std::strtoul(digits.c_str() + significant, nullptr,
                                             text[1] == 'H' || text[1] == 'h' ? 16 : 8);
    if (value > 0xFFFF) return ParsedNumber{Kind::Overflow, 0};
    return ParsedNumber{Kind::Value, static_cast<std::int16_t>(static_cast<std::uint16_t>(value))};
  }
  if (!std::regex_match(text, match, kDecimal)) return ParsedNumber{Kind::Redo, 0};
  std::string mantissa = match[1].str() + match[2].str();
  if (mantissa.empty()) return ParsedNumber{Kind::Redo, 0};
  if (match[3].length() > 4) return std::nullopt;
  mantissa.erase(0, mantissa.find_first_not_of('0'));
  if (!mantissa.empty()) mantissa.erase(mantissa.find_last_not_of('0') + 1);
  if (mantissa.size() > 15) return std::nullopt;
  return FromWhole(std::nearbyint(std::strtod(text.c_str(), nullptr)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view entry(reinterpret_cast<const char*>(data), size);
  const ParsedNumber parsed = foxtone::ParseNumber(entry);
  if (parsed.kind != Kind::Value && parsed.value != 0) std::abort();

  // Blanks around an entry never change what it means.
  const std::string padded = "  " + std::string(entry) + " ";
  if (!Same(foxtone::ParseNumber(padded), parsed)) std::abort();

  // The regular expressions recurse; keep them to entries an operator could type in a breath.
  if (size > 64) return 0;
  const std::optional<ParsedNumber> expected = Expected(entry);
  if (expected && !Same(*expected, parsed)) std::abort();
  return 0;
}
