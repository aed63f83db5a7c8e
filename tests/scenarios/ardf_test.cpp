// Radio orienteering on the virtual clock: a fox's Morse pattern in place of the random tones,
// its repeats against the Morse timing, its place in a turn, the identification after a repeat,
// and a day of turns keyed on the second by the time of day while the sound device drifts and
// the stream is heard half a second after it is queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cwid/morse_pattern.h"
#include "cwid/morse_table.h"
#include "onair/keying.h"
#include "onair/schedule.h"
#include "platform/sim/memory_files.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_tones.h"
#include "platform/sim/sim_transmitter.h"
#include "platform/sim/virtual_time_of_day.h"
#include "scenario.h"
#include "shell/run_program.h"

namespace foxtone::test {
namespace {

constexpr std::int16_t kRest = 32767;
constexpr std::int16_t kCwHz = 1200;
const std::string kEsc(1, keys::kEscape);
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
// A turn is keyed within this much of its start by the time of day.
constexpr std::int64_t kKeyedWithinMs = 20;
// A sound server hears the stream this long after it is queued: 0.4995 s.
constexpr std::int64_t kServerLagPeriods = 291;

std::int64_t PeriodOfMs(std::int64_t ms) {
  return (ms * 1193180 + 2048 * 1000 - 1) / (2048 * 1000);
}
double ExactPeriodsOfMs(double ms) { return ms * 1193180.0 / 2048000.0; }

// The simulated tones, keeping only where each sounding tone lies: a day of holds is millions
// of rests.
class SoundingTones : public SimTones {
 public:
  using SimTones::SimTones;
  struct Span {
    std::int64_t start;
    std::int64_t end;
  };
  ToneResult PlayTone(std::int16_t hz, float ticks) override {
    const ToneResult result = SimTones::PlayTone(hz, ticks);
    for (const LoggedTone& tone : Log()) {
      if (tone.hz != kRest && tone.hz != 0) {
        sounding_.push_back({tone.startPeriod, tone.startPeriod + tone.periods});
      }
    }
    ClearLog();
    return result;
  }
  const std::vector<Span>& Sounding() const { return sounding_; }

 private:
  std::vector<Span> sounding_;
};

// The whole program with a pattern, the time of day running with the virtual clock.
template <typename Tones = SimTones>
struct Fox {
  VirtualToneClock clock;
  SimConsole console{clock};
  Tones tones{clock};
  MemoryFiles files;
  VirtualTimeOfDay timeOfDay;
  RandomSource random;
  SimTransmitter transmitter{clock};
  Platform platform{console, tones, files, timeOfDay, random, transmitter};
  Program program{{}, platform};

  // The state the menu leaves after a start, the identification off, its text in memory.
  Fox(const std::string& text, int wpm, LocalTime clockAtStart = {})
      : timeOfDay(clock, clockAtStart) {
    ProgramState& state = program.state;
    state.cwToneHz = kCwHz;
    state.wpm = 20;
    state.idInterval = 150;
    state.idMessage = "DE N0CALL";
    Settings().pattern.text = text;
    Settings().pattern.wpm = wpm;
  }
  OnAirSettings& Settings() { return program.state.onAir.settings; }
  void Key() {
    Settings().keying = true;
    Settings().leadMilliseconds = 150;
    Settings().tailMilliseconds = 250;
  }
  PatternRepeat Repeat() const { return LayOutRepeat(program.state.onAir.settings.pattern, kCwHz); }
  std::int64_t Gap() const { return RepeatGapPeriods(program.state.onAir.settings.pattern); }

