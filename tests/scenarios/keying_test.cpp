// Keying the transmitter around the identification and the restart, on the virtual clock: the
// simulated stream is heard as it is queued, so the push-to-talk changes can be checked against
// the tone log to the period.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "onair/keying.h"
#include "scenario.h"
#include "support/tone_model.h"

namespace foxtone::test {
namespace {

constexpr std::int16_t kRest = 32767;
const std::string kEsc(1, keys::kEscape);
// The motif: five notes and ten rests.
constexpr std::size_t kMotifCalls = 15;

void KeyWith(Scenario& scenario, int leadMilliseconds = 150, int tailMilliseconds = 250) {
  OnAirSettings& settings = scenario.program.state.onAir.settings;
  settings.keying = true;
  settings.leadMilliseconds = leadMilliseconds;
  settings.tailMilliseconds = tailMilliseconds;
}

// The periods of silence a lead or tail of `milliseconds` takes: at least that long, in the
// half-period steps a rest is queued in.
std::int64_t SilencePeriods(int milliseconds) {
  const std::int64_t wanted = PeriodsOfMs(milliseconds);
  for (std::int64_t units = 1;; ++units) {
    if (units + units / 2 >= wanted) return units + units / 2;
  }
}

std::int64_t EndOf(const LoggedTone& tone) { return tone.startPeriod + tone.periods; }

TEST(Keying, KeyCKeysFromTheLeadBeforeTheIdentificationToTheTailAfterIt) {
  struct Case {
    int lead, tail;
  };
  for (const Case c : {Case{150, 250}, Case{0, 0}, Case{5000, 5000}, Case{1, 3}}) {
    SCOPED_TRACE(testing::Message() << "lead " << c.lead << " tail " << c.tail);
    Scenario scenario;
    KeyWith(scenario, c.lead, c.tail);
    scenario.files.Write("CW.DAT", "\"FOX \"\r\n");
    scenario.console.Type("C", 20000);
    ASSERT_EQ(scenario.Run(), Scenario::Outcome::ScriptExhausted);

    const std::vector<LoggedTone>& log = scenario.tones.Log();
    ASSERT_GT(log.size(), kMotifCalls + 2);
    // The lead is silence of its own right after the motif, then the identification's rest.
    const LoggedTone& lead = log[kMotifCalls];
    EXPECT_EQ(lead.hz, kRest);
    EXPECT_EQ(lead.periods, c.lead == 0 ? 1 : SilencePeriods(c.lead));
    EXPECT_EQ(log[kMotifCalls + 1].hz, kRest);
    EXPECT_EQ(log[kMotifCalls + 1].ticks, 5.0f);
    EXPECT_EQ(log[kMotifCalls + 1].startPeriod, EndOf(lead));
    EXPECT_GE(lead.startPeriod, EndOf(log[kMotifCalls - 1]));

    const std::int64_t tail = PeriodsOfMs(c.tail);
    EXPECT_EQ(
        scenario.transmitter.Changes(),
        (std::vector<PttChange>{{lead.startPeriod, true}, {EndOf(log.back()) + tail, false}}));
    EXPECT_EQ(scenario.program.state.onAir.state.unkeyedAt, EndOf(log.back()) + tail);
  }
}

TEST(Keying, TheMotifIsNeverOnTheAirEvenRightAfterAnIdentification) {
  Scenario scenario;
  KeyWith(scenario);
  scenario.files.Write("CW.DAT", "\"E \"\r\n");
  scenario.console.Type("C", 20000);
  scenario.console.Type("E", 20001);  // waits while the identification is keyed
  scenario.console.Type("C", 40000);
  scenario.console.Type(kEsc, 60000);
  ASSERT_EQ(scenario.Run(), Scenario::Outcome::Ended);

  const std::vector<LoggedTone>& log = scenario.tones.Log();
  const std::vector<PttChange> changes = scenario.transmitter.Changes();
  ASSERT_EQ(changes.size(), 4u);
  // Every tone that is not silence is either wholly keyed (the identification) or wholly not.
  int keyedTones = 0;
  for (const LoggedTone& tone : log) {
    if (tone.hz == kRest) continue;
    const bool keyedAtStart = scenario.transmitter.KeyedAt(tone.startPeriod);
    EXPECT_EQ(scenario.transmitter.KeyedAt(EndOf(tone) - 1), keyedAtStart);
    EXPECT_EQ(keyedAtStart, tone.hz == 1200) << "a " << tone.hz << " Hz tone";
    keyedTones += keyedAtStart ? 1 : 0;
  }
  EXPECT_EQ(keyedTones, 2);  // the E of each identification
  // The restart's motif waits for the tail: its first note begins as the transmitter unkeys
  // (within the period a rest is rounded up to).
  std::size_t firstNote = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].startPeriod >= changes[1].period && log[i].hz == 880) {
      firstNote = i;
      break;
    }
  }
  ASSERT_GT(firstNote, 0u);
  EXPECT_GE(log[firstNote].startPeriod, changes[1].period);
  EXPECT_LE(log[firstNote].startPeriod, changes[1].period + 1);
}

TEST(Keying, TheEditorsIdentificationIsKeyedAndTheRestartIsNot) {
  Scenario scenario;
  KeyWith(scenario);
  scenario.console.Type("B", 20000);
  scenario.console.Type("EE\r", 21000);
  scenario.console.Type(kEsc, 60000);
  ASSERT_EQ(scenario.Run(), Scenario::Outcome::Ended);

  const std::vector<LoggedTone>& log = scenario.tones.Log();
  const std::vector<PttChange> changes = scenario.transmitter.Changes();
  ASSERT_EQ(changes.size(), 2u);
  std::vector<std::int16_t> keyed;
  for (const LoggedTone& tone : log) {
    if (scenario.transmitter.KeyedAt(tone.startPeriod) && tone.hz != kRest)
      keyed.push_back(tone.hz);
  }
  EXPECT_EQ(keyed, (std::vector<std::int16_t>{1200, 1200}));
  // The restart's motif, all of it after the unkey.
  EXPECT_EQ(log.size(), kMotifCalls + 1 + 1 + 4 + 1 + 4 + kMotifCalls + 1);
  EXPECT_GE(log[log.size() - kMotifCalls].startPeriod, changes[1].period);
}

