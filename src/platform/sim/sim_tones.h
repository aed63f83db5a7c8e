#pragma once

#include <cstdint>
#include <vector>

#include "platform/sim/virtual_tone_clock.h"
#include "platform/sound/tone_output.h"
#include "platform/sound/tone_queue.h"

namespace foxtone {

// One entry of the tone log: a tone as it was queued, the length it was asked for, and when its
// PlayTone call returned.
struct LoggedTone {
  std::int64_t startPeriod = 0;
  std::int16_t hz = 0;
  float ticks = 0.0f;
  std::uint16_t divisor = 0;
  std::uint32_t periods = 0;
  std::int64_t returnedAt = 0;  // virtual time when PlayTone returned
};

// The tone generator on virtual time: PlayTone advances the clock to the moment its wait ends.
class SimTones : public ToneOutput {
 public:
  explicit SimTones(VirtualToneClock& clock) : clock_(clock) {}

  ToneResult PlayTone(std::int16_t hz, float ticks) override;
  void Silence() override;
  Tone LastTone() const override { return lastTone_; }
  // What the virtual clock has reached, less the lag: the stream sample being heard.
  std::int64_t HeardSample() const override;
  // The stream is heard `periods` after the virtual clock reaches it, as through a sound
  // server's buffer (none unless set): a change of the keying at period P happens at virtual
  // time P + periods.
  void SetHeardLag(std::int64_t periods) { heardLag_ = periods; }
  std::int64_t HeardLag() const { return heardLag_; }

  const std::vector<LoggedTone>& Log() const { return log_; }
  // Forgets the log (a long run hands its tones on as they come).
  void ClearLog() { log_.clear(); }
  const ToneQueue& Queue() const { return queue_; }
  // Virtual time at which the last queued tone ends (or now, when silent).
  std::int64_t QuietAt() const;

 private:
  VirtualToneClock& clock_;
  ToneQueue queue_;
  std::vector<LoggedTone> log_;
  Tone lastTone_;
  std::int64_t heardLag_ = 0;
};

}  // namespace foxtone
