/*
 * Checks the decision made before a piece is keyed: go now, hold until a given moment, stop the
 * loop, or never send it. Times are counted in stream periods and tied to the wall clock by one
 * anchor at midnight, so the expected edges can be worked out from a few constants. The main table
 * feeds settings, state on the air, stop time and piece to PlanPiece and compares the whole plan.
 * The later tests check the bounds of the turn and the time-out on their own, and the notice for a
 * piece that neither wait nor rest can help.
 */
#include "onair/piece_planner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "onair/keying.h"

namespace foxtone {

// Lets gtest print a plan in a failure. It stands outside the unnamed namespace because
// argument-dependent lookup would not find it in there.
std::ostream& operator<<(std::ostream& out, const PiecePlan& plan) {
  // Indexed by the kind's value, so the order must follow that of PiecePlan::Kind. A new kind
  // needs its name here, or the index runs past the array.
  const char* kinds[] = {"Go", "Hold", "Stop", "NeverFits"};
  return out << kinds[static_cast<int>(plan.kind)] << " " << plan.keyAtWall << " \"" << plan.why
             << "\"";
}

namespace {

using Kind = PiecePlan::Kind;

// Period 0 of the stream at 00:00:00.
WallAnchor Midnight() {
  WallAnchor anchor;
  anchor.Set(0, {0, 0, 0, 0});
  return anchor;
}
// At reads this anchor, so it has to be initialised before any constant that calls At.
const WallAnchor kAnchor = Midnight();

// The first period at or after the moment, so a moment between two periods is rounded up:
// At(30'000) begins a fraction of a period after 30 s. As period 0 lies at midnight, the result
// also serves as a length, and At(20'000) as a piece is one of about 20 s.
std::int64_t At(std::int64_t ms) { return kAnchor.PeriodAt(ms); }

constexpr std::int64_t kLongTone = kLongestTonePeriods;  // 1133 ms
constexpr std::int64_t kLead = 88;                       // 150 ms as a rest
constexpr std::int64_t kTail = 146;                      // 250 ms
// Kept free in a turn besides lead, piece and tail. A piece that starts late may use it up, except
// for the margin below, which must remain before the turn's end.
constexpr std::int64_t kSpare = 30;                      // 50 ms
constexpr std::int64_t kEndMargin = 12;                  // 20 ms of it at the end
// Rounded down, as a turn holds whole periods, while lead, tail and spare are rounded up. So
// kTurnLongId is 5826 - 88 - 146 - 30 - 1 = 5561, the last 1 for a start up to a period late.
constexpr std::int64_t kTenSecondTurn = 5826;            // whole periods in 10 s
// An identification that a time-out of a minute lets through with its lead and tail.
constexpr std::int64_t kLimitLongId = 34'957 - kLead - kTail;
// An identification that a turn of 10 s holds only from its start (the start is a period's
// fraction after 30 s).
constexpr std::int64_t kTurnLongId = kTenSecondTurn - kLead - kTail - kSpare - 1;

// Leaves lead and tail at their defaults of 150 and 250 ms. kLead and kTail restate them, so a
// changed default must be carried over to those constants, or the edges in the tables move.
OnAirSettings Keyed(CycleSettings cycle = {}) {
  OnAirSettings settings;
  settings.keying = true;
  settings.cycle = cycle;
  return settings;
}
// Keying is on here too, so lead and tail count against the limit. The entries without keying turn
// it off afterwards.
OnAirSettings TimeOut(int limitMinutes, int restMinutes, CycleSettings cycle = {}) {
  OnAirSettings settings = Keyed(cycle);
  settings.txLimitMinutes = limitMinutes;
  settings.txRestMinutes = restMinutes;
  return settings;
}
OnAirState OnTheAirSince(std::int64_t period) { return {true, period, std::nullopt, std::nullopt}; }
// Without unkeyedAt no earlier unkeying is on record, so no rest is due. keyedSince still matters
// off the air: a break shorter than the rest does not end the stretch that began there.
OnAirState OffTheAir(std::optional<std::int64_t> unkeyedAt = std::nullopt,
                     std::int64_t keyedSince = 0) {
  return {false, keyedSince, unkeyedAt, std::nullopt};
}

// A default plan is a Go with no time and no reason.
PiecePlan Go() { return {}; }
// The time is in wall-clock milliseconds, not periods, and the reason is compared word for word.
PiecePlan HoldUntil(std::int64_t wallMs, std::string why) {
  return {Kind::Hold, wallMs, std::move(why)};
}
PiecePlan Stop() { return {Kind::Stop, 0, ""}; }
PiecePlan NeverFits() { return {Kind::NeverFits, 0, ""}; }

struct PlanCase {
  const char* name;
  OnAirSettings settings;
  OnAirState state;
  // Wall-clock milliseconds, with {} for no stop time.
  std::optional<std::int64_t> stopWall;
  // Start and length in periods, then the room to keep after it for the final identification. With
  // a stop at 5 s a tone at 3 s ends with its tail at about 4.4 s and goes; 583 periods more, a
  // second, would pass the stop, so the same tone ends the loop.
  PieceToPlan piece;
  PiecePlan plan;
};

// This fox's turns of 10 s in 30: from 0, 30, 60 s and so on.
const CycleSettings kFirstOfThree{10, 3, 1};
TEST(PlanPiece, PlansTurnsRestsAndTheStopTime) {
  // Keyed from 0 for a minute: the tone at 59.5 s ends the stretch, and the rest of a minute
  // runs from the tail's end.
  const std::int64_t restEndsMs = kAnchor.WallAt(At(59'500) + kTail + PeriodsOfMs(60'000));
  // The expected hold is worked out with the same conversions that the planner may use, so this
  // pins it to a literal: 59.5 s, 250 ms of tail and 60 s of rest come to 119.75 s.
  ASSERT_EQ(restEndsMs / 10, 11975);
  // Many entries come in pairs a period or two apart, one on each side of an edge, so a change of
  // rounding shows at once. Where a rest and a turn both apply, the later one decides. After a
  // rest that ends at 119.75 s, turns of 300 s let the tone go at that moment, as the first turn
  // still runs, but with turns of 100 s in 200 the first is over and the hold lasts until 200 s.
  const PlanCase cases[] = {
      // Turns.
      {"a tone inside its turn",
       Keyed(kFirstOfThree),
       OnTheAirSince(0),
       {},
       {At(1000), kLongTone},
       Go()},
      {"a tone past its turn's end waits for the next turn",
       Keyed(kFirstOfThree),
       OnTheAirSince(0),
       {},
       {At(9000), kLongTone},
       HoldUntil(30'000, "turn 1 of 3")},
      {"off the air between turns: held for the next",
       Keyed(kFirstOfThree),
       OffTheAir(At(9000)),
       {},
       {At(12'000), 10},
       HoldUntil(30'000, "turn 1 of 3")},
      {"at a turn's start", Keyed(kFirstOfThree), OffTheAir(), {}, {At(30'000), 10}, Go()},
      // Pieces longer than a turn.
      {"an identification longer than a turn never goes",
       Keyed(kFirstOfThree),
       OnTheAirSince(0),
       {},
       {At(1000), At(20'000)},
       NeverFits()},
      {"one that fills a turn but for the spare goes at its start",
       Keyed(kFirstOfThree),
       OffTheAir(),
       {},
       {At(30'000), kTurnLongId},
       Go()},
      {"and when the hold has ended late by the spare less the margin at the end",
       Keyed(kFirstOfThree),
       OffTheAir(),
       {},
       {At(30'000) + kSpare - kEndMargin, kTurnLongId},
       Go()},
      {"but not later: the stretch would end within the margin before the turn's end",
       Keyed(kFirstOfThree),
       OffTheAir(),
       {},
       {At(30'000) + kSpare - kEndMargin + 2, kTurnLongId},
       HoldUntil(60'000, "turn 1 of 3")},
      {"a tone whose tail ends with the margin before its turn's end",
       Keyed(kFirstOfThree),
       OnTheAirSince(0),
       {},
       {At(10'000 - 20) - kTail - kLongTone, kLongTone},
       Go()},
      {"one a period later waits for the next turn",
       Keyed(kFirstOfThree),
       OnTheAirSince(0),
       {},
       {At(10'000 - 20) - kTail - kLongTone + 1, kLongTone},
       HoldUntil(30'000, "turn 1 of 3")},
      {"but a period longer never goes",
       Keyed(kFirstOfThree),
       OffTheAir(),
       {},
       {At(30'000), kTurnLongId + 1},
       NeverFits()},
      {"inside a turn it waits for the next whole one",
       Keyed(kFirstOfThree),
       OnTheAirSince(At(30'000)),
       {},
       {At(31'000), kTurnLongId},
       HoldUntil(60'000, "turn 1 of 3")},
      {"lead and tail longer than the turn",
       [] {
         // Lead and tail take 2914 periods each and the turn has 2913, so no piece fits, however
         // short. The lambda is called on the spot because the table needs an expression.
         OnAirSettings settings = Keyed({5, 2, 1});
         settings.leadMilliseconds = 5000;
         settings.tailMilliseconds = 5000;
         return settings;
       }(),
       OffTheAir(),
       {},
       {0, 33},
       NeverFits()},
      {"without a cycle a long piece goes",
       Keyed(),
       OnTheAirSince(0),
       {},
       {At(1000), At(60'000)},
       Go()},
      // Rests against turns.
      {"the time-out rests, then the tone goes inside the same turn",
       TimeOut(1, 1, {300, 2, 1}),
       OnTheAirSince(0),
       {},
       {At(59'500), kLongTone},
       HoldUntil(restEndsMs, "transmitter resting")},
      {"the rest ends after the turn: the next turn",
       TimeOut(1, 1, {100, 2, 1}),
       OnTheAirSince(0),
       {},
       {At(59'500), kLongTone},
       HoldUntil(200'000, "turn 1 of 2")},
      {"a rest ending before the turn's start waits for it",
       TimeOut(1, 1, {150, 2, 2}),
       OffTheAir(At(60'000)),
       {},
       {At(61'000), kLongTone},
       HoldUntil(150'000, "turn 2 of 2")},
      {"a rest ending inside the turn",
       TimeOut(1, 1, {100, 3, 2}),
       OffTheAir(At(60'000)),
       {},
       {At(61'000), kLongTone},
       HoldUntil(kAnchor.WallAt(At(60'000) + PeriodsOfMs(60'000)), "transmitter resting")},
      {"a short break does not count as rest",
       TimeOut(1, 2),
       OffTheAir(At(50'000), 0),
       {},
       {At(55'000), At(10'000)},
       HoldUntil(170'001, "transmitter resting")},
      {"a minute's rest but for a period still rests",
       TimeOut(1, 1),
       OffTheAir(At(50'000), 0),
       {},
       {At(50'000) + PeriodsOfMs(60'000) - 1, At(30'000)},
       HoldUntil(kAnchor.WallAt(At(50'000) + PeriodsOfMs(60'000)), "transmitter resting")},
      // Pieces against the time-out: keyed from the lead's start to the tail's end.
      {"after the whole rest, a piece that fills the limit with its lead and tail goes",
       TimeOut(1, 1),
       OffTheAir(At(50'000), 0),
       {},
       {At(50'000) + PeriodsOfMs(60'000), kLimitLongId},
       Go()},
      {"but a period longer never goes, however long the rest",
       TimeOut(1, 1),
       OffTheAir(At(50'000), 0),
       {},
       {At(50'000) + PeriodsOfMs(60'000), kLimitLongId + 1},
       NeverFits()},
      {"nor from an open stretch, which would rest for it first",
       TimeOut(1, 1),
       OnTheAirSince(0),
       {},
       {At(1000), At(70'000)},
       NeverFits()},
      {"nor inside a turn that would hold it",
       TimeOut(1, 1, {300, 2, 1}),
       OffTheAir(),
       {},
       {0, kLimitLongId + 1},
       NeverFits()},
      {"unkeyed, the limit holds the piece and the period that marks its start",
       [] {
         OnAirSettings settings = TimeOut(1, 1);
         // Without keying there is no lead or tail, only one period of rest that marks the start.
         // A piece of 34'956 periods therefore makes exactly the 34'957 of a minute.
         settings.keying = false;
         return settings;
       }(),
       OffTheAir(),
       {},
       {0, PeriodsOfMs(60'000) - 1},
       Go()},
      {"and a period more never goes",
       [] {
         OnAirSettings settings = TimeOut(1, 1);
         // The same settings with a piece of 34'957 periods: the period at its start makes 34'958,
         // one over the limit.
         settings.keying = false;
         return settings;
       }(),
       OffTheAir(),
       {},
       {0, PeriodsOfMs(60'000)},
       NeverFits()},
      // The stop time.
      {"a tone that ends with its tail before a stop inside the turn",
       Keyed(kFirstOfThree),
       OnTheAirSince(0),
       5000,
       {At(3000), kLongTone},
       Go()},
      {"not with room for the final identification after it",
       Keyed(kFirstOfThree),
       OnTheAirSince(0),
       5000,
       {At(3000), kLongTone, 583},
       Stop()},
      {"a tone whose tail ends with the margin before the stop",
       Keyed(),
       OnTheAirSince(0),
       5000,
       {At(5000 - 20) - kTail - kLongTone, kLongTone},
       Go()},
      {"one a period later ends the loop",
       Keyed(),
       OnTheAirSince(0),
       5000,
       {At(5000 - 20) - kTail - kLongTone + 1, kLongTone},
       Stop()},
      {"a stop inside a turn with the tail past it",
       Keyed(kFirstOfThree),
       OnTheAirSince(0),
       5000,
       {At(4000), kLongTone},
       Stop()},
      {"an identification that ends before the stop",
       Keyed(),
       OnTheAirSince(0),
       5000,
       {At(3000), 1000},
       Go()},
      {"and the tone after it, for which the final identification has no room",
       Keyed(),
       OnTheAirSince(0),
       5000,
       {At(3000) + 1000, 10, 1000},
       Stop()},
      {"a hold for a turn the stop cuts short",
       Keyed(kFirstOfThree),
       OffTheAir(),
       30'500,
       {At(12'000), kLongTone},
       Stop()},
      {"a hold for a turn with room before the stop",
       Keyed(kFirstOfThree),
       OffTheAir(),
       40'000,
       {At(12'000), kLongTone, 583},
       HoldUntil(30'000, "turn 1 of 3")},
      {"off the air, the stop leaves no room for the lead and the tail",
       Keyed(),
       OffTheAir(),
       5000,
       {At(5000) - kLead - 10, 10},
       Stop()},
  };
  for (const PlanCase& c : cases) {
    // The whole plan is compared, so a right kind with a wrong moment or reason fails as well.
    // EXPECT keeps the loop going, and the name tells which entry failed.
    EXPECT_EQ(PlanPiece(c.settings, c.state, {kAnchor, c.stopWall}, c.piece), c.plan) << c.name;
  }
}

TEST(FitsATurn, HoldsTheLeadThePieceTheTailAndTheSpare) {
  // Exactly full: 88 + 5561 + 146 + 30 + 1 = 5826 periods.
  EXPECT_TRUE(FitsATurn(Keyed(kFirstOfThree), kTurnLongId));
  EXPECT_FALSE(FitsATurn(Keyed(kFirstOfThree), kTurnLongId + 1));
  OnAirSettings unkeyed = Keyed(kFirstOfThree);
  unkeyed.keying = false;  // no tail, and a rest of one period marks the start
  // The 2 is the period of rest and the period by which the start may be late: 5794 + 30 + 2 =
  // 5826.
  EXPECT_TRUE(FitsATurn(unkeyed, kTenSecondTurn - kSpare - 2));
  EXPECT_FALSE(FitsATurn(unkeyed, kTenSecondTurn - kSpare - 1));
  // Without a cycle there is no turn to fill, so the length does not matter.
  EXPECT_TRUE(FitsATurn(Keyed(), 1'000'000));
}

TEST(FitsTheTimeOut, HoldsTheLeadThePieceAndTheTail) {
  // kLimitLongId is written with this number, so the check ties it to the conversion: a minute is
  // 34956.4 periods, rounded up.
  ASSERT_EQ(PeriodsOfMs(60'000), 34'957);
  EXPECT_TRUE(FitsTheTimeOut(TimeOut(1, 1), kLimitLongId));
  EXPECT_FALSE(FitsTheTimeOut(TimeOut(1, 1), kLimitLongId + 1));
  EXPECT_TRUE(FitsTheTimeOut(TimeOut(2, 1), kLimitLongId + 1));
  // No limit is set here, so even a piece of about two days passes.
  EXPECT_TRUE(FitsTheTimeOut(Keyed(), 100'000'000));
  // Both bounds hold where both are set.
  EXPECT_TRUE(EverFits(TimeOut(1, 1, kFirstOfThree), kTurnLongId));
  // Here the turn is the tighter bound, 5561 periods against 34'723.
  EXPECT_FALSE(EverFits(TimeOut(1, 1, kFirstOfThree), kTurnLongId + 1));
  // A turn of 300 s would hold this piece easily, so the refusal comes from the time-out.
  EXPECT_FALSE(EverFits(TimeOut(1, 1, {300, 2, 1}), kLimitLongId + 1));
  EXPECT_TRUE(EverFits(TimeOut(1, 1, {300, 2, 1}), kLimitLongId));
}

TEST(NeverFitsNotice, SaysHowLongThePieceAndTheTurnOrTheTimeOutAre) {
  // Seconds are rounded to a tenth, 28.65 to 28.7 and below 155.44 to 155.4. Lead and tail are
  // told as one sum, 150 + 250 ms. The bound at the end is the turn in seconds or the option in
  // minutes.
  EXPECT_EQ(NeverFitsNotice(Keyed(kFirstOfThree), "identification", At(28'650)),
            "Off the air: identification 28.7 s + lead/tail 0.4 s > turn 10 s");
  EXPECT_EQ(NeverFitsNotice(TimeOut(1, 1), "identification", At(155'440)),
            "Off the air: identification 155.4 s + lead/tail 0.4 s > --tx-limit 1 min");
  // The turn is the one told where neither holds the piece.
  EXPECT_EQ(NeverFitsNotice(TimeOut(1, 1, kFirstOfThree), "identification", At(70'000)),
            "Off the air: identification 70.0 s + lead/tail 0.4 s > turn 10 s");
}

}  // namespace
}  // namespace foxtone
