#include "platform/posix/sound/system_timing.h"
#include "platform/posix/sound/device_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace foxtone {
namespace {

using namespace std::chrono_literals;
constexpr int kRate = 48000;

TEST(SystemTimingTest, SamplesInHoldsForYears) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    std::int64_t samples;
  };
  const Case cases[] = {
      {0ns, 0},
      {20833ns, 0},  // just short of one sample
      {20834ns, 1},
      {1s, 48000},
      {53h, 53LL * 3600 * 48000},  // where a product of nanoseconds and the rate overflowed
      {60h + 1s + 20834ns, (60LL * 3600 + 1) * 48000 + 1},
      {std::chrono::hours(24 * 365 * 10), 24LL * 365 * 10 * 3600 * 48000},
      {std::chrono::hours(24 * 365 * 200), 24LL * 365 * 200 * 3600 * 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed.count());
    EXPECT_EQ(SamplesIn(c.elapsed, kRate), c.samples);
    // The span of that many samples holds them all and is no longer than needed.
    const std::chrono::nanoseconds span = DurationOf(c.samples, kRate);
    EXPECT_LE(span, c.elapsed);
    EXPECT_EQ(SamplesIn(span, kRate), c.samples);
    if (c.samples > 0) {
      EXPECT_EQ(SamplesIn(span - 1ns, kRate), c.samples - 1);
    }
  }
}

TEST(SystemTimingTest, IsExactFarFromItsAnchor) {
  SystemTiming timing;
  const SteadyTime start = SteadyTime{} + 1000h;
  timing.Anchor(start, 12345);
  EXPECT_EQ(timing.PositionAt(start - 1s, kRate), 12345) << "before the anchor: the anchor";
  const std::chrono::nanoseconds spans[] = {1ms, 53h, 60h + 7ns, std::chrono::hours(87600)};
  for (const std::chrono::nanoseconds later : spans) {
    SCOPED_TRACE(later.count());
    const std::int64_t position = timing.PositionAt(start + later, kRate);
    EXPECT_EQ(position, 12345 + SamplesIn(later, kRate));
    EXPECT_LE(timing.DueAt(position, kRate), start + later);
    EXPECT_GT(timing.DueAt(position + 1, kRate), start + later);
  }
}

// Positions a device reports, every 100 ms, against what the watch makes of them.
TEST(DeviceWatchTest, TellsStallsAndMissingClocksFromSlowConsumers) {
  struct Case {
    const char* name;
    // Samples the device plays in each 100 ms step.
    std::int64_t (*played)(int step);
    DeviceWatch::Verdict verdict;
    int byStep;  // the verdict holds from this step on (-1: never other than Fine)
  };
  const Case cases[] = {
      {"steady", [](int) -> std::int64_t { return 4800; }, DeviceWatch::Verdict::Fine, -1},
      // A sound server's idle sink: nothing for 2 s, then what it owes at once.
      {"idle sink", [](int step) -> std::int64_t { return step % 20 == 19 ? 96000 : 0; },
       DeviceWatch::Verdict::Fine, -1},
      {"stalled", [](int step) -> std::int64_t { return step < 10 ? 4800 : 0; },
       DeviceWatch::Verdict::Stalled, 40},  // more than 3 s after the last play, at step 9
      // A device with no clock: takes a second of samples every 100 ms.
      {"no clock", [](int) -> std::int64_t { return 48000; }, DeviceWatch::Verdict::NoClock, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceWatch watch(kRate, 9600, 3000ms);
    SteadyTime now = SteadyTime{} + 5s;
    watch.Start(now, 0);
    std::int64_t played = 0;
    for (int step = 0; step < 100; ++step) {
      now += 100ms;
      played += c.played(step);
      const DeviceWatch::Verdict verdict = watch.Observe(now, played, true);
      if (c.byStep < 0 || step < c.byStep) {
        ASSERT_EQ(verdict, DeviceWatch::Verdict::Fine) << "step " << step;
      } else {
        ASSERT_EQ(verdict, c.verdict) << "step " << step;
        break;
      }
    }
  }
}

TEST(DeviceWatchTest, AnEmptyDeviceHasNotStalled) {
  DeviceWatch watch(kRate, 9600, 3000ms);
  SteadyTime now = SteadyTime{};
  watch.Start(now, 5000);
  for (int step = 0; step < 100; ++step) {
    now += 100ms;
    EXPECT_EQ(watch.Observe(now, 5000, false), DeviceWatch::Verdict::Fine);
  }
  // Samples written after the long pause get the whole patience again.
  now += 2900ms;
  EXPECT_EQ(watch.Observe(now, 5000, true), DeviceWatch::Verdict::Fine);
  now += 200ms;
  EXPECT_EQ(watch.Observe(now, 5000, true), DeviceWatch::Verdict::Stalled);
}

// What a device holds in effect beyond its own delay: only what it took ahead of real time.
TEST(DeviceWatchTest, TellsHowFarADeviceRunsAheadOfRealTime) {
  struct Case {
    const char* name;
    std::chrono::milliseconds after;
    std::int64_t played;  // since the start, which had 1000 samples behind it
    std::int64_t ahead;
  };
  const Case cases[] = {
      {"keeps time", 500ms, 24000, 0},
      {"behind real time", 500ms, 20000, 0},
      {"took everything at once", 500ms, 72000, 48000},
      {"at the start", 0ms, 9600, 9600},
      {"one sample over", 1000ms, 48001, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceWatch watch(kRate, 9600, 3000ms);
    const SteadyTime start = SteadyTime{} + 7s;
    EXPECT_EQ(watch.AheadOfRealTime(start + c.after, 1000 + c.played), 0) << "before the start";
    watch.Start(start, 1000);
    EXPECT_EQ(watch.AheadOfRealTime(start + c.after, 1000 + c.played), c.ahead);
  }
}

}  // namespace
}  // namespace foxtone
