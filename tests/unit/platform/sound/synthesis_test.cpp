#include "platform/sound/synthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "platform/sound/tone_queue.h"

namespace foxtone {
namespace {

constexpr int kRate = 48000;
// Peaks of a wave at full level, and within half a millisecond of a fade's silent end.
constexpr double kFull = 0.42;
constexpr double kFaint = 0.08;

// A tone to queue: behind the last one, or at period `at` when that is later (leaving a gap).
struct Queued {
  std::int16_t hz;
  std::uint32_t periods;
  std::int64_t at = 0;
};

ToneQueue QueueOf(const std::vector<Queued>& tones) {
  ToneQueue queue;
  for (const Queued& tone : tones) queue.Add(tone.hz, tone.periods, tone.at);
  return queue;
}

std::vector<float> RenderAll(ToneQueue queue, std::size_t samples, std::size_t block) {
  Synthesis synthesis(kRate);
  std::vector<float> out(samples);
  for (std::size_t done = 0; done < samples; done += block) {
    const std::size_t count = std::min(block, samples - done);
    synthesis.Render(queue, std::span<float>(out.data() + done, count));
  }
  return out;
}

std::vector<float> RenderAll(const std::vector<Queued>& tones, std::size_t block = 480) {
  const ToneQueue queue = QueueOf(tones);
  const auto samples = static_cast<std::size_t>(SampleOfPeriod(queue.Back().EndPeriod()) + 960);
  return RenderAll(queue, samples, block);
}

std::size_t SampleAt(std::int64_t period) {
  return static_cast<std::size_t>(SampleOfPeriod(period));
}

double PeakOf(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  double peak = 0.0;
  for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(double{samples[i]}));
  return peak;
}

// Zero crossings of samples[from, to) as fractional sample positions.
std::vector<double> CrossingsOf(const std::vector<float>& samples, std::size_t from,
                                std::size_t to) {
  std::vector<double> crossings;
  for (std::size_t i = from + 1; i < to; ++i) {
    const double a = samples[i - 1];
    const double b = samples[i];
    if ((a < 0.0) != (b < 0.0)) crossings.push_back(static_cast<double>(i - 1) + a / (a - b));
  }
  return crossings;
}

double ExactHz(std::int16_t hz) { return static_cast<double>(kTimerInputHz) / DivisorOf(hz); }

TEST(SampleClockTest, BoundariesAreExactIntegerFunctions) {
  struct Case {
    std::int64_t period;
    std::int64_t sample;
  };
  const Case cases[] = {{0, 0},
                        {1, 82},
                        {33, 2718},
                        {660, 54376},
                        {1193180, 98304000},  // 2048 s
                        {50337000, 4147176828}};
  for (const Case& c : cases) {
    EXPECT_EQ(SampleOfPeriod(c.period), c.sample) << c.period;
    EXPECT_EQ(SampleOfPeriod(c.period), c.period * 2048 * 48000 / 1193180) << c.period;
  }
  // Every sample belongs to exactly one period, and the inverses agree with it.
  for (std::int64_t sample = 0; sample < 300000; ++sample) {
    const std::int64_t after = PeriodAtOrAfterSample(sample);
    ASSERT_GE(SampleOfPeriod(after), sample) << sample;
    ASSERT_TRUE(after == 0 || SampleOfPeriod(after - 1) < sample) << sample;
    const std::int64_t of = PeriodOfSample(sample);
    ASSERT_LE(SampleOfPeriod(of), sample) << sample;
    ASSERT_GT(SampleOfPeriod(of + 1), sample) << sample;
  }
  // A day of periods, far from the origin: still exact, no drift.
  const std::int64_t day = 86400LL * 1193180 / 2048;
  for (std::int64_t period = day; period < day + 1000; ++period) {
    ASSERT_EQ(SampleOfPeriod(period), period * 2048 * 48000 / 1193180) << period;
    ASSERT_EQ(PeriodAtOrAfterSample(SampleOfPeriod(period)), period) << period;
    ASSERT_EQ(SampleOfPeriod(period, 44100), period * 2048 * 44100 / 1193180) << period;
  }
}

TEST(SampleClockTest, AudiblePitchesAreBelowHalfTheRate) {
  struct Case {
    std::uint16_t divisor;
    bool audible;
  };
  const Case cases[] = {{0, false}, {36, false}, {49, false},  // 24350 Hz
                        {50, true},                            // 23863.6 Hz
                        {59, true}, {994, true}, {32248, true}};
  for (const Case& c : cases) EXPECT_EQ(IsAudible(c.divisor, kRate), c.audible) << c.divisor;
  EXPECT_FALSE(IsAudible(54, 44100));  // 22096 Hz
  EXPECT_TRUE(IsAudible(55, 44100));   // 21694 Hz
}

// A stream with every kind of tone: heard ones low and high, rests, silent pitches, a gap.
const std::vector<Queued> kMixedStream = {
    {1200, 49},  {19999, 33}, {40, 99},   {32767, 16}, {5602, 24},       {5602, 1},
    {183, 33},   {0, 16},     {513, 297}, {15000, 5},  {1117, 165, 800},  // after a gap
    {25000, 24}, {440, 82},   {3113, 99}, {23000, 33}, {1491, 33},
};

TEST(SynthesisTest, OutputDoesNotDependOnBlockSize) {
  const std::vector<float> reference = RenderAll(kMixedStream, 4096);
  for (const std::size_t block : {1u, 7u, 480u, 1024u}) {
    const std::vector<float> out = RenderAll(kMixedStream, block);
    ASSERT_EQ(out.size(), reference.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), reference.begin(),
                           [](float a, float b) {
                             return std::bit_cast<std::uint32_t>(a) ==
                                    std::bit_cast<std::uint32_t>(b);
                           }))
        << "block " << block;
  }
  // Blocks of changing sizes too.
  std::mt19937 random(3);
  Synthesis synthesis(kRate);
  ToneQueue queue = QueueOf(kMixedStream);
  std::vector<float> out(reference.size());
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t count =
        std::min(out.size() - done, std::uniform_int_distribution<std::size_t>(0, 700)(random));
    synthesis.Render(queue, std::span<float>(out.data() + done, count));
    done += count;
  }
  EXPECT_EQ(synthesis.SamplePosition(), static_cast<std::int64_t>(out.size()));
  EXPECT_EQ(0, std::memcmp(out.data(), reference.data(), out.size() * sizeof(float)));
}

