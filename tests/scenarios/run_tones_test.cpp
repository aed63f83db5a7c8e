#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "scenario.h"
#include "support/tone_model.h"

namespace foxtone::test {
namespace {

constexpr std::int16_t kRest = 32767;
const std::string kEsc(1, keys::kEscape);
const std::string kIdLine = RowOf(1, "12:34:56      E");
constexpr std::size_t kMotifCalls = 15;

// A PlayTone call: the pitch and the length in ticks.
struct Call {
  std::int16_t hz;
  float ticks;
  bool operator==(const Call&) const = default;
};
void PrintTo(const Call& call, std::ostream* out) {
  *out << "{" << call.hz << " Hz, " << call.ticks << " ticks}";
}

// The identification of the message "E" at 20 WPM: the five-tick rest, a dot and its rests.
const std::vector<Call> kIdOfE = {{kRest, 5.0f}, {1200, 0.5f}, {kRest, 0.5f}, {kRest, 0.75f}};

Call ToCall(const ToneModel::Tone& tone) {
  return {static_cast<std::int16_t>(tone.toneHz), static_cast<float>(tone.toneTicks)};
}

// The calls the loop makes: the model's tones, with the identification of "E" after every tone
// for which `idAfter` (counting tones from 1) says so.
std::vector<Call> Stream(ToneModel& model, int tones, const std::function<bool(int)>& idAfter) {
  std::vector<Call> calls;
  for (int tone = 1; tone <= tones; ++tone) {
    calls.push_back(ToCall(model.Next()));
    if (idAfter(tone)) calls.insert(calls.end(), kIdOfE.begin(), kIdOfE.end());
  }
  return calls;
}

const std::function<bool(int)> kNoId = [](int) { return false; };

std::vector<Call> Calls(const Scenario& scenario, std::size_t first = 0,
                        std::size_t end = std::numeric_limits<std::size_t>::max()) {
  const std::vector<LoggedTone>& log = scenario.tones.Log();
  std::vector<Call> calls;
  for (std::size_t i = first; i < std::min(end, log.size()); ++i) {
    calls.push_back({log[i].hz, log[i].ticks});
  }
  return calls;
}

// Every logged call starts where the one before it ends.
void ExpectGapless(const Scenario& scenario, std::size_t first = 0) {
  const std::vector<LoggedTone>& log = scenario.tones.Log();
  for (std::size_t i = first + 1; i < log.size(); ++i) {
    ASSERT_EQ(log[i].startPeriod, log[i - 1].startPeriod + log[i - 1].periods) << "call " << i;
  }
}

// The calls logged, checked against the first of `expected`; at least `atLeast` of them.
void ExpectCalls(const Scenario& scenario, const std::vector<Call>& expected, std::size_t atLeast) {
  const std::vector<Call> calls = Calls(scenario);
  ASSERT_GE(calls.size(), atLeast);
  ASSERT_LE(calls.size(), expected.size());
  for (std::size_t i = 0; i < calls.size(); ++i) ASSERT_EQ(calls[i], expected[i]) << "call " << i;
}

// The state the menu leaves after a start, the identification "E" in memory; the loop begins
// on an empty tone queue at virtual time 0.
void ReadyForTones(Scenario& scenario) {
  ProgramState& state = scenario.program.state;
  state.cwToneHz = 1200;
  state.wpm = 20;
  state.idInterval = 150;
  state.idMessage = "E";
  scenario.timeOfDay.Set({12, 34, 56, 0});
}

// Where tone `index` (from 0) of the model's stream starts, when the stream starts at 0.
std::int64_t StartOfTone(int index) {
  ToneModel model;
  std::int64_t start = 0;
  for (int i = 0; i < index; ++i) start += 33 * model.Next().toneTicks;
  return start;
}

TEST(RunTones, TheFirstTonesAfterProgramLoadFollowTheMotif) {
  Scenario scenario;
  scenario.console.Type("A", 0);
  scenario.console.EndAt(3003 + 60 * 33);
  ASSERT_EQ(scenario.Run(), Scenario::Outcome::HorizonReached);

  const std::vector<Call> first = {{4162, 3}, {513, 9},  {183, 1},   {1117, 5},
                                   {529, 7},  {1491, 1}, {5602, 13}, {3113, 3}};
  const std::vector<Call> calls = Calls(scenario, kMotifCalls, kMotifCalls + first.size());
  EXPECT_EQ(calls, first);
  // The first tone starts as the motif's last rest ends; the lengths are 33 periods a tick.
  const std::vector<LoggedTone>& log = scenario.tones.Log();
  EXPECT_EQ(log[kMotifCalls].startPeriod, 3003);
  EXPECT_EQ(log[kMotifCalls].periods, 99u);
  ExpectGapless(scenario);
  // The screen was cleared on entry and nothing else was written.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(scenario.Row(row), RowOf(1, "")) << row;
  EXPECT_EQ(scenario.program.state.tonesRunning, 1);
  EXPECT_EQ(scenario.program.state.durationSpan, 20);
}

TEST(RunTones, EntrySetsItsFieldsWhateverAnEarlierRunLeft) {
  Scenario scenario;
  ReadyForTones(scenario);
  ProgramState& state = scenario.program.state;
  state.toneCounter = 35000;
  state.durationSpan = 7;
  state.tonesRunning = 0;
  state.keyText = kEsc;  // an earlier poll's ESC is forgotten
  scenario.console.Screen().PrintText("left over", Ending::LineEnd);
  scenario.console.EndAt(20 * 660);
  ASSERT_EQ(scenario.Run(Next::RunTones), Scenario::Outcome::HorizonReached);

  ToneModel model;
  ExpectCalls(scenario, Stream(model, 400, kNoId), 20);
  EXPECT_EQ(scenario.Row(1), RowOf(1, ""));
  EXPECT_EQ(state.tonesRunning, 1);
  EXPECT_EQ(state.durationSpan, 20);
}

TEST(RunTones, PlaysTheGeneratorsStreamThroughTheCounterWrap) {
  Scenario scenario;
  ReadyForTones(scenario);
  // Long enough for 20000 tones of the longest length.
  scenario.console.EndAt(20000 * 660);
  ASSERT_EQ(scenario.Run(Next::RunTones), Scenario::Outcome::HorizonReached);

  const std::vector<LoggedTone>& log = scenario.tones.Log();
  ASSERT_GE(log.size(), 20000u);
  ToneModel model;
  int rests = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const ToneModel::Tone expected = model.Next();
    ASSERT_EQ(log[i].hz, expected.toneHz) << "tone " << i;
    ASSERT_EQ(log[i].ticks, static_cast<float>(expected.toneTicks)) << "tone " << i;
    ASSERT_EQ(log[i].periods, 33 * expected.toneTicks) << "tone " << i;
    if (log[i].hz == kRest) ++rests;
  }
  EXPECT_GT(rests, 0) << "pitches of 20000 Hz or more are played as rests";
  ExpectGapless(scenario);
}

// Finds where the opening motif begins in the log, from `from` on.
std::size_t MotifAt(const Scenario& scenario, std::size_t from) {
  const std::vector<LoggedTone>& log = scenario.tones.Log();
  const std::int16_t notes[] = {880, 988, 784, 392, 587};
  for (std::size_t i = from; i + 5 <= log.size(); ++i) {
    bool match = true;
    for (std::size_t n = 0; n < 5; ++n) match = match && log[i + n].hz == notes[n];
    if (match) return i;
  }
  return log.size();
}

TEST(RunTones, ASecondRunAfterARestartGoesOnFromTheGeneratorsState) {
  Scenario scenario;
  scenario.console.Type("A", 0);
  scenario.console.Type(kEsc, 50000);
  scenario.console.Type("a", 60000);
  scenario.console.EndAt(110000);
  ASSERT_EQ(scenario.Run(), Scenario::Outcome::HorizonReached);

  const std::size_t restart = MotifAt(scenario, kMotifCalls);
  const std::vector<Call> firstRun = Calls(scenario, kMotifCalls, restart);
  const std::vector<Call> secondRun = Calls(scenario, restart + kMotifCalls);
  ASSERT_GT(firstRun.size(), 40u);
  ASSERT_GT(secondRun.size(), 40u);

  ToneModel model;
  EXPECT_EQ(firstRun, Stream(model, static_cast<int>(firstRun.size()), kNoId));
  // Both runs start at toneCounter 30000, but the low 8 bits of the generator carry on.
  ToneModel goingOn(model.State());
  EXPECT_EQ(secondRun, Stream(goingOn, static_cast<int>(secondRun.size()), kNoId));
  EXPECT_NE(std::vector<Call>(secondRun.begin(), secondRun.begin() + 40),
            std::vector<Call>(firstRun.begin(), firstRun.begin() + 40));
}

TEST(RunTones, KeysTypedDuringATone) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    int lastTone;  // the index of the last tone before the restart; -1: the tones go on
  };
  constexpr int kSounding = 6;  // the keys are typed while this tone sounds
  const std::vector<Case> cases = {
      {"ESC: the loop leaves when the next tone begins", {kEsc}, kSounding + 1},
      {"E", {"E"}, kSounding + 1},
      {"e", {"e"}, kSounding + 1},
      {"another key, then ESC: ESC is read by the next pass's first poll and lost",
       {"x", kEsc},
       -1},
      {"two keys, then ESC: the second poll drops it", {"x", "y", kEsc}, -1},
      {"three keys, then ESC: the third poll of the next pass reads it",
       {"x", "y", "z", kEsc},
       kSounding + 2},
      {"A", {"A"}, -1},
      {"b", {"b"}, -1},
      {"C: no identification", {"C"}, -1},
      {"d", {"d"}, -1},
      {"ENTER", {"\r"}, -1},
      {"F1", {keys::Extended(keys::kScanF1)}, -1},
      {"Up", {keys::Extended(keys::kScanUp)}, -1},
      {"extended E", {keys::Extended('E')}, -1},
      {"EE is not E", {"E", "E", "x"}, kSounding + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    ReadyForTones(scenario);
    scenario.console.TypeKeys(c.keys, StartOfTone(kSounding) + 10);
    scenario.console.EndAt(40 * 660);
    const Scenario::Outcome outcome = scenario.Run(Next::RunTones);
    ToneModel model;
    if (c.lastTone < 0) {
      EXPECT_EQ(outcome, Scenario::Outcome::HorizonReached);
      ExpectCalls(scenario, Stream(model, 800, kNoId), 40);
      EXPECT_EQ(scenario.console.KeysLeft(), 0u);
      continue;
    }
    // Restarted: the menu waits for a key.
    EXPECT_EQ(outcome, Scenario::Outcome::ScriptExhausted);
    const auto tones = static_cast<std::size_t>(c.lastTone + 1);
    EXPECT_EQ(Calls(scenario, 0, tones), Stream(model, c.lastTone + 1, kNoId));
    const std::vector<LoggedTone>& log = scenario.tones.Log();
    ASSERT_EQ(MotifAt(scenario, 0), tones);
    // The last tone sounds to its end; the motif's first note follows it.
    EXPECT_EQ(log[tones].startPeriod, log[tones - 1].startPeriod + log[tones - 1].periods);
    EXPECT_EQ(scenario.Row(22), RowOf(15, "    Make your selection and press <\xC4\xC4\xD9 ENTER"));
  }
}

