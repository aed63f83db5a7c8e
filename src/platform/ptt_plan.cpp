/*
 * Keeps keying changes in rising periods and alternating states, so Set edits only the tail and
 * AdvanceTo takes only from the front.
 */
#include "platform/ptt_plan.h"

#include <algorithm>

namespace foxtone {

void PttPlan::Set(std::int64_t period, bool keyed) {
  period = std::max(period, present_);
  std::erase_if(pending_, [period](const PttChange& change) { return change.period >= period; });
  // With a key at 10 and an unkey at 20 pending, Set(15, true) drops the unkey and adds nothing.
  const bool before = pending_.empty() ? keyed_ : pending_.back().keyed;
  if (before != keyed) pending_.push_back({period, keyed});
}

std::vector<PttChange> PttPlan::AdvanceTo(std::int64_t period) {
  present_ = std::max(present_, period);
  // A change set at the present itself happens on the next call, even one that moves no time.
  const auto end = std::find_if(pending_.begin(), pending_.end(), [this](const PttChange& change) {
    return change.period > present_;
  });
  std::vector<PttChange> happened;
  happened.assign(pending_.begin(), end);
  pending_.erase(pending_.begin(), end);
  if (!happened.empty()) keyed_ = happened.back().keyed;
  return happened;
}

std::optional<std::int64_t> PttPlan::NextChange() const {
  if (pending_.empty()) return std::nullopt;
  return pending_.front().period;
}

}  // namespace foxtone
