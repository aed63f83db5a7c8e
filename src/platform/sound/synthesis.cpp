#include "platform/sound/synthesis.h"

#include "platform/sound/band_limited_step.h"
#include "platform/sound/band_limited_step_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <numeric>
#include <vector>

namespace foxtone {

namespace {

using band_limited_step::kHalfTaps;
using band_limited_step::kPhases;
using band_limited_step::kTaps;
static_assert(kHalfTaps == Synthesis::kLookaheadSamples);

// The square's level. A steady high tone keeps only its fundamental, 4/pi of the level at its
// peak, but where a tone near 20 kHz meets a low one the band-limited wave rings up to 1.64 times
// the level (the worst of a day of the random stream): 0.44 keeps that at 0.72, so the limit
// below is a guard that the program's tones do not reach.
constexpr float kLevel = 0.44f;
constexpr float kPeak = 0.75f;
constexpr int kFadeMilliseconds = 3;

// Samples kept for the edges still being spread: a few blocks of lookahead.
constexpr std::int64_t kBufferSamples = 4096;

// One timer count is 2 x rate phase units, so a sample advances the phase by 2 x 1193180.
constexpr std::uint64_t kPhasePerSample = 2 * static_cast<std::uint64_t>(kTimerInputHz);

struct Ratio {
  std::int64_t num;  // sample = floor(period x num / den)
  std::int64_t den;
};

Ratio SamplesPerPeriod(int sampleRate) {
  const std::int64_t num = kTimerCountsPerPeriod * sampleRate;
  const std::int64_t common = std::gcd(num, kTimerInputHz);
  return {num / common, kTimerInputHz / common};
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The step corrections, the same at every rate.
struct BlepTable {
  const float* values;  // (kPhases + 1) rows of kTaps: step response minus unit step
  const float* slopes;  // kPhases rows: difference to the next row
};

const BlepTable& TheBlepTable() {
  static constexpr BlepTable table{band_limited_step::kValues, band_limited_step::kSlopes};
  return table;
}

enum class FadeOut { Undecided, Fade, Hold };

}  // namespace

std::int64_t SampleOfPeriod(std::int64_t period, int sampleRate) {
  const Ratio r = SamplesPerPeriod(sampleRate);
  return FloorDiv(period * r.num, r.den);
}

std::int64_t PeriodAtOrAfterSample(std::int64_t sample, int sampleRate) {
  const Ratio r = SamplesPerPeriod(sampleRate);
  return -FloorDiv(-sample * r.den, r.num);
}

std::int64_t PeriodOfSample(std::int64_t sample, int sampleRate) {
  return PeriodAtOrAfterSample(sample + 1, sampleRate) - 1;
}

bool IsAudible(std::uint16_t divisor, int sampleRate) {
  // 1193180 / d below rate / 2.
  return divisor != 0 && kPhasePerSample < static_cast<std::uint64_t>(divisor) *
                                               static_cast<std::uint64_t>(sampleRate);
}

struct Synthesis::State {
  explicit State(int sampleRate);

  std::int64_t SampleOf(std::int64_t period) const {
    return FloorDiv(period * ratio.num, ratio.den);
  }
  void Locate(const ToneQueue& queue, std::int64_t g);
  void EnterTone(const Tone& next, std::int64_t g);
  void DecideFadeOut(const ToneQueue& queue);
  void Generate(const ToneQueue& queue);
  void AddEdge(std::int64_t g, std::uint64_t pastEdge, float step);
  void AdvanceSilently();
  void Compact();

  int rate;
  Ratio ratio;
  int fadeSamples;
  const BlepTable& blep;
  std::vector<float> fade;   // rising raised cosine
  std::vector<float> accum;  // wave of samples base.. (naive level plus edge corrections)
  std::vector<float> gain;   // fade gain of the same samples

  std::int64_t base = -kTaps;  // stream sample held in accum[0]
  std::int64_t outPos = 0;     // next sample to hand out
  std::int64_t genPos = 0;     // next sample to generate; runs kHalfTaps ahead of outPos

  // The segment the generator is in: a queued tone, or silence up to segmentEnd.
  std::int64_t segmentEnd = 0;  // sample at which to look at the queue again
  bool inTone = false;
  Tone tone;
  std::int64_t toneFirst = 0;  // first sample generated for it
  std::int64_t toneEnd = 0;    // its end sample
  bool audible = false;
  bool fadeIn = false;
  FadeOut fadeOut = FadeOut::Undecided;
  std::int64_t fadeDecision = 0;  // sample at which the fade-out is decided
  std::int64_t heldEnd = -1;      // where the last heard tone stopped without a fade