// Skipping a silence must leave the stream exactly where rendering it would: the phase runs on,
// so the tone after it starts on the same sample with the same wave. With a divisor of 1024 the
// whole state (phase and period grid) repeats every 59659 periods, so a skip of months is checked
// against rendering a silence shorter by whole repeats.
TEST(SynthesisTest, SkippingSilenceEqualsRenderingIt) {
  constexpr std::int16_t kHz = 1165;  // divisor 1024
  constexpr std::int64_t kRepeatPeriods = 59659;
  ASSERT_EQ(DivisorOf(kHz), 1024);
  ASSERT_EQ(SampleOfPeriod(kRepeatPeriods), 4'915'200);
  struct Case {
    std::int64_t gapPeriods;  // silence between the two tones
    std::int64_t skipFrom;    // samples past the first tone's end where the skip starts
  };
  const Case cases[] = {{40, Synthesis::kLookaheadSamples},
                        {40, 300},
                        {2000, 1000},
                        {5'000'000'000, 480}};  // about 100 days: no overflow on the way
  const auto render = [](std::int64_t gapPeriods, std::int64_t skipFrom, bool skip) {
    const std::int64_t secondStart = 33 + gapPeriods;
    const std::int64_t resumeAt = SampleOfPeriod(secondStart) - 300;
    Synthesis synthesis(kRate);
    ToneQueue queue = QueueOf({{kHz, 33}});
    std::vector<float> head(
        static_cast<std::size_t>(skip ? SampleOfPeriod(33) + skipFrom : resumeAt));
    synthesis.Render(queue, head);
    if (skip) synthesis.SkipSilence(resumeAt);
    queue.Add(777, 33, secondStart);
    std::vector<float> tail(static_cast<std::size_t>(SampleOfPeriod(secondStart + 33) - resumeAt));
    synthesis.Render(queue, tail);
    return tail;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gapPeriods);
    const std::int64_t repeats = std::max<std::int64_t>(0, c.gapPeriods / kRepeatPeriods - 1);
    const std::vector<float> skipped = render(c.gapPeriods, c.skipFrom, true);
    const std::vector<float> rendered = render(c.gapPeriods - repeats * kRepeatPeriods, 0, false);
    ASSERT_EQ(skipped.size(), rendered.size());
    EXPECT_EQ(0, std::memcmp(skipped.data(), rendered.data(), skipped.size() * sizeof(float)));
    EXPECT_GT(PeakOf(skipped, 400, skipped.size() - 400), kFull) << "the second tone sounds";
  }
}

// A skip before anything was rendered leaves no samples generated ahead: the first edges of a
// tone starting right there still spread their ringing before it inside the synthesis's buffer,
// and every sample from the skip on is the one of the stream rendered whole.
TEST(SynthesisTest, ToneRightAfterASkipAtTheStartIsTheWholeStreamsFromThere) {
  constexpr std::int64_t kStart = 1000;
  const std::int64_t from = SampleOfPeriod(kStart);
  const auto render = [](bool skip, std::size_t samples) {
    Synthesis synthesis(kRate);
    ToneQueue queue;
    if (skip) synthesis.SkipSilence(SampleOfPeriod(kStart));
    queue.Add(20000, 33, kStart);
    std::vector<float> out(samples);
    synthesis.Render(queue, out);
    return out;
  };
  const std::size_t length = SampleAt(kStart + 33) + 480;
  const std::vector<float> whole = render(false, length);
  const std::vector<float> skipped = render(true, length - static_cast<std::size_t>(from));
  ASSERT_GT(PeakOf(skipped, 400, 800), kFull) << "the tone sounds";
  EXPECT_EQ(0, std::memcmp(skipped.data(), whole.data() + from, skipped.size() * sizeof(float)));
}

TEST(SynthesisTest, SoundBeginsAndEndsAtTheExactSample) {
  struct Case {
    std::int16_t hz;
    std::uint32_t periods;
    std::int64_t at;
  };
  const Case cases[] = {{1200, 33, 0}, {1200, 33, 7}, {19999, 1, 100},
                        {40, 660, 3},  {5602, 16, 1}, {23000, 49, 11}};
  for (const Case& c : cases) {
    // Silence on both sides: a rest behind, a gap in front when `at` is not 0.
    const std::vector<float> out = RenderAll({{c.hz, c.periods, c.at}, {32767, 33}});
    const std::size_t first = SampleAt(c.at);
    const std::size_t end = SampleAt(c.at + c.periods);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const bool inside = i >= first && i < end;
      if (!inside) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), 0u) << c.hz << " at sample " << i;
      }
    }
    EXPECT_NE(out[first], 0.0f) << c.hz;
    EXPECT_NE(out[end - 1], 0.0f) << c.hz;
  }
}

