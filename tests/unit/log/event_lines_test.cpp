/*
 * Drives EventLines with a clock set by hand and compares the log lines it puts into a recording
 * sink, text and priority together. Notices are reported as a state, by Look for a source and by
 * OffAir for a hold, and a line is expected only where that state changes. An identification is
 * bracketed by IdBegins and IdSent, and a run by Start and End with the tone loop inside. Each
 * test moves the clock between calls, since the times and durations in the expected lines come
 * from it.
 */
#include "log/event_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/fixed_time_of_day.h"

namespace foxtone {
namespace {

// Keeps the lines in the order they were put, which the vector comparisons rely on.
struct Lines : LineSink {
  std::vector<LogLine> put;
  void Put(const LogLine& line) override { put.push_back(line); }
};

// Days counted from 1970-01-01: 20454 to the start of 2026 and 359 more to 26 December.
constexpr std::int64_t kHuntDay = 20813;  // 2026-12-26

LocalTime At(int hour, int minute, int second, int hundredths = 0) {
  return {hour, minute, second, hundredths, kHuntDay};
}

// The clock and the sink are declared before the lines because members are built in that order and
// EventLines is constructed from both.
struct Log : testing::Test {
  FixedTimeOfDay clock{At(7, 0, 0)};
  Lines sink;
  EventLines lines{clock, sink};

