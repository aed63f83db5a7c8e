// A fox that runs itself, on the simulated platform: the headless program from its start to its
// stop time, its log lines in order and what they tell, checked against the stream and the
// keying themselves. The sound device's notice comes from a small fake, as main takes the real
// one at each poll of the loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "log/event_lines.h"
#include "log/keyed_tally.h"
#include "onair/keying.h"
#include "platform/console/headless_console.h"
#include "platform/sim/memory_files.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_tones.h"
#include "platform/sim/sim_transmitter.h"
#include "platform/sim/virtual_time_of_day.h"
#include "shell/run_program.h"
#include "support/tone_model.h"

namespace foxtone::test {
namespace {

constexpr std::int64_t kHuntDay = 20813;  // 2026-12-26
const std::string kLost = "Sound device lost, retrying: default: No such device";

int SecondOf(int hour, int minute, int second) { return (hour * 60 + minute) * 60 + second; }

// The first virtual period at or after `second` of the day, the clock starting at 07:00:00.
std::int64_t PeriodAt(int second) {
  const std::int64_t ms = std::int64_t{second - SecondOf(7, 0, 0)} * 1000;
  return (ms * 1193180 + 2048 * 1000 - 1) / (2048 * 1000);
}

struct Lines : LineSink {
  std::vector<LogLine> put;
  void Put(const LogLine& line) override { put.push_back(line); }
};

struct RanAway : std::runtime_error {
  RanAway() : std::runtime_error("the program ran past its stop time") {}
};

// The program as main wires it without a terminal, on virtual time.
struct LoggedHunt {
  VirtualToneClock clock;
  VirtualTimeOfDay timeOfDay{clock, {7, 0, 0, 0, kHuntDay}};
  HeadlessConsole console{[this] { Look(); }};
  SimTones tones{clock};
  MemoryFiles files;
  RandomSource random;
  SimTransmitter transmitter{clock};
  KeyedTally tally{transmitter};
  Lines sink;
  EventLines lines{timeOfDay, sink};
  Platform platform;
  Program program{{}, platform};
  std::int64_t lostFrom = 0;
  std::int64_t lostUntil = 0;
  std::int64_t horizon = PeriodAt(SecondOf(8, 0, 0));

  // Without `logged`, the program's log is none, as with a terminal and no --log.
  explicit LoggedHunt(bool logged = true)
      : platform{console,
                 tones,
                 files,
                 timeOfDay,
                 random,
                 tally,
                 logged ? static_cast<EventLog&>(lines) : NoEventLog()} {}

  void Look() {
    const std::int64_t now = clock.Now();
    lines.Look(NoticeSource::Sound, now >= lostFrom && now < lostUntil ? kLost : "");
    lines.Look(NoticeSource::Ptt, "");
    if (now >= horizon) throw RanAway();
  }

