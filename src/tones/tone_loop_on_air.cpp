#include "tones/tone_loop_on_air.h"

#include <algorithm>
#include <cassert>

#include "cwid/id_length.h"
#include "cwid/message_file.h"
#include "onair/keying.h"
#include "onair/on_air_options.h"
#include "platform/sound/tone_queue.h"
#include "tones/run_tones.h"

namespace foxtone {
namespace {

// A hold is queued in rests of 21 units (31 periods, 53 ms), so a key is seen as soon as in
// the loop, and a hold's silence never looks like a tone of the loop (whole ticks) in a log or
// a recording.
constexpr std::int64_t kHoldRestPeriods = 31;
// Enough rounds for the turns and the rest to agree on a moment.
constexpr int kMostPlanRounds = 16;

std::int64_t MinutesInPeriods(int minutes) { return PeriodsOfMs(std::int64_t{minutes} * 60000); }

}  // namespace

OnAirLoop::OnAirLoop(Program& program)
    : program_(program),
      settings_(program.state.onAir.settings),
      air_(program.state.onAir.state),
      schedules_(settings_.Schedules()) {}

// Right after a PlayTone has returned, its tone starts within a period: the stream's present.
void OnAirLoop::Look() {
  anchor_.Set(program_.platform.tones.LastTone().startPeriod, program_.platform.timeOfDay.Now());
}

// The identification's length is taken from the text in memory; the first one after a start
// would load it, so it is loaded now instead (SendId then finds it there).
void OnAirLoop::LoadForLength() {
  ProgramState& state = program_.state;
  if (state.idMessage.empty()) LoadMessage(program_.platform.files, state.idMessage);
}

bool OnAirLoop::Enter() {
  if (!schedules_) return true;
  // A rest of one period: the present, to tie the stream to the time of day.
  QueueSilence(program_, 1);
  Look();
  LoadForLength();
  const std::int64_t now = anchor_.WallAt(program_.platform.tones.LastTone().EndPeriod());
  if (settings_.startSecond) {
    const bool inWindow =
        settings_.stopSecond && InWindow(now, *settings_.startSecond, *settings_.stopSecond);
    const std::int64_t start = NextAt(now, *settings_.startSecond);
    if (!inWindow && start > now && !Hold(start, "start time")) return false;
  }
  if (settings_.stopSecond) {
    const std::int64_t from = anchor_.WallAt(program_.platform.tones.LastTone().EndPeriod());
    stopWall_ = NextAt(from + 1, *settings_.stopSecond);
  }
  return true;
}

OnAirLoop::Plan OnAirLoop::PlanPiece(std::int64_t start, std::int64_t length, bool reserveFinalId) {
  const ProgramState& state = program_.state;
  const CycleSettings& cycle = settings_.cycle;
  const std::int64_t lead = LeadSilencePeriods(settings_);
  const std::int64_t tail = TailPeriods(settings_);
  const std::int64_t limit = MinutesInPeriods(settings_.txLimitMinutes);
  const std::int64_t rest = MinutesInPeriods(settings_.txRestMinutes);
  const std::int64_t finalId =
      reserveFinalId && state.idEnabled >= 1 ? IdentificationPeriods(state) : 0;
  const auto wall = [this](std::int64_t period) { return anchor_.WallAt(period); };
  const std::optional<std::int64_t> stop =
      stopWall_ ? std::optional<std::int64_t>(anchor_.PeriodAt(*stopWall_)) : std::nullopt;

  Plan plan;
  std::optional<std::int64_t> unkeyedAt = air_.unkeyedAt;
  if (air_.keyed) {
    if (stop && start + length + finalId + tail > *stop) {
      plan.kind = Plan::Kind::Stop;
      plan.finalId = true;
      return plan;
    }
    bool fits = true;
    if (cycle.On()) {
      const Turn turn = TurnAtOrAfter(cycle, settings_.startSecond, wall(start));
      fits = turn.start <= wall(start) && wall(start + length + tail) <= turn.end;
    }
    if (settings_.txLimitMinutes > 0) {
      fits = fits && start + length + tail - air_.keyedSince <= limit;
    }
    if (fits) return plan;
    unkeyedAt = start + tail;  // the stretch ends with the tone before
  }

  // The first moment the transmitter may be keyed again, and why it is not sooner.
  std::int64_t keyAt = air_.keyed ? start + tail : start;
  std::optional<std::int64_t> turnStart;  // the time of day when keyAt is a turn's start
  for (int round = 0; round < kMostPlanRounds; ++round) {
    bool moved = false;
    if (settings_.txLimitMinutes > 0 && unkeyedAt && keyAt - *unkeyedAt < rest &&
        keyAt + lead + length + tail - air_.keyedSince > limit) {
      keyAt = *unkeyedAt + rest;
      plan.why = "transmitter resting";
      turnStart.reset();
      moved = true;
    }
    if (cycle.On()) {
      const Turn turn = TurnAtOrAfter(cycle, settings_.startSecond, wall(keyAt));
      const std::int64_t turnPeriod = anchor_.PeriodAt(turn.start);
      // A piece longer than a whole turn goes at the start of one.
      const bool fits = wall(keyAt + lead + length + tail) <= turn.end || keyAt == turnPeriod;
      if (keyAt < turnPeriod || !fits) {
        keyAt = fits ? turnPeriod : anchor_.PeriodAt(turn.end);
        if (fits) turnStart = turn.start;
        plan.why = "turn " + std::to_string(cycle.slot) + " of " + std::to_string(cycle.count);
        moved = true;
      }
    }
    if (!moved) break;
  }
  if (stop && keyAt + lead + length + tail > *stop) {
    plan.kind = Plan::Kind::Stop;
    return plan;
  }
  if (keyAt > start) {
    plan.kind = Plan::Kind::Hold;
    plan.keyAtWall = turnStart.value_or(wall(keyAt));
  }
  return plan;
}

bool OnAirLoop::Hold(std::int64_t untilWall, const std::string& why) {
  Platform& platform = program_.platform;
  const int second = static_cast<int>((untilWall + 999) / 1000 % (kMsPerDay / 1000));
  platform.transmitter.SetOffAirNotice("Off the air until " + ClockText(second) + ": " + why);
  for (;;) {
    const std::int64_t queuedUntil = platform.tones.LastTone().EndPeriod();
    const std::int64_t until = anchor_.PeriodAt(untilWall);
    if (queuedUntil >= until) break;
    QueueSilence(program_, std::min(until - queuedUntil, kHoldRestPeriods));
    program_.state.keyText = platform.console.PollKey();
    if (StopsTheTones(program_.state.keyText)) {
      platform.transmitter.SetOffAirNotice("");
      return false;
    }
    Look();
  }
  platform.transmitter.SetOffAirNotice("");
  return true;
}

bool OnAirLoop::BeforeTone(std::int16_t ticks) {
  if (!schedules_) {
    BeginKeyed(program_);
    return true;
  }
  Look();
  const std::int64_t start = program_.platform.tones.LastTone().EndPeriod();
  const std::int64_t length = CheckToneRequest(kRestCode, ticks).periods;
  const Plan plan = PlanPiece(start, length, stopWall_.has_value());
  switch (plan.kind) {
    case Plan::Kind::Go:
      BeginKeyed(program_);
      return true;
    case Plan::Kind::Stop:
      if (plan.finalId && program_.state.idEnabled >= 1) {
        [[maybe_unused]] const Next after = SendLoggedId(program_);
        assert(after == Next::RunTones);
      }
      return false;
    case Plan::Kind::Hold:
      break;
  }
  EndKeyed(program_);
  if (!Hold(plan.keyAtWall, plan.why)) return false;
  if (IdGuardDue()) {
    // Due while off the air: sent first thing on the air again.
    if (!BeforeId()) return false;
    [[maybe_unused]] const Next after = SendLoggedId(program_);
    assert(after == Next::RunTones);
  }
  return BeforeTone(ticks);
}

bool OnAirLoop::IdGuardDue() {
  if (settings_.idMinutes <= 0 || program_.state.idEnabled < 1) return false;
  const Tone last = program_.platform.tones.LastTone();
  if (!guardFrom_) guardFrom_ = last.startPeriod;
  const std::int64_t from = air_.lastIdStart.value_or(*guardFrom_);
  return last.EndPeriod() - from >= MinutesInPeriods(settings_.idMinutes);
}

bool OnAirLoop::BeforeId() {
  if (!schedules_) return true;
  Look();
  LoadForLength();
  const std::int64_t start = program_.platform.tones.LastTone().EndPeriod();
  const Plan plan = PlanPiece(start, IdentificationPeriods(program_.state), false);
  switch (plan.kind) {
    case Plan::Kind::Go:
      BeginKeyed(program_);
      return true;
    case Plan::Kind::Stop:
      return false;
    case Plan::Kind::Hold:
      break;
  }
  EndKeyed(program_);
  if (!Hold(plan.keyAtWall, plan.why)) return false;
  BeginKeyed(program_);
  return true;
}

void OnAirLoop::Leave() {
  EndKeyed(program_);
  program_.platform.transmitter.SetOffAirNotice("");
}

}  // namespace foxtone