  // Hands over the lines put since the last call, so each expectation sees only what is new. The
  // clear is needed because a moved-from vector is valid but has no specified contents.
  std::vector<LogLine> Taken() {
    std::vector<LogLine> taken = std::move(sink.put);
    sink.put.clear();
    return taken;
  }
};

constexpr LogPriority kInfo = LogPriority::Info;
constexpr LogPriority kWarning = LogPriority::Warning;

TEST_F(Log, ANoticeIsToldAsItBeginsAndAsItEndsWithHowLongItLasted) {
  const std::string lost = "Sound device lost, retrying: default: No such device";
  lines.Look(NoticeSource::Sound, "");
  EXPECT_TRUE(Taken().empty());
  lines.Look(NoticeSource::Sound, lost);
  EXPECT_EQ(Taken(), (std::vector<LogLine>{{kWarning, "2026-12-26 07:00:00 notice: " + lost}}));
  clock.Set(At(7, 1, 30));
  // Ninety seconds on, the same text adds no line, and the duration at the end still counts from
  // 07:00:00.
  lines.Look(NoticeSource::Sound, lost);
  EXPECT_TRUE(Taken().empty());
  lines.Look(NoticeSource::Sound, "");
  EXPECT_EQ(
      Taken(),
      (std::vector<LogLine>{{kInfo, "2026-12-26 07:01:30 notice-end: " + lost + " (0:01:30)"}}));
  // With the notice already ended, a second empty text has nothing to end.
  lines.Look(NoticeSource::Sound, "");
  EXPECT_TRUE(Taken().empty());
}

TEST_F(Log, ANoticeThatChangesOnlyInItsNumbersGoesOnAndAnotherOneReplacesIt) {
  lines.Look(NoticeSource::Ptt, "PTT not answering for 2 s: the rig 2 on localhost:4532");
  clock.Set(At(7, 0, 9));
  // Only 2 became 11, so the notice goes on without a new line. Its end, nine seconds after the
  // start, quotes the first text with its 2 s.
  lines.Look(NoticeSource::Ptt, "PTT not answering for 11 s: the rig 2 on localhost:4532");
  // Different words end the running notice and begin another at the same time, the end line first.
  lines.Look(NoticeSource::Ptt, "PTT lost, retrying: IO error");
  clock.Set(At(7, 0, 20));
  lines.Look(NoticeSource::Ptt, "");
  EXPECT_EQ(Taken(),
            (std::vector<LogLine>{
                {kWarning,
                 "2026-12-26 07:00:00 notice: PTT not answering for 2 s: the rig 2 on "
                 "localhost:4532"},
                {kInfo,
                 "2026-12-26 07:00:09 notice-end: PTT not answering for 2 s: the rig 2 on "
                 "localhost:4532 (0:00:09)"},
                {kWarning, "2026-12-26 07:00:09 notice: PTT lost, retrying: IO error"},
                {kInfo, "2026-12-26 07:00:20 notice-end: PTT lost, retrying: IO error (0:00:11)"},
            }));
}

TEST_F(Log, TheSourcesAndTheHoldsAreToldApart) {
  lines.OffAir("Off the air until 07:05:00: turn 2 of 5", kInfo);
  clock.Set(At(7, 0, 2));
  lines.Look(NoticeSource::Sound, "Sound device lost, retrying: default: stream stalled");
  // An empty text for one source must not end the notice of another: the sound notice gets no end
  // line in this test.
  lines.Look(NoticeSource::Ptt, "");
  clock.Set(At(7, 5, 0));
  // Ends the hold of 07:00:00 after five minutes, while the sound notice that began during it
  // stays open.
  lines.OffAir("", kInfo);
  // A hold's time is its point: a new one is told as it comes.
  lines.OffAir("Off the air until 07:10:00: turn 2 of 5", kInfo);
  lines.OffAir("Off the air until 07:10:00: turn 2 of 5", kInfo);
  // The clock has not moved since the second hold began, so that hold ends with a duration of
  // 0:00:00.
  lines.OffAir("Off the air: identification 4.21 s + lead/tail 0.40 s > turn 5 s", kWarning);
  EXPECT_EQ(Taken(),
            (std::vector<LogLine>{
                {kInfo, "2026-12-26 07:00:00 notice: Off the air until 07:05:00: turn 2 of 5"},
                {kWarning,
                 "2026-12-26 07:00:02 notice: Sound device lost, retrying: default: stream "
                 "stalled"},
                {kInfo,
                 "2026-12-26 07:05:00 notice-end: Off the air until 07:05:00: turn 2 of 5 "
                 "(0:05:00)"},
                {kInfo, "2026-12-26 07:05:00 notice: Off the air until 07:10:00: turn 2 of 5"},
                {kInfo,
                 "2026-12-26 07:05:00 notice-end: Off the air until 07:10:00: turn 2 of 5 "
                 "(0:00:00)"},
                {kWarning,
                 "2026-12-26 07:05:00 notice: Off the air: identification 4.21 s + lead/tail "
                 "0.40 s > turn 5 s"},
            }));
}

// The identification's line bears the time it began; what was looked at while it was sent
// waits for the next look after it, so that the lines stay in the order of their times.
TEST_F(Log, AnIdentificationIsToldAtItsBeginningAndNothingGetsBetween) {
  // The 60 hundredths make the expected time 07:02:01, so the time is rounded to the nearest
  // second and not cut off.
  clock.Set(At(7, 2, 0, 60));
  lines.IdBegins();
  clock.Set(At(7, 2, 4));
  // Looked at between IdBegins and IdSent, so it puts no line; the notice is told by the look at
  // 07:02:10 and bears that time.
  lines.Look(NoticeSource::Sound, "Sound device lost, retrying: default: No such device");
  clock.Set(At(7, 2, 9));
  // Character 1 is expected as the three UTF-8 bytes E2 98 BA, the smiling face that code page 437
  // shows for it.
  lines.IdSent("FOX\x01");
  clock.Set(At(7, 2, 10));
  lines.Look(NoticeSource::Sound, "Sound device lost, retrying: default: No such device");
  EXPECT_EQ(Taken(),
            (std::vector<LogLine>{
                {kInfo, "2026-12-26 07:02:01 id: \"FOX\xE2\x98\xBA\""},
                {kWarning,
                 "2026-12-26 07:02:10 notice: Sound device lost, retrying: default: No such "
                 "device"},
            }));
}

TEST_F(Log, TheLoopAndTheEndAreToldWithTheCounts) {
  ProgramState state;
  state.idEnabled = 1;
  state.idInterval = 5;
  state.wpm = 20;
  lines.Start({.version = "1.0.0",
               .device = "default",
               .ptt = "",
               .pttLine = "",
               .recordPath = "",
               .headless = true,
               .levelDb = std::nullopt});
  clock.Set(At(7, 0, 5));
  lines.TonesBegin(state);
  // Single tones put no line of their own; they only raise the count that the end line gives.
  for (int i = 0; i < 7; ++i) lines.Tone();
  lines.IdBegins();
  lines.IdSent("FOX");
  clock.Set(At(9, 0, 0));
  lines.TonesEnd(false);
  EndFacts facts;
  facts.why = EndFacts::Why::StopTime;
  // 7199 s is one hour and 3599 s, told as 1:59:59.
  facts.keyedMs = 7'199'000;
  lines.End(facts);
  EXPECT_EQ(lines.Tones(), 7);
  EXPECT_EQ(lines.Identifications(), 1);
  EXPECT_EQ(Taken(), (std::vector<LogLine>{
                         {kInfo,
                          "2026-12-26 07:00:00 start: foxtone 1.0.0; sound device default; no "
                          "PTT; no terminal"},
                         {kInfo,
                          "2026-12-26 07:00:05 tones: identification every 5 tones at speed "
                          "setting 20 (46.2 WPM on the air); no schedule"},
                         {kInfo, "2026-12-26 07:00:05 id: \"FOX\""},
                         {kInfo, "2026-12-26 09:00:00 tones-end: stop time"},
                         {kInfo,
                          "2026-12-26 09:00:00 end: stop time; 7 tones, 1 identification, keyed "
                          "1:59:59"},
                     }));
  facts.why = EndFacts::Why::Error;
  facts.detail = "no terminal: the program waits for a key";
  lines.End(facts);
  // The earlier lines were taken above, so the first one here comes from the second End, which an
  // error raises to the Error priority.
  EXPECT_EQ(Taken().at(0).priority, LogPriority::Error);
}

}  // namespace
}  // namespace foxtone
