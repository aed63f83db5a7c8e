#include "cwid/morse_table.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foxtone {
namespace {

// The table as the operator's card reads it, in the order the entries are tried.
const std::vector<std::pair<char, std::string_view>> kCard = {
    {'a', ".-"},    {'b', "-..."},   {'c', "-.-."},   {'d', "-.."},    {'e', "."},
    {'f', "..-."},  {'g', "--."},    {'h', "...."},   {'i', ".."},     {'j', ".---"},
    {'k', "-.-"},   {'l', ".-.."},   {'m', "--"},     {'n', "-."},     {'o', "---"},
    {'p', ".--."},  {'q', "--.-"},   {'r', ".-."},    {'s', "..."},    {'t', "-"},
    {'u', "..-"},   {'v', "...-"},   {'w', ".--"},    {'x', "-..-"},   {'y', "-.--"},
    {'z', "--.."},  {'1', ".----"},  {'2', "..---"},  {'3', "...--"},  {'4', "....-"},
    {'5', "....."}, {'6', "-...."},  {'7', "--..."},  {'8', "---.."},  {'9', "----."},
    {'0', "-----"}, {'.', ".-.-.-"}, {'?', "..--.."}, {',', "--..--"}, {'-', "-...-"},
    {'/', "-..-."}, {' ', " "},
};

TEST(MorseTable, HoldsEveryEntryInItsOrder) {
  ASSERT_EQ(MorseTable.size(), kCard.size());
  for (std::size_t i = 0; i < kCard.size(); ++i) {
    EXPECT_EQ(MorseTable[i].key, kCard[i].first) << "entry " << i;
    EXPECT_EQ(MorseTable[i].pattern, kCard[i].second) << "entry " << i;
  }
  // The hyphen's pattern has five elements, not six.
  EXPECT_EQ(MorseTable[39].pattern, "-...-");
}

// What every code from 0 to 255 keys: the table's own keys, the upper-case letters, and the
// control codes that setting bit 5 turns into keys; nothing else.
TEST(MorsePattern, FindsExactlyTheCharactersThatHaveAnEntry) {
  std::map<int, std::string_view> expected;
  for (const auto& [key, pattern] : kCard) expected[static_cast<unsigned char>(key)] = pattern;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    expected[letter - 'a' + 'A'] = expected[letter];
  }
  expected[12] = "--..--";  // ","
  expected[13] = "-...-";   // "-": a carriage return keys the hyphen
  expected[14] = ".-.-.-";  // "."
  expected[15] = "-..-.";   // "/"
  for (int code = 16; code <= 25; ++code) expected[code] = expected['0' + code - 16];
  expected[31] = "..--..";  // "?"

  for (int code = 0; code < 256; ++code) {
    const std::optional<std::string_view> found = MorsePattern(static_cast<char>(code));
    const auto want = expected.find(code);
    if (want == expected.end()) {
      EXPECT_FALSE(found.has_value()) << "code " << code << " keys " << found.value_or("");
    } else {
      EXPECT_EQ(found, std::optional<std::string_view>(want->second)) << "code " << code;
    }
  }
  // Code 0 has the blank's key, but the blank's entry is compared with the character itself.
  EXPECT_EQ(MorsePattern('\0'), std::nullopt);
  EXPECT_EQ(MorsePattern(' '), std::optional<std::string_view>(" "));
}

TEST(KeysMorse, TellsAMessageThatKeysAnElementFromOneThatOnlyRests) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, bool> cases[] = {
      {"", false},          {" ", false},
      {"   ", false},       {"#*+", false},  // outside the table: only closing rests
      {"\0\0"sv, false},    {"# E", true},
      {"e", true},          {"\r", true},  // keys the hyphen
      {"DE N0CALL ", true},
  };
  for (const auto& [message, keys] : cases) {
    EXPECT_EQ(KeysMorse(message), keys) << "\"" << message << "\"";
  }
}

}  // namespace
}  // namespace foxtone
