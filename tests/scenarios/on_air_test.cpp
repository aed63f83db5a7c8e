// The tone loop on time, on the virtual clock with a time of day that runs with it: the
// identification time guard, the turns of a cycle, the time-out and its rest, the start and
// stop times. The tone sequence over every hold is the unbroken sequence of the generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cwid/id_length.h"
#include "cwid/morse_table.h"
#include "onair/keying.h"
#include "onair/on_air_options.h"
#include "onair/schedule.h"
#include "platform/sim/fixed_time_of_day.h"
#include "platform/sim/memory_files.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_tones.h"
#include "platform/sim/sim_transmitter.h"
#include "platform/sim/virtual_time_of_day.h"
#include "scenario.h"
#include "shell/run_program.h"
#include "support/tone_model.h"

namespace foxtone::test {
namespace {

constexpr std::int16_t kRest = 32767;
const std::string kEsc(1, keys::kEscape);
constexpr std::int64_t kMinute = 60'000;

std::int64_t PeriodOfMs(std::int64_t ms) {
  // The first period at or after `ms` from the start of the virtual clock.
  return (ms * 1193180 + 2048 * 1000 - 1) / (2048 * 1000);
}
std::int64_t MsOfPeriod(std::int64_t period) { return period * 2048 * 1000 / 1193180; }
// The time of day is read in hundredths, at the period before a tone starts: what the loop does
// at a time of day it does within that much (and a period) after it.
constexpr std::int64_t kClockStepPeriods = 8;

// The whole program with the time of day running with the virtual clock, from 00:00:00 unless
// told otherwise.
struct Hunt {
  VirtualToneClock clock;
  SimConsole console{clock};
  SimTones tones{clock};
  MemoryFiles files;
  VirtualTimeOfDay timeOfDay;
  RandomSource random;
  SimTransmitter transmitter{clock};
  Platform platform{console, tones, files, timeOfDay, random, transmitter};
  Program program{{}, platform};

