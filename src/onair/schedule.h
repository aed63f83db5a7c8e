#pragma once

#include <cstdint>
#include <optional>

#include "platform/time_of_day.h"
#include "program/on_air_settings.h"

namespace foxtone {

// Times of the hunt are milliseconds of local time, counted from the local midnight that
// began 1970-01-01 (the date and the time of day of the clock's reading): the schedule
// repeats every day.
inline constexpr std::int64_t kMsPerDay = 86'400'000;
// A reading this far from where the stream foresaw it is a step of the clock (set by hand, or
// by NTP on a board that started at a wrong time), not the drift of the sound device's clock
// or the hundredths the clock is read in.
inline constexpr std::int64_t kClockStepMs = 1000;

std::int64_t MsOfDay(const LocalTime& time);
// The moment of a reading, on the hunt's count.
std::int64_t LocalMs(const LocalTime& time);

// Ties the stream's tone-clock periods to the local time: when each is heard.
class WallAnchor {
 public:
  // At `period` of the stream the clock reads `now`: the reading wins, whatever the stream
  // foresaw (midnight, the clock's corrections, a step of any size or sign). Returns how far
  // the reading lies from where the last anchor foresaw it (0 for the first).
  std::int64_t Set(std::int64_t period, const LocalTime& now);
  // The same for the stream's sample `sample` (at kSampleRate): the one being heard.
  std::int64_t SetAtSample(std::int64_t sample, const LocalTime& now);
  bool IsSet() const { return set_; }
  // When `period` begins, to the millisecond at or before it.
  std::int64_t WallAt(std::int64_t period) const;
  // The first period at or after `wallMs`.
  std::int64_t PeriodAt(std::int64_t wallMs) const;

 private:
  std::int64_t SetAt(std::int64_t streamUnits, const LocalTime& now);

  bool set_ = false;
  std::int64_t streamUnits_ = 0;  // the anchor's place in the stream, in kStreamUnitsPerSecond
  std::int64_t wallMs_ = 0;
};

// Whether the clock moved by `ms` against the stream is a step.
bool IsClockStep(std::int64_t ms);

// The loop's start time and stop time, as the loop entered at `enteredWall` has them: the
// start time when it holds for one (none inside the window between the two, or when the start
// time is the present), and the stop after the start (or after the entry). After a step of the
// clock the entry moves with it and these are found again, so they follow the present.
struct HuntTimes {
  std::optional<std::int64_t> startWall;
  std::optional<std::int64_t> stopWall;
  friend bool operator==(const HuntTimes&, const HuntTimes&) = default;
};
HuntTimes HuntTimesFrom(const OnAirSettings& settings, std::int64_t enteredWall);

// The first moment at or after `wallMs` whose time of day is `second`.
std::int64_t NextAt(std::int64_t wallMs, int second);
// Whether `wallMs` lies in the daily window from `start` up to `stop` (seconds of the day; it
// may pass midnight).
bool InWindow(std::int64_t wallMs, int start, int stop);

// One turn of this fox: keyed from `start` up to `end`.
struct Turn {
  std::int64_t start = 0;
  std::int64_t end = 0;
  friend bool operator==(const Turn&, const Turn&) = default;
};
// This fox's turn that holds `wallMs`, or else the next one. The turns are counted from the
// start time of each day (the last one at or before `wallMs`), or from midnight without one;
// a cycle cut short by the next day's count loses what does not fit.
Turn TurnAtOrAfter(const CycleSettings& cycle, std::optional<int> startSecond, std::int64_t wallMs);

}  // namespace foxtone