  // Runs the tone loop up to virtual time `until`; true when it was still playing then.
  bool RunLoopUntil(std::int64_t until) {
    console.EndAt(until);
    try {
      Next next = Next::RunTones;
      while (next != Next::End) next = RunOperation(program, next);
    } catch (const HorizonReached&) {
      return true;
    } catch (const ScriptExhausted&) {
    }
    return false;
  }
};

// What the log shows: the pattern's repeats, identifications (of "DE N0CALL") and silences.
struct Piece {
  enum Kind { Repeat, Id, Silence, Other } kind;
  std::int64_t start;
  std::int64_t end;
  std::size_t call;  // the first of its calls in the log
};

std::size_t IdCalls(const std::string& message) {
  std::size_t calls = 1;
  for (const char c : message) calls += 2 * MorsePattern(c).value_or("").size() + 1;
  return calls;
}

// The horizon cuts the last piece: what follows the last whole repeat or identification is left
// out.
std::vector<Piece> Pieces(const std::vector<LoggedTone>& log, const PatternRepeat& repeat,
                          const std::string& message) {
  std::vector<Piece> pieces;
  const std::size_t idCalls = IdCalls(message);
  for (std::size_t i = 0; i < log.size();) {
    const LoggedTone& call = log[i];
    bool isRepeat = i + repeat.tones.size() <= log.size();
    for (std::size_t k = 0; isRepeat && k < repeat.tones.size(); ++k) {
      isRepeat =
          log[i + k].hz == repeat.tones[k].hz &&
          std::int64_t{log[i + k].periods} == repeat.tones[k].periods &&
          (k == 0 || log[i + k].startPeriod == log[i + k - 1].startPeriod + log[i + k - 1].periods);
    }
    if (isRepeat) {
      pieces.push_back({Piece::Repeat, call.startPeriod, call.startPeriod + repeat.periods, i});
      i += repeat.tones.size();
      continue;
    }
    if (call.hz == kRest && call.ticks == 5.0f && i + idCalls <= log.size() &&
        log[i + 1].hz == kCwHz) {
      const LoggedTone& last = log[i + idCalls - 1];
      pieces.push_back({Piece::Id, call.startPeriod, last.startPeriod + last.periods, i});
      i += idCalls;
      continue;
    }
    pieces.push_back({call.hz == kRest ? Piece::Silence : Piece::Other, call.startPeriod,
                      call.startPeriod + call.periods, i});
    ++i;
  }
  while (!pieces.empty() && pieces.back().kind != Piece::Repeat &&
         pieces.back().kind != Piece::Id) {
    pieces.pop_back();
  }
  return pieces;
}

int CountOf(const std::vector<Piece>& pieces, Piece::Kind kind) {
  return static_cast<int>(std::count_if(pieces.begin(), pieces.end(),
                                        [kind](const Piece& piece) { return piece.kind == kind; }));
}

// Without the on-air options the loop plays repeat, gap, repeat, ... from its first period: every
// element of every repeat where the Morse timing puts it, and the repeats on time, at each speed.
TEST(Pattern, SendsItsRepeatsOnTheMorseTimingAtEachSpeed) {
  struct Case {
    const char* text;
    int wpm;
    std::optional<int> gapMs;
    int longToneMs;
  };
  const Case cases[] = {{"MOE", 8, std::nullopt, 0},  {"MOI", 10, std::nullopt, 0},
                        {"MOS", 14, 2000, 0},         {"MO5", 20, std::nullopt, 0},
                        {"MO", 10, 1000, 4000},       {"S", 60, std::nullopt, 0},
                        {"PARIS", 5, std::nullopt, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " at " << c.wpm << " WPM");
    Fox fox(c.text, c.wpm);
    fox.Settings().pattern.gapMilliseconds = c.gapMs;
    fox.Settings().pattern.longToneMilliseconds = c.longToneMs;
    ASSERT_TRUE(fox.RunLoopUntil(PeriodOfMs(3 * kMinuteMs)));
    const PatternRepeat repeat = fox.Repeat();
    const std::vector<Piece> pieces = Pieces(fox.tones.Log(), repeat, "");
    ASSERT_GE(pieces.size(), 3u);
    EXPECT_EQ(pieces.front().kind, Piece::Repeat);
    EXPECT_EQ(pieces.front().start, 0);
    // Repeats and gaps in turn, nothing else.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const Piece& piece = pieces[i];
      ASSERT_EQ(piece.kind, i % 2 == 0 ? Piece::Repeat : Piece::Silence) << "piece " << i;
      if (piece.kind == Piece::Silence) {
        EXPECT_EQ(piece.end - piece.start, fox.Gap());
      }
      if (i > 0) {
        EXPECT_EQ(piece.start, pieces[i - 1].end);
      }
    }
    // The elements of the last whole repeat against the exact times from its start, and the
    // repeats against the exact period of a repeat and a gap.
    const double dotMs = 1200.0 / c.wpm;
    const std::vector<MorseMark> marks = MorseMarks(c.text);
    const std::size_t last = (pieces.size() - 1) / 2 * 2;
    const std::vector<LoggedTone>& log = fox.tones.Log();
    double exactMs = 0;
    for (std::size_t k = 0; k < marks.size(); ++k) {
      const LoggedTone& tone = log[pieces[last].call + k];
      EXPECT_EQ(tone.hz, marks[k].keyed ? kCwHz : kRest);
      EXPECT_LE(std::abs(static_cast<double>(tone.startPeriod - pieces[last].start) -
                         ExactPeriodsOfMs(exactMs)),
                1.0)
          << "element " << k;
      exactMs += marks[k].units * dotMs;
    }
    const double gapMs = c.gapMs ? *c.gapMs : 7 * dotMs;
    const double exactRepeatMs = exactMs + (c.longToneMs > 0 ? gapMs + c.longToneMs : 0) + gapMs;
    const double repeats = static_cast<double>(last / 2);
    EXPECT_LE(std::abs(static_cast<double>(pieces[last].start) -
                       ExactPeriodsOfMs(exactRepeatMs * repeats)),
              2.0 * repeats)
        << "repeats that drift from the speed";
    EXPECT_EQ(fox.transmitter.Changes(), std::vector<PttChange>{});
  }
}

// The turns of a sprint, 12 s in every minute, this fox the second: keyed at the turn's start,
// the first element right after the lead, the repeats a gap apart as long as a turn holds them
// with the tail (three of MOI at 10 WPM: 0.15 + 3 x 3.24 + 2 x 0.84 + 0.25 = 11.8 s), unkeyed
// before the turn's end, and nothing sounding outside a keyed stretch.
TEST(Pattern, FillsItsTurnsFromTheLeadToTheTail) {
  Fox fox("MOI", 10);
  fox.Key();
  fox.Settings().cycle = {12, 5, 2};
  ASSERT_TRUE(fox.RunLoopUntil(PeriodOfMs(10 * kMinuteMs + 30'000)));
  const PatternRepeat repeat = fox.Repeat();
  const std::vector<Piece> pieces = Pieces(fox.tones.Log(), repeat, "");
  EXPECT_EQ(CountOf(pieces, Piece::Other), 0);
  const std::vector<PttChange> changes = fox.transmitter.Changes();
  ASSERT_EQ(changes.size(), 2u * 11);  // 0:12, 1:12, ... 10:12
  const std::int64_t lead = LeadSilencePeriods(fox.Settings());
  for (std::size_t turn = 0; turn < 11; ++turn) {
    SCOPED_TRACE(testing::Message() << "turn " << turn + 1);
    const std::int64_t startMs = 12'000 + 60'000 * static_cast<std::int64_t>(turn);
    const PttChange& keyed = changes[2 * turn];
    const PttChange& unkeyed = changes[2 * turn + 1];
    ASSERT_TRUE(keyed.keyed);
    ASSERT_FALSE(unkeyed.keyed);
    const std::int64_t keyedMs = fox.timeOfDay.MsAt(keyed.period);
    EXPECT_GE(keyedMs, startMs);
    EXPECT_LT(keyedMs, startMs + kKeyedWithinMs);
    EXPECT_LT(fox.timeOfDay.MsAt(unkeyed.period), startMs + 12'000);
    // The repeats of the turn.
    std::vector<Piece> inTurn;
    for (const Piece& piece : pieces) {
      if (piece.kind == Piece::Repeat && piece.start >= keyed.period &&
          piece.end <= unkeyed.period) {
        inTurn.push_back(piece);
      }
    }
    ASSERT_EQ(inTurn.size(), 3u);
    EXPECT_EQ(inTurn[0].start, keyed.period + lead);
    EXPECT_EQ(inTurn[1].start, inTurn[0].end + fox.Gap());
    EXPECT_EQ(inTurn[2].start, inTurn[1].end + fox.Gap());
    EXPECT_EQ(unkeyed.period, inTurn[2].end + TailPeriods(fox.Settings()));
  }
  for (const Piece& piece : pieces) {
    if (piece.kind != Piece::Repeat) continue;
    EXPECT_TRUE(fox.transmitter.KeyedAt(piece.start)) << piece.start;
    EXPECT_TRUE(fox.transmitter.KeyedAt(piece.end - 1)) << piece.start;
  }
}

// After every third repeat an identification, the gap before it and after it; never inside a
// repeat. In turns, one due where it does not fit the rest of a turn goes first in the next,
// right after the lead.
TEST(Pattern, IdentifiesAfterARepeatWhereItFits) {
  {
    SCOPED_TRACE("every 3 repeats");
    Fox fox("MOE", 8);
    fox.program.state.idEnabled = 1;
    fox.program.state.idInterval = 3;
    ASSERT_TRUE(fox.RunLoopUntil(PeriodOfMs(2 * kMinuteMs)));
    const std::vector<Piece> pieces = Pieces(fox.tones.Log(), fox.Repeat(), "DE N0CALL");
    EXPECT_EQ(CountOf(pieces, Piece::Other), 0);
    ASSERT_GE(CountOf(pieces, Piece::Id), 3);
    int repeats = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const Piece& piece = pieces[i];
      if (piece.kind == Piece::Repeat) ++repeats;
      if (piece.kind != Piece::Id) continue;
      EXPECT_EQ(repeats % 3, 0) << "identification " << i;
      ASSERT_GE(i, 2u);
      EXPECT_EQ(pieces[i - 1].kind, Piece::Silence);
      EXPECT_EQ(pieces[i - 1].end - pieces[i - 1].start, fox.Gap());
      EXPECT_EQ(pieces[i - 2].kind, Piece::Repeat);
      if (i + 2 < pieces.size()) {
        EXPECT_EQ(pieces[i + 1].end - pieces[i + 1].start, fox.Gap());
        EXPECT_EQ(pieces[i + 2].kind, Piece::Repeat);
      }
    }
    // Logged on the screen as the random tones' are.
    // Stamped as the third repeat's last element ends: 3 x 3.75 s and 2 gaps of 1.05 s.
    EXPECT_EQ(fox.console.Screen().RowText(1).substr(0, 23), "00:00:13      DE N0CALL");
  }
  {
    SCOPED_TRACE("in turns of a minute, with the time guard");
    Fox fox("MOE", 8);
    fox.Key();
    fox.Settings().cycle = {60, 5, 1};
    fox.Settings().idMinutes = 1;
    fox.program.state.idEnabled = 1;
    fox.program.state.idInterval = 32767;
    ASSERT_TRUE(fox.RunLoopUntil(PeriodOfMs(21 * kMinuteMs)));
    const std::vector<Piece> pieces = Pieces(fox.tones.Log(), fox.Repeat(), "DE N0CALL");
    EXPECT_EQ(CountOf(pieces, Piece::Other), 0);
    const std::vector<PttChange> changes = fox.transmitter.Changes();
    int ids = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (pieces[i].kind != Piece::Id) continue;
      ++ids;
      EXPECT_TRUE(fox.transmitter.KeyedAt(pieces[i].start));
      EXPECT_TRUE(fox.transmitter.KeyedAt(pieces[i].end - 1));
      // Right after the lead of a turn, or a gap after a repeat.
      const bool afterLead = std::any_of(changes.begin(), changes.end(), [&](const PttChange& c) {
        return c.keyed && c.period + LeadSilencePeriods(fox.Settings()) == pieces[i].start;
      });
      const bool afterRepeat = i >= 2 && pieces[i - 2].kind == Piece::Repeat &&
                               pieces[i - 1].end - pieces[i - 1].start == fox.Gap();
      EXPECT_TRUE(afterLead || afterRepeat) << "identification at " << pieces[i].start;
    }
    // Due a minute after the first repeat, as the first turn ends; sent first in the next, then a
    // minute after each, as each turn ends: one right after the lead of each turn from 5:00 on.
    EXPECT_EQ(ids, 4);
  }
}

TEST(Pattern, AStopKeyEndsTheLoopAtTheToneItCameIn) {
  for (const std::string& key : {kEsc, std::string("E"), std::string("e")}) {
    Fox fox("MOE", 8);
    fox.Key();
    fox.console.Type(key, PeriodOfMs(2000));  // inside the first repeat
    EXPECT_FALSE(fox.RunLoopUntil(PeriodOfMs(kMinuteMs)));
    const std::vector<LoggedTone>& log = fox.tones.Log();
    std::size_t motif = 0;
    while (motif + 1 < log.size() && !(log[motif].hz == 880 && log[motif + 1].hz == 988)) {
      ++motif;
    }
    ASSERT_LT(motif + 1, log.size());
    // The lead, the tones up to the one sounding at 2 s and the one queued behind it when the
    // poll read the key, then the tail's silence.
    ASSERT_GE(motif, 4u);
    const LoggedTone& sounding = log[motif - 3];
    const LoggedTone& last = log[motif - 2];
    EXPECT_LE(sounding.startPeriod, PeriodOfMs(2000));
    EXPECT_GT(sounding.startPeriod + sounding.periods, PeriodOfMs(2000));
    EXPECT_EQ(last.startPeriod, sounding.startPeriod + sounding.periods);
    EXPECT_EQ(log[motif - 1].startPeriod, last.startPeriod + last.periods);
    EXPECT_EQ(log[motif - 1].periods, SilencePeriods(TailPeriods(fox.Settings())));
    const std::vector<PttChange> changes = fox.transmitter.Changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].period, last.startPeriod + last.periods + TailPeriods(fox.Settings()));
  }
}

// A day of turns through a sound server (heard half a second after it is queued) on a sound
// device whose clock runs 100 ppm fast for 12 hours, then 100 ppm slow for 12 (8.6 s a day
// either way): every turn is keyed within 20 ms of its start by the time of day, the lead then
// the first element, and unkeyed before its end; nothing sounds outside a keyed stretch, so no
// other fox's turn is ever keyed.
struct DayCase {
  const char* name;
  const char* pattern;  // "": the random tones
  int wpm;
  CycleSettings cycle;
  int idMinutes;
};
void PrintTo(const DayCase& c, std::ostream* os) { *os << c.name; }

class KeyedOnTheSecond : public testing::TestWithParam<DayCase> {};

TEST_P(KeyedOnTheSecond, ForADayOfADriftingDeviceBehindASoundServer) {
  const DayCase& c = GetParam();
  Fox<SoundingTones> fox(c.pattern, c.wpm, {6, 0, 0, 0, 19000});
  if (c.pattern[0] == '\0') fox.Settings().pattern.text.clear();
  fox.Key();
  fox.Settings().cycle = c.cycle;
  fox.Settings().idMinutes = c.idMinutes;
  fox.program.state.idEnabled = c.idMinutes > 0 ? 1 : 0;
  fox.program.state.idInterval = 32767;
  fox.tones.SetHeardLag(kServerLagPeriods);
  const std::int64_t halfDay = PeriodOfMs(12 * kHourMs);
  fox.timeOfDay.DriftFrom(0, 100);
  fox.timeOfDay.DriftFrom(halfDay, -100);
  ASSERT_TRUE(fox.RunLoopUntil(2 * halfDay));

  const std::vector<PttChange> changes = fox.transmitter.Changes();
  const auto heardMs = [&fox](std::int64_t period) {
    return fox.timeOfDay.MsAt(period + kServerLagPeriods);
  };
  const std::int64_t turnsInDay =
      24 * kHourMs / (std::int64_t{c.cycle.stepSeconds} * 1000 * c.cycle.count);
  ASSERT_GE(changes.size(), 2 * static_cast<std::size_t>(turnsInDay) - 2);
  std::int64_t latest = 0;
  std::int64_t earliest = kKeyedWithinMs;
  std::int64_t closestToTheEnd = kMinuteMs;
  std::optional<std::int64_t> lastTurnStart;
  for (std::size_t i = 0; i + 1 < changes.size(); i += 2) {
    ASSERT_TRUE(changes[i].keyed);
    ASSERT_FALSE(changes[i + 1].keyed);
    const std::int64_t keyedMs = heardMs(changes[i].period);
    const Turn turn = TurnAtOrAfter(c.cycle, std::nullopt, keyedMs);
    SCOPED_TRACE(testing::Message() << "turn at " << turn.start << " ms");
    ASSERT_GE(keyedMs, turn.start);
    ASSERT_LT(keyedMs - turn.start, kKeyedWithinMs);
    ASSERT_LT(heardMs(changes[i + 1].period), turn.end);
    // One stretch a turn, in every turn.
    if (lastTurnStart) {
      ASSERT_EQ(turn.start - *lastTurnStart,
                std::int64_t{c.cycle.stepSeconds} * 1000 * c.cycle.count);
    }
    lastTurnStart = turn.start;
    latest = std::max(latest, keyedMs - turn.start);
    earliest = std::min(earliest, keyedMs - turn.start);
    closestToTheEnd = std::min(closestToTheEnd, turn.end - heardMs(changes[i + 1].period));
  }
  // Every sounding tone inside a keyed stretch.
  std::size_t stretch = 0;
  for (const SoundingTones::Span& span : fox.tones.Sounding()) {
    while (stretch + 2 < changes.size() && changes[stretch + 1].period < span.end) stretch += 2;
    ASSERT_GE(span.start, changes[stretch].period + LeadSilencePeriods(fox.Settings()));
    if (stretch + 1 < changes.size()) {
      ASSERT_LE(span.end, changes[stretch + 1].period);
    }
  }
  RecordProperty("keyed_after_turn_start_ms",
                 std::to_string(earliest) + ".." + std::to_string(latest));
  RecordProperty("unkeyed_before_turn_end_ms", std::to_string(closestToTheEnd));
}

INSTANTIATE_TEST_SUITE_P(
    Day, KeyedOnTheSecond,
    testing::Values(DayCase{"classic_fox_2_with_identification", "MOI", 8, {60, 5, 2}, 10},
                    DayCase{"sprint_fox_4", "MOH", 14, {12, 5, 4}, 0},
                    DayCase{"random_tones", "", 0, {12, 5, 3}, 0}),
    [](const testing::TestParamInfo<DayCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace foxtone::test
