/*
 * Runs scripted steps through a PttPlan, the ordered list of coming key and unkey changes, and
 * checks a simulated transmitter driven by a virtual clock. Each plan case starts from a fresh
 * plan and compares, after each step, what is pending, what that step made happen and whether the
 * plan is keyed, so a case reads as a trace. The transmitter tests move the clock by hand, because
 * what has happened and what is only planned depends on where the present stands.
 */
#include "platform/ptt_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/sim_transmitter.h"
#include "platform/sim/virtual_tone_clock.h"

namespace foxtone {
namespace {

// One step of a plan: a Set, or a move of the present (`advance`), with what it leaves.
struct Step {
  enum Kind { Key, Unkey, Advance } kind;
  // For a Key or Unkey, the period asked for; for an Advance, the new present. It may lie behind
  // the present, as the last case does both ways.
  std::int64_t period;
  std::vector<PttChange> pending;   // after the step
  // Empty for a Key or Unkey: planning a change returns none, even one due at once.
  std::vector<PttChange> happened;  // returned by an Advance
  bool keyed;                       // after the step
};

struct PlanCase {
  std::string name;
  std::vector<Step> steps;
};

class Plans : public testing::TestWithParam<PlanCase> {};

TEST_P(Plans, KeepTheChangesInOrder) {
  PttPlan plan;
  // The steps share one plan, so a wrong step can spoil those after it; the lowest step number
  // reported is where to look.
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    std::vector<PttChange> happened;
    switch (step.kind) {
      case Step::Key:
        plan.Set(step.period, true);
        break;
      case Step::Unkey:
        plan.Set(step.period, false);
        break;
      case Step::Advance:
        happened = plan.AdvanceTo(step.period);
        break;
    }
    EXPECT_EQ(plan.Pending(), step.pending) << "step " << i;
    EXPECT_EQ(happened, step.happened) << "step " << i;
    EXPECT_EQ(plan.Keyed(), step.keyed) << "step " << i;
  }
}

// A row gives step, period, pending, happened, keyed. A change due exactly at the new present
// happens: an Advance to 99 leaves {100, true} pending, one to 100 returns it. A Set drops planned
// changes at later periods, then adds its own only if the state by then differs. So Unkey at 300
// replaces 500 and 700, while Key at 400, keyed since 100, removes the unkey at 500 and adds
// nothing. Key at 10 with the present at 1000 is planned for 1000, and an Advance to 5 moves
// nothing back.
INSTANTIATE_TEST_SUITE_P(
    Steps, Plans,
    testing::Values(
        PlanCase{"KeyThenUnkeyHappenInTurn",
                 {{Step::Key, 100, {{100, true}}, {}, false},
                  {Step::Unkey, 500, {{100, true}, {500, false}}, {}, false},
                  {Step::Advance, 99, {{100, true}, {500, false}}, {}, false},
                  {Step::Advance, 100, {{500, false}}, {{100, true}}, true},
                  {Step::Advance, 800, {}, {{500, false}}, false}}},
        PlanCase{"AKeyBeforeAPlannedUnkeyCancelsIt",
                 {{Step::Key, 100, {{100, true}}, {}, false},
                  {Step::Unkey, 500, {{100, true}, {500, false}}, {}, false},
                  {Step::Advance, 200, {{500, false}}, {{100, true}}, true},
                  {Step::Key, 400, {}, {}, true},
                  {Step::Advance, 600, {}, {}, true}}},
        PlanCase{"AKeyAfterThePlannedUnkeyKeysAgain",
                 {{Step::Key, 100, {{100, true}}, {}, false},
                  {Step::Unkey, 500, {{100, true}, {500, false}}, {}, false},
                  {Step::Key, 700, {{100, true}, {500, false}, {700, true}}, {}, false},
                  {Step::Advance, 1000, {}, {{100, true}, {500, false}, {700, true}}, true}}},
        PlanCase{"AnUnkeyReplacesTheChangesAfterIt",
                 {{Step::Key, 100, {{100, true}}, {}, false},
                  {Step::Unkey, 500, {{100, true}, {500, false}}, {}, false},
                  {Step::Key, 700, {{100, true}, {500, false}, {700, true}}, {}, false},
                  {Step::Unkey, 300, {{100, true}, {300, false}}, {}, false}}},
        PlanCase{"AChangeToTheStateItHasIsNone",
                 {{Step::Unkey, 100, {}, {}, false},
                  {Step::Key, 100, {{100, true}}, {}, false},
                  {Step::Advance, 100, {}, {{100, true}}, true},
                  {Step::Key, 200, {}, {}, true}}},
        PlanCase{"AChangeInThePastHappensNow",
                 {{Step::Advance, 1000, {}, {}, false},
                  {Step::Key, 10, {{1000, true}}, {}, false},
                  {Step::Advance, 1000, {}, {{1000, true}}, true},
                  {Step::Advance, 5, {}, {}, true}}}),
    [](const testing::TestParamInfo<PlanCase>& test) { return test.param.name; });

TEST(SimTransmitter, RecordsWhatHappenedAndWhatIsStillPlanned) {
  VirtualToneClock clock;
  SimTransmitter transmitter(clock);
  transmitter.KeyAt(100);
  transmitter.UnkeyAt(500);
  clock.AdvanceTo(300);
  // Keyed again before the unkey came: it never happens.
  transmitter.KeyAt(450);
  transmitter.UnkeyAt(900);
  // Passing 900 makes the second unkey happen, while the key set next, at 2100, stays planned;
  // Changes must join both kinds in one list.
  clock.AdvanceTo(2000);
  transmitter.KeyAt(2100);
  EXPECT_EQ(transmitter.Changes(),
            (std::vector<PttChange>{{100, true}, {900, false}, {2100, true}}));
  // A change counts from its own period on: unkeyed at 99, keyed at 100, still keyed at 899,
  // unkeyed at 900. Period 5000 lies beyond the clock's 2000 and is answered from the planned key
  // at 2100.
  EXPECT_FALSE(transmitter.KeyedAt(99));
  EXPECT_TRUE(transmitter.KeyedAt(100));
  EXPECT_TRUE(transmitter.KeyedAt(899));
  EXPECT_FALSE(transmitter.KeyedAt(900));
  EXPECT_TRUE(transmitter.KeyedAt(5000));
}

TEST(SimTransmitter, KeepsEachNewNoticeWithItsTime) {
  VirtualToneClock clock;
  SimTransmitter transmitter(clock);
  transmitter.SetOffAirNotice("Off the air until 14:03:00: turn 2 of 5");
  clock.AdvanceTo(50);
  // The same text again is no new notice, so period 50 is absent from the list below; clearing the
  // text at 70 is one.
  transmitter.SetOffAirNotice("Off the air until 14:03:00: turn 2 of 5");
  clock.AdvanceTo(70);
  transmitter.SetOffAirNotice("");
  EXPECT_EQ(transmitter.Notice(), "");
  EXPECT_EQ(transmitter.Notices(),
            (std::vector<TimedNotice>{{0, "Off the air until 14:03:00: turn 2 of 5"}, {70, ""}}));
}

TEST(NoTransmitter, TellsNothing) {
  NoTransmitter().SetOffAirNotice("Off the air until 14:03:00: turn 2 of 5");
  EXPECT_EQ(NoTransmitter().Notice(), "");
  // This transmitter holds on to the notice and gives it back.
  UnkeyedTransmitter unkeyed;
  unkeyed.SetOffAirNotice("Off the air until 14:03:00: turn 2 of 5");
  EXPECT_EQ(unkeyed.Notice(), "Off the air until 14:03:00: turn 2 of 5");
}

}  // namespace
}  // namespace foxtone
