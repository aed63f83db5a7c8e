/*
 * Records keying against the virtual clock. Planned changes move to the history once the clock has
 * reached them, and queries read the history followed by the plan.
 */
#include "platform/sim/sim_transmitter.h"

#include <utility>

namespace foxtone {

void SimTransmitter::Catch() {
  for (const PttChange& change : plan_.AdvanceTo(clock_.Now())) happened_.push_back(change);
}

void SimTransmitter::KeyAt(std::int64_t period) {
  // Due changes leave the plan first, so the new one cannot disturb what has already happened.
  Catch();
  plan_.Set(period, true);
}

void SimTransmitter::UnkeyAt(std::int64_t period) {
  Catch();
  plan_.Set(period, false);
}

void SimTransmitter::SetOffAirNotice(std::string text) {
  if (text == notice_) return;
  notice_ = std::move(text);
  notices_.push_back({clock_.Now(), notice_});
}

std::vector<PttChange> SimTransmitter::Changes() const {
  std::vector<PttChange> changes = happened_;
  changes.insert(changes.end(), plan_.Pending().begin(), plan_.Pending().end());
  return changes;
}

bool SimTransmitter::KeyedAt(std::int64_t period) const {
  bool keyed = false;
  for (const PttChange& change : Changes()) {
    // Relies on Changes being in time order.
    if (change.period > period) break;
    keyed = change.keyed;
  }
  return keyed;
}

}  // namespace foxtone
