#include "onair/piece_planner.h"

#include <algorithm>
#include <cstdio>

#include "onair/keying.h"

namespace foxtone {
namespace {

// Enough rounds for the turns and the rest to agree on a moment (two or three do).
constexpr int kMostPlanRounds = 16;

std::int64_t MinutesInPeriods(int minutes) { return PeriodsOfMs(std::int64_t{minutes} * 60000); }

// The whole periods in a turn.
std::int64_t TurnPeriods(const CycleSettings& cycle) {
  return std::int64_t{cycle.stepSeconds} * 1000 * kTimerInputHz / (kTimerCountsPerPeriod * 1000);
}

// Tenths of a second, rounded.
std::string SecondsText(std::int64_t periods) {
  const std::int64_t tenths = (MsOfPeriods(periods) + 50) / 100;
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%lld s", static_cast<long long>(tenths / 10),
                static_cast<long long>(tenths % 10));
  return text;
}

}  // namespace

bool FitsATurn(const OnAirSettings& settings, std::int64_t periods) {
  if (!settings.cycle.On()) return true;
  // A turn's start falls between two periods: the piece begins up to one after it.
  return LeadSilencePeriods(settings) + periods + TailPeriods(settings) +
             PeriodsOfMs(kTurnSpareMs) + 1 <=
         TurnPeriods(settings.cycle);
}

bool FitsTheTimeOut(const OnAirSettings& settings, std::int64_t periods) {
  if (settings.txLimitMinutes <= 0) return true;
  // Keyed from the lead's start to the tail's end.
  return LeadSilencePeriods(settings) + periods + TailPeriods(settings) <=
         MinutesInPeriods(settings.txLimitMinutes);
}

bool EverFits(const OnAirSettings& settings, std::int64_t periods) {
  return FitsATurn(settings, periods) && FitsTheTimeOut(settings, periods);
}

std::string NeverFitsNotice(const OnAirSettings& settings, std::string_view what,
                            std::int64_t periods) {
  const std::string bound = FitsATurn(settings, periods)
                                ? "--tx-limit " + std::to_string(settings.txLimitMinutes) + " min"
                                : "turn " + std::to_string(settings.cycle.stepSeconds) + " s";
  return "Off the air: " + std::string(what) + " " + SecondsText(periods) + " + lead/tail " +
         SecondsText(LeadSilencePeriods(settings) + TailPeriods(settings)) + " > " + bound;
}

PiecePlan PlanPiece(const OnAirSettings& settings, const OnAirState& state, const LoopTime& time,
                    const PieceToPlan& piece) {
  const CycleSettings& cycle = settings.cycle;
  const std::int64_t start = piece.startPeriod;
  const std::int64_t length = piece.periods;
  const std::int64_t lead = LeadSilencePeriods(settings);
  const std::int64_t tail = TailPeriods(settings);
  const std::int64_t limit = MinutesInPeriods(settings.txLimitMinutes);
  const std::int64_t rest = MinutesInPeriods(settings.txRestMinutes);
  const auto wall = [&time](std::int64_t period) { return time.anchor.WallAt(period); };
  const std::optional<std::int64_t> stop =
      time.stopWall
          ? std::optional<std::int64_t>(time.anchor.PeriodAt(*time.stopWall - kTurnEndMarginMs))
          : std::nullopt;

  PiecePlan plan;
  // Held for a turn that can never hold it, it would wait for ever; sent whole after a rest,
  // it would keep the transmitter keyed past the time-out.
  if (!EverFits(settings, length)) {
    plan.kind = PiecePlan::Kind::NeverFits;
    return plan;
  }
  std::optional<std::int64_t> unkeyedAt = state.unkeyedAt;
  if (state.keyed) {
    if (stop && start + length + piece.reservePeriods + tail > *stop) {
      plan.kind = PiecePlan::Kind::Stop;
      return plan;
    }
    bool fits = true;
    if (cycle.On()) {
      const Turn turn = TurnAtOrAfter(cycle, settings.startSecond, wall(start));
      fits =
          turn.start <= wall(start) && wall(start + length + tail) + kTurnEndMarginMs <= turn.end;
    }
    if (settings.txLimitMinutes > 0) {
      fits = fits && start + length + tail - state.keyedSince <= limit;
    }
    if (fits) return plan;
    unkeyedAt = start + tail;  // the stretch ends with the piece before
  }

  // The first moment the transmitter may be keyed again, and why it is not sooner.
  std::int64_t keyAt = state.keyed ? start + tail : start;
  std::optional<std::int64_t> turnStart;  // the time of day when keyAt is a turn's start
  for (int round = 0; round < kMostPlanRounds; ++round) {
    bool moved = false;
    // Only a rest in one piece starts the time-out's count afresh.
    if (settings.txLimitMinutes > 0 && unkeyedAt && keyAt - *unkeyedAt < rest &&
        keyAt + lead + length + tail - state.keyedSince > limit) {
      keyAt = *unkeyedAt + rest;
      plan.why = "transmitter resting";
      turnStart.reset();
      moved = true;
    }
    if (cycle.On()) {
      const Turn turn = TurnAtOrAfter(cycle, settings.startSecond, wall(keyAt));
      const std::int64_t turnPeriod = time.anchor.PeriodAt(turn.start);
      const std::int64_t at = std::max(keyAt, turnPeriod);
      bool waits = true;
      // What does not fit the rest of this turn waits for the next, which holds it whole.
      if (wall(at + lead + length + tail) + kTurnEndMarginMs > turn.end) {
        keyAt = time.anchor.PeriodAt(turn.end);
        turnStart.reset();
      } else if (keyAt < turnPeriod) {
        keyAt = turnPeriod;
        turnStart = turn.start;
      } else {
        waits = false;
      }
      if (waits) {
        plan.why = "turn " + std::to_string(cycle.slot) + " of " + std::to_string(cycle.count);
        moved = true;
      }
    }
    if (!moved) break;
  }
  if (stop && keyAt + lead + length + piece.reservePeriods + tail > *stop) {
    plan.kind = PiecePlan::Kind::Stop;
    plan.why.clear();
    return plan;
  }
  if (keyAt > start) {
    plan.kind = PiecePlan::Kind::Hold;
    plan.keyAtWall = turnStart.value_or(wall(keyAt));
  } else {
    plan.why.clear();
  }
  return plan;
}

}  // namespace foxtone
