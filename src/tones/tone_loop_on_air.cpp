#include "tones/tone_loop_on_air.h"

#include <algorithm>
#include <cassert>

#include "cwid/id_length.h"
#include "cwid/message_file.h"
#include "cwid/morse_table.h"
#include "onair/keying.h"
#include "onair/on_air_options.h"
#include "platform/floor_div.h"
#include "platform/sound/tone_queue.h"
#include "tones/run_tones.h"

namespace foxtone {
namespace {

// A hold is queued in rests of 21 units (31 periods, 53 ms), so a key is seen as soon as in
// the loop, and a hold's silence never looks like a tone of the loop (whole ticks) in a log or
// a recording.
constexpr std::int64_t kHoldRestPeriods = 31;
// The longest the loop waits at its entry for a device that starts to play.
constexpr std::int64_t kSoundWaitMs = 3000;

std::int64_t MinutesInPeriods(int minutes) { return PeriodsOfMs(std::int64_t{minutes} * 60000); }

std::string UntilNotice(std::int64_t untilWall, const std::string& why) {
  const std::int64_t seconds = FloorDiv(untilWall + 999, 1000);
  const int second = static_cast<int>(seconds - FloorDiv(seconds, kMsPerDay / 1000) * 86400);
  return "Off the air until " + ClockText(second) + ": " + why;
}

// What row 25 tells of an identification of `message` that keys nothing ("" when it keys).
std::string EmptyIdNotice(const std::string& message) {
  if (KeysMorse(message)) return "";
  return message.empty() ? "Identification empty: CW.DAT holds no message"
                         : "Identification empty: CW.DAT's message has no Morse character";
}

}  // namespace

ToneLoopOnAir::ToneLoopOnAir(Program& program)
    : program_(program),
      settings_(program.state.onAir.settings),
      air_(program.state.onAir.state),
      schedules_(settings_.Schedules()) {}

// Row 25 and the log alike.
void ToneLoopOnAir::TellOffAir(const std::string& notice, LogPriority priority) {
  program_.platform.transmitter.SetOffAirNotice(notice);
  program_.platform.log.OffAir(notice, priority);
}

// The stream is tied to the time of day where it is heard: the keying follows what is heard, so
// a turn keyed at the period heard at its start is keyed at its start by the clock, however far
// ahead of the sound (a sound server's half second) the tones are queued. A step of the clock
// moves the loop's entry with it, and the start and stop times are found again from there: the
// loop goes on as if it had been entered at the clock's new reading.
void ToneLoopOnAir::Look() {
  const ToneOutput& tones = program_.platform.tones;
  // Until a device that starts plays, the stream stands where it will be heard from: the last
  // anchor foresees better.
  if (time_.anchor.IsSet() && !tones.HeardLive()) return;
  const std::int64_t heard = tones.HeardSample();
  const std::int64_t moved = time_.anchor.SetAtSample(heard, program_.platform.timeOfDay.Now());
  if (!enteredWall_ || !IsClockStep(moved)) return;
  *enteredWall_ += moved;
  stepped_ = true;
  FindHuntTimes();
}

void ToneLoopOnAir::FindHuntTimes() {
  const HuntTimes times = HuntTimesFrom(settings_, *enteredWall_);
  startWall_ = times.startWall;
  time_.stopWall = times.stopWall;
}

std::int64_t ToneLoopOnAir::StreamWall() const {
  return time_.anchor.WallAt(program_.platform.tones.LastTone().EndPeriod());
}

// The identification's length is taken from the text in memory; the first one after a start
// would load it, so it is loaded now instead (SendId then finds it there).
void ToneLoopOnAir::LoadForLength() {
  ProgramState& state = program_.state;
  if (state.idMessage.empty()) LoadMessage(program_.platform.files, state.idMessage);
}

// Row 25 says while the periodic identification keys nothing: a fox on the air without it is
// not identified, which a recording or the screen's empty lines easily hide.
void ToneLoopOnAir::TellIdText(const std::string& message) {
  const std::string notice = program_.state.idEnabled >= 1 ? EmptyIdNotice(message) : "";
  if (notice == idNotice_) return;
  idNotice_ = notice;
  TellOffAir(idNotice_, LogPriority::Warning);
}

// After each identification, the text it keyed (loaded by it, when it found none in memory).
void ToneLoopOnAir::TellIdTextAfterId() {
  const std::optional<std::int64_t> lastId = air_.lastIdStart;
  if (lastId == toldOfId_) return;
  toldOfId_ = lastId;
  TellIdText(program_.state.idMessage);
}

// Held for the start time first: a step back of the clock can bring it back once on the air.
PiecePlan ToneLoopOnAir::Plan(std::int64_t periods, std::int64_t reservePeriods) const {
  if (startWall_ && StreamWall() < *startWall_) {
    PiecePlan plan;
    plan.kind = PiecePlan::Kind::Hold;
    plan.keyAtWall = *startWall_;
    plan.why = "start time";
    return plan;
  }
  const std::int64_t start = program_.platform.tones.LastTone().EndPeriod();
  return PlanPiece(settings_, air_, time_, {start, periods, reservePeriods});
}

// The final identification follows a piece on the air: the gap goes before it.
std::int64_t ToneLoopOnAir::FinalIdPeriods() const {
  const ProgramState& state = program_.state;
  return time_.stopWall && state.idEnabled >= 1 ? IdentificationPeriods(state) + gapPeriods_ : 0;
}

std::int64_t ToneLoopOnAir::WithGap(std::int64_t periods) const {
  return follows_ ? periods + gapPeriods_ : periods;
}

// The piece planned goes on the air now: after the lead of a stretch that begins with it, or
// after the gap from the piece before.
void ToneLoopOnAir::GoOn() {
  if (follows_ && gapPeriods_ > 0) QueueSilence(program_, gapPeriods_);
  follows_ = true;
}

bool ToneLoopOnAir::Enter() {
  const ProgramState& state = program_.state;
  toldOfId_ = air_.lastIdStart;
  follows_ = false;
  if (!schedules_) {
    // The first identification loads the message itself; a look at CW.DAT now tells what it
    // will find, without taking the text into memory before it.
    if (state.idEnabled >= 1 && state.idMessage.empty()) {
      std::string message;
      LoadMessage(program_.platform.files, message);
      TellIdText(message);
    } else {
      TellIdText(state.idMessage);
    }
    return true;
  }
  // A rest of one period: the present, to tie the stream to the time of day once it is heard.
  QueueSilence(program_, 1);
  if (!AwaitSound()) return false;
  Look();
  LoadForLength();
  TellIdText(state.idMessage);
  // With the gap before it, where it follows a piece.
  const std::int64_t idPeriods = IdentificationPeriods(state) + gapPeriods_;
  if (state.idEnabled >= 1 && !EverFits(settings_, idPeriods)) {
    // A fox that cannot identify inside its turn, or within the time-out, may not go on the air
    // at all: it stays off, silent and unkeyed, and says why until a key stops the loop.
    Hold(std::nullopt, NeverFitsNotice(settings_, "identification", idPeriods));
    return false;
  }
  enteredWall_ = StreamWall();
  FindHuntTimes();
  // Found again after each step of the clock the hold notices.
  while (startWall_ && StreamWall() < *startWall_) {
    if (!Hold(*startWall_, UntilNotice(*startWall_, "start time"))) return false;
  }
  return true;
}

// A device that starts again (a sound server's closes while the menu waits) is filled ahead of
// what it plays before it starts: silence is queued until it plays, or for a few seconds at most,
// so that the loop's first look at the clock finds what is heard. False when a key stopped the
// loop.
bool ToneLoopOnAir::AwaitSound() {
  Platform& platform = program_.platform;
  const std::int64_t giveUp = platform.tones.LastTone().EndPeriod() + PeriodsOfMs(kSoundWaitMs);
  while (!platform.tones.HeardLive() && platform.tones.LastTone().EndPeriod() < giveUp) {
    QueueSilence(program_, kHoldRestPeriods);
    program_.state.keyText = platform.console.PollKey();
    if (StopsTheTones(program_.state.keyText)) return false;
  }
  return true;
}

// Queues silence until `untilWall` (for good without it) with `notice` on row 25, or until a
// look at the clock finds it stepped: `untilWall` is then to be found again. False when a key
// stopped the loop.
bool ToneLoopOnAir::Hold(std::optional<std::int64_t> untilWall, const std::string& notice) {
  Platform& platform = program_.platform;
  TellOffAir(notice, untilWall ? LogPriority::Info : LogPriority::Warning);
  stepped_ = false;
  follows_ = false;
  while (!(untilWall && stepped_)) {
    const std::int64_t queuedUntil = platform.tones.LastTone().EndPeriod();
    std::int64_t rest = kHoldRestPeriods;
    if (untilWall) {
      const std::int64_t until = time_.anchor.PeriodAt(*untilWall);
      if (queuedUntil >= until) break;
      rest = std::min(until - queuedUntil, kHoldRestPeriods);
    }
    QueueSilence(program_, rest);
    program_.state.keyText = platform.console.PollKey();
    if (StopsTheTones(program_.state.keyText)) {
      TellOffAir("", LogPriority::Info);
      return false;
    }
    Look();
  }
  TellOffAir(idNotice_, LogPriority::Warning);
  return true;
}

bool ToneLoopOnAir::BeforeTone(std::int16_t ticks) {
  return BeforePiece(CheckToneRequest(kRestCode, ticks).periods, "tone");
}

// The plans after a hold are made on the hold's last look at the clock, the one it ended by: a
// new reading could put the stream a little later and the piece past its turn again.
bool ToneLoopOnAir::BeforePiece(std::int64_t length, std::string_view what) {
  TellIdTextAfterId();
  if (!schedules_) {
    BeginKeyed(program_);
    GoOn();
    return true;
  }
  Look();
  for (;;) {
    const PiecePlan plan = Plan(WithGap(length), FinalIdPeriods());
    switch (plan.kind) {
      case PiecePlan::Kind::Go:
        BeginKeyed(program_);
        GoOn();
        lastWasId_ = false;
        return true;
      case PiecePlan::Kind::Stop:
        SendFinalId();
        return false;
      case PiecePlan::Kind::NeverFits:
        // Only settings the command line refuses get here.
        EndKeyed(program_);
        Hold(std::nullopt, NeverFitsNotice(settings_, what, WithGap(length)));
        return false;
      case PiecePlan::Kind::Hold:
        break;
    }
    EndKeyed(program_);
    if (!Hold(plan.keyAtWall, UntilNotice(plan.keyAtWall, plan.why))) return false;
    if (IdGuardDue()) {
      // Due while off the air: sent first thing on the air again.
      if (!IdOnTheAir()) return false;
      [[maybe_unused]] const Next after = SendLoggedId(program_);
      assert(after == Next::RunTones);
      Look();
    }
  }
}

// The final identification goes where it fits before the stop, unless the stream's last piece
// on the air was an identification already, or the loop is off the air (a cycle's last turn
// over): none is sent outside a turn.
void ToneLoopOnAir::SendFinalId() {
  if (program_.state.idEnabled < 1 || !air_.keyed || lastWasId_) return;
  for (;;) {
    const PiecePlan plan = Plan(WithGap(IdentificationPeriods(program_.state)), 0);
    if (plan.kind == PiecePlan::Kind::Go) {
      BeginKeyed(program_);
      GoOn();
      [[maybe_unused]] const Next after = SendLoggedId(program_);
      assert(after == Next::RunTones);
      return;
    }
    if (plan.kind != PiecePlan::Kind::Hold) return;
    EndKeyed(program_);
    if (!Hold(plan.keyAtWall, UntilNotice(plan.keyAtWall, plan.why))) return;
  }
}

bool ToneLoopOnAir::IdGuardDue() {
  if (settings_.idMinutes <= 0 || program_.state.idEnabled < 1) return false;
  const Tone last = program_.platform.tones.LastTone();
  if (!guardFrom_) guardFrom_ = last.startPeriod;
  const std::int64_t from = air_.lastIdStart.value_or(*guardFrom_);
  return last.EndPeriod() - from >= MinutesInPeriods(settings_.idMinutes);
}

bool ToneLoopOnAir::BeforeId() {
  if (!schedules_) {
    GoOn();
    return true;
  }
  Look();
  LoadForLength();
  return IdOnTheAir();
}

// Plans the identification that is due from where the stream stands, holding where it asks.
bool ToneLoopOnAir::IdOnTheAir() {
  for (;;) {
    const std::int64_t periods = WithGap(IdentificationPeriods(program_.state));
    const PiecePlan plan = Plan(periods, 0);
    switch (plan.kind) {
      case PiecePlan::Kind::Go:
        BeginKeyed(program_);
        GoOn();
        lastWasId_ = true;
        return true;
      case PiecePlan::Kind::Stop:
        return false;
      case PiecePlan::Kind::NeverFits:
        // As at the entry, which keeps such a fox off the air before this is reached, unless
        // the message was loaded only now (CW.DAT written while the loop ran).
        EndKeyed(program_);
        Hold(std::nullopt, NeverFitsNotice(settings_, "identification", periods));
        return false;
      case PiecePlan::Kind::Hold:
        break;
    }
    EndKeyed(program_);
    if (!Hold(plan.keyAtWall, UntilNotice(plan.keyAtWall, plan.why))) return false;
  }
}

void ToneLoopOnAir::Leave() {
  EndKeyed(program_);
  TellOffAir("", LogPriority::Info);
}

}  // namespace foxtone
