#pragma once

#include <cstdint>
#include <string>

#include "platform/ptt_plan.h"
#include "platform/transmitter.h"

namespace foxtone {

// The transmitter as the program keys it, passed on to `keyed`, adding up on the stream's time
// how long it is keyed: a key planned before a planned unkey keeps it keyed, as for the
// transmitter itself.
class KeyedTally : public Transmitter {
 public:
  explicit KeyedTally(Transmitter& keyed) : keyed_(keyed) {}

  void KeyAt(std::int64_t period) override;
  void UnkeyAt(std::int64_t period) override;
  void SetOffAirNotice(std::string text) override { keyed_.SetOffAirNotice(std::move(text)); }
  std::string Notice() const override { return keyed_.Notice(); }

  // The periods keyed with the plan carried out up to stream period `period`.
  std::int64_t KeyedPeriods(std::int64_t period) const;

 private:
  Transmitter& keyed_;
  // The changes still to come; the ones before its present are added up below. Every key is
  // planned from where the queue ends, so nothing before it can change any more.
  PttPlan plan_;
  std::int64_t keyedBefore_ = 0;  // keyed before the plan's present, the stretch open there not
  std::int64_t openSince_ = 0;    // where the stretch open at the present began
};

}  // namespace foxtone
