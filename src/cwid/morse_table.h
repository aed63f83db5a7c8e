#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace foxtone {

// One entry of the Morse table: a lookup key and its elements, "." and "-" (the blank's
// pattern is one blank, keyed as a rest).
struct MorseEntry {
  char key;
  std::string_view pattern;
};

// The entries in the order they are tried; the blank's entry comes last.
inline constexpr std::array<MorseEntry, 42> MorseTable = {{
    {'a', ".-"},    {'b', "-..."},   {'c', "-.-."},   {'d', "-.."},    {'e', "."},
    {'f', "..-."},  {'g', "--."},    {'h', "...."},   {'i', ".."},     {'j', ".---"},
    {'k', "-.-"},   {'l', ".-.."},   {'m', "--"},     {'n', "-."},     {'o', "---"},
    {'p', ".--."},  {'q', "--.-"},   {'r', ".-."},    {'s', "..."},    {'t', "-"},
    {'u', "..-"},   {'v', "...-"},   {'w', ".--"},    {'x', "-..-"},   {'y', "-.--"},
    {'z', "--.."},  {'1', ".----"},  {'2', "..---"},  {'3', "...--"},  {'4', "....-"},
    {'5', "....."}, {'6', "-...."},  {'7', "--..."},  {'8', "---.."},  {'9', "----."},
    {'0', "-----"}, {'.', ".-.-.-"}, {'?', "..--.."}, {',', "--..--"}, {'-', "-...-"},
    {'/', "-..-."}, {' ', " "},
}};

// The pattern keyed for the character `c`, or nothing when `c` is outside the table. The key is
// `c` with bit 5 set (so "A" finds "a" and code 13 finds "-"); the blank's entry, tried last, is
// compared with `c` itself, so code 0 finds nothing.
constexpr std::optional<std::string_view> MorsePattern(char c) {
  const char key = static_cast<char>(c | 0x20);
  for (std::size_t i = 0; i + 1 < MorseTable.size(); ++i) {
    if (MorseTable[i].key == key) return MorseTable[i].pattern;
  }
  const MorseEntry& blank = MorseTable.back();
  if (blank.key == c) return blank.pattern;
  return std::nullopt;
}

// Whether an identification of `message` keys anything: a character outside the table keys only
// its closing rest, and a word space only rests.
constexpr bool KeysMorse(std::string_view message) {
  for (const char c : message) {
    const std::optional<std::string_view> pattern = MorsePattern(c);
    if (pattern && pattern->find_first_of(".-") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace foxtone
