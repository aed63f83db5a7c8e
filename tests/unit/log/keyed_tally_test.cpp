/*
 * Checks that KeyedTally counts keyed periods while it passes keying and notices on to the
 * transmitter it wraps. Each table row plays its calls into the tally, then compares the count
 * with the row's number and with the simulated transmitter's own state, asked period by period.
 */
#include "log/keyed_tally.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/sim/sim_transmitter.h"
#include "platform/sim/virtual_tone_clock.h"

namespace foxtone {
namespace {

struct Call {
  bool keyed;
  std::int64_t period;
};

// The count covers the periods from 0 up to but not including at, which may lie before a planned
// unkey.
struct TallyCase {
  const char* name;
  std::vector<Call> calls;
  std::int64_t at;
  std::int64_t keyedPeriods;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its
// bytes.
void PrintTo(const TallyCase& value, std::ostream* out) { *out << value.name; }

class Tally : public testing::TestWithParam<TallyCase> {};

// The tally agrees with what the transmitter it keys does, period for period.
TEST_P(Tally, AddsUpTheKeyedPeriodsAsTheTransmitterIsKeyed) {
  VirtualToneClock clock;
  SimTransmitter transmitter(clock);
  KeyedTally tally(transmitter);
  for (const Call& call : GetParam().calls) {
    if (call.keyed) {
      tally.KeyAt(call.period);
    } else {
      tally.UnkeyAt(call.period);
    }
  }
  EXPECT_EQ(tally.KeyedPeriods(GetParam().at), GetParam().keyedPeriods);
  // Counted from the transmitter alone, so a wrong number in the table cannot hide a disagreement
  // between the two.
  std::int64_t keyed = 0;
  for (std::int64_t period = 0; period < GetParam().at; ++period) {
    keyed += transmitter.KeyedAt(period) ? 1 : 0;
  }
  EXPECT_EQ(keyed, GetParam().keyedPeriods);
}

// In AKeyBeforeThePlannedUnkey the key at 450 cancels the unkey planned for 500, leaving one
// stretch from 100 to 900, 800 periods. ManyStretches adds 10, 10, 15 and the open 10 up to period
// 60, 45 in all.
INSTANTIATE_TEST_SUITE_P(
    Table, Tally,
    testing::Values(
        TallyCase{"NeverKeyed", {}, 1000, 0},
        TallyCase{"OneStretch", {{true, 100}, {false, 500}}, 1000, 400},
        TallyCase{"AStretchStillOpen", {{true, 100}}, 300, 200},
        TallyCase{"BeforeTheUnkey", {{true, 100}, {false, 500}}, 300, 200},
        // Keyed again before the tail's end: the transmitter stays on.
        TallyCase{"AKeyBeforeThePlannedUnkey",
                  {{true, 100}, {false, 500}, {true, 450}, {false, 900}},
                  1000,
                  800},
        TallyCase{
            "TwoStretches", {{true, 100}, {false, 500}, {true, 600}, {false, 900}}, 1000, 700},
        TallyCase{
            "ManyStretches",
            {{true, 0}, {false, 10}, {true, 20}, {false, 30}, {true, 30}, {false, 45}, {true, 50}},
            60,
            45}),
    [](const testing::TestParamInfo<TallyCase>& param) { return param.param.name; });

TEST(Tally, PassesTheNoticesOn) {
  VirtualToneClock clock;
  SimTransmitter transmitter(clock);
  KeyedTally tally(transmitter);
  tally.SetOffAirNotice("Off the air until 07:30:00: start time");
  EXPECT_EQ(transmitter.Notice(), "Off the air until 07:30:00: start time");
  EXPECT_EQ(tally.Notice(), "Off the air until 07:30:00: start time");
}

}  // namespace
}  // namespace foxtone