TEST(SynthesisTest, RestsAndInaudiblePitchesArePositiveZero) {
  for (const std::int16_t hz :
       {std::int16_t{32767}, std::int16_t{0}, std::int16_t{25000}, std::int16_t{24000}}) {
    // Between two heard tones, so the edges of their waves would show if they leaked in.
    const std::vector<float> out = RenderAll({{1000, 33}, {hz, 33}, {1000, 33}});
    for (std::size_t i = SampleAt(33); i < SampleAt(66); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), 0u) << hz << " at sample " << i;
    }
  }
}

TEST(SynthesisTest, PitchIsTheTimerInputOverTheDivisor) {
  for (const std::int16_t hz : {std::int16_t{40}, std::int16_t{183}, std::int16_t{1200},
                                std::int16_t{5602}, std::int16_t{15000}, std::int16_t{19999}}) {
    const std::vector<float> out = RenderAll({{hz, 660}});
    const std::vector<double> crossings = CrossingsOf(out, 960, SampleAt(660) - 960);
    ASSERT_GT(crossings.size(), 20u) << hz;
    const double measured = static_cast<double>(crossings.size() - 1) /
                            (2.0 * (crossings.back() - crossings.front())) * kRate;
    // 1200 sounds as 1200.38 Hz: well outside this tolerance.
    EXPECT_NEAR(measured, ExactHz(hz), ExactHz(hz) * 1e-5) << hz;
  }
}

TEST(SynthesisTest, LevelStaysUnderThreeQuartersOfFullScale) {
  for (const std::int16_t hz :
       {std::int16_t{40}, std::int16_t{440}, std::int16_t{3000}, std::int16_t{8001},
        std::int16_t{12000}, std::int16_t{19999}, std::int16_t{23000}}) {
    const std::vector<float> out = RenderAll({{hz, 165}, {32767, 5}, {hz, 33}, {1000, 33}});
    const double peak = PeakOf(out, 0, out.size());
    EXPECT_LE(peak, 0.75) << hz;
    if (hz <= 19999) {
      EXPECT_GE(peak, kFull) << hz;
    }
  }
}

