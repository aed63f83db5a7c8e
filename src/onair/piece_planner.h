#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "onair/schedule.h"
#include "program/on_air_settings.h"

namespace foxtone {

// The longest tone the loop draws, 20 ticks: 440 units, 660 periods (1.13 s).
inline constexpr std::int64_t kLongestTonePeriods = 660;
// A piece held for the start of a turn goes on the air a little after it (the hold ends on the
// edge of a rest, the clock is read to the millisecond), and a keyed stretch ends a little before
// the turn's end or the stop time (kTurnEndMarginMs), so a turn holds a piece only with this much
// to spare; else it would slip from turn to turn.
inline constexpr int kTurnSpareMs = 50;
// The stretch, its tail included, ends this much before the end of its turn or the stop time by
// the plan: the transmitter is then unkeyed before it by the clock, whatever the milliseconds
// the clock is read in, the drift of the sound device since and the rig's answer add.
inline constexpr int kTurnEndMarginMs = 20;

// The next piece of the tone loop: a tone or an identification.
struct PieceToPlan {
  std::int64_t startPeriod = 0;  // where the stream stands: the piece starts here unless held
  std::int64_t periods = 0;
  // Kept free before the stop time after the piece: the final identification.
  std::int64_t reservePeriods = 0;
};

// Where the loop stands against the time of day.
struct LoopTime {
  WallAnchor anchor;                     // the stream's periods on the time of day
  std::optional<std::int64_t> stopWall;  // the stop time, when there is one
};

struct PiecePlan {
  enum class Kind {
    Go,         // now (after the lead, when the transmitter is not keyed yet)
    Hold,       // off the air until keyAtWall, then planned again
    Stop,       // the stop time comes first: the loop ends
    NeverFits,  // no turn holds it at these settings
  };
  Kind kind = Kind::Go;
  std::int64_t keyAtWall = 0;  // Hold: when the transmitter may be keyed again
  std::string why;             // Hold: for row 25 ("turn 2 of 5", "transmitter resting")

  friend bool operator==(const PiecePlan&, const PiecePlan&) = default;
};

// Plans a piece against the turns, the time-out and its rest and the stop time. A piece in an
// open stretch goes on when the stretch may go on; else the stretch ends with the piece before
// (its tail) and the piece goes at the first moment when the lead, the piece and the tail are
// inside one turn, after the rest where the time-out asks for one, or not at all once that
// passes the stop time (keeping the reserve free before it). One that no turn holds, or that
// would keep the transmitter keyed longer than the time-out, never goes.
PiecePlan PlanPiece(const OnAirSettings& settings, const OnAirState& state, const LoopTime& time,
                    const PieceToPlan& piece);

// Whether a turn of the cycle holds a piece of `periods` with its lead, its tail and
// kTurnSpareMs (always without a cycle).
bool FitsATurn(const OnAirSettings& settings, std::int64_t periods);
// Whether a stretch of its own, the lead, the piece of `periods` and the tail, is within the
// time-out (always without one).
bool FitsTheTimeOut(const OnAirSettings& settings, std::int64_t periods);
// Whether a piece of `periods` can ever go on the air: a turn holds it and the time-out lets it.
bool EverFits(const OnAirSettings& settings, std::int64_t periods);

// Row 25's text for a piece that never fits: what it is, how long, and how long a turn or the
// time-out is.
std::string NeverFitsNotice(const OnAirSettings& settings, std::string_view what,
                            std::int64_t periods);

}  // namespace foxtone
