// The command line's settings for every start and the fox that starts itself, on the simulated
// platform: the options go through the parser as main takes them, so what is checked is what a
// command line does to the program. A time of day runs with the virtual clock from 00:00:00.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "cwid/message_file.h"
#include "platform/sim/memory_files.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_tones.h"
#include "platform/sim/sim_transmitter.h"
#include "platform/sim/virtual_time_of_day.h"
#include "scenario.h"
#include "support/tone_model.h"

namespace foxtone::test {
namespace {

constexpr std::int16_t kRest = 32767;
constexpr std::int16_t kCw = 1200;
const std::string kEsc(1, keys::kEscape);
constexpr std::size_t kMotifCalls = 15;
// The motif's notes and rests: 41 ticks and 50, 33 periods each.
constexpr std::int64_t kMotifPeriods = 91 * 33;
constexpr std::int64_t kMinute = 60'000;
const std::string kMenuTitleRow = RowOf(15, "                 Program Menu");

std::int64_t PeriodOfMs(std::int64_t ms) { return (ms * 1193180 + 2048 * 1000 - 1) / 2048000; }

// The tone output of the simulation, noting the screen as each of the first calls is made.
class WatchingTones : public ToneOutput {
 public:
  WatchingTones(SimTones& inner, Console& console) : inner_(inner), console_(console) {}
  ToneResult PlayTone(std::int16_t hz, float ticks) override {
    if (screens.size() < kWatchedCalls) screens.push_back(console_.Screen());
    return inner_.PlayTone(hz, ticks);
  }
  void Silence() override { inner_.Silence(); }
  Tone LastTone() const override { return inner_.LastTone(); }

  static constexpr std::size_t kWatchedCalls = 40;
  std::vector<TextScreen> screens;

 private:
  SimTones& inner_;
  Console& console_;
};

// The whole program as main runs it with the options `args`, CW.DAT holding "E".
struct Fox {
  enum class Outcome { Ended, ScriptExhausted, HorizonReached };

  VirtualToneClock clock;
  SimConsole console{clock};
  SimTones tones{clock};
  WatchingTones watching{tones, console};
  MemoryFiles files;
  VirtualTimeOfDay timeOfDay{clock, {}};
  RandomSource random;
  SimTransmitter transmitter{clock};
  Platform platform{console, watching, files, timeOfDay, random, transmitter};
  Program program{{}, platform};

  explicit Fox(std::vector<std::string> args) {
    files.Write("CW.DAT", MessageFileBytes("E"));
    std::vector<char*> argv;
    std::string name = "foxtone";
    argv.push_back(name.data());
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto parsed = ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
      ADD_FAILURE() << error->what;
      return;
    }
    const CommandLine& line = std::get<CommandLine>(parsed);
    program.state.onAir.settings = line.onAir;
    program.state.start = line.start;
  }

  // Runs the program from its start up to virtual time `until`.
  Outcome Run(std::int64_t until) {
    console.EndAt(until);
    try {
      Next next = Next::StartProgram;
      while (next != Next::End) next = RunOperation(program, next);
      return Outcome::Ended;
    } catch (const ScriptExhausted&) {
      return Outcome::ScriptExhausted;
    } catch (const HorizonReached&) {
      return Outcome::HorizonReached;
    }
  }

  const std::vector<LoggedTone>& Log() const { return tones.Log(); }
  // The screens the menu waited on, in order.
  std::vector<TextScreen> Menus() const {
    std::vector<TextScreen> menus;
    for (const TextScreen& screen : console.WaitSnapshots()) {
      if (screen.RowText(5) == kMenuTitleRow) menus.push_back(screen);
    }
    return menus;
  }
};

// Where each start's motif begins in the log.
std::vector<std::size_t> Motifs(const std::vector<LoggedTone>& log) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i].hz == 880 && log[i].ticks == 5.0f && log[i + 1].hz == 988) at.push_back(i);
  }
  return at;
}

// Whether the log's call `i` begins an identification of "E": its opening rest of five ticks,
// then the dot. The settings used here key the dot in a part of a tick, which no tone of the
// loop lasts.
bool IdStartsAt(const std::vector<LoggedTone>& log, std::size_t i) {
  return i + 1 < log.size() && log[i].hz == kRest && log[i].ticks == 5.0f && log[i + 1].hz == kCw &&
         log[i + 1].ticks != std::floor(log[i + 1].ticks);
}

