#include "platform/sim/sim_tones.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/sim/virtual_tone_clock.h"
#include "platform/sound/synthesis.h"

namespace foxtone {
namespace {

// One PlayTone call: made at `callAt` (or later, if the clock is already past it), with what
// it must return and when, and the start of its tone when one is queued.
struct Call {
  std::int64_t callAt;
  std::int16_t hz;
  float ticks;
  ToneResult result;
  std::int64_t returnsAt;
  std::int64_t startsAt;  // -1: nothing queued
};

void RunCalls(const std::vector<Call>& calls) {
  VirtualToneClock clock;
  SimTones tones(clock);
  std::size_t logged = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    clock.AdvanceTo(c.callAt);
    EXPECT_EQ(tones.PlayTone(c.hz, c.ticks), c.result) << "call " << i;
    EXPECT_EQ(clock.Now(), c.returnsAt) << "call " << i;
    if (c.startsAt < 0) {
      EXPECT_EQ(tones.Log().size(), logged) << "call " << i;
      continue;
    }
    ASSERT_EQ(tones.Log().size(), logged + 1) << "call " << i;
    const LoggedTone& tone = tones.Log().back();
    EXPECT_EQ(tone.startPeriod, c.startsAt) << "call " << i;
    EXPECT_EQ(tone.hz, c.hz) << "call " << i;
    EXPECT_EQ(tone.divisor, DivisorOf(c.hz)) << "call " << i;
    EXPECT_EQ(tone.periods, CheckToneRequest(c.hz, c.ticks).periods) << "call " << i;
    EXPECT_EQ(tone.returnedAt, c.returnsAt) << "call " << i;
    ++logged;
  }
}

TEST(SimTonesTest, WaitRuleOnVirtualTime) {
  using enum ToneResult;
  RunCalls({
      {50, 1200, 1.0f, Queued, 50, 50},      // nothing sounds: at once
      {50, 440, 1.0f, Queued, 82, 83},       // returns with one period left, follows gaplessly
      {90, 880, 2.0f, Queued, 115, 116},     // waits for that tone's last period
      {100, 32767, 0.5f, Queued, 181, 182},  // called early: still when its own tone is next
      {300, 0, 1.0f, Queued, 300, 300},      // all over by then: at once, no gap kept
      {300, 37, 20.0f, Queued, 332, 333},
  });
}

// What is heard is the virtual clock's present, or as far behind it as the lag set.
TEST(SimTonesTest, IsHeardAtTheClockOrALagBehindIt) {
  VirtualToneClock clock;
  SimTones tones(clock);
  EXPECT_EQ(tones.HeardSample(), 0);
  clock.AdvanceTo(1000);
  EXPECT_EQ(tones.HeardSample(), SampleOfPeriod(1000));
  tones.SetHeardLag(291);  // half a second
  EXPECT_EQ(tones.HeardSample(), SampleOfPeriod(709));
  clock.AdvanceTo(2000);
  EXPECT_EQ(tones.HeardSample(), SampleOfPeriod(1709));
  tones.SetHeardLag(5000);  // before the stream began: its start
  EXPECT_EQ(tones.HeardSample(), 0);
}

TEST(SimTonesTest, RefusalsAndSilence) {
  using enum ToneResult;
  RunCalls({
      {10, 1200, 2.0f, Queued, 10, 10},  // 10..76
      {10, 1200, 2.0f, Queued, 75, 76},  // 76..142
      // Bad lengths are refused at once, bad pitches after the wait.
      {75, 1200, -0.0f, IllegalFunctionCall, 75, -1},
      {75, 1200, -1.0f, IllegalFunctionCall, 75, -1},
      {75, 1200, 65535.5f, IllegalFunctionCall, 75, -1},
      {75, 36, 1.0f, IllegalFunctionCall, 141, -1},   // refused after the wait
      {141, -1, 1.0f, IllegalFunctionCall, 141, -1},  // the rule holds already
      {141, 1200, 0.01f, Returned, 141, -1},          // n = 0: returns at once
      {141, 440, 1.0f, Queued, 141, 142},             // 142..175
      {150, 1200, 0.0f, Silenced, 150, -1},           // cuts 142..175 at 150
      {150, 880, 1.0f, Queued, 150, 150},             // silent now: starts at once
      {150, 36, 1.0f, IllegalFunctionCall, 182, -1},  // behind 150..183
  });
}

TEST(SimTonesTest, SilenceDiscardsWaitingTonesAndQuietAtFollows) {
  VirtualToneClock clock;
  SimTones tones(clock);
  EXPECT_EQ(tones.QuietAt(), 0);
  ASSERT_EQ(tones.PlayTone(1200, 20.0f), ToneResult::Queued);  // 0..660
  ASSERT_EQ(tones.PlayTone(1200, 20.0f), ToneResult::Queued);  // 660..1320
  EXPECT_EQ(clock.Now(), 659);
  EXPECT_EQ(tones.QuietAt(), 1320);
  tones.Silence();  // the second still waits: it is dropped, the first cut off now
  EXPECT_EQ(tones.QuietAt(), 659);
  EXPECT_TRUE(tones.Queue().Empty());
  EXPECT_EQ(tones.PlayTone(880, 1.0f), ToneResult::Queued);
  EXPECT_EQ(tones.Log().back().startPeriod, 659);
  EXPECT_EQ(tones.QuietAt(), 692);
}

// The tone loop's shape: call after call. The stream has no gaps; from the second call on, each
// call returns one period before its own tone begins, so the queue holds the sounding tone and
// at most one waiting, however long it runs.
TEST(SimTonesTest, BackToBackStreamStaysGaplessAndSmall) {
  VirtualToneClock clock;
  SimTones tones(clock);
  const float lengths[] = {3.0f, 9.0f, 1.0f, 5.0f, 0.5f, 7.0f, 1.0f, 13.0f, 0.75f};
  std::int64_t expectedStart = 0;
  for (std::size_t i = 0; i < 900; ++i) {
    const float ticks = lengths[i % 9];
    ASSERT_EQ(tones.PlayTone(static_cast<std::int16_t>(40 + i), ticks), ToneResult::Queued);
    const std::vector<LoggedTone>& log = tones.Log();
    ASSERT_EQ(log.back().startPeriod, expectedStart) << i;
    const std::int64_t expectedReturn = i == 0 ? 0 : log.back().startPeriod - 1;
    ASSERT_EQ(log.back().returnedAt, expectedReturn) << i;
    ASSERT_LE(tones.Queue().Size(), 2u) << i;
    expectedStart += log.back().periods;
  }
  EXPECT_EQ(tones.QuietAt(), expectedStart);
}

}  // namespace
}  // namespace foxtone