  void Run() {
    lines.Start({.version = "1.0.0",
                 .device = "default",
                 .ptt = "cat",
                 .pttLine = "the rig 2 on localhost:4532",
                 .recordPath = "",
                 .headless = true,
                 .levelDb = std::nullopt});
    Next next = Next::StartProgram;
    while (next != Next::End) next = RunOperation(program, next);
    EndFacts facts;
    facts.why = EndFacts::Why::StopTime;
    facts.keyedMs = MsOfPeriods(tally.KeyedPeriods(tones.LastTone().EndPeriod()));
    lines.End(facts);
  }
};

// What the stream holds after the motif, the loop's tones matched against the generator in
// order: every piece of the log that is neither an identification (its rest of five ticks, then
// the 1200 Hz of its first element) nor a silence of the loop's own (a lead, a hold: no whole
// ticks) is the generator's next tone.
struct Stream {
  std::int64_t tones = 0;
  std::vector<std::int64_t> idStarts;  // periods
};

Stream Played(const std::vector<LoggedTone>& log, std::size_t idCalls) {
  constexpr std::size_t kMotifCalls = 15;
  ToneModel model;
  Stream stream;
  for (std::size_t i = kMotifCalls; i < log.size();) {
    const LoggedTone& call = log[i];
    if (call.hz == kRestCode && call.ticks == 5.0f && i + 1 < log.size() && log[i + 1].hz == 1200) {
      stream.idStarts.push_back(call.startPeriod);
      i += idCalls;
      continue;
    }
    if (call.ticks != std::floor(call.ticks)) {
      ++i;
      continue;
    }
    const ToneModel::Tone tone = model.Next();
    EXPECT_EQ(call.hz, tone.toneHz) << "call " << i;
    EXPECT_EQ(call.ticks, static_cast<float>(tone.toneTicks)) << "call " << i;
    ++stream.tones;
    ++i;
  }
  return stream;
}

std::int64_t KeyedPeriods(const std::vector<PttChange>& changes, std::int64_t end) {
  std::int64_t keyed = 0;
  std::int64_t since = 0;
  bool on = false;
  for (const PttChange& change : changes) {
    if (change.period > end) break;
    if (change.keyed && !on) since = change.period;
    if (!change.keyed && on) keyed += change.period - since;
    on = change.keyed;
  }
  return on ? keyed + end - since : keyed;
}

// The lines' events, the words after the date and time.
std::string Event(const LogLine& line) {
  const std::string rest = line.text.substr(20);
  return rest.substr(0, rest.find(':'));
}

// The settings of a fox that holds for its start time, rests after each minute keyed,
// identifies every 20 tones and every minute at most, and stops at 07:04:00; its sound device
// is lost from 07:01:00 to 07:01:10.
void Arrange(LoggedHunt& hunt) {
  hunt.files.Write("CW.DAT", "\"FOX\"\r\n");
  ProgramState& state = hunt.program.state;
  state.start.autoStart = true;
  state.start.headless = true;
  state.start.idInterval = 20;
  state.start.wpm = 20;
  OnAirSettings& onAir = state.onAir.settings;
  onAir.keying = true;
  onAir.startSecond = SecondOf(7, 0, 30);
  onAir.stopSecond = SecondOf(7, 4, 0);
  onAir.txLimitMinutes = 1;
  onAir.txRestMinutes = 1;
  onAir.idMinutes = 1;
  hunt.lostFrom = PeriodAt(SecondOf(7, 1, 0));
  hunt.lostUntil = PeriodAt(SecondOf(7, 1, 10));
}

// F, O and X: each element a call and its rest, each character's closing rest, the opening rest.
constexpr std::size_t kFoxIdCalls = 1 + 2 * (4 + 3 + 4) + 3;

TEST(EventLog, AHeadlessRunTellsItsHoldsALostDeviceItsIdentificationsAndItsStop) {
  LoggedHunt hunt;
  Arrange(hunt);
  ASSERT_NO_THROW(hunt.Run());
  const std::vector<LogLine>& lines = hunt.sink.put;
  const Stream stream = Played(hunt.tones.Log(), kFoxIdCalls);
  const std::int64_t keyed =
      KeyedPeriods(hunt.transmitter.Changes(), hunt.tones.LastTone().EndPeriod());

  // Everything but the identifications, in order.
  std::vector<std::string> others;
  std::vector<std::string> idStamps;
  for (const LogLine& line : lines) {
    if (Event(line) == "id") {
      EXPECT_EQ(line.text.substr(19), " id: \"FOX\"");
      idStamps.push_back(line.text.substr(0, 19));
      continue;
    }
    others.push_back(line.text);
  }
  ASSERT_EQ(others.size(), 10u);
  EXPECT_EQ(others[0],
            "2026-12-26 07:00:00 start: foxtone 1.0.0; sound device default; PTT cat through "
            "the rig 2 on localhost:4532; no terminal");
  // After the motif, the loop and at once its hold for the start time.
  EXPECT_EQ(others[1],
            "2026-12-26 07:00:05 tones: identification every 20 tones at speed setting 20 (46.2 "
            "WPM on the air), 1 "
            "min apart at most; start 07:00:30, stop 07:04:00, keyed 1 min at most, then resting "
            "1 min; PTT lead 150 ms, tail 250 ms");
  EXPECT_EQ(others[2], "2026-12-26 07:00:05 notice: Off the air until 07:00:30: start time");
  EXPECT_EQ(others[3],
            "2026-12-26 07:00:30 notice-end: Off the air until 07:00:30: start time (0:00:25)");
  // The device's notice is seen at the loop's first poll after it changed: within a tone.
  EXPECT_EQ(others[4].substr(19), " notice: " + kLost);
  EXPECT_GE(others[4].substr(0, 19), "2026-12-26 07:01:00");
  EXPECT_LE(others[4].substr(0, 19), "2026-12-26 07:01:02");
  EXPECT_EQ(others[5].substr(19), " notice-end: " + kLost + " (0:00:10)");
  EXPECT_GE(others[5].substr(0, 19), "2026-12-26 07:01:10");
  EXPECT_LE(others[5].substr(0, 19), "2026-12-26 07:01:12");
  // A minute keyed from 07:00:30, with its lead and tail, then the rest.
  EXPECT_EQ(others[6],
            "2026-12-26 07:01:29 notice: Off the air until 07:02:30: transmitter resting");
  EXPECT_EQ(others[7],
            "2026-12-26 07:02:30 notice-end: Off the air until 07:02:30: transmitter resting "
            "(0:01:01)");
  // The next minute would end in the rest that the stop time cuts short.
  EXPECT_EQ(others[8], "2026-12-26 07:03:29 tones-end: stop time");
  EXPECT_EQ(others[9], "2026-12-26 07:03:29 end: stop time; " + std::to_string(stream.tones) +
                           " tones, " + std::to_string(stream.idStarts.size()) +
                           " identifications, keyed " + ElapsedText(MsOfPeriods(keyed)));
  EXPECT_EQ(stream.tones, hunt.lines.Tones());
  EXPECT_GT(stream.tones, 200);

  // One line for each identification in the stream, at the time it began, on the air only.
  ASSERT_EQ(idStamps.size(), stream.idStarts.size());
  const auto stampAt = [&hunt](std::int64_t period) {
    const std::int64_t ms = hunt.timeOfDay.MsAt(period);
    return LogStamp({static_cast<int>(ms / 3'600'000), static_cast<int>(ms / 60'000 % 60),
                     static_cast<int>(ms / 1000 % 60), static_cast<int>(ms / 10 % 100), kHuntDay});
  };
  for (std::size_t i = 0; i < idStamps.size(); ++i) {
    SCOPED_TRACE(i);
    // Told as it is queued, while the tone before it (at most 20 ticks) still sounds.
    const std::int64_t start = stream.idStarts[i];
    EXPECT_GE(idStamps[i], stampAt(start - PeriodsOfMs(1200)));
    EXPECT_LE(idStamps[i], stampAt(start));
    const bool resting = idStamps[i] > "2026-12-26 07:01:29" && idStamps[i] < "2026-12-26 07:02:30";
    EXPECT_FALSE(resting) << idStamps[i];
    EXPECT_GE(idStamps[i], "2026-12-26 07:00:30");
  }
  // Every line a warning that tells of something gone wrong, and only those.
  for (const LogLine& line : lines) {
    const bool wrong = line.text.find(" notice: " + kLost) != std::string::npos;
    EXPECT_EQ(line.priority, wrong ? LogPriority::Warning : LogPriority::Info) << line.text;
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LE(lines[i - 1].text.substr(0, 19), lines[i].text.substr(0, 19)) << "line " << i;
  }
}

// An identification that keys nothing, and one that can never fit a turn, are what went wrong
// for the licence: warnings, told from the loop's start.
TEST(EventLog, WhatKeepsAFoxFromIdentifyingIsAWarning) {
  LoggedHunt empty;
  Arrange(empty);
  empty.files.Write("CW.DAT", "");
  empty.program.state.onAir.settings.stopSecond = SecondOf(7, 1, 0);
  ASSERT_NO_THROW(empty.Run());
  const std::vector<LogLine>& told = empty.sink.put;
  ASSERT_GE(told.size(), 4u);
  EXPECT_EQ(told[2], (LogLine{LogPriority::Warning,
                              "2026-12-26 07:00:05 notice: Identification empty: CW.DAT holds no "
                              "message"}));
  EXPECT_TRUE(std::any_of(told.begin(), told.end(),
                          [](const LogLine& line) { return line.text.ends_with(" id: \"\""); }));

  LoggedHunt neverFits;
  Arrange(neverFits);
  neverFits.files.Write("CW.DAT", "\"FOX HUNT FOX HUNT FOX HUNT\"\r\n");
  neverFits.program.state.onAir.settings.cycle = {.stepSeconds = 5, .count = 2, .slot = 1};
  neverFits.horizon = PeriodAt(SecondOf(7, 2, 0));
  // Off the air for good: only the horizon ends it.
  EXPECT_THROW(neverFits.Run(), RanAway);
  const std::vector<LogLine>& held = neverFits.sink.put;
  const auto forGood = std::find_if(held.begin(), held.end(), [](const LogLine& line) {
    return line.text.find(" notice: Off the air: identification ") != std::string::npos;
  });
  ASSERT_NE(forGood, held.end());
  EXPECT_EQ(forGood->priority, LogPriority::Warning);
  EXPECT_TRUE(forGood->text.starts_with("2026-12-26 07:00:05 ")) << forGood->text;
  // Never ended, and nothing sent.
  EXPECT_TRUE(std::none_of(held.begin(), held.end(), [](const LogLine& line) {
    return line.text.find(" notice-end: Off the air") != std::string::npos ||
           line.text.find(" id: ") != std::string::npos;
  }));
}

// An identification from the menu's C is on the air too, and told as the loop's are; the menu's
// end is the operator's.
TEST(EventLog, TheMenusIdentificationIsTold) {
  VirtualToneClock clock;
  SimConsole console{clock};
  SimTones tones{clock};
  MemoryFiles files;
  VirtualTimeOfDay timeOfDay{clock, {7, 0, 0, 0, kHuntDay}};
  RandomSource random;
  Lines sink;
  EventLines lines{timeOfDay, sink};
  Platform platform{console, tones, files, timeOfDay, random, NoTransmitter(), lines};
  Program program{{}, platform};
  files.Write("CW.DAT", "\"FOX\"\r\n");
  console.TypeKeys({"C", std::string(1, keys::kEscape)});
  Next next = Next::StartProgram;
  while (next != Next::End) next = RunOperation(program, next);
  ASSERT_EQ(sink.put.size(), 1u);
  EXPECT_EQ(sink.put[0], (LogLine{LogPriority::Info, "2026-12-26 07:00:05 id: \"FOX\""}));
  EXPECT_EQ(lines.Identifications(), 1);
}

// The log is told what happens and changes none of it: the same tones, identifications and
// keying with it as without it.
TEST(EventLog, ChangesNothingOfTheRun) {
  LoggedHunt logged;
  LoggedHunt unlogged(false);
  Arrange(logged);
  Arrange(unlogged);
  ASSERT_NO_THROW(logged.Run());
  ASSERT_NO_THROW(unlogged.Run());
  EXPECT_FALSE(logged.sink.put.empty());
  // Only what the test itself tells: the start, the device's notice, the end.
  std::vector<std::string> events;
  for (const LogLine& line : unlogged.sink.put) events.push_back(Event(line));
  EXPECT_EQ(events, (std::vector<std::string>{"start", "notice", "notice-end", "end"}));
  const std::vector<LoggedTone>& a = logged.tones.Log();
  const std::vector<LoggedTone>& b = unlogged.tones.Log();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].startPeriod, b[i].startPeriod);
    EXPECT_EQ(a[i].hz, b[i].hz);
    EXPECT_EQ(a[i].ticks, b[i].ticks);
    EXPECT_EQ(a[i].returnedAt, b[i].returnedAt);
  }
  EXPECT_EQ(logged.transmitter.Changes(), unlogged.transmitter.Changes());
  EXPECT_EQ(logged.transmitter.Notices(), unlogged.transmitter.Notices());
}

}  // namespace
}  // namespace foxtone::test
