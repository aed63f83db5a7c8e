#include "render/render_hunt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cwid/morse_pattern.h"
#include "cwid/morse_table.h"
#include "platform/sound/pcm_sample.h"
#include "platform/sound/synthesis.h"
#include "platform/sound/tone_queue.h"
#include "render/render_front_end.h"
#include "scenarios/scenario.h"

namespace foxtone::test {
namespace {

constexpr std::size_t kMotifTones = 15;
constexpr std::int64_t kMotifPeriods = 91 * 33;
constexpr char kLongMessage[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// The farthest --motif-period places the motif.
constexpr std::int64_t kFarthestMotifPeriod = 1'000'000'000;
constexpr std::int64_t kRenderedSilenceSamples = 60 * kSampleRate;

// The tones an identification of `text` queues: the lead rest, then each element and the rest
// after it, and a closing rest for every character.
std::size_t IdentificationTones(std::string_view text) {
  std::size_t tones = 1;
  for (const char c : text) tones += 2 * MorsePattern(c).value_or("").size() + 1;
  return tones;
}

// CW.DAT holding `text` as its one item.
std::string MessageFileOf(std::string_view text) { return "\"" + std::string(text) + "\"\r\n"; }

struct Placed {
  std::int16_t hz;
  std::uint32_t periods;
};

// Synthesizes tones back to back from `firstPeriod`, as the device does (a few tones ahead of
// the output), and returns `count` 16-bit samples from sample `from` on, at `gain`.
std::vector<std::int16_t> Synthesize(const std::vector<Placed>& tones, std::int64_t firstPeriod,
                                     std::int64_t from, std::int64_t count, float gain) {
  Synthesis synthesis;
  // The silence before the first tone is rendered, a minute of it at most: more would take long,
  // and the synthesis's own tests show a skip to equal it.
  synthesis.SkipSilence(SampleOfPeriod(firstPeriod) - kRenderedSilenceSamples);
  ToneQueue queue;
  std::vector<float> block(1000);
  std::vector<std::int16_t> out;
  std::size_t next = 0;
  std::int64_t end = firstPeriod;
  while (synthesis.SamplePosition() < from + count) {
    while (next < tones.size() && queue.Size() < 4) {
      end = queue.Add(tones[next].hz, tones[next].periods, end).EndPeriod();
      ++next;
    }
    const std::int64_t at = synthesis.SamplePosition();
    synthesis.Render(queue, block);
    for (std::size_t i = 0; i < block.size(); ++i) {
      const std::int64_t sample = at + static_cast<std::int64_t>(i);
      if (sample >= from && sample < from + count) out.push_back(ToInt16Sample(block[i], gain));
    }
  }
  return out;
}

struct Case {
  const char* name;
  bool identify;
  const char* text;  // the identification's text
  bool given;        // as --message does; else from CW.DAT
  std::int64_t motifPeriod;
  double seconds;
  bool endsInIdentification;
  double levelDb = 0.0;  // as --level gives it
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RenderHuntTest : public ::testing::TestWithParam<Case> {};

// The program itself on the simulated platform, keys typed during the splash: C (an
// identification, which also turns them on) when `identify`, then A. The rendering must equal
// the motif and the loop that follows, rendered by the synthesis on the same time axis.
TEST_P(RenderHuntTest, EqualsTheProgramsOwnStreamAfterTheStart) {
  const Case& c = GetParam();
  const auto samples = static_cast<std::int64_t>(c.seconds * kSampleRate);

  Scenario program;
  program.files.Write("CW.DAT", MessageFileOf(c.text));
  program.clock.AdvanceTo(c.motifPeriod);
  if (c.identify) program.console.Type("C");
  program.console.Type("A");
  program.console.EndAt(c.motifPeriod + kMotifPeriods + PeriodAtOrAfterSample(samples) + 20000);
  ASSERT_EQ(program.Run(), Scenario::Outcome::HorizonReached);
  const std::vector<LoggedTone>& log = program.tones.Log();
  ASSERT_EQ(log[0].startPeriod, c.motifPeriod);

  // The identification that key C sent lies between the motif and the loop: left out.
  const std::size_t idTones = c.identify ? IdentificationTones(c.text) : 0;
  const std::size_t loopFrom = kMotifTones + idTones;
  std::vector<Placed> tones;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (i >= kMotifTones && i < loopFrom) continue;
    tones.push_back({log[i].hz, log[i].periods});
  }
  const std::int64_t first = SampleOfPeriod(c.motifPeriod + kMotifPeriods);
  const std::vector<std::int16_t> expected =
      Synthesize(tones, c.motifPeriod, first, samples, LevelGain(c.levelDb));

  // The loop's tones and identifications that begin in the rendering: an identification after
  // every 150th tone.
  std::int64_t loopTones = 0;
  std::int64_t ids = 0;
  bool endsInIdentification = false;
  std::int64_t period = c.motifPeriod + kMotifPeriods;
  std::int64_t sinceId = 0;
  for (std::size_t i = loopFrom; i < log.size() && SampleOfPeriod(period) < first + samples;) {
    ++loopTones;
    period += log[i].periods;
    ++i;
    if (c.identify && ++sinceId == 150) {
      sinceId = 0;
      if (SampleOfPeriod(period) < first + samples) ++ids;
      for (std::size_t k = 0; k < idTones && i < log.size(); ++k) period += log[i++].periods;
      endsInIdentification = SampleOfPeriod(period) > first + samples;
    }
  }
  ASSERT_EQ(endsInIdentification, c.endsInIdentification);

  MemoryFiles files;
  if (!c.given) files.Write("CW.DAT", MessageFileOf(c.text));
  RenderSettings settings;
  settings.samples = samples;
  settings.identify = c.identify;
  if (c.given) settings.message = c.text;
  settings.motifPeriod = c.motifPeriod;
  settings.levelDb = c.levelDb;
  std::vector<std::int16_t> rendered;
  std::int64_t lastProgress = 0;
  const RenderSummary summary = RenderHunt(
      settings, files,
      [&rendered](std::span<const std::int16_t> block) {
        rendered.insert(rendered.end(), block.begin(), block.end());
      },
      [&lastProgress](std::int64_t done) { lastProgress = done; });

  ASSERT_EQ(rendered.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(rendered[i], expected[i]) << "sample " << i << " of " << expected.size();
  }
  EXPECT_EQ(summary.samples, samples);
  EXPECT_EQ(lastProgress, samples);
  EXPECT_EQ(summary.tones, loopTones);
  EXPECT_EQ(summary.identifications, ids);
  if (c.identify) {
    EXPECT_GE(ids, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RenderHuntTest,
    ::testing::Values(Case{"NoIdentification", false, "E", false, 0, 30.0, false},
                      Case{"MotifLater", false, "E", false, 1234, 20.0, false},
                      Case{"MotifFarAlong", true, "E", false, kFarthestMotifPeriod, 60.0, false},
                      Case{"IdentificationOfTheMessageFile", true, "E", false, 0, 120.0, false},
                      Case{"IdentificationOfAGivenMessage", true, "E", true, 77, 120.0, false},
                      // Hundreds of tones of an identification lie past the end.
                      Case{"EndInsideAnIdentification", true, kLongMessage, true, 0, 60.0, true},
                      Case{"EndInsideAnIdentificationOfTheMessageFile", true, kLongMessage, false,
                           500, 60.0, true},
                      // The level scales every sample of the tones and the identification.
                      Case{"AtALevel", true, "E", true, 1234, 120.0, false, -12.5},
                      Case{"AtTheLeastLevel", true, "E", false, 0, 120.0, false, -60.0}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// A fox's pattern, rendered: the program's own stream after key C and key A, sample for
// sample, its repeats and identifications counted (every fourth repeat, a partial one at the end
// counting as begun).
TEST(RenderHunt, APatternEqualsTheProgramsOwnStream) {
  struct PatternCase {
    const char* text;
    int wpm;
    int longToneMs;
    double seconds;
    std::int64_t repeats;
  };
  // MOS at 8 WPM: 29 dots and a word space of 7, 5.4 s; 40 s hold 6 and a part, with an
  // identification (3.6 s) after the fourth. MO at 12 with a 3 s tone: 21 + 7 dots, 3 s and 7
  // dots, 5.45 s; 35 s hold 5 and a part.
  const PatternCase cases[] = {{"MOS", 8, 0, 40.0, 7}, {"MO", 12, 3000, 35.0, 5}};
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto samples = static_cast<std::int64_t>(c.seconds * kSampleRate);
    PatternSettings pattern;
    pattern.text = c.text;
    pattern.wpm = c.wpm;
    pattern.longToneMilliseconds = c.longToneMs;

    Scenario program;
    program.files.Write("CW.DAT", MessageFileOf("DE N0CALL"));
    program.program.state.onAir.settings.pattern = pattern;
    program.program.state.start.idInterval = 4;
    program.console.Type("C");
    program.console.Type("A");
    program.console.EndAt(kMotifPeriods + PeriodAtOrAfterSample(samples) + 20000);
    ASSERT_EQ(program.Run(), Scenario::Outcome::HorizonReached);
    const std::vector<LoggedTone>& log = program.tones.Log();
    const std::size_t loopFrom = kMotifTones + IdentificationTones("DE N0CALL");
    std::vector<Placed> tones;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (i >= kMotifTones && i < loopFrom) continue;
      tones.push_back({log[i].hz, log[i].periods});
    }
    const std::int64_t first = SampleOfPeriod(kMotifPeriods);
    ASSERT_EQ(log[loopFrom].startPeriod, log[loopFrom - 1].startPeriod + log[loopFrom - 1].periods);
    const std::vector<std::int16_t> expected = Synthesize(tones, 0, first, samples, 1.0f);
    // A repeat begins with its first element at the loop's start or after the gap (which also
    // comes before the long tone).
    const std::int64_t gap = RepeatGapPeriods(pattern);
    const std::int64_t longTone =
        c.longToneMs > 0 ? LayOutRepeat(pattern, 1200).tones.back().periods : -1;
    std::int64_t repeats = 0;
    for (std::size_t i = loopFrom; i < log.size(); ++i) {
      if (SampleOfPeriod(log[i].startPeriod) >= first + samples) break;
      const bool afterGap =
          i == loopFrom || (log[i - 1].hz == kRestCode && log[i - 1].periods == gap);
      if (log[i].hz == 1200 && afterGap && log[i].periods != longTone) ++repeats;
    }
    EXPECT_EQ(repeats, c.repeats);

    MemoryFiles files;
    files.Write("CW.DAT", MessageFileOf("DE N0CALL"));
    RenderSettings settings;
    settings.samples = samples;
    settings.idInterval = 4;
    settings.pattern = pattern;
    std::vector<std::int16_t> rendered;
    const RenderSummary summary =
        RenderHunt(settings, files, [&rendered](std::span<const std::int16_t> block) {
          rendered.insert(rendered.end(), block.begin(), block.end());
        });
    ASSERT_EQ(rendered.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(rendered[i], expected[i]) << "sample " << i << " of " << expected.size();
    }
    EXPECT_EQ(summary.repeats, repeats);
    EXPECT_EQ(summary.identifications, 1);
    EXPECT_EQ(summary.patternText, c.text);
    const std::string line = SummaryLine("f.wav", summary, std::nullopt);
    const std::string said =
        "foxtone: wrote f.wav: " + std::to_string(repeats) + " repeats of " + c.text + ", 1 ";
    EXPECT_EQ(line.substr(0, said.size()), said);
  }
}

// With an interval of tones that is never reached, only the time guard identifies: at the first
// tone boundary M minutes of the stream after the loop's start or the last identification.
TEST(RenderHunt, TheTimeGuardIdentifiesByTheStreamsOwnTime) {
  struct GuardCase {
    int idMinutes;
    int expectedIds;
  };
  for (const GuardCase c : {GuardCase{0, 0}, GuardCase{1, 3}, GuardCase{2, 1}}) {
    MemoryFiles files;
    RenderSettings settings;
    settings.samples = static_cast<std::int64_t>(3.5 * 60 * kSampleRate);
    settings.idInterval = 32767;
    settings.message = "E";
    settings.idMinutes = c.idMinutes;
    const RenderSummary summary = RenderHunt(settings, files, [](std::span<const std::int16_t>) {});
    EXPECT_EQ(summary.identifications, c.expectedIds) << c.idMinutes << " minutes";
    EXPECT_GT(summary.tones, 500) << c.idMinutes << " minutes";
  }
}

// An identification polls no key, so the loop's horizon does not stop it: the rendering still
// ends at its length, the samples those of a longer rendering up to there.
TEST(RenderHunt, AnIdentificationAcrossTheEndIsCutAtTheLength) {
  RenderSettings settings;
  settings.idInterval = 1;
  settings.message = kLongMessage;
  const auto render = [&settings](std::int64_t samples) {
    MemoryFiles files;
    settings.samples = samples;
    std::vector<std::int16_t> out;
    const RenderSummary summary =
        RenderHunt(settings, files, [&out](std::span<const std::int16_t> block) {
          out.insert(out.end(), block.begin(), block.end());
        });
    EXPECT_EQ(summary.samples, samples);
    return out;
  };
  const std::vector<std::int16_t> longer = render(90 * kSampleRate);
  for (const std::int64_t samples : {std::int64_t{30} * kSampleRate, std::int64_t{1234567}}) {
    const std::vector<std::int16_t> shorter = render(samples);
    ASSERT_EQ(static_cast<std::int64_t>(shorter.size()), samples);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), longer.begin())) << samples;
  }
}

// An identification of a text that keys no Morse is its rests alone: silence, not counted as
// sent.
TEST(RenderHunt, IdentificationsThatKeyNothingAreCountedApart) {
  struct MessageCase {
    const char* name;
    std::optional<std::string> fileBytes;  // CW.DAT; nothing: no file
    std::optional<std::string> given;
    bool sent;
    bool empty;
  };
  const MessageCase cases[] = {
      {"no CW.DAT", std::nullopt, std::nullopt, false, true},
      {"an empty CW.DAT", "", std::nullopt, false, true},
      {"CW.DAT of an empty text", MessageFileOf(""), std::nullopt, false, true},
      {"an empty --message", MessageFileOf("E"), "", false, true},
      {"word spaces alone", std::nullopt, "   ", false, false},
      {"no character with a code", std::nullopt, "#%", false, false},
      {"CW.DAT's text", MessageFileOf("E"), std::nullopt, true, false},
      {"a given text", std::nullopt, "E", true, false},
  };
  for (const MessageCase& c : cases) {
    MemoryFiles files;
    if (c.fileBytes) files.Write("CW.DAT", *c.fileBytes);
    RenderSettings settings;
    settings.samples = 30 * kSampleRate;
    settings.idInterval = 20;
    settings.message = c.given;
    const RenderSummary summary = RenderHunt(settings, files, [](std::span<const std::int16_t>) {});
    const std::int64_t all = summary.identifications + summary.silentIdentifications;
    EXPECT_GE(all, 3) << c.name;
    EXPECT_EQ(summary.identifications, c.sent ? all : 0) << c.name;
    EXPECT_EQ(summary.messageEmpty, c.empty) << c.name;
  }
}

// However far along the stream the motif lies, the silence before it costs nothing: what the
// synthesis renders is the motif, the rendering and a block.
TEST(RenderHunt, TheWorkIsInProportionToTheLengthWhereverTheMotifLies) {
  constexpr std::int64_t kSamples = kSampleRate;
  constexpr std::int64_t kBlock = 8192;
  for (const std::int64_t motifPeriod :
       {std::int64_t{0}, std::int64_t{1234}, std::int64_t{1'000'000}, kFarthestMotifPeriod}) {
    MemoryFiles files;
    RenderSettings settings;
    settings.samples = kSamples;
    settings.motifPeriod = motifPeriod;
    std::int64_t handedOn = 0;
    const RenderSummary summary =
        RenderHunt(settings, files, [&handedOn](std::span<const std::int16_t> block) {
          handedOn += static_cast<std::int64_t>(block.size());
        });
    EXPECT_EQ(handedOn, kSamples) << motifPeriod;
    const std::int64_t motifSamples =
        SampleOfPeriod(motifPeriod + kMotifPeriods) - SampleOfPeriod(motifPeriod);
    EXPECT_GE(summary.synthesizedSamples, kSamples + motifSamples) << motifPeriod;
    EXPECT_LE(summary.synthesizedSamples, kSamples + motifSamples + kBlock) << motifPeriod;
  }
}

TEST(RenderHunt, ASinkThatFailsStopsTheRendering) {
  MemoryFiles files;
  RenderSettings settings;
  settings.samples = 60 * kSampleRate;
  int blocks = 0;
  EXPECT_THROW(RenderHunt(settings, files,
                          [&blocks](std::span<const std::int16_t>) {
                            if (++blocks == 3) throw std::runtime_error("disk full");
                          }),
               std::runtime_error);
  EXPECT_EQ(blocks, 3);
}

}  // namespace
}  // namespace foxtone::test