// A loop's run from log entry `first` up to `end`: each identification's first element (the dot
// of "E") and the tones before it, and the tones after the last.
struct LoopRun {
  std::vector<int> tonesBeforeId;
  std::vector<float> dotTicks;
  int tonesAfter = 0;
};
LoopRun LoopFrom(const std::vector<LoggedTone>& log, std::size_t first, std::size_t end) {
  LoopRun run;
  for (std::size_t i = first; i < end; ++i) {
    if (IdStartsAt(log, i)) {
      run.tonesBeforeId.push_back(run.tonesAfter);
      run.dotTicks.push_back(log[i + 1].ticks);
      run.tonesAfter = 0;
      // The dot, then the rests of the element, the character and the word space: parts of
      // a tick, as no tone of the loop is.
      for (i += 2; i + 1 < end && log[i + 1].hz == kRest &&
                   log[i + 1].ticks != std::floor(log[i + 1].ticks);) {
        ++i;
      }
      continue;
    }
    ++run.tonesAfter;
  }
  return run;
}

std::string SpeedRow(int wpm) {
  return RowOf(15, "         The CW ID speed is about " + std::to_string(wpm) + " WPM.");
}
std::string IntervalRow(int tones) {
  return RowOf(15, "    CW ID interval is " + std::to_string(tones) + " PC timing counts.");
}

// Without any of the options the start is today's, bit for bit: the splash while the motif
// plays, the menu with the start-up settings, and after A the generator's stream with no
// identification, nothing keyed and nothing on row 25.
TEST(StartSettings, WithoutTheNewOptionsTheStartIsTodays) {
  Fox fox({});
  EXPECT_FALSE(fox.program.state.start.IdentifiesFromStart());
  fox.files.Write("CW.DAT", "\"FOX HUNT \"\r\n");
  fox.console.Type("A", 4000);
  const std::int64_t until = 4000 + 300 * 660;  // more than 300 tones
  ASSERT_EQ(fox.Run(until), Fox::Outcome::HorizonReached);

  const std::vector<std::string> splash = {
      " *************************************************",
      " ",
      " *************************************************",
      " *        Random Tone Generator Program          *",
      " *  with CW Message ID'er that can be time set.  *",
      " *     Intended for Hidden Transmitter Hunts     *",
      " *                                               *",
      " *                                               *",
      " *                 Version 1a                    *",
      " *                                               *",
      " *                                               *",
      " *                                               *",
      " *************************************************",
  };
  ASSERT_GE(fox.watching.screens.size(), kMotifCalls);
  for (std::size_t call = 0; call < kMotifCalls; ++call) {
    for (int row = 1; row <= 25; ++row) {
      const bool boxRow = row >= 5 && row <= 17;
      EXPECT_EQ(fox.watching.screens[call].RowText(row),
                boxRow ? RowOf(15, splash[static_cast<std::size_t>(row - 5)]) : RowOf(1, ""))
          << "call " << call << " row " << row;
    }
  }

  std::vector<std::string> menu(26, RowOf(1, ""));
  const std::string rule = "_______________________________________________";
  menu[2] = RowOf(15, "   Q0RTY/7  Amateur Radio Hidden Transmitter");
  menu[3] = RowOf(15, "    Random Audio Tones and CW-ID'er Program");
  menu[4] = RowOf(15, rule);
  menu[5] = kMenuTitleRow;
  menu[7] = RowOf(15, "            A  = Start Random Tones ONLY");
  menu[8] = RowOf(15, "            B  = Create NEW CW.DAT file");
  menu[9] = RowOf(15, "            C  = Toggle CW ID on");
  menu[10] = RowOf(15, "            D  = ID'er timing set");
  menu[11] = RowOf(15, "            E  = Restart Program");
  menu[12] = RowOf(15, "           ESC = Quit Program or STOP Tones");
  menu[13] = RowOf(15, rule);
  menu[15] = RowOf(15, "       This is the current CW.DAT file:");
  menu[16] = RowOf(15, "         >>>  FOX HUNT  <<<");
  menu[18] = SpeedRow(20);
  menu[19] = IntervalRow(150);
  menu[22] = RowOf(15, "    Make your selection and press <\xC4\xC4\xD9 ENTER");
  ASSERT_EQ(fox.console.WaitSnapshots().size(), 1u);
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(fox.console.WaitSnapshots()[0].RowText(row), menu[static_cast<std::size_t>(row)])
        << "row " << row;
  }

  // The motif, then the loop from the moment A was typed: the generator's tones and nothing
  // else, back to back.
  const std::vector<LoggedTone>& log = fox.Log();
  const std::int16_t motifHz[] = {880, 988, 784, 392, 587};
  const float motifTicks[] = {5, 5, 8, 8, 15};
  ASSERT_GT(log.size(), kMotifCalls + 300);
  for (std::size_t i = 0; i < kMotifCalls; ++i) {
    EXPECT_EQ(log[i].hz, i < 5 ? motifHz[i] : kRest) << "call " << i;
    EXPECT_EQ(log[i].ticks, i < 5 ? motifTicks[i] : 5.0f) << "call " << i;
  }
  EXPECT_EQ(log[kMotifCalls].startPeriod, 4000);
  ToneModel model;
  for (std::size_t i = kMotifCalls; i < log.size(); ++i) {
    const ToneModel::Tone tone = model.Next();
    ASSERT_EQ(log[i].hz, tone.toneHz) << "call " << i;
    ASSERT_EQ(log[i].ticks, static_cast<float>(tone.toneTicks)) << "call " << i;
    if (i > kMotifCalls) {
      ASSERT_EQ(log[i].startPeriod, log[i - 1].startPeriod + log[i - 1].periods) << "call " << i;
    }
  }
  EXPECT_EQ(fox.program.state.idEnabled, 0);
  EXPECT_TRUE(fox.transmitter.Changes().empty());
  EXPECT_TRUE(fox.transmitter.Notices().empty());
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(fox.console.Screen().RowText(row), RowOf(1, ""));
}