// The same pitch split in two plays exactly as one tone: the phase runs on across the boundary.
TEST(SynthesisTest, SplittingAToneChangesNothing) {
  for (const std::int16_t hz : {std::int16_t{1000}, std::int16_t{7777}, std::int16_t{19999}}) {
    const std::vector<float> whole = RenderAll({{hz, 66}, {32767, 10}});
    const std::vector<float> split = RenderAll({{hz, 20}, {hz, 46}, {32767, 10}});
    ASSERT_EQ(whole.size(), split.size());
    EXPECT_EQ(0, std::memcmp(whole.data(), split.data(), whole.size() * sizeof(float))) << hz;
  }
}

// At a change of pitch the half cycle under way runs on at the new pitch: no short pulse.
TEST(SynthesisTest, PitchChangeKeepsThePlaceInTheCycle) {
  struct Case {
    std::int16_t first;
    std::int16_t second;
  };
  const Case cases[] = {{1000, 1500}, {1500, 1000}, {700, 2300}, {2300, 700},
                        {440, 450},   {3000, 200},  {200, 3000}, {1234, 1777}};
  for (const Case& c : cases) {
    for (std::uint32_t firstPeriods = 20; firstPeriods < 30; ++firstPeriods) {
      const std::vector<float> out =
          RenderAll({{c.first, firstPeriods}, {c.second, 40}, {c.first, 40}});
      const double halfFirst = kRate / (2.0 * ExactHz(c.first));
      const double halfSecond = kRate / (2.0 * ExactHz(c.second));
      const double shortest = std::min(halfFirst, halfSecond) - 0.5;
      const double longest = std::max(halfFirst, halfSecond) + 0.5;
      // Away from the fades at both ends of the stream.
      const std::vector<double> crossings =
          CrossingsOf(out, 200, SampleAt(firstPeriods + 80) - 200);
      for (std::size_t i = 1; i < crossings.size(); ++i) {
        const double interval = crossings[i] - crossings[i - 1];
        ASSERT_GE(interval, shortest) << c.first << "->" << c.second << " at " << crossings[i];
        ASSERT_LE(interval, longest) << c.first << "->" << c.second << " at " << crossings[i];
      }
    }
  }
}

TEST(SynthesisTest, FadesOnlyWhereSoundMeetsSilence) {
  const std::vector<float> out = RenderAll({{1000, 33}, {1500, 33}, {32767, 33}, {1000, 33}});
  const std::size_t a = SampleAt(0);
  const std::size_t b = SampleAt(33);
  const std::size_t rest = SampleAt(66);
  const std::size_t c = SampleAt(99);
  const std::size_t edge = 24;                  // half a millisecond
  const std::size_t faded = 150;                // a little over the 3 ms of a fade
  EXPECT_LT(PeakOf(out, a, a + edge), kFaint);  // fades in from silence
  EXPECT_GT(PeakOf(out, a + faded, a + 2 * faded), kFull);
  EXPECT_GT(PeakOf(out, b - 2 * edge, b), kFull);  // full level across the change of pitch
  EXPECT_GT(PeakOf(out, b, b + 2 * edge), kFull);
  EXPECT_LT(PeakOf(out, rest - edge, rest), kFaint);  // fades out into the rest
  EXPECT_GT(PeakOf(out, rest - 2 * faded, rest - faded), kFull);
  EXPECT_LT(PeakOf(out, c, c + edge), kFaint);  // and in again after it
}

// The fade-out is decided from the queue as it stands when the fade would begin: a tone queued
// later still follows without a gap, but the sound dips to silence between them.
TEST(SynthesisTest, ToneQueuedAfterTheFadeBeganFollowsTheFade) {
  const std::size_t end = SampleAt(33);
  const std::size_t total = SampleAt(66) + 480;
  const std::size_t edge = 24;
  for (const std::size_t queuedAt : {end - 400, end - 100}) {
    Synthesis synthesis(kRate);
    ToneQueue queue;
    queue.Add(1000, 33, 0);
    std::vector<float> out(total);
    synthesis.Render(queue, std::span<float>(out.data(), queuedAt));
    EXPECT_EQ(queue.Add(1000, 33, 0).startPeriod, 33);
    synthesis.Render(queue, std::span<float>(out.data() + queuedAt, total - queuedAt));
    const bool dips = queuedAt == end - 100;
    EXPECT_EQ(PeakOf(out, end - edge, end) < kFaint, dips) << queuedAt;
    EXPECT_EQ(PeakOf(out, end, end + edge) < kFaint, dips) << queuedAt;
    EXPECT_GT(PeakOf(out, end + 200, end + 400), kFull) << queuedAt;
  }
}