  // The square's phase in units of 1 / (2 x rate) timer counts; a cycle is 2 x d x rate.
  std::uint16_t phaseDivisor = 0;
  std::uint64_t phase = 0;
  std::uint64_t half = 0;  // d x rate
};

Synthesis::State::State(int sampleRate)
    : rate(sampleRate),
      ratio(SamplesPerPeriod(sampleRate)),
      fadeSamples(std::max(1, sampleRate * kFadeMilliseconds / 1000)),
      blep(TheBlepTable()),
      fade(static_cast<std::size_t>(fadeSamples)),
      accum(kBufferSamples, 0.0f),
      gain(kBufferSamples, 0.0f) {
  for (int n = 0; n < fadeSamples; ++n) {
    const double angle = std::numbers::pi * (n + 0.5) / fadeSamples;
    fade[static_cast<std::size_t>(n)] = static_cast<float>(0.5 - 0.5 * std::cos(angle));
  }
}

// Finds what sounds at sample g. Looking again at an unchanged queue changes nothing, so the
// output does not depend on how often this runs.
void Synthesis::State::Locate(const ToneQueue& queue, std::int64_t g) {
  const Tone* found = nullptr;
  for (std::size_t i = 0; i < queue.Size(); ++i) {
    if (SampleOf(queue[i].EndPeriod()) > g) {
      found = &queue[i];
      break;
    }
  }
  if (found != nullptr && SampleOf(found->startPeriod) <= g) {
    if (inTone && found->startPeriod == tone.startPeriod && found->hz == tone.hz) {
      // The same tone, perhaps cut short since. A tone is only cut where nothing follows it, so
      // an undecided fade-out moves with its end; a decided one had already begun.
      tone = *found;
      const std::int64_t end = SampleOf(tone.EndPeriod());
      if (end != toneEnd) {
        toneEnd = end;
        fadeDecision = std::max(g, end - fadeSamples);
      }
      segmentEnd = toneEnd;
      return;
    }
    EnterTone(*found, g);
    return;
  }
  if (inTone) heldEnd = (audible && fadeOut != FadeOut::Fade) ? g : -1;
  inTone = false;
  segmentEnd =
      found != nullptr ? SampleOf(found->startPeriod) : std::numeric_limits<std::int64_t>::max();
}

void Synthesis::State::EnterTone(const Tone& next, std::int64_t g) {
  if (inTone) heldEnd = (audible && fadeOut != FadeOut::Fade) ? g : -1;
  inTone = true;
  tone = next;
  toneFirst = g;
  toneEnd = SampleOf(next.EndPeriod());
  segmentEnd = toneEnd;
  audible = IsAudible(next.divisor, rate);
  fadeIn = audible && heldEnd != g;
  fadeOut = FadeOut::Undecided;
  fadeDecision = std::max(g, toneEnd - fadeSamples);
  if (next.divisor != 0 && next.divisor != phaseDivisor) {
    // Keep the place within the cycle: the level stays, so a change of pitch adds no edge.
    if (phaseDivisor != 0) phase = phase * next.divisor / phaseDivisor;
    phaseDivisor = next.divisor;
    half = static_cast<std::uint64_t>(next.divisor) * static_cast<std::uint64_t>(rate);
  }
}

// Fade out unless a heard tone follows without a gap, judged on the queue as it stands now,
// a fade's length before the end.
void Synthesis::State::DecideFadeOut(const ToneQueue& queue) {
  fadeOut = FadeOut::Fade;
  for (std::size_t i = 0; i < queue.Size(); ++i) {
    const Tone& next = queue[i];
    if (next.startPeriod == tone.EndPeriod() && next.periods > 0) {
      if (IsAudible(next.divisor, rate)) fadeOut = FadeOut::Hold;
      break;
    }
  }
}

void Synthesis::State::AdvanceSilently() {
  if (phaseDivisor == 0) return;
  phase += kPhasePerSample;
  if (phase >= 2 * half) phase %= 2 * half;
}

void Synthesis::State::Compact() {
  const auto from = static_cast<std::size_t>(outPos - base);
  const auto live = static_cast<std::size_t>(genPos + kHalfTaps - outPos);
  std::memmove(accum.data(), accum.data() + from, live * sizeof(float));
  std::memmove(gain.data(), gain.data() + from, live * sizeof(float));
  std::fill(accum.begin() + static_cast<std::ptrdiff_t>(live), accum.end(), 0.0f);
  base = outPos;
}

// Spreads a step of `step` whose edge lies `pastEdge` phase units before sample g + 1.
void Synthesis::State::AddEdge(std::int64_t g, std::uint64_t pastEdge, float step) {
  const double position =
      static_cast<double>(pastEdge) * kPhases / static_cast<double>(kPhasePerSample);
  const int row = std::min(static_cast<int>(position), kPhases - 1);
  const auto mu = static_cast<float>(position - row);
  const float* __restrict values = blep.values + row * kTaps;
  const float* __restrict slopes = blep.slopes + row * kTaps;
  float* __restrict out = accum.data() + (g + 1 - kHalfTaps - base);
  // The rows never overlap the wave buffer: let the compiler use vector instructions.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (int m = 0; m < kTaps; ++m) out[m] += step * (values[m] + mu * slopes[m]);
}

void Synthesis::State::Generate(const ToneQueue& queue) {
  const std::int64_t g = genPos;
  if (g >= segmentEnd) Locate(queue, g);
  if (g + kHalfTaps + 1 - base > kBufferSamples) Compact();
  const auto index = static_cast<std::size_t>(g - base);
  ++genPos;
  if (!inTone || !audible) {
    gain[index] = 0.0f;
    AdvanceSilently();
    return;
  }
  if (g == fadeDecision && fadeOut == FadeOut::Undecided) DecideFadeOut(queue);
  float level = 1.0f;
  const std::int64_t sinceStart = g - toneFirst;
  const std::int64_t untilEnd = toneEnd - 1 - g;
  if (fadeIn && sinceStart < fadeSamples) level = fade[static_cast<std::size_t>(sinceStart)];
  if (fadeOut == FadeOut::Fade && untilEnd < fadeSamples) {
    level = std::min(level, fade[static_cast<std::size_t>(untilEnd)]);
  }
  gain[index] = level;

  const bool high = phase < half;
  accum[index] += high ? kLevel : -kLevel;
  std::uint64_t next = phase + kPhasePerSample;
  if (high && next >= half) {
    AddEdge(g, next - half, -2.0f * kLevel);
  } else if (next >= 2 * half) {
    next -= 2 * half;
    AddEdge(g, next, 2.0f * kLevel);
  }
  phase = next;
}

Synthesis::Synthesis(int sampleRate) : state_(new State(sampleRate)) {}

Synthesis::~Synthesis() { delete state_; }

void Synthesis::Render(ToneQueue& queue, std::span<float> out) {
  State& s = *state_;
  // The queue may have changed since the last block: look at it again at the next sample.
  s.segmentEnd = std::min(s.segmentEnd, s.genPos);
  for (float& sample : out) {
    // Edges up to kHalfTaps samples ahead reach this sample.
    while (s.genPos < s.outPos + kHalfTaps) s.Generate(queue);
    const auto index = static_cast<std::size_t>(s.outPos - s.base);
    const float level = s.gain[index];
    const float value = s.accum[index];
    s.accum[index] = 0.0f;
    sample = level == 0.0f ? 0.0f : std::clamp(level * value, -kPeak, kPeak);
    ++s.outPos;
  }
  queue.Retire(PeriodOfSample(s.outPos, s.rate));
}

void Synthesis::SkipSilence(std::int64_t sample) {
  State& s = *state_;
  if (sample <= s.outPos) return;
  const std::int64_t skipped = sample - s.outPos;
  // The samples generated ahead are silence too: the window moves on whole, zeroed.
  const std::int64_t ahead = s.genPos - s.outPos;
  std::fill(s.accum.begin(), s.accum.end(), 0.0f);
  std::fill(s.gain.begin(), s.gain.end(), 0.0f);
  s.outPos = sample;
  s.genPos = sample + ahead;
  s.base = sample;
  s.segmentEnd = std::min(s.segmentEnd, s.genPos);
  if (s.phaseDivisor != 0) {
    // The phase runs on in silence, a sample at a time, modulo a cycle.
    const std::uint64_t cycle = 2 * s.half;
    const std::uint64_t steps = static_cast<std::uint64_t>(skipped) % cycle;
    s.phase = (s.phase + steps * kPhasePerSample % cycle) % cycle;
  }
}

std::int64_t Synthesis::SamplePosition() const { return state_->outPos; }

int Synthesis::SampleRate() const { return state_->rate; }

}  // namespace foxtone
