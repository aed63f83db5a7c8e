/*
 * Checks how the on-air options are read from text and judged together. The parsers for a time of
 * day, a whole number and a cycle answer an empty optional for text they refuse, while
 * OnAirSettingsProblem looks at settings already parsed and answers a message when a turn is too
 * short for what it must hold. ClockText goes the other way, from a second of the day back to
 * text.
 */
#include "onair/on_air_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace foxtone {
namespace {

struct TimeCase {
  std::string text;
  // Seconds since midnight; {} in the table means that the text is refused. 14:03:07 is 14 x 3600
  // + 3 x 60 + 7 = 50587.
  std::optional<int> second;
};

// Each field takes exactly two digits. "-1:00" and "09:+1" have the length of a good time, so a
// check of the length with a number parser that accepts signs would let them through.
TEST(ParseTimeOfDay, TakesHoursMinutesAndOptionalSecondsOnTheTwentyFourHourClock) {
  const TimeCase cases[] = {
      {"00:00", 0},      {"14:03", 50580}, {"14:03:07", 50587}, {"23:59:59", 86399},
      {"24:00", {}},     {"12:60", {}},    {"12:00:60", {}},    {"9:00", {}},
      {"09:0", {}},      {"0900", {}},     {"09:00:", {}},      {"09:00:00:00", {}},
      {"", {}},          {"-1:00", {}},    {"09:+1", {}},       {" 09:00", {}},
      {"09:00:00 ", {}}, {"ab:cd", {}},
  };
  for (const TimeCase& c : cases) EXPECT_EQ(ParseTimeOfDay(c.text), c.second) << c.text;
}

TEST(ParseWhole, TakesDigitsWithinTheRangeOnly) {
  EXPECT_EQ(ParseWhole("150", 0, 5000), 150);
  EXPECT_EQ(ParseWhole("0", 0, 5000), 0);
  EXPECT_EQ(ParseWhole("5000", 0, 5000), 5000);
  EXPECT_EQ(ParseWhole("5001", 0, 5000), std::nullopt);
  EXPECT_EQ(ParseWhole("0", 1, 10), std::nullopt);
  // No length of digits wraps around into the range.
  EXPECT_EQ(ParseWhole("2147483647", 1, 2147483647), 2147483647);
  EXPECT_EQ(ParseWhole("0000000000000150", 0, 5000), 150);
  // Two of these are traps for wrapping arithmetic: 4294967297 is 2^32 + 1 and
  // 18446744073709551617 is 2^64 + 1, and both would turn into 1, which lies in the range.
  for (const char* text :
       {"2147483648", "4294967297", "99999999999999999999", "18446744073709551617"}) {
    EXPECT_EQ(ParseWhole(text, 1, 2147483647), std::nullopt) << text;
  }
  for (const char* text : {"", "-1", "+1", "1.5", "1e3", " 1", "1 ", "0x10", "9999999999"}) {
    EXPECT_EQ(ParseWhole(text, 0, 1000000), std::nullopt) << text;
  }
}

struct CycleCase {
  std::string text;
  std::optional<CycleSettings> cycle;
};

TEST(ParseCycle, TakesStepCountAndSlotThatFitADay) {
  // Step times count may fill the day but not pass it: 43200 x 2 is 86400 s and is taken, 43201 x
  // 2 is 86402 s and is refused. The slot counts from 1 up to the count.
  const CycleCase cases[] = {
      {"60/5/2", CycleSettings{60, 5, 2}},
      {"60/3/3", CycleSettings{60, 3, 3}},
      {"5/2/1", CycleSettings{5, 2, 1}},
      {"43200/2/2", CycleSettings{43200, 2, 2}},
      {"43201/2/2", {}},  // more than a day
      {"4/2/1", {}},      // no room for the lead, a tone and the tail
      {"60/1/1", {}},     // one fox needs no turns
      {"60/5/0", {}},
      {"60/5/6", {}},
      {"60/5", {}},
      {"60/5/2/1", {}},
      {"60//2", {}},
      {"a/5/2", {}},
  };
  for (const CycleCase& c : cases) {
    const std::optional<CycleSettings> got = ParseCycle(c.text);
    // Ends the test on a mismatch, because the lines below read through both optionals. Where both
    // are empty there is nothing to compare, and the loop goes on.
    ASSERT_EQ(got.has_value(), c.cycle.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->stepSeconds, c.cycle->stepSeconds) << c.text;
    EXPECT_EQ(got->count, c.cycle->count) << c.text;
    EXPECT_EQ(got->slot, c.cycle->slot) << c.text;
  }
}

struct ProblemCase {
  const char* name;
  bool keying;
  int leadMs;
  int tailMs;
  CycleSettings cycle;
  // No value means that the settings fit; otherwise the whole message is compared.
  std::optional<std::string> problem;
};

// A turn must hold the lead, a tone of 20 ticks (660 periods), the tail and 50 ms (30 periods),
// begun up to a period late: of the 2913 whole periods in 5 s, 2076 are left for the lead, which
// a lead of 3563 ms (2076 periods) fills and one of 3564 ms (2077) passes.
TEST(OnAirSettingsProblem, RefusesACycleWhoseTurnCannotHoldTheLongestToneWithLeadAndTail) {
  const CycleSettings fiveSeconds{5, 2, 1};
  // The turns of 12 and 11 s bracket the limit for 5000 ms of lead and of tail. Each takes 2914
  // periods, rounded up, so with the tone, the spare and the late period 6519 are needed: 12 s
  // hold 6991 whole periods, 11 s hold 6408.
  const ProblemCase cases[] = {
      {"lead and tail past the turn", true, 5000, 5000, fiveSeconds,
       "--cycle 5/2/1: a turn of 5 s cannot hold the lead (5000 ms), a tone of 20 ticks (1.13 s), "
       "the tail (5000 ms) and 50 ms to spare"},
      {"a lead for short tones only", true, 4000, 250, fiveSeconds,
       "--cycle 5/2/1: a turn of 5 s cannot hold the lead (4000 ms), a tone of 20 ticks (1.13 s), "
       "the tail (250 ms) and 50 ms to spare"},
      {"the longest lead that fits", true, 3563, 250, fiveSeconds, std::nullopt},
      {"a millisecond more", true, 3564, 250, fiveSeconds,
       "--cycle 5/2/1: a turn of 5 s cannot hold the lead (3564 ms), a tone of 20 ticks (1.13 s), "
       "the tail (250 ms) and 50 ms to spare"},
      {"the defaults", true, 150, 250, fiveSeconds, std::nullopt},
      {"nothing keyed: no lead or tail", false, 5000, 5000, fiveSeconds, std::nullopt},
      {"no cycle", true, 5000, 5000, {}, std::nullopt},
      {"a longer turn", true, 5000, 5000, {12, 3, 3}, std::nullopt},
      {"not long enough",
       true,
       5000,
       5000,
       {11, 3, 3},
       "--cycle 11/3/3: a turn of 11 s cannot hold the lead (5000 ms), a tone of 20 ticks "
       "(1.13 s), the tail (5000 ms) and 50 ms to spare"},
  };
  for (const ProblemCase& c : cases) {
    OnAirSettings settings;
    settings.keying = c.keying;
    settings.leadMilliseconds = c.leadMs;
    settings.tailMilliseconds = c.tailMs;
    settings.cycle = c.cycle;
    EXPECT_EQ(OnAirSettingsProblem(settings), c.problem) << c.name;
  }
}

TEST(ClockText, WritesTheSecondOfTheDayWrappedIntoTheDay) {
  EXPECT_EQ(ClockText(0), "00:00:00");
  EXPECT_EQ(ClockText(50580), "14:03:00");
  EXPECT_EQ(ClockText(86399), "23:59:59");
  EXPECT_EQ(ClockText(86400 + 61), "00:01:01");
  // In C++ the remainder of a negative number is negative, so -1 needs a day added to become
  // 86399.
  EXPECT_EQ(ClockText(-1), "23:59:59");
}

}  // namespace
}  // namespace foxtone