TEST(RunTones, IdentifiesAfterEveryIntervalOfTones) {
  struct Case {
    const char* name;
    std::int16_t idEnabled;
    std::int16_t idInterval;
    std::int32_t tonesSinceId;  // on entry
    std::function<bool(int)> idAfter;
  };
  const std::vector<Case> cases = {
      {"interval 150", 1, 150, 0, [](int tone) { return tone % 150 == 0; }},
      {"interval -200: its magnitude", 1, -200, 0, [](int tone) { return tone % 200 == 0; }},
      {"idEnabled 2", 2, 150, 0, [](int tone) { return tone % 150 == 0; }},
      {"count carried over: 100 of 150 already", 1, 150, 100,
       [](int tone) { return tone % 150 == 50; }},
      {"count already past the interval: after the first tone", 1, 150, 500,
       [](int tone) { return tone % 150 == 1; }},
      {"interval 1: after every tone", 1, 1, 0, [](int) { return true; }},
      {"identification off", 0, 150, 0, kNoId},
      {"idEnabled -1: off", -1, 150, 0, kNoId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    ReadyForTones(scenario);
    scenario.program.state.idEnabled = c.idEnabled;
    scenario.program.state.idInterval = c.idInterval;
    scenario.program.state.tonesSinceId = c.tonesSinceId;
    scenario.console.EndAt(420 * 660);
    ASSERT_EQ(scenario.Run(Next::RunTones), Scenario::Outcome::HorizonReached);
    ToneModel model;
    const std::vector<Call> expected = Stream(model, 420 * 20, c.idAfter);
    ExpectCalls(scenario, expected, 420);
    ExpectGapless(scenario);

    int ids = 0;
    for (int tone = 1; tone <= 420; ++tone) ids += c.idAfter(tone) ? 1 : 0;
    // One line per identification: the time of day, the gap to column 15, the message.
    for (int row = 1; row <= std::min(ids, 23); ++row) {
      EXPECT_EQ(scenario.Row(row), kIdLine) << "row " << row;
    }
    if (ids == 0) {
      EXPECT_EQ(scenario.Row(1), RowOf(1, ""));
    }
  }
}

TEST(RunTones, IdentificationLinesScrollLikeTheConsole) {
  Scenario scenario;
  ReadyForTones(scenario);
  scenario.program.state.idEnabled = 1;
  scenario.program.state.idInterval = 1;
  scenario.console.EndAt(StartOfTone(30) + 30 * 165);  // about 30 identifications
  ASSERT_EQ(scenario.Run(Next::RunTones), Scenario::Outcome::HorizonReached);

  const TextScreen& screen = scenario.console.Screen();
  const auto lines = static_cast<int>(screen.ScrollCount()) + 23;
  ASSERT_GT(lines, 25);
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(scenario.Row(row), kIdLine) << "row " << row;
  EXPECT_EQ(scenario.Row(24), RowOf(1, ""));
  EXPECT_EQ(scenario.Row(25), RowOf(1, ""));
  EXPECT_EQ(screen.CursorRow(), 24);
  EXPECT_EQ(screen.CursorColumn(), 1);
}

TEST(RunTones, KeysTypedDuringAnIdentificationAreReadAfterIt) {
  Scenario scenario;
  ReadyForTones(scenario);
  scenario.program.state.idEnabled = 1;
  scenario.program.state.idInterval = 5;
  // During the rest before the identification's dot.
  scenario.console.Type(kEsc, StartOfTone(5) + 100);
  scenario.console.EndAt(60 * 660);
  ASSERT_EQ(scenario.Run(Next::RunTones), Scenario::Outcome::HorizonReached);
  ToneModel model;
  // Read by the first poll after the identification, and lost: the tones go on.
  ExpectCalls(scenario, Stream(model, 60 * 20, [](int tone) { return tone % 5 == 0; }), 60);
}

TEST(RunTones, AnIdentificationDueAsTheLoopStopsIsSentInFull) {
  Scenario scenario;
  ReadyForTones(scenario);
  scenario.program.state.idEnabled = 1;
  scenario.program.state.idInterval = 5;
  // During the fourth tone: the poll after the fifth tone's call reads it, in the pass that
  // identifies.
  scenario.console.Type(kEsc, StartOfTone(3) + 10);
  scenario.console.EndAt(60 * 660);
  ASSERT_EQ(scenario.Run(Next::RunTones), Scenario::Outcome::ScriptExhausted);

  ToneModel model;
  const std::vector<Call> expected = Stream(model, 5, [](int tone) { return tone == 5; });
  EXPECT_EQ(Calls(scenario, 0, expected.size()), expected);
  EXPECT_EQ(MotifAt(scenario, 0), expected.size()) << "then the restart";
  EXPECT_EQ(scenario.program.state.tonesSinceId, 0);
}

TEST(RunTones, CountsTonesSinceTheIdentificationInThirtyTwoBits) {
  constexpr std::int32_t kTop = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::int32_t before;
    bool heldAtTheTop;
  };
  const std::vector<Case> cases = {
      {32760, false},  // past 32767 without wrapping
      {0, false},
      {kTop - 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    Scenario scenario;
    ReadyForTones(scenario);
    scenario.program.state.tonesSinceId = c.before;
    scenario.console.EndAt(StartOfTone(10));
    ASSERT_EQ(scenario.Run(Next::RunTones), Scenario::Outcome::HorizonReached);
    // Only a call moves virtual time: the poll after the last call ends the scenario, before
    // that tone is counted.
    const auto counted = static_cast<std::int32_t>(scenario.tones.Log().size()) - 1;
    ASSERT_GE(counted, 9);
    EXPECT_EQ(scenario.program.state.tonesSinceId, c.heldAtTheTop ? kTop : c.before + counted);
    EXPECT_EQ(scenario.Row(1), RowOf(1, ""));
  }
}

}  // namespace
}  // namespace foxtone::test