  // The state the menu leaves after a start with the identification on, "E" in memory.
  explicit Hunt(LocalTime clockAtStart = {}) : timeOfDay(clock, clockAtStart) {
    ProgramState& state = program.state;
    state.cwToneHz = 1200;
    state.wpm = 20;
    state.idInterval = 150;
    state.idEnabled = 1;
    state.idMessage = "E";
  }
  OnAirSettings& Settings() { return program.state.onAir.settings; }
  // The message in memory and its speed (the log is read with it after the restart, which
  // loads CW.DAT afresh).
  void Message(std::string text, std::int16_t wpm) {
    program.state.idMessage = text;
    program.state.wpm = wpm;
    message = std::move(text);
  }
  std::string message = "E";
  void Key() {
    Settings().keying = true;
    Settings().leadMilliseconds = 150;
    Settings().tailMilliseconds = 250;
  }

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

// What the log shows of the loop: its tones (checked against the generator, in order), its
// identifications (of the message in memory, its first character a letter) and the silences
// between (the lead, the holds).
struct Piece {
  enum Kind { Tone, Id, Silence } kind;
  std::int64_t start;
  std::int64_t end;
};

bool WholeTicks(float ticks) { return ticks == std::floor(ticks); }

// The calls of an identification: its opening rest, then each element and its rest, and each
// character's closing rest.
std::size_t IdCalls(const std::string& message) {
  std::size_t calls = 1;
  for (const char c : message) calls += 2 * MorsePattern(c).value_or("").size() + 1;
  return calls;
}

// Walks the log from `first` up to `end` (the restart's motif, or the end of the log).
std::vector<Piece> Pieces(const Hunt& hunt, std::size_t first = 0, std::size_t end = SIZE_MAX) {
  const std::vector<LoggedTone>& log = hunt.tones.Log();
  end = std::min(end, log.size());
  const std::size_t idCalls = IdCalls(hunt.message);
  ToneModel model;
  std::vector<Piece> pieces;
  for (std::size_t i = first; i < end;) {
    const LoggedTone& call = log[i];
    const std::int64_t start = call.startPeriod;
    if (call.hz == kRest && call.ticks == 5.0f && i + 1 < end && log[i + 1].hz == 1200) {
      EXPECT_LE(i + idCalls, end);
      const LoggedTone& last = log[std::min(i + idCalls - 1, end - 1)];
      pieces.push_back({Piece::Id, start, last.startPeriod + last.periods});
      i += idCalls;
      continue;
    }
    if (call.hz == kRest && !WholeTicks(call.ticks)) {
      pieces.push_back({Piece::Silence, start, start + call.periods});
      ++i;
      continue;
    }
    const ToneModel::Tone tone = model.Next();
    EXPECT_EQ(call.hz, tone.toneHz) << "call " << i;
    EXPECT_EQ(call.ticks, static_cast<float>(tone.toneTicks)) << "call " << i;
    if (call.hz != tone.toneHz || call.ticks != static_cast<float>(tone.toneTicks)) break;
    pieces.push_back({Piece::Tone, start, start + call.periods});
    ++i;
  }
  return pieces;
}

// Where the restart's motif begins (the log's end when there is none).
std::size_t MotifAt(const Hunt& hunt) {
  const std::vector<LoggedTone>& log = hunt.tones.Log();
  for (std::size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i].hz == 880 && log[i + 1].hz == 988) return i;
  }
  return log.size();
}

int CountOf(const std::vector<Piece>& pieces, Piece::Kind kind) {
  int count = 0;
  for (const Piece& piece : pieces) count += piece.kind == kind ? 1 : 0;
  return count;
}

TEST(TimeGuard, IdentifiesAtTheFirstToneBoundaryMMinutesAfterTheLastIdentificationBegan) {
  Hunt hunt;
  hunt.program.state.idInterval = 32767;  // nearly three hours of tones: never reached here
  hunt.Settings().idMinutes = 1;
  ASSERT_TRUE(hunt.RunLoopUntil(PeriodOfMs(6 * kMinute + 30'000)));

  const std::vector<Piece> pieces = Pieces(hunt);
  EXPECT_EQ(CountOf(pieces, Piece::Silence), 0);  // the guard adds nothing to the stream
  std::int64_t from = pieces.front().start;       // before any: from the first tone
  std::int64_t boundaryBefore = pieces.front().start;
  int ids = 0;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    if (piece.kind == Piece::Id) {
      ++ids;
      EXPECT_GE(piece.start - from, PeriodsOfMs(kMinute)) << "identification " << ids;
      EXPECT_LT(boundaryBefore - from, PeriodsOfMs(kMinute)) << "identification " << ids;
      from = piece.start;
    } else {
      boundaryBefore = piece.start;
    }
  }
  EXPECT_EQ(ids, 6);
  EXPECT_EQ(hunt.transmitter.Changes(), std::vector<PttChange>{});
  // Each one logged with its time stamp, as the interval's are.
  EXPECT_EQ(hunt.console.Screen().RowText(1).substr(0, 15), "00:01:00      E");
}

TEST(TimeGuard, IsOffWhileThePeriodicIdentificationIsOff) {
  Hunt hunt;
  hunt.program.state.idEnabled = 0;
  hunt.Settings().idMinutes = 1;
  ASSERT_TRUE(hunt.RunLoopUntil(PeriodOfMs(3 * kMinute)));
  EXPECT_EQ(CountOf(Pieces(hunt), Piece::Id), 0);
}

// Turns of a minute in every three, this fox the second; keyed only in its turns, the stream
// going on where it stopped, and an identification due while off the air sent first in the next
// turn.
TEST(Cycle, KeysOnlyInItsTurnsAndGoesOnWhereItStopped) {
  Hunt hunt;
  hunt.Key();
  hunt.Settings().cycle = {60, 3, 2};
  hunt.Settings().idMinutes = 2;
  hunt.program.state.idInterval = 32767;
  ASSERT_TRUE(hunt.RunLoopUntil(PeriodOfMs(11 * kMinute)));

  const std::vector<Piece> pieces = Pieces(hunt);
  const std::vector<PttChange> changes = hunt.transmitter.Changes();
  // Keyed at the start of each turn (1:00, 4:00, 7:00, 10:00), unkeyed before its end.
  ASSERT_EQ(changes.size(), 8u);
  for (std::size_t turn = 0; turn < 4; ++turn) {
    const std::int64_t start = (60 + 180 * static_cast<std::int64_t>(turn)) * 1000;
    SCOPED_TRACE(testing::Message() << "turn at " << start / 1000 << " s");
    EXPECT_TRUE(changes[2 * turn].keyed);
    EXPECT_GE(changes[2 * turn].period, PeriodOfMs(start));
    EXPECT_LE(changes[2 * turn].period, PeriodOfMs(start) + kClockStepPeriods);
    EXPECT_FALSE(changes[2 * turn + 1].keyed);
    EXPECT_LE(changes[2 * turn + 1].period, PeriodOfMs(start + kMinute) + kClockStepPeriods);
    EXPECT_GT(changes[2 * turn + 1].period, PeriodOfMs(start + kMinute - 2000));
  }
  // Every tone and identification on the air, every one of its periods keyed; the off-air
  // silences unkeyed but for the tail.
  int ids = 0;
  for (const Piece& piece : pieces) {
    if (piece.kind == Piece::Silence) continue;
    EXPECT_TRUE(hunt.transmitter.KeyedAt(piece.start)) << piece.start;
    EXPECT_TRUE(hunt.transmitter.KeyedAt(piece.end - 1)) << piece.start;
    ids += piece.kind == Piece::Id ? 1 : 0;
  }
  // Due at 3:00, 5:00 and 7:00 since the last began, all while off the air: each goes first
  // in the next turn, right after the lead.
  EXPECT_EQ(ids, 3);
  std::size_t turn = 0;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[i].kind != Piece::Id) continue;
    ++turn;
    ASSERT_EQ(pieces[i - 1].kind, Piece::Silence);
    EXPECT_EQ(pieces[i - 1].start, changes[2 * turn].period)
        << "not right after turn " << turn + 1 << "'s lead";
  }
  // Row 25 while off the air.
  const std::vector<TimedNotice>& notices = hunt.transmitter.Notices();
  ASSERT_GE(notices.size(), 2u);
  EXPECT_EQ(notices[0], (TimedNotice{0, "Off the air until 00:01:00: turn 2 of 3"}));
  EXPECT_EQ(notices[1].text, "");
  EXPECT_EQ(notices[2].text, "Off the air until 00:04:00: turn 2 of 3");
}

TEST(TxLimit, PausesUnkeyedForTheRestAndGoesOnWhereItStopped) {
  Hunt hunt;
  hunt.Key();
  hunt.Settings().txLimitMinutes = 1;
  hunt.Settings().txRestMinutes = 2;
  ASSERT_TRUE(hunt.RunLoopUntil(PeriodOfMs(8 * kMinute)));

  const std::vector<Piece> pieces = Pieces(hunt);
  const std::vector<PttChange> changes = hunt.transmitter.Changes();
  ASSERT_GE(changes.size(), 5u);
  for (std::size_t i = 0; i + 1 < changes.size(); i += 2) {
    ASSERT_TRUE(changes[i].keyed);
    ASSERT_FALSE(changes[i + 1].keyed);
    // Never keyed longer than the limit, and not much shorter.
    EXPECT_LE(changes[i + 1].period - changes[i].period, PeriodsOfMs(kMinute));
    EXPECT_GT(changes[i + 1].period - changes[i].period, PeriodsOfMs(kMinute - 2000));
    if (i + 2 < changes.size()) {
      // Rested for the time asked, and not longer than to the next rest the hold is made of.
      EXPECT_GE(changes[i + 2].period - changes[i + 1].period, PeriodsOfMs(2 * kMinute));
      EXPECT_LE(changes[i + 2].period - changes[i + 1].period, PeriodsOfMs(2 * kMinute) + 31);
    }
  }
  for (const Piece& piece : pieces) {
    if (piece.kind != Piece::Silence) {
      EXPECT_TRUE(hunt.transmitter.KeyedAt(piece.start));
    }
  }
  // Row 25 says when it goes on.
  const std::vector<TimedNotice>& notices = hunt.transmitter.Notices();
  ASSERT_GE(notices.size(), 1u);
  const std::int64_t resumes = MsOfPeriod(changes[2].period);
  const int second = static_cast<int>((resumes + 999) / 1000);
  char expected[64];
  std::snprintf(expected, sizeof expected, "Off the air until 00:%02d:%02d: transmitter resting",
                second / 60, second % 60);
  EXPECT_EQ(notices[0].text, expected);
}

// The longest time the transmitter was keyed in one go, up to `until` (a stretch still keyed
// then counts up to it).
std::int64_t LongestKeyedPeriods(const Hunt& hunt, std::int64_t until) {
  const std::vector<PttChange> changes = hunt.transmitter.Changes();
  std::int64_t longest = 0;
  for (std::size_t i = 0; i < changes.size(); i += 2) {
    EXPECT_TRUE(changes[i].keyed);
    const std::int64_t end = i + 1 < changes.size() ? changes[i + 1].period : until;
    longest = std::max(longest, end - changes[i].period);
  }
  return longest;
}

// CW.DAT's text as the periodic identification of a loop keyed with a time-out of a minute
// (the message is loaded by the loop itself). One that fits the minute with its lead and tail
// goes, in its own stretch; one that does not keeps the fox off the air: it would have to go
// partly, over the time-out, or not at all, and a fox may not go on the air unidentified.
TEST(TxLimit, AnIdentificationIsNeverKeyedLongerThanTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    bool onTheAir;
  };
  const Case cases[] = {
      // 256 dashed zeros of the 2600 (the part read): 154 s at 20 WPM.
      {"a 2600-character message", std::string(2600, '0'), false},
      {"the editor's longest line of dots", std::string(255, 'E'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hunt hunt;
    hunt.Key();
    hunt.Settings().txLimitMinutes = 1;
    hunt.Settings().txRestMinutes = 1;
    hunt.files.Write("CW.DAT", "\"" + c.text + " \"\r\n");
    hunt.program.state.idMessage.clear();
    hunt.message = (c.text + " ").substr(0, 256);
    hunt.program.state.idInterval = 40;
    const std::int64_t until = PeriodOfMs(10 * kMinute);
    ASSERT_TRUE(hunt.RunLoopUntil(until));

    EXPECT_LE(LongestKeyedPeriods(hunt, until), PeriodsOfMs(kMinute));
    const std::vector<Piece> pieces = Pieces(hunt);
    if (c.onTheAir) {
      EXPECT_GE(CountOf(pieces, Piece::Id), 5);
      for (const Piece& piece : pieces) {
        if (piece.kind != Piece::Id) continue;
        EXPECT_TRUE(hunt.transmitter.KeyedAt(piece.start));
        EXPECT_TRUE(hunt.transmitter.KeyedAt(piece.end - 1));
      }
      EXPECT_EQ(hunt.transmitter.Notice().find("Off the air: "), std::string::npos);
    } else {
      EXPECT_EQ(hunt.transmitter.Changes(), std::vector<PttChange>{});
      EXPECT_EQ(CountOf(pieces, Piece::Tone), 0);
      EXPECT_EQ(hunt.transmitter.Notice(),
                "Off the air: identification 153.6 s + lead/tail 0.4 s > --tx-limit 1 min");
    }
  }
}

// With the periodic identification on, row 25 says while it keys nothing, with or without the
// options, from the loop's start; between the holds of a time-out it comes back.
TEST(OnAir, AnEmptyIdentificationIsToldOnRow25) {
  const std::string noMessage = "Identification empty: CW.DAT holds no message";
  const std::string noMorse = "Identification empty: CW.DAT's message has no Morse character";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // CW.DAT, when there is one
    bool identifying;
    std::string notice;
  };
  const Case cases[] = {
      {"no CW.DAT", std::nullopt, true, noMessage},
      {"an empty text", "\"\"\r\n", true, noMessage},
      {"the blank the editor saves for ENTER alone", "\" \"\r\n", true, noMorse},
      {"only characters outside the table", "\"#*+ \"\r\n", true, noMorse},
      {"one letter among them", "\"#E+ \"\r\n", true, ""},
      {"no CW.DAT, the identification off", std::nullopt, false, ""},
  };
  for (const bool timeOut : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (timeOut ? ", with a time-out" : ""));
      Hunt hunt;
      if (timeOut) {
        hunt.Key();
        hunt.Settings().txLimitMinutes = 1;
        hunt.Settings().txRestMinutes = 1;
      }
      if (c.file) hunt.files.Write("CW.DAT", *c.file);
      hunt.program.state.idMessage.clear();
      hunt.program.state.idEnabled = c.identifying ? 1 : 0;
      hunt.program.state.idInterval = 40;
      // On the air again after the first rest, an identification or two later.
      ASSERT_TRUE(hunt.RunLoopUntil(PeriodOfMs(150'000)));
      EXPECT_EQ(hunt.transmitter.Notice(), c.notice);
      const std::vector<TimedNotice>& notices = hunt.transmitter.Notices();
      if (c.notice.empty()) {
        for (const TimedNotice& notice : notices) {
          EXPECT_EQ(notice.text.find("Identification"), std::string::npos) << notice.text;
        }
        continue;
      }
      ASSERT_FALSE(notices.empty());
      EXPECT_EQ(notices.front().text, c.notice);
      EXPECT_LE(notices.front().atPeriod, 1);
      if (timeOut) {
        ASSERT_EQ(notices.size(), 3u);
        EXPECT_EQ(notices[1].text.substr(0, 18), "Off the air until ");
        EXPECT_EQ(notices[2].text, c.notice);
      }
    }
  }
}

TEST(StartAndStop, HoldsUntilTheStartAndStopsAtTheStopWithAFinalIdentification) {
  Hunt hunt;
  hunt.Key();
  hunt.Settings().startSecond = 60;
  hunt.Settings().stopSecond = 180;
  EXPECT_FALSE(hunt.RunLoopUntil(PeriodOfMs(10 * kMinute)));  // back in the menu

  const std::size_t motif = MotifAt(hunt);
  ASSERT_LT(motif, hunt.tones.Log().size());
  const std::vector<Piece> pieces = Pieces(hunt, 0, motif);
  const std::vector<PttChange> changes = hunt.transmitter.Changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].keyed);
  EXPECT_GE(changes[0].period, PeriodOfMs(kMinute));
  EXPECT_LE(changes[0].period, PeriodOfMs(kMinute) + kClockStepPeriods);
  // The final identification is the loop's last piece (the tail's silence before the motif
  // follows it); with the tail it ends by the stop.
  ASSERT_GE(pieces.size(), 3u);
  const Piece& last = pieces[pieces.size() - 2];
  EXPECT_EQ(last.kind, Piece::Id);
  EXPECT_EQ(pieces.back().kind, Piece::Silence);
  EXPECT_EQ(changes[1].period, last.end + TailPeriods(hunt.Settings()));
  EXPECT_LE(changes[1].period, PeriodOfMs(3 * kMinute) + kClockStepPeriods);
  EXPECT_GT(changes[1].period, PeriodOfMs(3 * kMinute - 2000));
  // Nothing but silence before the start.
  for (const Piece& piece : pieces) {
    if (piece.kind != Piece::Silence) {
      EXPECT_GE(piece.start, PeriodOfMs(kMinute));
    }
  }
  // The restart follows, off the air; the menu waits.
  EXPECT_GE(hunt.tones.Log()[motif].startPeriod, changes[1].period);
  EXPECT_EQ(hunt.transmitter.Notices().front(),
            (TimedNotice{0, "Off the air until 00:01:00: start time"}));
  EXPECT_EQ(hunt.transmitter.Notice(), "");
}

