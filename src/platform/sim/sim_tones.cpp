/*
 * Plays tones without sound: a request not answered at once moves the virtual clock to when the
 * queue is ready, then is queued and logged.
 */
#include "platform/sim/sim_tones.h"

#include <algorithm>

#include "platform/sound/synthesis.h"

namespace foxtone {

ToneResult SimTones::PlayTone(std::int16_t hz, float ticks) {
  const ToneRequest request = CheckToneRequest(hz, ticks);
  if (const std::optional<ToneResult> answer = AnswerAtOnce(request, *this)) return *answer;
  queue_.Retire(clock_.Now());
  clock_.AdvanceTo(queue_.ReadyAt(clock_.Now()));
  // Again, because the clock may have moved past the end of further tones.
  queue_.Retire(clock_.Now());
  // Refused only after the wait, so an illegal pitch still costs its virtual time.
  if (!request.pitchLegal) return ToneResult::IllegalFunctionCall;
  const Tone tone = queue_.Add(hz, request.periods, clock_.Now());
  lastTone_ = tone;
  log_.push_back({tone.startPeriod, tone.hz, ticks, tone.divisor, tone.periods, clock_.Now()});
  return ToneResult::Queued;
}

std::int64_t SimTones::HeardSample() const {
  return SampleOfPeriod(std::max<std::int64_t>(clock_.Now() - heardLag_, 0));
}

void SimTones::Silence() {
  queue_.Silence(clock_.Now());
  queue_.Retire(clock_.Now());
}

std::int64_t SimTones::QuietAt() const {
  if (queue_.Empty()) return clock_.Now();
  return std::max(clock_.Now(), queue_.Back().EndPeriod());
}

}  // namespace foxtone
