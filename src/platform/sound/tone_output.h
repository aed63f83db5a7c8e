#pragma once

#include <cassert>
#include <cstdint>
#include <optional>

#include "platform/sound/tone_queue.h"

namespace foxtone {

// What a PlayTone call did. A refusal carries the console's "Illegal function call"; no caller
// in the program passes such values, so callers treat it as a fault of their own.
enum class ToneResult { Queued, Returned, Silenced, IllegalFunctionCall };

// The single-voice tone generator with its queue.
class ToneOutput {
 public:
  virtual ~ToneOutput() = default;
  // Queues a tone of `hz` (rest code 32767, 0 silent) for `ticks` clock ticks, waiting first until
  // no tone waits and the sounding one has at most one tone-clock period left (ToneQueue::ReadyAt):
  // the call returns when its own tone is the next to start.
  [[nodiscard]] virtual ToneResult PlayTone(std::int16_t hz, float ticks) = 0;
  // Stops the sound at once and discards every waiting tone (end of program).
  virtual void Silence() = 0;
  // The tone the last successful PlayTone queued, with its start period on the tone clock (all
  // zero before the first): right after PlayTone returns, its start is the present within a
  // period, and its end is where the next tone begins.
  virtual Tone LastTone() const = 0;
  // The stream sample being heard now (at the output's sample rate, kSampleRate). What is queued
  // is heard later by the output's latency; without a device of its own, as it is queued: the
  // start of the last tone.
  virtual std::int64_t HeardSample() const;
  // Whether HeardSample moves on with the sound: not while a device is filled before it starts
  // (or opens again), when none of the stream is heard yet and when its first sample will be is
  // not known.
  virtual bool HeardLive() const { return true; }
};

// What every PlayTone answers before it waits: a refused length, one too short to play, and
// ticks of 0, which silences `output`. Nothing for a tone to wait for and queue.
std::optional<ToneResult> AnswerAtOnce(const ToneRequest& request, ToneOutput& output);

// PlayTone for the program's own calls, whose pitches and lengths are always in range: a
// refusal would be a fault of the caller, so it stops a debug build and is ignored otherwise.
inline void PlayValidTone(ToneOutput& tones, std::int16_t hz, float ticks) {
  [[maybe_unused]] const ToneResult result = tones.PlayTone(hz, ticks);
  assert(result != ToneResult::IllegalFunctionCall);
}

}  // namespace foxtone