TEST(StartAndStop, InsideTheWindowTheLoopIsOnTheAirAtOnce) {
  Hunt hunt;
  hunt.Key();
  hunt.Settings().startSecond = 23 * 3600;  // 23:00 to 01:00: midnight lies in it
  hunt.Settings().stopSecond = 3600;
  ASSERT_TRUE(hunt.RunLoopUntil(PeriodOfMs(kMinute)));
  ASSERT_FALSE(hunt.transmitter.Changes().empty());
  EXPECT_LE(hunt.transmitter.Changes().front().period, 2);
  EXPECT_TRUE(hunt.transmitter.Notices().empty());
}

TEST(StartAndStop, WithoutAStopTheStartTimeIsTheNextOne) {
  Hunt hunt;
  hunt.Settings().startSecond = 0;  // midnight, just passed: the next is a day away
  ASSERT_TRUE(hunt.RunLoopUntil(PeriodOfMs(kMinute)));
  EXPECT_EQ(CountOf(Pieces(hunt), Piece::Tone), 0);
  EXPECT_EQ(hunt.transmitter.Notice(), "Off the air until 00:00:00: start time");
}

TEST(StartAndStop, AStopKeyDuringAHoldStopsTheLoopAtOnce) {
  for (const std::string& key : {kEsc, std::string("E"), std::string("e")}) {
    Hunt hunt;
    hunt.Key();
    hunt.Settings().startSecond = 3600;
    hunt.console.Type("x", PeriodOfMs(5000));  // another key does nothing
    hunt.console.Type(key, PeriodOfMs(10'000));
    EXPECT_FALSE(hunt.RunLoopUntil(PeriodOfMs(kMinute)));
    const std::size_t motif = MotifAt(hunt);
    ASSERT_LT(motif, hunt.tones.Log().size());
    // The restart's first note once the hold's rest sounding when the key was read has ended,
    // as in the loop when a key comes during a tone.
    EXPECT_LE(hunt.tones.Log()[motif].startPeriod, PeriodOfMs(10'000) + 2 * 31);
    EXPECT_EQ(hunt.transmitter.Changes(), std::vector<PttChange>{});
    EXPECT_EQ(hunt.transmitter.Notice(), "");
  }
}

// Every keyed stretch lies inside one of the fox's turns, its tail included (the last may be
// open at the end of the run).
void ExpectKeyedOnlyInItsTurns(const Hunt& hunt) {
  const std::vector<PttChange> changes = hunt.transmitter.Changes();
  const OnAirSettings& settings = hunt.program.state.onAir.settings;
  for (std::size_t i = 0; i < changes.size(); i += 2) {
    ASSERT_TRUE(changes[i].keyed);
    const Turn turn =
        TurnAtOrAfter(settings.cycle, settings.startSecond, MsOfPeriod(changes[i].period));
    SCOPED_TRACE(testing::Message() << "keyed at " << MsOfPeriod(changes[i].period) << " ms");
    EXPECT_GE(changes[i].period, PeriodOfMs(turn.start));
    if (i + 1 == changes.size()) break;
    ASSERT_FALSE(changes[i + 1].keyed);
    EXPECT_LE(changes[i + 1].period, PeriodOfMs(turn.end) + kClockStepPeriods);
  }
}

// The turn of five seconds holds the lead, the tail and a tone of 20 ticks only just: the loop
// goes on the air in every turn and never out of one.
TEST(Cycle, ATurnThatJustHoldsTheLongestToneIsUsedEveryTime) {
  const int leads[][2] = {{3563, 250}, {3500, 250}, {250, 3500}, {150, 3600}};
  for (const auto& leadTail : leads) {
    Hunt hunt;
    hunt.Key();
    hunt.Settings().leadMilliseconds = leadTail[0];
    hunt.Settings().tailMilliseconds = leadTail[1];
    hunt.Settings().cycle = {5, 2, 1};
    SCOPED_TRACE(testing::Message() << "lead " << leadTail[0] << " ms, tail " << leadTail[1]);
    ASSERT_EQ(OnAirSettingsProblem(hunt.Settings()), std::nullopt);
    ASSERT_TRUE(hunt.RunLoopUntil(PeriodOfMs(10 * kMinute)));
    ExpectKeyedOnlyInItsTurns(hunt);
    // Turns from 0:00 every 10 s; the last begun by the end of the run may still be held.
    EXPECT_GE(hunt.transmitter.Changes().size(), 2u * 59);
    EXPECT_GT(CountOf(Pieces(hunt), Piece::Tone), 59);
  }
}

// A lead of 4 s leaves a turn of 5 s too short for a long tone; the command line refuses such a
// cycle, and the loop given one still keys nothing outside a turn and says why it is off the air.
TEST(Cycle, ATurnTooShortForAToneKeysNothingOutsideItAndSaysWhy) {
  Hunt hunt;
  hunt.Key();
  hunt.Settings().leadMilliseconds = 4000;
  hunt.Settings().cycle = {5, 2, 1};
  EXPECT_NE(OnAirSettingsProblem(hunt.Settings()), std::nullopt);
  ASSERT_TRUE(hunt.RunLoopUntil(PeriodOfMs(10 * kMinute)));
  ExpectKeyedOnlyInItsTurns(hunt);
  const std::string notice = hunt.transmitter.Notice();
  EXPECT_EQ(notice.substr(0, 18), "Off the air: tone ") << notice;
  EXPECT_NE(notice.find("+ lead/tail 4.3 s > turn 5 s"), std::string::npos) << notice;
}

// An identification of 28.7 s never fits a turn of 10 s: it is never sent partly or over the
// turns of the other foxes, and the fox, which may not go on the air without identifying, stays
// off the air and says why.
TEST(Cycle, AnIdentificationLongerThanATurnKeepsTheFoxOffTheAirAndSaysHowLongEachIs) {
  Hunt hunt;
  hunt.Key();
  hunt.Settings().cycle = {10, 3, 1};
  hunt.Message("DE N0CALL/FOX", 3);
  hunt.program.state.idInterval = 40;
  ASSERT_EQ((MsOfPeriods(IdentificationPeriods(hunt.program.state)) + 50) / 100, 287);
  ASSERT_TRUE(hunt.RunLoopUntil(PeriodOfMs(10 * kMinute)));
  ExpectKeyedOnlyInItsTurns(hunt);
  EXPECT_EQ(CountOf(Pieces(hunt), Piece::Id), 0);
  EXPECT_EQ(CountOf(Pieces(hunt), Piece::Tone), 0);
  EXPECT_EQ(hunt.transmitter.Notice(),
            "Off the air: identification 28.7 s + lead/tail 0.4 s > turn 10 s");
}

// With a periodic identification of 4.7 s every 40 tones, whatever the stop time: the last piece
// before it is one identification (the periodic one serving as the final one when it falls
// last), and the transmitter is unkeyed, its tail included, by the stop.
TEST(StartAndStop, TheLastToneAndTheFinalIdentificationAreFittedInBeforeTheStop) {
  for (int after = 80; after <= 100; after += 2) {
    SCOPED_TRACE(testing::Message() << "stop " << after << " s after the start");
    Hunt hunt;
    hunt.Key();
    hunt.Settings().startSecond = 60;
    hunt.Settings().stopSecond = 60 + after;
    hunt.Message("DE N0CALL FOX 73", 20);
    hunt.program.state.idInterval = 40;
    EXPECT_FALSE(hunt.RunLoopUntil(PeriodOfMs(5 * kMinute)));

    const std::int64_t stop = PeriodOfMs((60 + after) * 1000) + kClockStepPeriods;
    const std::vector<PttChange> changes = hunt.transmitter.Changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_LE(changes[1].period, stop);
    std::vector<Piece> pieces = Pieces(hunt, 0, MotifAt(hunt));
    std::erase_if(pieces, [](const Piece& piece) { return piece.kind == Piece::Silence; });
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.back().kind, Piece::Id);
    EXPECT_LE(pieces.back().end + TailPeriods(hunt.Settings()), stop);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      EXPECT_FALSE(pieces[i].kind == Piece::Id && pieces[i - 1].kind == Piece::Id)
          << "two identifications at " << MsOfPeriod(pieces[i - 1].start) << " ms";
    }
  }
}

TEST(OnAir, WithoutTheOptionsTheLoopIsTheGeneratorsStreamAndNothingIsKeyedOrTold) {
  Hunt hunt;
  ASSERT_TRUE(hunt.RunLoopUntil(PeriodOfMs(5 * kMinute)));
  const std::vector<Piece> pieces = Pieces(hunt);
  EXPECT_EQ(CountOf(pieces, Piece::Silence), 0);
  EXPECT_GT(CountOf(pieces, Piece::Tone), 900);
  EXPECT_EQ(pieces.front().start, 0);
  EXPECT_EQ(hunt.transmitter.Changes(), std::vector<PttChange>{});
  EXPECT_TRUE(hunt.transmitter.Notices().empty());
}

// Steps of the clock while the loop runs, as NTP makes them on a board that started at a wrong
// time, or a hand: of minutes, of 11 and 13 hours (either side of half a day) and of two days,
// forward and back. The loop's times follow the clock's new reading.
constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHourMs;
constexpr std::int64_t kSomeDay = 19000;  // 2022-01-08

int SecondOf(int hour, int minute, int second) { return (hour * 60 + minute) * 60 + second; }

// The first key after `from`, or none.
std::optional<PttChange> FirstKeyedAfter(const Hunt& hunt, std::int64_t from) {
  for (const PttChange& change : hunt.transmitter.Changes()) {
    if (change.keyed && change.period >= from) return change;
  }
  return std::nullopt;
}

struct StartStep {
  const char* name;
  LocalTime clockAtStart;
  int startSecond;
  std::optional<int> stopSecond;
  std::int64_t stepMs;     // at 10 s
  std::int64_t keyedAtMs;  // on the air then (virtual time)
};

void PrintTo(const StartStep& c, std::ostream* os) { *os << c.name; }

class StepDuringTheStartHold : public testing::TestWithParam<StartStep> {};

TEST_P(StepDuringTheStartHold, GoesOnTheAirWhenTheSteppedClockShowsTheStart) {
  const StartStep& c = GetParam();
  Hunt hunt(c.clockAtStart);
  hunt.Key();
  hunt.Settings().startSecond = c.startSecond;
  hunt.Settings().stopSecond = c.stopSecond;
  hunt.timeOfDay.StepAt(PeriodOfMs(10'000), c.stepMs);
  ASSERT_TRUE(hunt.RunLoopUntil(PeriodOfMs(c.keyedAtMs + 30'000)));
  const std::optional<PttChange> keyed = FirstKeyedAfter(hunt, 0);
  ASSERT_TRUE(keyed) << "still off the air, row 25: " << hunt.transmitter.Notice();
  EXPECT_GE(keyed->period, PeriodOfMs(c.keyedAtMs));
  EXPECT_LE(keyed->period, PeriodOfMs(c.keyedAtMs) + kClockStepPeriods + 31);
  EXPECT_EQ(hunt.transmitter.Notice(), "");
  EXPECT_GT(CountOf(Pieces(hunt), Piece::Tone), 0);
}

// The clock reads 01:54:00 when A is pressed; the start times are 90 s after 01:54:00 on the
// stepped clock (the first case as found: 13 h and 90 s ahead, then 13 h forward).
INSTANTIATE_TEST_SUITE_P(
    Steps, StepDuringTheStartHold,
    testing::Values(
        StartStep{
            "h13_forward", {1, 54, 0, 0, kSomeDay}, SecondOf(14, 55, 30), {}, 13 * kHourMs, 90'000},
        StartStep{
            "h11_forward", {1, 54, 0, 0, kSomeDay}, SecondOf(12, 55, 30), {}, 11 * kHourMs, 90'000},
        StartStep{
            "h11_back", {1, 54, 0, 0, kSomeDay}, SecondOf(14, 55, 30), {}, -11 * kHourMs, 90'000},
        StartStep{
            "h13_back", {1, 54, 0, 0, kSomeDay}, SecondOf(12, 55, 30), {}, -13 * kHourMs, 90'000},
        StartStep{
            "h48_forward", {1, 54, 0, 0, kSomeDay}, SecondOf(1, 55, 30), {}, 2 * kDayMs, 90'000},
        StartStep{
            "h48_back", {1, 54, 0, 0, kSomeDay}, SecondOf(1, 55, 30), {}, -2 * kDayMs, 90'000},
        StartStep{"minutes_forward",
                  {1, 54, 0, 0, kSomeDay},
                  SecondOf(2, 0, 30),
                  {},
                  5 * kMinute,
                  90'000},
        // Just passed when A was pressed, the start was a day away; then it is just ahead.
        StartStep{
            "minutes_back", {1, 54, 0, 0, kSomeDay}, SecondOf(1, 50, 30), {}, -5 * kMinute, 90'000},
        StartStep{"into_the_window",
                  {1, 54, 0, 0, kSomeDay},
                  SecondOf(14, 55, 30),
                  SecondOf(16, 0, 0),
                  13 * kHourMs + 2 * kMinute,
                  10'000},
        // No clock battery: 1970 until NTP sets the clock, minutes before the start.
        StartStep{"from_1970_to_the_day",
                  {0, 0, 5, 0, 0},
                  SecondOf(10, 0, 0),
                  SecondOf(12, 0, 0),
                  kSomeDay* kDayMs + SecondOf(9, 58, 0) * 1000,
                  115'000}),
    [](const testing::TestParamInfo<StartStep>& param) { return std::string(param.param.name); });

struct CycleStep {
  const char* name;
  std::int64_t stepAtMs;
  std::int64_t stepMs;
};

void PrintTo(const CycleStep& c, std::ostream* os) { *os << c.name; }

class StepDuringACycle : public testing::TestWithParam<CycleStep> {};

// Turns of a minute in every five, this fox the second (10:01, 10:06, ... on the clock as it
// read at the start): after the step it keys in its first turn on the stepped clock, and only
// in its turns.
TEST_P(StepDuringACycle, KeysInItsTurnsOnTheSteppedClock) {
  const CycleStep& c = GetParam();
  Hunt hunt({10, 0, 0, 0, kSomeDay});
  hunt.Key();
  hunt.Settings().cycle = {60, 5, 2};
  const std::int64_t stepAt = PeriodOfMs(c.stepAtMs);
  hunt.timeOfDay.StepAt(stepAt, c.stepMs);
  ASSERT_TRUE(hunt.RunLoopUntil(PeriodOfMs(c.stepAtMs + 12 * kMinute)));

  const CycleSettings& cycle = hunt.Settings().cycle;
  const Turn first = TurnAtOrAfter(cycle, {}, hunt.timeOfDay.MsAt(stepAt));
  const std::optional<PttChange> keyed = FirstKeyedAfter(hunt, stepAt);
  ASSERT_TRUE(keyed) << "still off the air, row 25: " << hunt.transmitter.Notice();
  const std::int64_t keyedMs = hunt.timeOfDay.MsAt(keyed->period);
  EXPECT_GE(keyedMs, first.start);
  EXPECT_LT(keyedMs, first.end);
  // Keyed only in its turns from there on (the stretch the step cut may end late by a piece).
  const std::vector<PttChange> changes = hunt.transmitter.Changes();
  int turns = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!changes[i].keyed || changes[i].period < stepAt) continue;
    ++turns;
    const Turn turn = TurnAtOrAfter(cycle, {}, hunt.timeOfDay.MsAt(changes[i].period));
    SCOPED_TRACE(testing::Message() << "keyed at " << hunt.timeOfDay.MsAt(changes[i].period));
    EXPECT_GE(changes[i].period, stepAt + PeriodOfMs(turn.start - hunt.timeOfDay.MsAt(stepAt)));
    if (i + 1 < changes.size()) {
      EXPECT_LE(hunt.timeOfDay.MsAt(changes[i + 1].period),
                turn.end + MsOfPeriod(kClockStepPeriods));
    }
  }
  EXPECT_GE(turns, 2);
}

INSTANTIATE_TEST_SUITE_P(Steps, StepDuringACycle,
                         testing::Values(
                             // Off the air, held for the turn at 10:06.
                             CycleStep{"held_minutes_forward", 150'000, 5 * kMinute},
                             CycleStep{"held_minutes_back", 150'000, -5 * kMinute},
                             CycleStep{"held_11_h_forward", 150'000, 11 * kHourMs},
                             CycleStep{"held_11_h_back", 150'000, -11 * kHourMs},
                             CycleStep{"held_13_h_forward", 150'000, 13 * kHourMs},
                             CycleStep{"held_13_h_back", 150'000, -13 * kHourMs},
                             CycleStep{"held_48_h_forward", 150'000, 2 * kDayMs},
                             CycleStep{"held_48_h_back", 150'000, -2 * kDayMs},
                             // On the air, in the turn from 10:01 to 10:02.
                             CycleStep{"keyed_minutes_forward", 75'000, 3 * kMinute},
                             CycleStep{"keyed_minutes_back", 75'000, -3 * kMinute},
                             CycleStep{"keyed_11_h_back", 75'000, -11 * kHourMs - 2 * kMinute},
                             CycleStep{"keyed_13_h_forward", 75'000, 13 * kHourMs + 2 * kMinute},
                             CycleStep{"keyed_48_h_back", 75'000, -2 * kDayMs - 2 * kMinute}),
                         [](const testing::TestParamInfo<CycleStep>& param) {
                           return std::string(param.param.name);
                         });

struct StopStep {
  const char* name;
  std::int64_t stepMs;  // at 60 s
};

void PrintTo(const StopStep& c, std::ostream* os) { *os << c.name; }

class StepBeforeTheStop : public testing::TestWithParam<StopStep> {};

// A at 10:00:00 with the stop 5 minutes after 10:00 on the stepped clock: the loop ends then,
// not a day later or at once, with the final identification and the tail before the stop.
TEST_P(StepBeforeTheStop, EndsWhenTheSteppedClockShowsTheStop) {
  const StopStep& c = GetParam();
  Hunt hunt({10, 0, 0, 0, kSomeDay});
  hunt.Key();
  const std::int64_t stopOfDay =
      ((10 * kHourMs + 5 * kMinute + c.stepMs) % kDayMs + kDayMs) % kDayMs;
  hunt.Settings().stopSecond = static_cast<int>(stopOfDay / 1000);
  hunt.timeOfDay.StepAt(PeriodOfMs(kMinute), c.stepMs);
  EXPECT_FALSE(hunt.RunLoopUntil(PeriodOfMs(8 * kMinute))) << "still on the air at 8 minutes";
  const std::vector<PttChange> changes = hunt.transmitter.Changes();
  ASSERT_FALSE(changes.empty());
  EXPECT_FALSE(changes.back().keyed);
  EXPECT_LE(changes.back().period, PeriodOfMs(5 * kMinute) + kClockStepPeriods);
  EXPECT_GT(changes.back().period, PeriodOfMs(5 * kMinute - 2000));
  std::vector<Piece> pieces = Pieces(hunt, 0, MotifAt(hunt));
  std::erase_if(pieces, [](const Piece& piece) { return piece.kind == Piece::Silence; });
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.back().kind, Piece::Id);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StepBeforeTheStop,
    testing::Values(StopStep{"minutes_forward", 5 * kMinute},
                    StopStep{"minutes_back", -5 * kMinute}, StopStep{"h11_forward", 11 * kHourMs},
                    StopStep{"h11_back", -11 * kHourMs}, StopStep{"h13_forward", 13 * kHourMs},
                    StopStep{"h13_back", -13 * kHourMs}, StopStep{"h48_forward", 2 * kDayMs},
                    StopStep{"h48_back", -2 * kDayMs}),
    [](const testing::TestParamInfo<StopStep>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace foxtone::test
