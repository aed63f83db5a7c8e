/*
 * Derives the time of day from the virtual clock. Elapsed periods become microseconds, stretch by
 * stretch at the drift then in force; the start time and the steps are added, and the sum is split
 * into days and clock fields.
 */
#include "platform/sim/virtual_time_of_day.h"

#include "platform/floor_div.h"
#include "platform/sound/tone_queue.h"

namespace foxtone {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kMillion = 1'000'000;

// The microseconds of time of day in `periods` of a clock `ppm` fast: exact in 64 bits for
// spans of weeks.
std::int64_t MicrosecondsOf(std::int64_t periods, int ppm) {
  const std::int64_t nominal = periods * kTimerCountsPerPeriod * 1'000'000 / kTimerInputHz;
  // At 100 ppm fast, 1,000,100 nominal microseconds are 1,000,000 real ones.
  return ppm == 0 ? nominal : nominal * kMillion / (kMillion + ppm);
}

}  // namespace

std::int64_t VirtualTimeOfDay::MsAt(std::int64_t period) const {
  std::int64_t from = 0;
  int ppm = 0;
  std::int64_t us = 0;
  for (const Drift& drift : drifts_) {
    if (drift.period >= period) break;
    // The stretch before a drift runs at the previous rate, so drifts must be stored in time
    // order. Steps are simply summed and may come in any order.
    us += MicrosecondsOf(drift.period - from, ppm);
    from = drift.period;
    ppm = drift.ppm;
  }
  us += MicrosecondsOf(period - from, ppm);
  std::int64_t ms = ((std::int64_t{start_.hour} * 60 + start_.minute) * 60 + start_.second) * 1000 +
                    std::int64_t{start_.hundredths} * 10 + start_.thousandths + us / 1000;
  for (const Step& step : steps_) {
    if (period >= step.period) ms += step.ms;
  }
  return ms;
}

void VirtualTimeOfDay::DriftFrom(std::int64_t period, int ppm) { drifts_.push_back({period, ppm}); }

void VirtualTimeOfDay::StepAt(std::int64_t period, std::int64_t ms) {
  steps_.push_back({period, ms});
}

LocalTime VirtualTimeOfDay::Now() {
  const std::int64_t all = MsAt(clock_.Now());
  // Floored so that a step back past midnight works: -1 ms gives day -1 and 23:59:59.999.
  const std::int64_t days = FloorDiv(all, kMsPerDay);
  const std::int64_t ms = all - days * kMsPerDay;
  LocalTime time;
  time.hour = static_cast<int>(ms / 3'600'000);
  time.minute = static_cast<int>(ms / 60'000 % 60);
  time.second = static_cast<int>(ms / 1000 % 60);
  time.hundredths = static_cast<int>(ms / 10 % 100);
  time.thousandths = static_cast<int>(ms % 10);
  time.day = start_.day + days;
  return time;
}

}  // namespace foxtone
