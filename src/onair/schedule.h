#pragma once

#include <cstdint>
#include <optional>

#include "platform/time_of_day.h"
#include "program/on_air_settings.h"

namespace foxtone {

// Times of the hunt are milliseconds of local time, counted on from the midnight before the
// tone loop began (so the next day's 01:00 is 90000000): the schedule repeats every day.
inline constexpr std::int64_t kMsPerDay = 86'400'000;

std::int64_t MsOfDay(const LocalTime& time);

// Ties the stream's tone-clock periods to the local time of day, across midnight.
class WallAnchor {
 public:
  // At `period` of the stream the clock reads `now`. The first reading lies on day 0; each later
  // one on the day that puts it nearest to where the last anchor foresaw it, so midnight passes
  // and the clock's small corrections (and the sound device's drift) are followed.
  void Set(std::int64_t period, const LocalTime& now);
  bool IsSet() const { return set_; }
  std::int64_t WallAt(std::int64_t period) const;
  // The first period at or after `wallMs`.
  std::int64_t PeriodAt(std::int64_t wallMs) const;

 private:
  bool set_ = false;
  std::int64_t period_ = 0;
  std::int64_t wallMs_ = 0;
};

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