// The loop after D (interval 5, so identifications come within it) and A, stopped by ESC.
TEST(Keying, TheToneLoopIsOneStretchFromTheLeadBeforeItsFirstToneToTheTailAfterItsLast) {
  Scenario scenario;
  KeyWith(scenario);
  scenario.files.Write("CW.DAT", "\"E\"\r\n");
  scenario.console.Type("D", 10000);
  scenario.console.Type("5\r20\rx", 10001);  // the interval, the speed, a key to go on
  scenario.console.Type("A", 20000);
  scenario.console.Type(kEsc, 60000);
  scenario.console.EndAt(100000);
  ASSERT_EQ(scenario.Run(), Scenario::Outcome::ScriptExhausted);

  const std::vector<LoggedTone>& log = scenario.tones.Log();
  const std::vector<PttChange> changes = scenario.transmitter.Changes();
  ASSERT_EQ(changes.size(), 2u);
  // The lead right after the motif, then the loop's tones and identifications, no other
  // silence added: the stream of the tone model with "E" after every fifth tone.
  ASSERT_GT(log.size(), 2 * kMotifCalls + 1);
  const LoggedTone& lead = log[kMotifCalls];
  EXPECT_EQ(lead.startPeriod, changes[0].period);
  EXPECT_EQ(lead.periods, SilencePeriods(150));
  // The restart's motif, and the tail's silence before it.
  std::size_t motif = kMotifCalls + 1;
  while (motif < log.size() && log[motif].hz != 880) ++motif;
  ASSERT_LT(motif, log.size());
  ToneModel model;
  std::size_t i = kMotifCalls + 1;
  int tones = 0;
  int ids = 0;
  while (i < motif - 1) {
    const ToneModel::Tone tone = model.Next();
    ASSERT_EQ(log[i].hz, tone.toneHz) << "call " << i;
    ASSERT_EQ(log[i].ticks, static_cast<float>(tone.toneTicks)) << "call " << i;
    ++i;
    if (++tones % 5 == 0) {
      ASSERT_EQ(log[i].ticks, 5.0f);  // the identification's own rest, then E
      ASSERT_EQ(log[i + 1].hz, 1200);
      i += 4;
      ++ids;
    }
  }
  EXPECT_GT(ids, 3);
  // Unkeyed the tail after the loop's last tone; the restart's motif waits for it.
  EXPECT_EQ(i, motif - 1);
  EXPECT_EQ(changes[1].period, EndOf(log[motif - 2]) + PeriodsOfMs(250));
  EXPECT_EQ(log[motif - 1].hz, kRest);
  EXPECT_GE(log[motif].startPeriod, changes[1].period);
  // Never keyed while the splash, the motif, the timing screen or the menu were up.
  for (std::size_t k = 0; k < kMotifCalls; ++k) {
    EXPECT_FALSE(scenario.transmitter.KeyedAt(log[k].startPeriod));
    EXPECT_FALSE(scenario.transmitter.KeyedAt(log[log.size() - 1 - k].startPeriod));
  }
  EXPECT_EQ(changes[0].period, 20000);  // as A is read, long after the timing screen
}

// What the keying adds to the stream is the lead and the tail's silence, nothing else; without
// it the transmitter is never asked for anything.
TEST(Keying, AddsOnlyTheLeadAndTheTailToTheStream) {
  const auto run = [](bool keying) {
    Scenario scenario;
    if (keying) KeyWith(scenario);
    scenario.files.Write("CW.DAT", "\"TEST \"\r\n");
    scenario.console.Type("C", 20000);
    scenario.console.Type("e", 20001);
    scenario.console.Type("c", 50000);
    scenario.console.Type(kEsc, 70000);
    EXPECT_EQ(scenario.Run(), Scenario::Outcome::Ended);
    EXPECT_EQ(scenario.transmitter.Changes().empty(), !keying);
    return scenario.tones.Log();
  };
  const std::vector<LoggedTone> plain = run(false);
  const std::vector<LoggedTone> keyed = run(true);
  std::vector<std::pair<std::int16_t, float>> plainCalls, keyedCalls;
  for (const LoggedTone& tone : plain) plainCalls.push_back({tone.hz, tone.ticks});
  std::vector<std::uint32_t> added;
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    const LoggedTone& tone = keyed[i];
    const bool lead = i > 0 && tone.hz == kRest && tone.periods == SilencePeriods(150) &&
                      i + 1 < keyed.size() && keyed[i + 1].ticks == 5.0f;
    const bool tail = tone.hz == kRest && i + 1 < keyed.size() && keyed[i + 1].hz == 880;
    if (lead || tail) {
      added.push_back(tone.periods);
      continue;
    }
    keyedCalls.push_back({tone.hz, tone.ticks});
  }
  EXPECT_EQ(keyedCalls, plainCalls);
  // Two leads, and the tail before the restart's motif (the motif begins the tail after the
  // identification's end, which is still sounding when E is read).
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[0], SilencePeriods(150));
  EXPECT_LE(added[1], PeriodsOfMs(250) + 1);
  EXPECT_EQ(added[2], SilencePeriods(150));
}

}  // namespace
}  // namespace foxtone::test
