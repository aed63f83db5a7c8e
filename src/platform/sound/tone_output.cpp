/*
 * Settles what needs no device or waiting: the default heard position and the requests answered at
 * once.
 */
#include "platform/sound/tone_output.h"

#include "platform/sound/synthesis.h"

namespace foxtone {

// Gives 0 before the first tone, whose start period is then 0.
std::int64_t ToneOutput::HeardSample() const { return SampleOfPeriod(LastTone().startPeriod); }

std::optional<ToneResult> AnswerAtOnce(const ToneRequest& request, ToneOutput& output) {
  switch (request.kind) {
    case ToneRequest::Kind::Illegal:
      return ToneResult::IllegalFunctionCall;
    case ToneRequest::Kind::Return:
      return ToneResult::Returned;
    case ToneRequest::Kind::Silence:
      output.Silence();
      return ToneResult::Silenced;
    // A pitch of 1 to 36 also comes here: pitchLegal is not looked at, as that refusal follows the
    // wait.
    case ToneRequest::Kind::Play:
      break;
  }
  return std::nullopt;
}

}  // namespace foxtone
