/*
 * Measures keyed time by carrying out a plan of key changes: stretches closed by an unkey are
 * summed, and one still open is counted from where it began.
 */
#include "log/keyed_tally.h"

#include <algorithm>

namespace foxtone {
namespace {

// Adds up the keyed stretches of `changes`.
void Carry(const std::vector<PttChange>& changes, std::int64_t& keyedBefore,
           std::int64_t& openSince) {
  for (const PttChange& change : changes) {
    if (change.keyed) {
      openSince = change.period;
    } else {
      keyedBefore += change.period - openSince;
    }
  }
}

}  // namespace

void KeyedTally::KeyAt(std::int64_t period) {
  keyed_.KeyAt(period);
  // What lies before this key has happened, whatever comes after.
  if (period - 1 > plan_.Present()) Carry(plan_.AdvanceTo(period - 1), keyedBefore_, openSince_);
  plan_.Set(period, true);
}

void KeyedTally::UnkeyAt(std::int64_t period) {
  keyed_.UnkeyAt(period);
  plan_.Set(period, false);
}

std::int64_t KeyedTally::KeyedPeriods(std::int64_t period) const {
  // Works on copies, so that asking about a later period leaves the plan itself where it was for
  // the keys still to be set.
  PttPlan plan = plan_;
  std::int64_t keyedBefore = keyedBefore_;
  std::int64_t openSince = openSince_;
  if (period > plan.Present()) Carry(plan.AdvanceTo(period), keyedBefore, openSince);
  // A stretch that opened after `period` adds nothing rather than a negative length.
  if (plan.Keyed()) keyedBefore += std::max<std::int64_t>(period - openSince, 0);
  return keyedBefore;
}

}  // namespace foxtone
