#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace foxtone {

enum class OptionGroup { Live, Keying, OnAir, Unattended, General, Render, Ardf };

// What the options given so far set, and what the checks after them need to know.
struct GivenOptions {
  CommandLine line;
  bool pttGiven = false;
  bool txRestGiven = false;
  bool idMinutesGiven = false;
  std::string patternOption;  // the first --pattern-* option given, for the check that --pattern is
};

// Takes an option's value (empty for an option without one) into `given`; false when the value
// is not one the option takes, with what it takes in `wanted` ("a speed from 1 to 20").
using TakeOption = bool (*)(std::string_view value, GivenOptions& given, std::string& wanted);

struct OptionRow {
  const char* name;
  const char* argument;  // as --help shows it; nullptr: the option takes no value
  OptionGroup group;
  const char* help;  // one line, wrapped by HelpText
  TakeOption take;
  char letter = 0;  // its short form, if any
};

// Every option, in the order --help lists them, each group's rows together. An option of two
// groups has a row in each, which take alike; its first row is the one getopt_long is given.
std::span<const OptionRow> OptionTable();

// Whether the option named `name` (without "--") has a row in `group`, or rows in it alone.
bool OptionInGroup(std::string_view name, OptionGroup group);
bool OptionOnlyInGroup(std::string_view name, OptionGroup group);

// The --help text, made from the table; no line is wider than 79 columns.
std::string HelpText();

}  // namespace foxtone