// Silencing cuts the sounding tone short: when that leaves time for a fade, it fades out
// before the cut, and nothing of the discarded tones is heard.
TEST(SynthesisTest, SilenceCutsWithAFadeWhenThereIsTime) {
  for (const std::int64_t cutPeriod : {20, 40, 65}) {
    Synthesis synthesis(kRate);
    ToneQueue queue = QueueOf({{1000, 66}, {1500, 33}});
    const std::size_t rendered = SampleAt(10);
    std::vector<float> out(SampleAt(120));
    synthesis.Render(queue, std::span<float>(out.data(), rendered));
    queue.Silence(cutPeriod);
    synthesis.Render(queue, std::span<float>(out.data() + rendered, out.size() - rendered));
    const std::size_t cut = SampleAt(cutPeriod);
    EXPECT_LT(PeakOf(out, cut - 24, cut), kFaint) << cutPeriod;
    EXPECT_GT(PeakOf(out, cut - 400, cut - 200), kFull) << cutPeriod;
    EXPECT_NE(out[cut - 1], 0.0f) << cutPeriod;
    for (std::size_t i = cut; i < out.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), 0u) << cutPeriod << " at " << i;
    }
    EXPECT_TRUE(queue.Empty()) << cutPeriod;
  }
}

TEST(SynthesisTest, RenderRetiresTheTonesItHasPlayed) {
  Synthesis synthesis(kRate);
  ToneQueue queue = QueueOf({{1000, 33}, {1500, 33}});
  std::vector<float> out(SampleAt(33));
  synthesis.Render(queue, std::span<float>(out.data(), out.size() - 1));
  EXPECT_EQ(queue.Size(), 2u);
  synthesis.Render(queue, std::span<float>(out.data(), 1));
  ASSERT_EQ(queue.Size(), 1u);
  EXPECT_EQ(queue[0].hz, 1500);
  EXPECT_EQ(synthesis.SamplePosition(), SampleOfPeriod(33));
}

// Amplitude of the Blackman-windowed samples at one frequency.
double AmplitudeAt(const std::vector<float>& samples, std::size_t from, std::size_t count,
                   double hz) {
  std::complex<double> sum = 0.0;
  for (std::size_t n = 0; n < count; ++n) {
    const double x = static_cast<double>(n) / static_cast<double>(count - 1);
    const double window =
        0.42 - 0.5 * std::cos(2 * std::numbers::pi * x) + 0.08 * std::cos(4 * std::numbers::pi * x);
    const double angle = -2.0 * std::numbers::pi * hz * static_cast<double>(n) / kRate;
    sum += window * samples[from + n] * std::polar(1.0, angle);
  }
  return std::abs(sum);
}

// Harmonics above half the rate would fold back into the audio band; the band-limited edges
// keep them at least 60 dB under the fundamental. (The full sweep is bench/aliasing.py.)
TEST(SynthesisTest, HarmonicsAboveHalfTheRateDoNotFoldBack) {
  for (const std::int16_t hz :
       {std::int16_t{4801}, std::int16_t{8001}, std::int16_t{15000}, std::int16_t{19999}}) {
    const std::vector<float> out = RenderAll({{hz, 660}});
    const std::size_t from = 4800;
    const std::size_t count = 24000;
    const double f0 = ExactHz(hz);
    const double carrier = AmplitudeAt(out, from, count, f0);
    for (int k = 3; k < 40; k += 2) {
      const double harmonic = k * f0;
      if (harmonic < kRate / 2.0) continue;
      const double folded = std::fabs(std::remainder(harmonic, double{kRate}));
      // A fold onto the wave's own harmonics cannot be told from them.
      if (std::fabs(std::remainder(folded - f0, 2 * f0)) < 20.0) continue;
      const double spur = 20.0 * std::log10(AmplitudeAt(out, from, count, folded) / carrier);
      EXPECT_LT(spur, -60.0) << hz << " Hz, harmonic " << k << " folds to " << folded;
    }
  }
}

}  // namespace
}  // namespace foxtone
