// The tuning tone on the virtual clock: one steady tone of the identification's pitch, keyed as
// the tone loop keys, until a key or the bound, with one line on the screen.
#include "tones/tuning_tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sound/synthesis.h"
#include "platform/sound/tone_queue.h"
#include "scenario.h"

namespace foxtone::test {
namespace {

constexpr std::int16_t kRest = 32767;
// 2 ticks: 44 units, 66 periods.
constexpr std::uint32_t kPiecePeriods = 66;
const std::int64_t kBoundPeriods = PeriodsOfMs(std::int64_t{kTuningSeconds} * 1000);

std::int64_t EndOf(const LoggedTone& tone) { return tone.startPeriod + tone.periods; }

void KeyWith(Scenario& scenario, int leadMilliseconds, int tailMilliseconds) {
  OnAirSettings& settings = scenario.program.state.onAir.settings;
  settings.keying = true;
  settings.leadMilliseconds = leadMilliseconds;
  settings.tailMilliseconds = tailMilliseconds;
}

// The log from `first` on is one tone of 1200 Hz in pieces back to back; returns where the
// first piece begins.
std::int64_t ExpectOneSteadyTone(const std::vector<LoggedTone>& log, std::size_t first) {
  EXPECT_GT(log.size(), first);
  for (std::size_t i = first; i < log.size(); ++i) {
    EXPECT_EQ(log[i].hz, kTuningToneHz) << "piece " << i;
    EXPECT_EQ(log[i].periods, kPiecePeriods) << "piece " << i;
    if (i > first) {
      EXPECT_EQ(log[i].startPeriod, EndOf(log[i - 1])) << "piece " << i;
    }
  }
  return log.size() > first ? log[first].startPeriod : 0;
}

TEST(TuningTone, IsTheIdentificationsPitch) {
  Scenario scenario;
  ASSERT_EQ(scenario.Run(), Scenario::Outcome::ScriptExhausted);  // the menu waits
  EXPECT_EQ(scenario.program.state.cwToneHz, kTuningToneHz);
}

TEST(TuningTone, TheLineSaysWhatPlaysAndFitsTheScreen) {
  struct Case {
    double levelDb;
    bool keyed;
    const char* line;
  };
  const Case cases[] = {
      {0.0, false, "Tuning: 1200 Hz at 0 dB. Any key ends it, 60 s at most."},
      {-0.0, false, "Tuning: 1200 Hz at 0 dB. Any key ends it, 60 s at most."},
      {-12.0, true, "Tuning: 1200 Hz at -12 dB, transmitter keyed. Any key ends it, 60 s at most."},
      {-12.5, false, "Tuning: 1200 Hz at -12.5 dB. Any key ends it, 60 s at most."},
      {-0.05, false, "Tuning: 1200 Hz at -0.05 dB. Any key ends it, 60 s at most."},
      {-6.0206, false, "Tuning: 1200 Hz at -6.02 dB. Any key ends it, 60 s at most."},
      {-0.001, false, "Tuning: 1200 Hz at 0 dB. Any key ends it, 60 s at most."},
      {-59.99, true,
       "Tuning: 1200 Hz at -59.99 dB, transmitter keyed. Any key ends it, 60 s at most."},
      {-60.0, true, "Tuning: 1200 Hz at -60 dB, transmitter keyed. Any key ends it, 60 s at most."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TuningLine(c.levelDb, c.keyed), c.line) << c.levelDb;
    EXPECT_LT(TuningLine(c.levelDb, c.keyed).size(), 80u) << c.levelDb;
  }
}

// Keyed or not: the screen shows the line alone; a key ends the tone after the piece that was
// queued when it came, and the transmitter is keyed from the lead to the tail after that piece.
TEST(TuningTone, PlaysUntilAKeyKeyedFromTheLeadToTheTail) {
  struct Case {
    bool keyed;
    int lead, tail;
    std::int64_t keyAt;
  };
  for (const Case c : {Case{false, 0, 0, 3000}, Case{true, 150, 250, 3000}, Case{true, 0, 0, 10000},
                       Case{true, 5000, 5000, 20000}}) {
    SCOPED_TRACE(testing::Message() << "keyed " << c.keyed << " lead " << c.lead << " tail "
                                    << c.tail << " key at " << c.keyAt);
    Scenario scenario;
    if (c.keyed) KeyWith(scenario, c.lead, c.tail);
    scenario.console.Type("x", c.keyAt);
    PlayTuningTone(scenario.program, -12.0);

    EXPECT_EQ(scenario.Row(1), RowOf(1, TuningLine(-12.0, c.keyed)));
    for (int row = 2; row <= 25; ++row) EXPECT_EQ(scenario.Row(row), std::string(80, ' '));
    EXPECT_EQ(scenario.console.KeysLeft(), 0u);

    const std::vector<LoggedTone>& log = scenario.tones.Log();
    ASSERT_FALSE(log.empty());
    const std::size_t first = c.keyed ? 1 : 0;
    if (c.keyed) {
      EXPECT_EQ(log[0].hz, kRest);
      EXPECT_GE(log[0].periods, PeriodsOfMs(c.lead));
    }
    ExpectOneSteadyTone(log, first);
    // The poll after the last piece saw the key; the one before did not.
    EXPECT_GE(log.back().returnedAt, c.keyAt);
    if (log.size() > first + 1) {
      EXPECT_LT(log[log.size() - 2].returnedAt, c.keyAt);
    }

    if (c.keyed) {
      EXPECT_EQ(scenario.transmitter.Changes(),
                (std::vector<PttChange>{{log[0].startPeriod, true},
                                        {EndOf(log.back()) + PeriodsOfMs(c.tail), false}}));
    } else {
      EXPECT_TRUE(scenario.transmitter.Changes().empty());
    }
  }
}

// Without a key it ends by itself once the tone has lasted the bound; a key typed before it
// began is not one pressed while it played.
TEST(TuningTone, EndsByItselfAtTheBound) {
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed);
    Scenario scenario;
    if (keyed) KeyWith(scenario, 150, 250);
    scenario.console.Type("x");
    PlayTuningTone(scenario.program, 0.0);
    const std::vector<LoggedTone>& log = scenario.tones.Log();
    const std::int64_t begins = ExpectOneSteadyTone(log, keyed ? 1 : 0);
    EXPECT_GE(EndOf(log.back()) - begins, kBoundPeriods);
    EXPECT_LT(EndOf(log.back()) - begins, kBoundPeriods + kPiecePeriods);
    if (keyed) {
      ASSERT_EQ(scenario.transmitter.Changes().size(), 2u);
      EXPECT_EQ(scenario.transmitter.Changes().back(),
                (PttChange{EndOf(log.back()) + PeriodsOfMs(250), false}));
    }
  }
}

