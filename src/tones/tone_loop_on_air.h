#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "onair/piece_planner.h"
#include "program/program.h"

namespace foxtone {

// The tone loop's time on the air: the keyed stretches, the holds for the start time, the
// turns of a cycle and the time-out's rest, the identification time guard and the stop time.
// Each piece (a tone, or a repeat of a radio-orienteering fox's pattern) is planned by
// PlanPiece; this carries the plans out, on the time of day as the stream is heard. A hold
// comes only between two pieces (the drawn tone waits and plays first when the loop goes on) or
// before an identification, never inside one; while it lasts the stream is silent and the
// transmitter unkeyed, row 25 says why and until when, and ESC, "E" and "e" stop the loop at once.
// A fox whose identification fits no turn, or does not fit within the time-out, stays off the air.
// Without any of the options it only keys (when asked to). With the periodic identification
// on, row 25 says so while the identification keys nothing (no message in CW.DAT, or none of
// its characters in the Morse table).
//
// It stands in tones/ beside the loop it serves, not in onair/: it sends identifications
// (cwid/), and cwid/ itself keys through onair/.
class ToneLoopOnAir {
 public:
  explicit ToneLoopOnAir(Program& program);

  // At the loop's entry: holds until the start time. False when a key stopped the loop.
  bool Enter();
  // Before the tone of `ticks` just drawn: keys the transmitter, holds where the schedule asks
  // for it (an identification that fell due meanwhile goes first when the loop goes on), or at
  // the stop time sends a final identification (when the periodic one is on and the last piece
  // was none). False when the loop is to stop.
  bool BeforeTone(std::int16_t ticks);
  // The same before any piece of `length` periods (`what` names it on row 25 when it never
  // fits).
  bool BeforePiece(std::int64_t length, std::string_view what);
  // Pieces that follow each other on the air are kept `gapPeriods` apart (a silence PlayTone
  // gives in one call), an identification among them too; one after a hold, or the first, goes
  // right after the lead. None unless set.
  void SeparatePieces(std::int64_t gapPeriods) { gapPeriods_ = gapPeriods; }
  // Whether the time guard asks for an identification after the tone just queued.
  bool IdGuardDue();
  // Before an identification that is due: holds where it does not fit. False when the loop is
  // to stop.
  bool BeforeId();
  // The loop leaves: the stretch ends with its last tone.
  void Leave();

 private:
  void Look();
  bool AwaitSound();
  void FindHuntTimes();
  std::int64_t StreamWall() const;
  PiecePlan Plan(std::int64_t periods, std::int64_t reservePeriods) const;
  std::int64_t FinalIdPeriods() const;
  bool IdOnTheAir();
  void SendFinalId();
  bool Hold(std::optional<std::int64_t> untilWall, const std::string& notice);
  void LoadForLength();
  void TellIdText(const std::string& message);
  void TellIdTextAfterId();
  void TellOffAir(const std::string& notice, LogPriority priority);
  std::int64_t WithGap(std::int64_t periods) const;
  void GoOn();

  Program& program_;
  const OnAirSettings& settings_;
  OnAirState& air_;
  bool schedules_;
  LoopTime time_;
  bool lastWasId_ = false;                 // the last piece on the air was an identification
  std::optional<std::int64_t> guardFrom_;  // before any identification: the first tone
  // Where the loop entered, on the clock as it now reads (moved with each step of it).
  std::optional<std::int64_t> enteredWall_;
  std::optional<std::int64_t> startWall_;  // the start time while the loop is to hold for it
  bool stepped_ = false;                   // a look at the clock found it stepped
  std::string idNotice_;                   // row 25 between holds: what the identification lacks
  std::optional<std::int64_t> toldOfId_;   // the identification idNotice_ was worked out after
  std::int64_t gapPeriods_ = 0;            // between pieces that follow each other
  bool follows_ = false;                   // the next piece follows one on the air, no hold between
};

}  // namespace foxtone
