/*
 * Checks the decisions made while feeding a sound device, each a function from plain values to a
 * plan, so no device, thread or real clock is needed. PlanFill chooses what to write and
 * PlanAfterFill how the round ends; PlayedOutStep and StarvedStep then choose between sleeping and
 * acting, and NextDrainStep paces the wait for the device to play out. The tail of silence after
 * the last sound is state that passes between rounds: PlanFill takes it as an IdleTail and hands
 * it back in its plan.
 */
#include "platform/sound/device_round.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/sound/tone_stream.h"

namespace foxtone {
namespace {

using std::chrono::milliseconds;
using Kind = FillPlan::Kind;

// Length of the silent tail in frames. It is far below the 24000 frames of room most cases give,
// so a result limited by the tail can't be mistaken for one limited by the room.
constexpr std::int64_t kTail = 2400;

// The common starting point: a running device at sample 100'000. Fields not set here keep their
// defaults, which the cases rely on to mean no offer, no ending and no quiet. A tail planned from
// this position ends at 102'400.
DeviceRoundView Playing(std::int64_t room, std::int64_t fill) {
  DeviceRoundView view;
  view.roomFrames = room;
  view.fillFrames = fill;
  view.running = true;
  view.position = 100'000;
  view.tailFrames = kTail;
  return view;
}

// `tail` is what an earlier round planned and `tailOut` what this round must hand on. `pastKnown`
// is expected where rendering may run on into silence beyond the known tones, that is, in the
// quiet cases and when ending before the stop sample; `quiet` is expected in the former only.
struct FillCase {
  const char* name;
  DeviceRoundView view;
  IdleTail tail;
  Kind kind;
  std::int64_t frames;
  bool pastKnown;
  bool quiet;
  IdleTail tailOut;
};

// The view is taken by value, so a change touches this case's copy alone. The parameter is a plain
// function pointer, so the lambdas passed here can't capture anything.
DeviceRoundView With(DeviceRoundView view, void (*change)(DeviceRoundView&)) {
  change(view);
  return view;
}

class PlanFillTest : public testing::TestWithParam<FillCase> {};

TEST_P(PlanFillTest, DecidesWhatToWrite) {
  const FillCase& c = GetParam();
  const FillPlan plan = PlanFill(c.view, c.tail);
  EXPECT_EQ(plan.kind, c.kind);
  EXPECT_EQ(plan.frames, c.frames);
  EXPECT_EQ(plan.pastKnown, c.pastKnown);
  EXPECT_EQ(plan.quiet, c.quiet);
  EXPECT_EQ(plan.tail.planned, c.tailOut.planned);
  // Compared even when no tail is planned: OfferEndsTheTail expects `planned` cleared while the
  // old `quietAt` stays as it was.
  EXPECT_EQ(plan.tail.quietAt, c.tailOut.quietAt);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlanFillTest,
    testing::Values(
        // The known stream goes to the device as far as its room allows; the stream itself
        // stops where its known tones end.
        FillCase{"RoomIsFilled", Playing(4000, 20000), {}, Kind::Render, 4000, false, false, {}},
        FillCase{
            "FullDeviceRendersNothing", Playing(0, 24000), {}, Kind::Render, 0, false, false, {}},
        // A stopped device that starts afresh gets its pad first; a running one never does.
        FillCase{"PadBeforeAFreshStart",
                 With(Playing(24000, 0),
                      [](DeviceRoundView& v) {
                        // Both flags are needed for a pad. The plan then covers the pad alone,
                        // kStartPadFrames, and leaves the rest of the 24000 frames of room for a
                        // later round.
                        v.running = false;
                        v.padNextStart = true;
                      }),
                 {},
                 Kind::Pad,
                 kStartPadFrames,
                 false,
                 false,
                 {}},
        FillCase{"NoPadWithoutRoomForIt",
                 With(Playing(kStartPadFrames - 1, 0),
                      [](DeviceRoundView& v) {
                        // One frame less than the pad needs. The pad is not cut short to fit; the
                        // stream is rendered into the room there is.
                        v.running = false;
                        v.padNextStart = true;
                      }),
                 {},
                 Kind::Render,
                 kStartPadFrames - 1,
                 false,
                 false,
                 {}},
        FillCase{"NoPadForAQuietStream",
                 With(Playing(24000, 0),
                      [](DeviceRoundView& v) {
                        // Quiet wins over the pad even though both pad conditions hold. Only the
                        // 2400 frames of tail are rendered, not the whole room.
                        v.running = false;
                        v.padNextStart = true;
                        v.streamQuiet = true;
                      }),
                 {},
                 Kind::Render,
                 kTail,
                 true,
                 true,
                 {true, 100'000 + kTail}},
        // Quiet: the tail of silence is planned once and rendered up to its end, no further.
        FillCase{"QuietPlansTheTail",
                 With(Playing(24000, 0), [](DeviceRoundView& v) { v.streamQuiet = true; }),
                 {},
                 Kind::Render,
                 kTail,
                 true,
                 true,
                 {true, 100'000 + kTail}},
        FillCase{"QuietKeepsThePlannedTail",
                 With(Playing(24000, 0),
                      [](DeviceRoundView& v) {
                        v.streamQuiet = true;
                        // 1000 samples into the tail, 1400 frames remain up to 102'400. The
                        // planned end must stay put: planning anew from each round's position
                        // would move it to 103'400 here, and the tail would never end.
                        v.position = 101'000;
                      }),
                 {true, 100'000 + kTail},
                 Kind::Render,
                 kTail - 1000,
                 true,
                 true,
                 {true, 100'000 + kTail}},
        FillCase{"TailWrittenRendersNothing",
                 With(Playing(24000, 0),
                      [](DeviceRoundView& v) {
                        v.streamQuiet = true;
                        // At the tail's end the plan is still a Render, of zero frames. Finish is
                        // expected only where `ending` is set; a quiet stream may sound again.
                        v.position = 100'000 + kTail;
                      }),
                 {true, 100'000 + kTail},
                 Kind::Render,
                 0,
                 true,
                 true,
                 {true, 100'000 + kTail}},
        // An offer waiting is not quiet: the tail is forgotten and the stream waits for it.
        FillCase{"OfferEndsTheTail",
                 With(Playing(24000, 0),
                      [](DeviceRoundView& v) {
                        v.streamQuiet = true;
                        // The stream still reports quiet, but the pending offer overrides it, so
                        // the limit is the full room of 24000 frames instead of the tail.
                        v.offerPending = true;
                      }),
                 {true, 100'000 + kTail},
                 Kind::Render,
                 24000,
                 false,
                 false,
                 {false, 100'000 + kTail}},
        // Ending: rendered on into silence up to the stop sample, then finished; a device
        // that will not take the rest does not hold the end up.
        FillCase{"EndingRendersUpToTheStop",
                 With(Playing(24000, 0),
                      [](DeviceRoundView& v) {
                        v.ending = true;
                        // 300 samples lie between the position and the stop, so 300 frames are
                        // rendered although there is room for 24000. Ending also wins over the
                        // quiet flag set below: no tail is planned.
                        v.stopAtSample = 100'300;
                        v.streamQuiet = true;
                      }),
                 {},
                 Kind::Render,
                 300,
                 true,
                 false,
                 {}},
        FillCase{"EndingAtTheStopFinishes",
                 With(Playing(24000, 0),
                      [](DeviceRoundView& v) {
                        v.ending = true;
                        // The stop sample equals the position, so nothing is left to render and
                        // the plan is to finish rather than to render zero frames.
                        v.stopAtSample = 100'000;
                      }),
                 {},
                 Kind::Finish,
                 0,
                 false,
                 false,
                 {}},
        FillCase{"EndingOverdueFinishes",
                 With(Playing(0, 24000),
                      [](DeviceRoundView& v) {
                        v.ending = true;
                        // There is no room, and 100'000 samples are still missing before the stop.
                        // The overdue flag alone decides, and those samples are given up.
                        v.endingOverdue = true;
                        v.stopAtSample = 200'000;
                      }),
                 {},
                 Kind::Finish,
                 0,
                 false,
                 false,
                 {}},
        FillCase{"EndingNeverPads",
                 With(Playing(24000, 0),
                      [](DeviceRoundView& v) {
                        v.ending = true;
                        v.running = false;
                        // The same conditions that earn a pad in PadBeforeAFreshStart. While
                        // ending, they give just the 100 frames up to the stop.
                        v.padNextStart = true;
                        v.stopAtSample = 100'100;
                      }),
                 {},
                 Kind::Render,
                 100,
                 true,
                 false,
                 {}}),
    [](const auto& param) { return std::string(param.param.name); });

struct AfterCase {
  const char* name;
  AfterFillView view;
  RoundWait wait;
};

// Room and fill always add up to the 24000 frames of the buffer, so a case can't describe an
// impossible device. The tail's end lies 2400 samples ahead of the position, so a quiet case has
// not played out unless it moves the position.
AfterFillView After(std::int64_t room, std::int64_t rendered) {
  AfterFillView view;
  view.roomFrames = room;
  view.renderedFrames = rendered;
  view.fillFrames = 24000 - room;
  view.bufferFrames = 24000;
  view.position = 100'000;
  view.quietAt = 100'000 + kTail;
  return view;
}

AfterFillView With(AfterFillView view, void (*change)(AfterFillView&)) {
  change(view);
  return view;
}

class PlanAfterFillTest : public testing::TestWithParam<AfterCase> {};

TEST_P(PlanAfterFillTest, DecidesHowTheRoundEnds) {
  EXPECT_EQ(PlanAfterFill(GetParam().view), GetParam().wait);
}

// What was rendered is weighed against the room. 4000 of 8000 leaves room, so another round
// follows; 8000 of 8000, or no room at all, means looking again later. Nothing rendered despite
// 8000 frames of room is starvation, unless the stream is ending or quiet, where it is expected.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanAfterFillTest,
    testing::Values(AfterCase{"RoomLeftGoesOn", After(8000, 4000), RoundWait::Again},
                    AfterCase{"FilledWaitsForRoom", After(8000, 8000), RoundWait::Look},
                    AfterCase{"FullWaitsForRoom", After(0, 0), RoundWait::Look},
                    AfterCase{"NothingToRenderIsStarved", After(8000, 0), RoundWait::Starved},
                    AfterCase{"EndingWaitsForTheDevice",
                              With(After(8000, 0), [](AfterFillView& v) { v.ending = true; }),
                              RoundWait::Ending},
                    AfterCase{"EndingWithRoomLeftGoesOn",
                              With(After(8000, 100), [](AfterFillView& v) { v.ending = true; }),
                              RoundWait::Again},
                    AfterCase{"QuietBeforeTheTailEnds",
                              With(After(0, 0), [](AfterFillView& v) { v.quiet = true; }),
                              RoundWait::TailToGo},
                    AfterCase{"QuietAtTheTailsEnd",
                              With(After(8000, 0),
                                   [](AfterFillView& v) {
                                     v.quiet = true;
                                     // The tail counts as written from the moment the position
                                     // reaches `quietAt`. Without the quiet flag, the same room
                                     // with nothing rendered would be Starved.
                                     v.position = v.quietAt;
                                   }),
                              RoundWait::PlayedOut}),
    [](const auto& param) { return std::string(param.param.name); });

// `delay` is what the device says it still holds, in samples, negative when it cannot say.
// `samples` is the length of the sleep expected, and 0 when the device is to go idle.
struct StepCase {
  const char* name;
  std::int64_t delay;
  bool running;
  bool grace;
  RoundStep::Kind kind;
  std::int64_t samples;
};

class PlayedOutStepTest : public testing::TestWithParam<StepCase> {};

// The device is stopped once it holds no more than half the tail of silence, or cannot say.
TEST_P(PlayedOutStepTest, StopsOnceWhatWasHeardHasPlayed) {
  const StepCase& c = GetParam();
  const RoundStep step = PlayedOutStep(c.delay, c.running, kTail);
  EXPECT_EQ(step.kind, c.kind);
  EXPECT_EQ(step.samples, c.samples);
}

// Half the tail is 1200 samples. A delay of 10000 therefore sleeps for 8800, 1201 sleeps for 1,
// and 1200 goes idle at once. A device that is not running goes idle whatever delay it reports,
// since waiting would not drain it.
INSTANTIATE_TEST_SUITE_P(
    Table, PlayedOutStepTest,
    testing::Values(
        StepCase{"HoldsSound", 10000, true, false, RoundStep::Kind::Sleep, 10000 - kTail / 2},
        StepCase{"JustAboveHalfTheTail", kTail / 2 + 1, true, false, RoundStep::Kind::Sleep, 1},
        StepCase{"HalfTheTail", kTail / 2, true, false, RoundStep::Kind::GoIdle, 0},
        StepCase{"CannotSay", -5, true, false, RoundStep::Kind::GoIdle, 0},
        StepCase{"NotRunning", 10000, false, false, RoundStep::Kind::GoIdle, 0}),
    [](const auto& param) { return std::string(param.param.name); });

// `grace` tells whether the moment's grace has already been spent, which turns an expected Grace
// into FillSilence.
struct StarvedCase {
  const char* name;
  std::int64_t delay;
  std::int64_t ahead;  // taken beyond real time
  bool running;
  bool grace;
  RoundStep::Kind kind;
  std::int64_t samples;
};

class StarvedStepTest : public testing::TestWithParam<StarvedCase> {};

// A late tone is waited for while the device lasts, then for a moment's grace, then the device
// gets silence rather than run dry.
TEST_P(StarvedStepTest, WaitsWhileTheDeviceLastsThenFills) {
  const StarvedCase& c = GetParam();
  // 960 is the low-water mark in samples: the sleep ends when the device is down to that much, and
  // at exactly 960 there is no sleep left.
  const RoundStep step = StarvedStep(c.delay, c.ahead, c.running, 960, c.grace);
  EXPECT_EQ(step.kind, c.kind);
  EXPECT_EQ(step.samples, c.samples);
}

using StepKind = RoundStep::Kind;
// The larger of `delay` and `ahead` counts as what the device still holds: 3000 against 2000
// sleeps for 2040. The delay of a stopped device is ignored, as in StoppedGrace, but what it took
// ahead of real time still counts, so 62'000 sleeps for 61'040 even after grace.
INSTANTIATE_TEST_SUITE_P(
    Table, StarvedStepTest,
    testing::Values(
        StarvedCase{"Lasts", 5000, 0, true, false, StepKind::Sleep, 5000 - 960},
        StarvedCase{"AtLowWaterGrace", 960, 0, true, false, StepKind::Grace, 0},
        StarvedCase{"AfterGraceFills", 960, 0, true, true, StepKind::FillSilence, 0},
        StarvedCase{"CannotSayGrace", -32, 0, true, false, StepKind::Grace, 0},
        StarvedCase{"StoppedGrace", 5000, 0, false, false, StepKind::Grace, 0},
        StarvedCase{"StoppedFills", 5000, 0, false, true, StepKind::FillSilence, 0},
        // A device with no clock, not yet found out: it reads no delay, and one that takes
        // everything at once never holds enough to be started.
        StarvedCase{"AheadOfRealTimeLasts", 0, 5000, true, false, StepKind::Sleep, 5000 - 960},
        StarvedCase{"DelayBeyondWhatIsAheadLasts", 3000, 2000, true, false, StepKind::Sleep,
                    3000 - 960},
        StarvedCase{"NeverStartedAheadLasts", 0, 62'000, false, false, StepKind::Sleep,
                    62'000 - 960},
        StarvedCase{"NeverStartedAheadLastsAfterGrace", 0, 62'000, false, true, StepKind::Sleep,
                    62'000 - 960},
        StarvedCase{"NeverStartedAheadSpentFills", 0, 960, false, true, StepKind::FillSilence, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ClockRoundTest, SlipsOnlyWhenFarBehindAndSounding) {
  // A lag equal to the limit is still tolerated; one sample more is a slip.
  EXPECT_FALSE(ClockSlipped(kMaxClockLagSamples, 0, false));
  EXPECT_TRUE(ClockSlipped(kMaxClockLagSamples + 1, 0, false));
  EXPECT_FALSE(ClockSlipped(kMaxClockLagSamples + 1, 0, true)) << "silence is skipped instead";
}

TEST(ClockRoundTest, WakesForTheOfferThenTheKnownStreamsEnd) {
  // The pending offer at 5000 decides the wake. Without it, the wake falls two lookaheads after
  // the known end at 9000, and a quiet stream without an offer has no wake at all.
  EXPECT_EQ(ClockWakeSample(true, 5000, false, 9000), 5000);
  EXPECT_EQ(ClockWakeSample(false, 5000, false, 9000), 9000 + 2 * ToneStream::kLookaheadSamples);
  EXPECT_EQ(ClockWakeSample(false, 5000, true, 9000), std::nullopt);
  EXPECT_EQ(ClockWakeSample(true, 5000, true, 9000), 5000) << "an offer wakes a quiet stream";
}

// The view's values are, in order, whether the device is playing, the samples it still holds, the
// time already spent draining and the limit on that time.
struct DrainCase {
  const char* name;
  DrainView view;
  DrainStep::Kind kind;
  milliseconds wait;
};

class NextDrainStepTest : public testing::TestWithParam<DrainCase> {};

TEST_P(NextDrainStepTest, LooksUntilPlayedOrTheLimit) {
  const DrainCase& c = GetParam();
  const DrainStep step = NextDrainStep(c.view, 48000);
  EXPECT_EQ(step.kind, c.kind);
  EXPECT_EQ(step.wait, c.wait);
}

// At 48000 samples a second, 480 samples last 10 ms, and the wait is 11 ms, just past their end. A
// full second's worth is cut to 50 ms so that the device is looked at regularly, and to 10 ms when
// 290 of 300 ms have gone. A negative delay gives up at once, even with no time spent.
INSTANTIATE_TEST_SUITE_P(
    Table, NextDrainStepTest,
    testing::Values(DrainCase{"PlayedOut",
                              {true, 0, milliseconds(10), milliseconds(300)},
                              DrainStep::Kind::Done,
                              milliseconds(0)},
                    DrainCase{"NotPlaying",
                              {false, 4800, milliseconds(10), milliseconds(300)},
                              DrainStep::Kind::Done,
                              milliseconds(0)},
                    DrainCase{"HoldsALittle",
                              {true, 480, milliseconds(10), milliseconds(300)},
                              DrainStep::Kind::Wait,
                              milliseconds(11)},
                    DrainCase{"HoldsMuchLooksEvery50Ms",
                              {true, 48000, milliseconds(10), milliseconds(300)},
                              DrainStep::Kind::Wait,
                              milliseconds(50)},
                    DrainCase{"NeverPastTheLimit",
                              {true, 48000, milliseconds(290), milliseconds(300)},
                              DrainStep::Kind::Wait,
                              milliseconds(10)},
                    DrainCase{"AtTheLimit",
                              {true, 48000, milliseconds(300), milliseconds(300)},
                              DrainStep::Kind::GiveUp,
                              milliseconds(0)},
                    DrainCase{"CannotSay",
                              {true, -5, milliseconds(0), milliseconds(300)},
                              DrainStep::Kind::GiveUp,
                              milliseconds(0)}),
    [](const auto& param) { return std::string(param.param.name); });

// A device that stops answering while it drains (a sound server stopped): its delay never
// moves, and the drain gives it up at the limit, having waited no longer than that.
TEST(NextDrainStepTest, ADeviceThatStopsAnsweringIsGivenUpAtTheLimit) {
  for (const milliseconds limit :
       {milliseconds(0), milliseconds(1), milliseconds(300), milliseconds(1333)}) {
    // 24000 samples are 500 ms, so each wait is capped at 50 ms or at the time left. A limit of
    // 1333 ms takes 26 waits of 50 ms and one of 33, and a limit of 0 gives up at the first look.
    DrainView view{true, 24000, milliseconds(0), limit};
    int looks = 0;
    for (;; ++looks) {
      // Bounds the loop, so that a drain that makes no progress fails the test instead of hanging
      // it.
      ASSERT_LT(looks, 1000) << "the drain never ends";
      const DrainStep step = NextDrainStep(view, 48000);
      if (step.kind != DrainStep::Kind::Wait) {
        EXPECT_EQ(step.kind, DrainStep::Kind::GiveUp);
        break;
      }
      // A wait of zero would leave `elapsed` where it was, and the next look would see the same
      // view again.
      EXPECT_GT(step.wait, milliseconds(0));
      view.elapsed += step.wait;
    }
    // Equality holds both sides: the drain neither gives up early nor waits beyond the limit.
    EXPECT_EQ(view.elapsed, limit);
  }
}

}  // namespace
}  // namespace foxtone