// The pieces make one tone: synthesized, the wave keeps its full level from the fade-in to the
// fade-out, with no dip where one piece follows another.
TEST(TuningTone, SoundsAsOneSteadyTone) {
  Scenario scenario;
  scenario.console.Type("x", 2000);
  PlayTuningTone(scenario.program, 0.0);
  const std::vector<LoggedTone>& log = scenario.tones.Log();
  ASSERT_GE(log.size(), 10u);

  ToneQueue queue;
  for (const LoggedTone& tone : log) queue.Add(tone.hz, tone.periods, tone.startPeriod);
  const std::int64_t end = SampleOfPeriod(EndOf(log.back()));
  std::vector<float> samples(static_cast<std::size_t>(end + Synthesis::kLookaheadSamples));
  Synthesis synthesis;
  synthesis.Render(queue, samples);

  // Each stretch of one wave's length (40 samples at 1200 Hz) from 5 ms after the start to 5 ms
  // before the end reaches the square's level.
  constexpr std::int64_t kWave = 40;
  constexpr std::int64_t kEdge = 240;
  float least = 1.0f;
  float most = 0.0f;
  for (std::int64_t from = SampleOfPeriod(log.front().startPeriod) + kEdge;
       from + kWave <= end - kEdge; from += kWave) {
    float peak = 0.0f;
    for (std::int64_t i = from; i < from + kWave; ++i) {
      peak = std::max(peak, std::abs(samples[static_cast<std::size_t>(i)]));
    }
    least = std::min(least, peak);
    most = std::max(most, peak);
  }
  EXPECT_GE(least, 0.44f);
  EXPECT_LE(most, 0.75f);
  EXPECT_GE(least, 0.9f * most);
}

}  // namespace
}  // namespace foxtone::test
