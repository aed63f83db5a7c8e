/*
 * Places the tone stream on the local clock and works out when the loop starts, stops and takes
 * its turns. An anchor pairs one stream position with one clock reading; set it first, since
 * WallAt and PeriodAt extrapolate from that pair. The daily times are plain arithmetic on local
 * milliseconds.
 */
#include "onair/schedule.h"

#include <algorithm>

#include "platform/floor_div.h"
#include "platform/sound/synthesis.h"
#include "platform/sound/tone_queue.h"

namespace foxtone {
namespace {

// The stream's places in units that count periods, samples and milliseconds alike: a second
// holds 1193180 x 48000 / 20 of them (a timer count 2400, a sample 59659).
constexpr std::int64_t kStreamUnitsPerSecond = 2'863'632'000;
constexpr std::int64_t kUnitsPerPeriod =
    kStreamUnitsPerSecond / kTimerInputHz * kTimerCountsPerPeriod;
constexpr std::int64_t kUnitsPerSample = kStreamUnitsPerSecond / kSampleRate;
constexpr std::int64_t kUnitsPerMs = kStreamUnitsPerSecond / 1000;
static_assert(kStreamUnitsPerSecond % kTimerInputHz == 0 &&
              kStreamUnitsPerSecond % kSampleRate == 0);

}  // namespace

std::int64_t MsOfDay(const LocalTime& time) {
  return ((std::int64_t{time.hour} * 60 + time.minute) * 60 + time.second) * 1000 +
         std::int64_t{time.hundredths} * 10 + time.thousandths;
}

std::int64_t LocalMs(const LocalTime& time) { return time.day * kMsPerDay + MsOfDay(time); }

std::int64_t WallAnchor::Set(std::int64_t period, const LocalTime& now) {
  return SetAt(period * kUnitsPerPeriod, now);
}

std::int64_t WallAnchor::SetAtSample(std::int64_t sample, const LocalTime& now) {
  return SetAt(sample * kUnitsPerSample, now);
}

std::int64_t WallAnchor::SetAt(std::int64_t streamUnits, const LocalTime& now) {
  const std::int64_t wall = LocalMs(now);
  // Measured before the anchor is overwritten, and positive when the clock ran ahead: 2000 ms of
  // stream against 2500 ms of clock give 500.
  const std::int64_t moved =
      set_ ? wall - (wallMs_ + FloorDiv(streamUnits - streamUnits_, kUnitsPerMs)) : 0;
  streamUnits_ = streamUnits;
  wallMs_ = wall;
  set_ = true;
  return moved;
}

bool IsClockStep(std::int64_t ms) { return ms >= kClockStepMs || ms <= -kClockStepMs; }

HuntTimes HuntTimesFrom(const OnAirSettings& settings, std::int64_t enteredWall) {
  HuntTimes times;
  std::int64_t from = enteredWall;
  if (settings.startSecond) {
    const bool inWindow =
        settings.stopSecond && InWindow(enteredWall, *settings.startSecond, *settings.stopSecond);
    const std::int64_t start = NextAt(enteredWall, *settings.startSecond);
    if (!inWindow && start > enteredWall) {
      times.startWall = start;
      from = start;
    }
  }
  // NextAt accepts the moment itself, so the extra 1 ms keeps a stop equal to the start from
  // ending the loop at once: with both at 08:00 the stop falls a day later.
  if (settings.stopSecond) times.stopWall = NextAt(from + 1, *settings.stopSecond);
  return times;
}

std::int64_t WallAnchor::WallAt(std::int64_t period) const {
  return wallMs_ + FloorDiv(period * kUnitsPerPeriod - streamUnits_, kUnitsPerMs);
}

std::int64_t WallAnchor::PeriodAt(std::int64_t wallMs) const {
  // The first period whose wall time is at or after wallMs: whose units reach the anchor's and
  // the milliseconds from it.
  const std::int64_t units = streamUnits_ + (wallMs - wallMs_) * kUnitsPerMs;
  // Negating around FloorDiv rounds up: 7 units at 3 to a period give period 3, not 2.
  return -FloorDiv(-units, kUnitsPerPeriod);
}

// The second must lie within one day. At 10:00, second 28800 (08:00) has passed, so tomorrow's
// 08:00 is returned.
std::int64_t NextAt(std::int64_t wallMs, int second) {
  const std::int64_t day = FloorDiv(wallMs, kMsPerDay) * kMsPerDay;
  const std::int64_t at = day + std::int64_t{second} * 1000;
  return at >= wallMs ? at : at + kMsPerDay;
}

bool InWindow(std::int64_t wallMs, int start, int stop) {
  const std::int64_t ofDay = wallMs - FloorDiv(wallMs, kMsPerDay) * kMsPerDay;
  const std::int64_t from = std::int64_t{start} * 1000;
  const std::int64_t to = std::int64_t{stop} * 1000;
  // A start later than the stop passes midnight: from 22:00 to 06:00, 23:00 is inside and 06:00
  // outside. Equal times make an empty window.
  return from <= to ? ofDay >= from && ofDay < to : ofDay >= from || ofDay < to;
}

// Slots count from 1. Step and count must be positive, and the slot's first turn must end within a
// day, or the loop finds nothing to return. With 60 s steps, count 5, slot 2 and no start,
// 00:01:30 gives 00:01:00 to 00:02:00, while 00:02:10 gives the turn at 00:06:00.
Turn TurnAtOrAfter(const CycleSettings& cycle, std::optional<int> startSecond,
                   std::int64_t wallMs) {
  const std::int64_t step = std::int64_t{cycle.stepSeconds} * 1000;
  const std::int64_t length = step * cycle.count;
  const std::int64_t offset = step * (cycle.slot - 1);
  const std::int64_t origin = std::int64_t{startSecond.value_or(0)} * 1000;
  // The day's count that holds wallMs began at its last origin at or before it.
  std::int64_t dayStart = FloorDiv(wallMs - origin, kMsPerDay) * kMsPerDay + origin;
  for (;;) {
    const std::int64_t nextDay = dayStart + kMsPerDay;
    // Once dayStart has moved past wallMs the difference is negative; zero then picks that day's
    // first turn.
    const std::int64_t since = std::max<std::int64_t>(wallMs - dayStart - offset, 0);
    std::int64_t start = dayStart + offset + FloorDiv(since, length) * length;
    if (start + step <= wallMs) start += length;
    if (start + step <= nextDay) return {start, start + step};
    dayStart = nextDay;  // no whole turn left in this day's count
  }
}

}  // namespace foxtone
