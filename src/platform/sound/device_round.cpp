#include "platform/sound/device_round.h"

#include <algorithm>

#include "platform/sound/tone_stream.h"

namespace foxtone {

FillPlan PlanFill(const DeviceRoundView& view, IdleTail tail) {
  FillPlan plan;
  if (view.ending && (view.position >= view.stopAtSample || view.endingOverdue)) {
    // A device that takes nothing more does not hold up the end.
    plan.kind = FillPlan::Kind::Finish;
    plan.tail = tail;
    return plan;
  }
  plan.quiet = !view.ending && view.streamQuiet && !view.offerPending;
  if (!plan.quiet) tail.planned = false;
  if (view.padNextStart && !view.ending && !plan.quiet && view.roomFrames >= kStartPadFrames &&
      !view.running) {
    // A started stream's first milliseconds are lost on some devices (a sound server's new
    // stream, a card's ramp): they are silence the stream does not count, never its sound.
    plan.kind = FillPlan::Kind::Pad;
    plan.frames = kStartPadFrames;
    plan.tail = tail;
    return plan;
  }
  if (view.roomFrames > 0) {
    std::int64_t want = view.roomFrames;
    plan.pastKnown = view.ending;
    if (view.ending) want = std::min(want, view.stopAtSample - view.position);
    if (plan.quiet) {
      // The last tone has played out in the render: a little silence after it, then the
      // device is stopped once it has played everything that was heard.
      if (!tail.planned) tail = {true, view.position + view.tailFrames};
      want = std::min(want, tail.quietAt - view.position);
      plan.pastKnown = true;
    }
    plan.frames = std::max<std::int64_t>(want, 0);
  }
  plan.tail = tail;
  return plan;
}

RoundWait PlanAfterFill(const AfterFillView& view) {
  if (view.renderedFrames > 0 && view.fillFrames + view.renderedFrames < view.bufferFrames) {
    return RoundWait::Again;  // room left: go on
  }
  if (view.ending) return RoundWait::Ending;
  if (view.quiet) return view.position < view.quietAt ? RoundWait::TailToGo : RoundWait::PlayedOut;
  if (view.roomFrames > 0 && view.renderedFrames == 0) return RoundWait::Starved;
  return RoundWait::Look;
}

RoundStep PlayedOutStep(std::int64_t delayFrames, bool running, std::int64_t tailFrames) {
  // Stop once what was heard has played: the delay is down to the tail of silence.
  if (delayFrames < 0 || delayFrames <= tailFrames / 2 || !running) {
    return {RoundStep::Kind::GoIdle, 0};
  }
  return {RoundStep::Kind::Sleep, delayFrames - tailFrames / 2};
}

RoundStep StarvedStep(std::int64_t delayFrames, std::int64_t aheadFrames, bool running,
                      std::int64_t lowWaterFrames, bool graceTaken) {
  // A stopped device plays nothing of what it holds. One that takes everything at once is never
  // found holding enough to start, yet what it took is ahead of real time all the same.
  const std::int64_t holdsFrames = running ? std::max(delayFrames, aheadFrames) : aheadFrames;
  if (holdsFrames <= lowWaterFrames) {
    // A moment's grace first: the program thread answers a taken tone within it.
    return {graceTaken ? RoundStep::Kind::FillSilence : RoundStep::Kind::Grace, 0};
  }
  return {RoundStep::Kind::Sleep, holdsFrames - lowWaterFrames};
}

bool ClockSlipped(std::int64_t target, std::int64_t position, bool streamQuiet) {
  return target - position > kMaxClockLagSamples && !streamQuiet;
}

std::optional<std::int64_t> ClockWakeSample(bool offerPending, std::int64_t offerDueAt,
                                            bool streamQuiet, std::int64_t knownUntil) {
  if (offerPending) return offerDueAt;
  if (!streamQuiet) return knownUntil + 2 * ToneStream::kLookaheadSamples;
  return std::nullopt;
}

DrainStep NextDrainStep(const DrainView& view, int rate) {
  using std::chrono::milliseconds;
  if (!view.draining || view.delayFrames == 0) return {DrainStep::Kind::Done, milliseconds(0)};
  if (view.delayFrames < 0 || view.elapsed >= view.limit) {
    return {DrainStep::Kind::GiveUp, milliseconds(0)};
  }
  // Looked at again when it should have played out, at least every 50 ms, never past the limit.
  const milliseconds untilPlayed(view.delayFrames * 1000 / rate + 1);
  return {DrainStep::Kind::Wait,
          std::min({untilPlayed, milliseconds(50), view.limit - view.elapsed})};
}

}  // namespace foxtone
