#include "onair/schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "onair/keying.h"

namespace foxtone {
namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kHour = 3600 * kSecond;

LocalTime At(int hour, int minute, int second, int hundredths = 0) {
  return {hour, minute, second, hundredths};
}

TEST(WallAnchor, FollowsTheStreamAcrossMidnightAndTheClocksCorrections) {
  WallAnchor anchor;
  anchor.Set(1000, At(23, 59, 59));
  EXPECT_EQ(anchor.WallAt(1000), 24 * kHour - kSecond);
  const std::int64_t twoSeconds = PeriodsOfMs(2000);
  const std::int64_t twoSecondsMs = MsOfPeriods(twoSeconds);  // rounded up to a period
  EXPECT_EQ(anchor.WallAt(1000 + twoSeconds), 24 * kHour - kSecond + twoSecondsMs);
  // Past midnight the clock reads 00:00:01: the moment foreseen, on day 1.
  anchor.Set(1000 + twoSeconds, At(0, 0, 1));
  EXPECT_EQ(anchor.WallAt(1000 + twoSeconds), 24 * kHour + kSecond);
  // The sound device ran a little fast: the clock's reading wins.
  anchor.Set(1000 + 2 * twoSeconds, At(0, 0, 2, 70));
  EXPECT_EQ(anchor.WallAt(1000 + 2 * twoSeconds), 24 * kHour + 2700);
  // The first period at or after a moment, and back.
  for (const std::int64_t ms : {24 * kHour + 2700, 24 * kHour + 2701, 25 * kHour + 1}) {
    const std::int64_t period = anchor.PeriodAt(ms);
    EXPECT_GE(anchor.WallAt(period), ms);
    EXPECT_LT(anchor.WallAt(period - 1), ms);
  }
}

TEST(NextAt, FindsTheNextTimeOfDayFromAMoment) {
  const int twoPm = 14 * 3600;
  EXPECT_EQ(NextAt(13 * kHour, twoPm), 14 * kHour);
  EXPECT_EQ(NextAt(14 * kHour, twoPm), 14 * kHour);
  EXPECT_EQ(NextAt(14 * kHour + 1, twoPm), 38 * kHour);
  EXPECT_EQ(NextAt(30 * kHour, twoPm), 38 * kHour);
  EXPECT_EQ(NextAt(23 * kHour, 0), 24 * kHour);
}

TEST(InWindow, TakesTheStartAndNotTheStopAlsoOverMidnight) {
  const int from = 14 * 3600, to = 16 * 3600;
  EXPECT_FALSE(InWindow(14 * kHour - 1, from, to));
  EXPECT_TRUE(InWindow(14 * kHour, from, to));
  EXPECT_TRUE(InWindow(16 * kHour - 1, from, to));
  EXPECT_FALSE(InWindow(16 * kHour, from, to));
  EXPECT_TRUE(InWindow(24 * kHour + 15 * kHour, from, to));
  // 22:00 to 02:00
  EXPECT_TRUE(InWindow(23 * kHour, 22 * 3600, 2 * 3600));
  EXPECT_TRUE(InWindow(25 * kHour, 22 * 3600, 2 * 3600));
  EXPECT_FALSE(InWindow(26 * kHour, 22 * 3600, 2 * 3600));
  EXPECT_FALSE(InWindow(12 * kHour, 22 * 3600, 2 * 3600));
}

struct TurnCase {
  const char* name;
  CycleSettings cycle;
  std::optional<int> startSecond;
  std::int64_t at;
  Turn turn;
};

TEST(TurnAtOrAfter, CountsTheTurnsFromTheStartOrFromMidnight) {
  const CycleSettings second{60, 3, 2};
  const int twoPm = 14 * 3600;
  const TurnCase cases[] = {
      {"before the first", second, {}, 0, {60 * kSecond, 120 * kSecond}},
      {"its first moment", second, {}, 60 * kSecond, {60 * kSecond, 120 * kSecond}},
      {"its last moment", second, {}, 120 * kSecond - 1, {60 * kSecond, 120 * kSecond}},
      {"just after", second, {}, 120 * kSecond, {240 * kSecond, 300 * kSecond}},
      {"cycles on",
       second,
       {},
       10 * kHour,
       {10 * kHour + 60 * kSecond, 10 * kHour + 120 * kSecond}},
      {"the first slot", {60, 3, 1}, {}, 61 * kSecond, {180 * kSecond, 240 * kSecond}},
      {"the last slot", {60, 3, 3}, {}, 0, {120 * kSecond, 180 * kSecond}},
      {"from the start time",
       second,
       twoPm,
       14 * kHour,
       {14 * kHour + 60 * kSecond, 14 * kHour + 120 * kSecond}},
      {"from yesterday's start",
       second,
       twoPm,
       13 * kHour + 30 * kSecond,
       {13 * kHour + 60 * kSecond, 13 * kHour + 120 * kSecond}},
      {"the next day's",
       second,
       twoPm,
       38 * kHour + 59 * kSecond,
       {38 * kHour + 60 * kSecond, 38 * kHour + 120 * kSecond}},
      // 7000 s x 3 does not divide the day: its last 2400 s hold no third turn, and midnight
      // begins a new count.
      {"a cycle the day cuts",
       {7000, 3, 3},
       {},
       4 * 21000 * kSecond,
       {24 * kHour + 14000 * kSecond, 24 * kHour + 21000 * kSecond}},
      {"a turn the day cuts",
       {7000, 3, 1},
       {},
       4 * 21000 * kSecond + 1,
       {24 * kHour, 24 * kHour + 7000 * kSecond}},
  };
  for (const TurnCase& c : cases) {
    EXPECT_EQ(TurnAtOrAfter(c.cycle, c.startSecond, c.at), c.turn) << c.name;
  }
}

}  // namespace
}  // namespace foxtone