// --interval and --wpm hold at every start and restart, as if set on the timing screen, and
// switch the periodic identification on; D changes them until the next restart.
TEST(StartSettings, HoldAtEveryStartAndKeyDChangesThemForTheRun) {
  Fox fox({"--interval", "40", "--wpm", "8"});
  // D: 20 tones at the setting 4, a key back to the menu, A.
  std::int64_t at = 4000;
  for (const char* key : {"D", "2", "0", "\r", "4", "\r", "x", "A"}) {
    fox.console.Type(key, at);
    at += 100;
  }
  // E stops the first loop and A starts the second, which ESC stops. (A key typed during an
  // identification would be lost: these come between them.)
  fox.console.Type("E", 38'000);
  fox.console.Type("A", 50'000);
  fox.console.Type(kEsc, 90'000);
  ASSERT_EQ(fox.Run(200'000), Fox::Outcome::ScriptExhausted);

  const std::vector<TextScreen> menus = fox.Menus();
  ASSERT_EQ(menus.size(), 4u);
  const int speeds[] = {8, 4, 8, 8};
  const int intervals[] = {40, 20, 40, 40};
  for (std::size_t i = 0; i < menus.size(); ++i) {
    EXPECT_EQ(menus[i].RowText(18), SpeedRow(speeds[i])) << "menu " << i;
    EXPECT_EQ(menus[i].RowText(19), IntervalRow(intervals[i])) << "menu " << i;
  }
  // The timing screen starts from the command line's values.
  bool timingSeen = false;
  for (const TextScreen& screen : fox.console.WaitSnapshots()) {
    if (screen.RowText(17).find("Current timing count") == std::string::npos) continue;
    EXPECT_EQ(screen.RowText(17), RowOf(15, "  Current timing count 40 at about 8 WPM."));
    timingSeen = true;
  }
  EXPECT_TRUE(timingSeen);

  const std::vector<LoggedTone>& log = fox.Log();
  const std::vector<std::size_t> motifs = Motifs(log);
  ASSERT_EQ(motifs.size(), 3u);
  // The first loop at D's settings: every 20 tones, a dot unit of 5 ticks.
  const LoopRun first = LoopFrom(log, motifs[0] + kMotifCalls, motifs[1]);
  ASSERT_GE(first.tonesBeforeId.size(), 2u);
  EXPECT_EQ(first.tonesBeforeId, std::vector<int>(first.tonesBeforeId.size(), 20));
  EXPECT_EQ(first.dotTicks, std::vector<float>(first.dotTicks.size(), 2.5f));
  // After the restart the command line's again: every 40 tones, a unit of 3 ticks. The count
  // of tones goes on across the restart.
  const LoopRun second = LoopFrom(log, motifs[1] + kMotifCalls, motifs[2]);
  ASSERT_GE(second.tonesBeforeId.size(), 2u);
  EXPECT_EQ(second.tonesBeforeId.front(), 40 - first.tonesAfter);
  EXPECT_EQ(std::vector<int>(second.tonesBeforeId.begin() + 1, second.tonesBeforeId.end()),
            std::vector<int>(second.tonesBeforeId.size() - 1, 40));
  EXPECT_EQ(second.dotTicks, std::vector<float>(second.dotTicks.size(), 1.5f));
  EXPECT_EQ(fox.program.state.idEnabled, 1);
}

// Each option alone switches the identification on at the start, the other keeping its
// start-up value.
TEST(StartSettings, EitherOptionSwitchesTheIdentificationOn) {
  struct Case {
    std::vector<std::string> args;
    int wpm;
    int interval;
  };
  for (const Case& c : {Case{{"--interval", "40"}, 20, 40}, Case{{"--wpm", "8"}, 8, 150},
                        Case{{"--wpm=1", "--interval=32767"}, 1, 32767}}) {
    SCOPED_TRACE(c.args.front());
    Fox fox(c.args);
    ASSERT_EQ(fox.Run(100'000), Fox::Outcome::ScriptExhausted);
    EXPECT_EQ(fox.program.state.idEnabled, 1);
    ASSERT_EQ(fox.Menus().size(), 1u);
    EXPECT_EQ(fox.Menus()[0].RowText(18), SpeedRow(c.wpm));
    EXPECT_EQ(fox.Menus()[0].RowText(19), IntervalRow(c.interval));
  }
}

// --auto goes on as A pressed at once in the menu would, with the identification on at the
// setting 8 and a guard of 10 minutes: the stream, the keying and row 25 are the same, with
// every schedule, and the program waits for no key before its loop.
TEST(Auto, RunsTheLoopAsKeyAWouldWithEverySchedule) {
  const std::vector<std::string> keying = {"--ptt", "rts", "--ptt-port", "/dev/ttyUSB0"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::int64_t untilMs;
    bool stops;  // the loop ends at --stop-at and the menu waits
  };
  const auto with = [&keying](std::vector<std::string> args) {
    args.insert(args.end(), keying.begin(), keying.end());
    return args;
  };
  const Case cases[] = {
      {"nothing else", {}, 2 * kMinute, false},
      {"keying", with({}), 2 * kMinute, false},
      {"a start and a stop", with({"--start-at", "00:01:00", "--stop-at", "00:03:00"}), 5 * kMinute,
       true},
      {"a cycle", with({"--cycle", "60/3/2"}), 5 * kMinute, false},
      {"a time-out", with({"--tx-limit", "1", "--tx-rest", "1"}), 5 * kMinute, false},
      {"only the guard of 10 minutes", {"--interval", "32767"}, 21 * kMinute, false},
      {"a start at midnight, a day away", {"--start-at", "00:00"}, kMinute, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> automatic = c.args;
    automatic.push_back("--auto");
    Fox fox(automatic);
    // The same by hand: the settings --auto takes, and A.
    std::vector<std::string> byHand = c.args;
    for (const char* arg : {"--wpm", "8", "--id-minutes", "10"}) byHand.push_back(arg);
    Fox operated(byHand);
    operated.console.Type("A");

    const Fox::Outcome outcome =
        c.stops ? Fox::Outcome::ScriptExhausted : Fox::Outcome::HorizonReached;
    ASSERT_EQ(fox.Run(PeriodOfMs(c.untilMs)), outcome);
    ASSERT_EQ(operated.Run(PeriodOfMs(c.untilMs)), outcome);

    const std::vector<LoggedTone>& log = fox.Log();
    const std::vector<LoggedTone>& logByHand = operated.Log();
    ASSERT_EQ(log.size(), logByHand.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
      ASSERT_EQ(log[i].hz, logByHand[i].hz) << "call " << i;
      ASSERT_EQ(log[i].ticks, logByHand[i].ticks) << "call " << i;
      ASSERT_EQ(log[i].startPeriod, logByHand[i].startPeriod) << "call " << i;
    }
    // Both ran all the way: up to the horizon, or to the stop and its restart.
    if (!c.stops) {
      EXPECT_GE(log.back().startPeriod + log.back().periods, PeriodOfMs(c.untilMs));
    }
    EXPECT_EQ(fox.transmitter.Changes(), operated.transmitter.Changes());
    EXPECT_EQ(fox.transmitter.Notices(), operated.transmitter.Notices());
    for (int row = 1; row <= 25; ++row) {
      EXPECT_EQ(fox.console.Screen().RowText(row), operated.console.Screen().RowText(row));
    }
    // No menu before the loop: after a stop only the restart's.
    EXPECT_EQ(fox.console.WaitSnapshots().size(), c.stops ? 1u : 0u);
    EXPECT_EQ(operated.console.WaitSnapshots().size(), c.stops ? 2u : 1u);
    EXPECT_EQ(fox.program.state.idEnabled, 1);
    // The start-up is never on the air.
    const std::vector<PttChange> changes = fox.transmitter.Changes();
    if (c.args == keying) {
      EXPECT_FALSE(changes.empty());
    }
    if (!changes.empty()) {
      EXPECT_GE(changes.front().period, kMotifPeriods);
    }
    // The loop follows the motif at once.
    ASSERT_GT(log.size(), kMotifCalls);
    EXPECT_EQ(log[kMotifCalls].startPeriod, kMotifPeriods);
  }
}

// What --auto identifies with: the setting 8 (15.1 WPM on the air), every 150 tones, and at
// the latest 10 minutes after the last identification began.
TEST(Auto, IdentifiesLawfullyFromTheFirstTone) {
  {
    SCOPED_TRACE("every 150 tones");
    Fox fox({"--auto"});
    ASSERT_EQ(fox.Run(PeriodOfMs(2 * kMinute)), Fox::Outcome::HorizonReached);
    const LoopRun run = LoopFrom(fox.Log(), kMotifCalls, fox.Log().size());
    ASSERT_GE(run.tonesBeforeId.size(), 1u);
    EXPECT_EQ(run.tonesBeforeId, std::vector<int>(run.tonesBeforeId.size(), 150));
    EXPECT_EQ(run.dotTicks, std::vector<float>(run.dotTicks.size(), 1.5f));
  }
  {
    SCOPED_TRACE("an interval that would take hours");
    Fox fox({"--auto", "--interval", "32767"});
    ASSERT_EQ(fox.Run(PeriodOfMs(21 * kMinute)), Fox::Outcome::HorizonReached);
    const std::vector<LoggedTone>& log = fox.Log();
    std::vector<std::int64_t> idStarts;
    for (std::size_t i = kMotifCalls; i + 1 < log.size(); ++i) {
      if (IdStartsAt(log, i)) {
        idStarts.push_back(log[i].startPeriod);
      }
    }
    ASSERT_EQ(idStarts.size(), 2u);
    // At the first tone boundary 10 minutes after the loop's first tone, then after the first
    // identification began: within a tone (20 ticks at most) after it.
    EXPECT_GE(idStarts[0] - kMotifPeriods, PeriodOfMs(10 * kMinute));
    EXPECT_LT(idStarts[0] - kMotifPeriods, PeriodOfMs(10 * kMinute) + 20 * 33);
    EXPECT_GE(idStarts[1] - idStarts[0], PeriodOfMs(10 * kMinute));
    EXPECT_LT(idStarts[1] - idStarts[0], PeriodOfMs(10 * kMinute) + 20 * 33);
  }
  {
    SCOPED_TRACE("--id-minutes 0");
    Fox fox({"--auto", "--interval", "32767", "--id-minutes", "0"});
    ASSERT_EQ(fox.Run(PeriodOfMs(11 * kMinute)), Fox::Outcome::HorizonReached);
    EXPECT_TRUE(LoopFrom(fox.Log(), kMotifCalls, fox.Log().size()).dotTicks.empty());
  }
  {
    SCOPED_TRACE("--no-id");
    Fox fox({"--auto", "--no-id"});
    ASSERT_EQ(fox.Run(PeriodOfMs(11 * kMinute)), Fox::Outcome::HorizonReached);
    EXPECT_TRUE(LoopFrom(fox.Log(), kMotifCalls, fox.Log().size()).dotTicks.empty());
    EXPECT_EQ(fox.program.state.idEnabled, 0);
    EXPECT_TRUE(fox.transmitter.Notices().empty());
  }
}

// With a terminal, ESC, E and e stop the loop and the program restarts to the menu, as after
// A; so does the stop time. Without a screen the stop time ends the program.
TEST(Auto, ARestartShowsTheMenuAndWithoutAScreenTheStopEndsTheProgram) {
  for (const std::string& key : {kEsc, std::string("E"), std::string("e")}) {
    SCOPED_TRACE(key == kEsc ? "ESC" : key);
    Fox fox({"--auto"});
    fox.console.Type(key, 20'000);
    ASSERT_EQ(fox.Run(200'000), Fox::Outcome::ScriptExhausted);
    const std::vector<LoggedTone>& log = fox.Log();
    const std::vector<std::size_t> motifs = Motifs(log);
    ASSERT_EQ(motifs.size(), 2u);
    EXPECT_EQ(log.size(), motifs[1] + kMotifCalls) << "the menu waits after the restart";
    ASSERT_EQ(fox.Menus().size(), 1u);
    EXPECT_EQ(fox.Menus()[0].RowText(18), SpeedRow(8));
    EXPECT_EQ(fox.Menus()[0].RowText(19), IntervalRow(150));
    EXPECT_EQ(fox.program.state.idEnabled, 1);
  }
  {
    SCOPED_TRACE("no screen");
    Fox fox({"--auto", "--no-terminal", "--stop-at", "00:02:00"});
    ASSERT_EQ(fox.Run(PeriodOfMs(10 * kMinute)), Fox::Outcome::Ended);
    EXPECT_EQ(Motifs(fox.Log()).size(), 1u) << "no restart";
    EXPECT_LE(fox.Log().back().startPeriod, PeriodOfMs(2 * kMinute));
    EXPECT_TRUE(fox.console.WaitSnapshots().empty());
  }
}

// With a terminal, an identification that keys nothing while the command line has it on is
// told on row 25 from the loop's start: started by the options and A, or by --auto and then
// emptied with key B.
TEST(StartSettings, AnEmptyIdentificationSwitchedOnByTheCommandLineIsToldOnRow25) {
  const std::string noMessage = "Identification empty: CW.DAT holds no message";
  const std::string noMorse = "Identification empty: CW.DAT's message has no Morse character";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> file;
    std::vector<std::string> keys;
    std::string notice;
  };
  const Case cases[] = {
      {"--interval, no CW.DAT", {"--interval", "40"}, std::nullopt, {"A"}, noMessage},
      {"--wpm, a blank", {"--wpm", "8"}, "\" \"\r\n", {"A"}, noMorse},
      {"--auto, then ENTER alone in the editor",
       {"--auto"},
       MessageFileBytes("E"),
       {kEsc, "B", "\r", "\r", "A"},
       noMorse},
      {"no option, no CW.DAT", {}, std::nullopt, {"A"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fox fox(c.args);
    fox.files.Remove("CW.DAT");
    if (c.file) fox.files.Write("CW.DAT", *c.file);
    std::int64_t at = 10'000;
    for (const std::string& key : c.keys) {
      fox.console.Type(key, at);
      at += 10'000;
    }
    ASSERT_EQ(fox.Run(at + PeriodOfMs(kMinute)), Fox::Outcome::HorizonReached);
    EXPECT_EQ(fox.transmitter.Notice(), c.notice);
    if (c.notice.empty()) {
      EXPECT_TRUE(fox.transmitter.Notices().empty());
      continue;
    }
    // Told as the last loop begins: after the last motif, before its first tone.
    ASSERT_FALSE(fox.transmitter.Notices().empty());
    const TimedNotice& told = fox.transmitter.Notices().back();
    EXPECT_EQ(told.text, c.notice);
    const std::vector<std::size_t> motifs = Motifs(fox.Log());
    ASSERT_FALSE(motifs.empty());
    const std::size_t loopStart = motifs.back() + kMotifCalls;
    ASSERT_LT(loopStart, fox.Log().size());
    EXPECT_LE(told.atPeriod, fox.Log()[loopStart].startPeriod);
    EXPECT_GE(told.atPeriod, fox.Log()[motifs.back()].startPeriod);
  }
}

}  // namespace
}  // namespace foxtone::test
