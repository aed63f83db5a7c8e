#pragma once

#include <cstdint>
#include <string_view>

namespace foxtone {

// What an entered number comes to.
struct ParsedNumber {
  enum class Kind { Value, Overflow, Redo };
  Kind kind = Kind::Value;
  std::int16_t value = 0;  // for Kind::Value
};

// The number grammar of ReadInteger: surrounding blanks ignored, empty gives 0, a decimal number
// with sign, fraction and exponent, or &H hexadecimal and &O octal; rounded half to even.
// Out of -32768..32767 is Overflow; other text after the number (a type mark included) is Redo.
ParsedNumber ParseNumber(std::string_view entry);

}  // namespace foxtone
