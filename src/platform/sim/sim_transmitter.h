#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ptt_plan.h"
#include "platform/sim/virtual_tone_clock.h"
#include "platform/transmitter.h"

namespace foxtone {

// A row-25 notice of the transmitter and the virtual time it was set at.
struct TimedNotice {
  std::int64_t atPeriod = 0;
  std::string text;

  friend bool operator==(const TimedNotice&, const TimedNotice&) = default;
};

// The transmitter on virtual time, recording its keying. The simulated stream is heard as it
// is queued, so a change happens when the virtual clock reaches its period.
class SimTransmitter : public Transmitter {
 public:
  explicit SimTransmitter(VirtualToneClock& clock) : clock_(clock) {}

  void KeyAt(std::int64_t period) override;
  void UnkeyAt(std::int64_t period) override;
  void SetOffAirNotice(std::string text) override;
  std::string Notice() const override { return notice_; }

  // Every change of the push-to-talk, oldest first: those that have happened and those still
  // planned (they happen as the stream plays on).
  std::vector<PttChange> Changes() const;
  // Whether the transmitter is keyed while the stream is heard at `period`.
  bool KeyedAt(std::int64_t period) const;
  // Every notice set, "" included, oldest first.
  const std::vector<TimedNotice>& Notices() const { return notices_; }

 private:
  void Catch();

  VirtualToneClock& clock_;
  PttPlan plan_;
  std::vector<PttChange> happened_;
  std::string notice_;
  std::vector<TimedNotice> notices_;
};

}  // namespace foxtone
