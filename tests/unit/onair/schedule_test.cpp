#include "onair/schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "onair/keying.h"

namespace foxtone {
namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kHour = 3600 * kSecond;

LocalTime At(int hour, int minute, int second, int hundredths = 0, std::int64_t day = 0) {
  return {hour, minute, second, hundredths, day};
}

TEST(WallAnchor, FollowsTheStreamAcrossMidnightAndTheClocksCorrections) {
  WallAnchor anchor;
  EXPECT_EQ(anchor.Set(1000, At(23, 59, 59)), 0);
  EXPECT_EQ(anchor.WallAt(1000), 24 * kHour - kSecond);
  const std::int64_t twoSeconds = PeriodsOfMs(2000);
  const std::int64_t twoSecondsMs = MsOfPeriods(twoSeconds);  // rounded up to a period
  EXPECT_EQ(anchor.WallAt(1000 + twoSeconds), 24 * kHour - kSecond + twoSecondsMs);
  // Past midnight the clock reads 00:00:01 of the next day: about the moment foreseen.
  EXPECT_EQ(anchor.Set(1000 + twoSeconds, At(0, 0, 1, 0, 1)), 2000 - twoSecondsMs);
  EXPECT_EQ(anchor.WallAt(1000 + twoSeconds), 24 * kHour + kSecond);
  // The sound device ran a little fast: the clock's reading wins.
  anchor.Set(1000 + 2 * twoSeconds, At(0, 0, 2, 70, 1));
  EXPECT_EQ(anchor.WallAt(1000 + 2 * twoSeconds), 24 * kHour + 2700);
  // The first period at or after a moment, and back.
  for (const std::int64_t ms : {24 * kHour + 2700, 24 * kHour + 2701, 25 * kHour + 1}) {
    const std::int64_t period = anchor.PeriodAt(ms);
    EXPECT_GE(anchor.WallAt(period), ms);
    EXPECT_LT(anchor.WallAt(period - 1), ms);
  }
}

// Keyed by what is heard: the anchor ties the sample being heard, which falls anywhere between
// two periods, to a reading in milliseconds; a period's time is then that of its first sample,
// to the millisecond at or before it, and PeriodAt finds the first period at or after a moment.
TEST(WallAnchor, TiesTheSampleHeardToTheReadingToTheMillisecond) {
  LocalTime reading = At(10, 0, 0, 0, 19000);
  reading.thousandths = 7;
  EXPECT_EQ(MsOfDay(reading), 10 * kHour + 7);
  const std::int64_t base = LocalMs(reading);
  // A period lasts 2048 / 1193180 s, 82.39 samples.
  struct Case {
    std::int64_t sample;
    std::int64_t period;        // the first that begins at or after the reading's millisecond
    std::int64_t wallOfPeriod;  // from the reading
  };
  const Case cases[] = {
      {8239, 101, 1},  // 100 began 0.004 ms before the sample, 101 begins 1.71 ms after it
      {8240, 101, 1}, {8200, 100, 0},            // 100 begins 0.81 ms after it
      {8150, 99, 0},                             // 99 begins 0.13 ms after it
      {0, 0, 0},      {48'000'000, 582'608, 0},  // 1000 s: 582607.42 periods
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sample " << c.sample);
    WallAnchor anchor;
    EXPECT_EQ(anchor.SetAtSample(c.sample, reading), 0);
    EXPECT_EQ(anchor.PeriodAt(base), c.period);
    EXPECT_EQ(anchor.WallAt(c.period), base + c.wallOfPeriod);
    EXPECT_LT(anchor.WallAt(c.period - 1), base);
    // A minute later, exactly as the stream's own time says.
    const std::int64_t minute = anchor.PeriodAt(base + 60 * kSecond);
    const double exactMs = (static_cast<double>(minute) * 2048.0 / 1193180.0 -
                            static_cast<double>(c.sample) / 48000.0) *
                           1000.0;
    EXPECT_GE(exactMs, 60'000.0);
    EXPECT_LT(exactMs, 60'000.0 + 2048'000.0 / 1193180.0);
  }
  // A period-based anchor agrees with one at the period's first sample (period 582608 begins
  // at sample 48000047.6).
  WallAnchor byPeriod;
  byPeriod.Set(582'608, reading);
  WallAnchor bySample;
  bySample.SetAtSample(48'000'048, reading);
  for (const std::int64_t ms : {kSecond, 59 * kSecond, 3 * kHour}) {
    EXPECT_EQ(byPeriod.PeriodAt(base + ms), bySample.PeriodAt(base + ms)) << ms;
  }
}

// The clock stepped while the stream played a second: the reading is the present whatever
// the size and sign of the step, a step of half a day or more included, and the step is told.
class WallAnchorStep : public testing::TestWithParam<std::int64_t> {};

TEST_P(WallAnchorStep, TakesTheReadingAndTellsTheStep) {
  const std::int64_t step = GetParam();
  const std::int64_t oneSecond = PeriodsOfMs(1000);
  const std::int64_t start = 19000 * kMsPerDay + 14 * kHour;  // a day of 2022, at 14:00
  const auto reading = [](std::int64_t ms) {
    const std::int64_t ofDay = ms % kMsPerDay;
    return At(static_cast<int>(ofDay / kHour), static_cast<int>(ofDay / 60'000 % 60),
              static_cast<int>(ofDay / 1000 % 60), static_cast<int>(ofDay / 10 % 100),
              ms / kMsPerDay);
  };
  WallAnchor anchor;
  anchor.Set(0, reading(start));
  const std::int64_t then = start + MsOfPeriods(oneSecond) + step;
  const std::int64_t moved = anchor.Set(oneSecond, reading(then));
  EXPECT_EQ(anchor.WallAt(oneSecond), then - then % 10);
  EXPECT_LE(std::abs(moved - step), 10);
  EXPECT_EQ(IsClockStep(moved), step != 0);
  // Periods after the reading lie after it on the clock, by the stream's time.
  EXPECT_EQ(anchor.PeriodAt(then - then % 10 + 60 * kSecond), oneSecond + PeriodsOfMs(60'000));
}

INSTANTIATE_TEST_SUITE_P(Steps, WallAnchorStep,
                         testing::Values(0, 1000, -1000, 5 * 60 * kSecond, -5 * 60 * kSecond,
                                         11 * kHour, -11 * kHour, 13 * kHour, -13 * kHour,
                                         48 * kHour, -48 * kHour, 24 * kHour, -36 * kHour));

TEST(IsClockStep, TakesASecondOrMoreEitherWayAndNotTheDriftBelow) {
  EXPECT_FALSE(IsClockStep(0));
  EXPECT_FALSE(IsClockStep(999));
  EXPECT_FALSE(IsClockStep(-999));
  EXPECT_TRUE(IsClockStep(1000));
  EXPECT_TRUE(IsClockStep(-1000));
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

struct HuntTimesCase {
  const char* name;
  std::optional<int> startSecond;
  std::optional<int> stopSecond;
  std::int64_t entered;
  HuntTimes times;
};

TEST(HuntTimesFrom, HoldsForTheNextStartAndStopsAtTheFirstStopAfterIt) {
  const int two = 14 * 3600, four = 16 * 3600;
  const std::int64_t day = 19000 * kMsPerDay;
  const HuntTimesCase cases[] = {
      {"neither", {}, {}, day + 13 * kHour, {}},
      {"before the start", two, {}, day + 13 * kHour, {day + 14 * kHour, {}}},
      {"at the start", two, {}, day + 14 * kHour, {}},
      {"a start just passed", two, {}, day + 14 * kHour + 1, {day + 38 * kHour, {}}},
      {"before the window", two, four, day + 13 * kHour, {day + 14 * kHour, day + 16 * kHour}},
      {"inside the window", two, four, day + 15 * kHour, {{}, day + 16 * kHour}},
      {"after the window", two, four, day + 17 * kHour, {day + 38 * kHour, day + 40 * kHour}},
      {"a stop alone", {}, four, day + 17 * kHour, {{}, day + 40 * kHour}},
      {"at the stop", {}, four, day + 16 * kHour, {{}, day + 40 * kHour}},
      {"a window over midnight", 22 * 3600, 2 * 3600, day + 25 * kHour, {{}, day + 26 * kHour}},
  };
  for (const HuntTimesCase& c : cases) {
    OnAirSettings settings;
    settings.startSecond = c.startSecond;
    settings.stopSecond = c.stopSecond;
    EXPECT_EQ(HuntTimesFrom(settings, c.entered), c.times) << c.name;
  }
}

}  // namespace
}  // namespace foxtone
