#include "platform/sound/synthesis.h"

#include "platform/floor_div.h"
#include "platform/sound/band_limited_step.h"
#include "platform/sound/band_limited_step_table.h"
#include "platform/sound/portable_trig.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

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
// Samples handed out a stretch at a time, generated just before; well within the buffer.
constexpr std::size_t kOutputStretch = 1024;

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

enum class FadeOut { Undecided, Fade, Hold };

// The inner loops of one synthesis path.
struct Kernels;
const Kernels& KernelsOf(SynthesisPath path);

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
  State(int sampleRate, const Kernels& pathKernels);

  std::int64_t SampleOf(std::int64_t period) const {
    return FloorDiv(period * ratio.num, ratio.den);
  }
  void Locate(const ToneQueue& queue, std::int64_t g);
  void EnterTone(const Tone& next, std::int64_t g);
  void DecideFadeOut(const ToneQueue& queue);
  void GenerateUpTo(const ToneQueue& queue, std::int64_t target);
  void FillGain(std::int64_t from, std::int64_t to);
  void GenerateSquare(std::int64_t from, std::int64_t to);
  void AddEdge(std::int64_t g, std::uint64_t pastEdge, float step);
  void AdvanceSilently(std::int64_t samples);
  void Compact();

  const Kernels& kernels;
  int rate;
  Ratio ratio;
  int fadeSamples;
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

Synthesis::State::State(int sampleRate, const Kernels& pathKernels)
    : kernels(pathKernels),
      rate(sampleRate),
      ratio(SamplesPerPeriod(sampleRate)),
      fadeSamples(std::max(1, sampleRate * kFadeMilliseconds / 1000)),
      fade(static_cast<std::size_t>(fadeSamples)),
      accum(kBufferSamples, 0.0f),
      gain(kBufferSamples, 0.0f) {
  for (int n = 0; n < fadeSamples; ++n) {
    const double angle = std::numbers::pi * (n + 0.5) / fadeSamples;
    fade[static_cast<std::size_t>(n)] = static_cast<float>(0.5 - 0.5 * portable_trig::Cos(angle));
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

// The phase after `samples` samples of silence, as if it had run on a sample at a time (it is
// always within a cycle).
void Synthesis::State::AdvanceSilently(std::int64_t samples) {
  if (phaseDivisor == 0) return;
  const std::uint64_t cycle = 2 * half;
  const std::uint64_t steps = static_cast<std::uint64_t>(samples) % cycle;
  phase = (phase + steps * kPhasePerSample % cycle) % cycle;
}

void Synthesis::State::Compact() {
  const auto from = static_cast<std::size_t>(outPos - base);
  const auto live = static_cast<std::size_t>(genPos + kHalfTaps - outPos);
  std::memmove(accum.data(), accum.data() + from, live * sizeof(float));
  std::memmove(gain.data(), gain.data() + from, live * sizeof(float));
  std::fill(accum.begin() + static_cast<std::ptrdiff_t>(live), accum.end(), 0.0f);
  base = outPos;
}

namespace {

// One edge's correction added to the wave: the table rows interpolated at mu, times the step.
// Each tap is worked out and added on its own, so the sum is the same at any vector width.
inline void AddStepRow(float* __restrict out, const float* __restrict values,
                       const float* __restrict slopes, float mu, float step) {
  // The rows never overlap the wave buffer: let the compiler use vector instructions.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (int m = 0; m < kTaps; ++m) out[m] += step * (values[m] + mu * slopes[m]);
}

// Hands out samples: the wave times its fade gain, within the limit, and clears the wave behind.
inline float TakeSample(float level, float& value) {
  const float v = level * value;
  value = 0.0f;
  return level == 0.0f ? 0.0f : (v < -kPeak ? -kPeak : (kPeak < v ? kPeak : v));
}

struct Kernels {
  void (*addStepRow)(float*, const float*, const float*, float, float);
  void (*takeSamples)(float*, const float*, float*, std::size_t);
};

// Plain C++, a sample at a time.
void TakeSamples(float* __restrict sample, const float* __restrict level, float* __restrict value,
                 std::size_t count) {
  for (std::size_t n = 0; n < count; ++n) sample[n] = TakeSample(level[n], value[n]);
}

constexpr Kernels kGenericKernels{AddStepRow, TakeSamples};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Eight lanes where the processor has them; multiplies, adds and compares only, never fused,
// so every sample is what the four-wide code gives.
__attribute__((target("avx"))) void AddStepRowAvx(float* __restrict out,
                                                  const float* __restrict values,
                                                  const float* __restrict slopes, float mu,
                                                  float step) {
  AddStepRow(out, values, slopes, mu, step);
}

// The same choices as TakeSample, lane by lane: max(lo, v) is v < lo ? lo : v, min(hi, v) is
// hi < v ? hi : v, and a gain of 0 gives +0.
void TakeSamplesSse(float* __restrict sample, const float* __restrict level,
                    float* __restrict value, std::size_t count) {
  const __m128 low = _mm_set1_ps(-kPeak);
  const __m128 high = _mm_set1_ps(kPeak);
  const __m128 zero = _mm_setzero_ps();
  std::size_t n = 0;
  for (; n + 4 <= count; n += 4) {
    const __m128 g = _mm_loadu_ps(level + n);
    const __m128 v = _mm_mul_ps(g, _mm_loadu_ps(value + n));
    const __m128 limited = _mm_min_ps(high, _mm_max_ps(low, v));
    _mm_storeu_ps(sample + n, _mm_andnot_ps(_mm_cmpeq_ps(g, zero), limited));
    _mm_storeu_ps(value + n, zero);
  }
  for (; n < count; ++n) sample[n] = TakeSample(level[n], value[n]);
}

__attribute__((target("avx"))) void TakeSamplesAvx(float* __restrict sample,
                                                   const float* __restrict level,
                                                   float* __restrict value, std::size_t count) {
  const __m256 low = _mm256_set1_ps(-kPeak);
  const __m256 high = _mm256_set1_ps(kPeak);
  const __m256 zero = _mm256_setzero_ps();
  std::size_t n = 0;
  for (; n + 8 <= count; n += 8) {
    const __m256 g = _mm256_loadu_ps(level + n);
    const __m256 v = _mm256_mul_ps(g, _mm256_loadu_ps(value + n));
    const __m256 limited = _mm256_min_ps(high, _mm256_max_ps(low, v));
    _mm256_storeu_ps(sample + n, _mm256_andnot_ps(_mm256_cmp_ps(g, zero, _CMP_EQ_OQ), limited));
    _mm256_storeu_ps(value + n, zero);
  }
  for (; n < count; ++n) sample[n] = TakeSample(level[n], value[n]);
}

constexpr Kernels kSseKernels{AddStepRow, TakeSamplesSse};
constexpr Kernels kAvxKernels{AddStepRowAvx, TakeSamplesAvx};
#endif

#if defined(__aarch64__) && defined(__ARM_NEON)
// Four lanes on 64-bit Arm. Each multiply and add on its own (vmulq, vaddq, never the fused
// vfmaq; the build keeps the compiler from fusing them), in the plain code's order.
static_assert(kTaps % 4 == 0);

void AddStepRowNeon(float* __restrict out, const float* __restrict values,
                    const float* __restrict slopes, float mu, float step) {
  const float32x4_t muLanes = vdupq_n_f32(mu);
  const float32x4_t stepLanes = vdupq_n_f32(step);
  // Unrolled whole: the loop's own count, compare and branch were a quarter of its instructions.
#pragma GCC unroll 12
  for (int m = 0; m < kTaps; m += 4) {
    const float32x4_t row =
        vaddq_f32(vld1q_f32(values + m), vmulq_f32(muLanes, vld1q_f32(slopes + m)));
    vst1q_f32(out + m, vaddq_f32(vld1q_f32(out + m), vmulq_f32(stepLanes, row)));
  }
}

// As TakeSamplesSse: max(lo, v) and min(hi, v) pick as TakeSample's comparisons do for every
// number (the limits are not zero, so the sign of a zero never decides), and a gain of 0 gives
// +0.
void TakeSamplesNeon(float* __restrict sample, const float* __restrict level,
                     float* __restrict value, std::size_t count) {
  const float32x4_t low = vdupq_n_f32(-kPeak);
  const float32x4_t high = vdupq_n_f32(kPeak);
  const float32x4_t zero = vdupq_n_f32(0.0f);
  std::size_t n = 0;
  for (; n + 4 <= count; n += 4) {
    const float32x4_t g = vld1q_f32(level + n);
    const float32x4_t v = vmulq_f32(g, vld1q_f32(value + n));
    const float32x4_t limited = vminq_f32(high, vmaxq_f32(low, v));
    const uint32x4_t silent = vceqq_f32(g, zero);
    vst1q_f32(sample + n, vreinterpretq_f32_u32(vbicq_u32(vreinterpretq_u32_f32(limited), silent)));
    vst1q_f32(value + n, zero);
  }
  for (; n < count; ++n) sample[n] = TakeSample(level[n], value[n]);
}

constexpr Kernels kNeonKernels{AddStepRowNeon, TakeSamplesNeon};
#endif

}  // namespace

bool SynthesisPathAvailable(SynthesisPath path) {
  switch (path) {
    case SynthesisPath::Generic:
      return true;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    case SynthesisPath::Sse:
      return true;  // in every x86-64 processor
    case SynthesisPath::Avx:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx");
#else
    case SynthesisPath::Sse:
    case SynthesisPath::Avx:
      return false;
#endif
    case SynthesisPath::Neon:
#if defined(__aarch64__) && defined(__ARM_NEON)
      return true;  // in every 64-bit Arm processor that runs Linux
#else
      return false;
#endif
  }
  return false;
}

SynthesisPath ChosenSynthesisPath() {
  static const SynthesisPath chosen =
      SynthesisPathAvailable(SynthesisPath::Avx)    ? SynthesisPath::Avx
      : SynthesisPathAvailable(SynthesisPath::Sse)  ? SynthesisPath::Sse
      : SynthesisPathAvailable(SynthesisPath::Neon) ? SynthesisPath::Neon
                                                    : SynthesisPath::Generic;
  return chosen;
}

namespace {

const Kernels& KernelsOf(SynthesisPath path) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (path == SynthesisPath::Avx) return kAvxKernels;
  if (path == SynthesisPath::Sse) return kSseKernels;
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
  if (path == SynthesisPath::Neon) return kNeonKernels;
#endif
  static_cast<void>(path);
  return kGenericKernels;
}

}  // namespace

// Spreads a step of `step` whose edge lies `pastEdge` phase units before sample g + 1.
void Synthesis::State::AddEdge(std::int64_t g, std::uint64_t pastEdge, float step) {
  const band_limited_step::TablePlace place =
      band_limited_step::TablePlaceOf<kPhasePerSample>(pastEdge);
  // The step corrections, the same at every rate: values then slopes of the row.
  const float* const rows = band_limited_step::kRows + place.row * 2 * kTaps;
  kernels.addStepRow(accum.data() + (g + 1 - kHalfTaps - base), rows, rows + kTaps, place.mu, step);
}

// The fade gain of samples from..to, all within one tone whose fade-out is settled for them.
void Synthesis::State::FillGain(std::int64_t from, std::int64_t to) {
  float* const out = gain.data() + (from - base);
  const std::int64_t count = to - from;
  const bool fadingIn = fadeIn && from - toneFirst < fadeSamples;
  const bool fadingOut = fadeOut == FadeOut::Fade && toneEnd - to < fadeSamples;
  if (!fadingIn && !fadingOut) {
    std::fill(out, out + count, 1.0f);
    return;
  }
  for (std::int64_t n = 0; n < count; ++n) {
    const std::int64_t g = from + n;
    float level = 1.0f;
    const std::int64_t sinceStart = g - toneFirst;
    const std::int64_t untilEnd = toneEnd - 1 - g;
    if (fadeIn && sinceStart < fadeSamples) level = fade[static_cast<std::size_t>(sinceStart)];
    if (fadeOut == FadeOut::Fade && untilEnd < fadeSamples) {
      level = std::min(level, fade[static_cast<std::size_t>(untilEnd)]);
    }
    out[n] = level;
  }
}

// The square of samples from..to of the tone: the level of each sample, then the edge that falls
// within it. Between edges the level is added a run at a time, the same sums in the same order.
void Synthesis::State::GenerateSquare(std::int64_t from, std::int64_t to) {
  float* const wave = accum.data() + (from - base);
  const std::uint64_t cycle = 2 * half;
  std::uint64_t ph = phase;
  std::int64_t g = from;
  while (g < to) {
    const bool high = ph < half;
    const float level = high ? kLevel : -kLevel;
    // The edge ahead is reached in the k-th sample from here (the pitch is below half the
    // rate, so a sample holds at most one edge).
    const std::uint64_t gap = (high ? half : cycle) - ph;
    const std::uint64_t k = gap <= kPhasePerSample ? 1
                            : gap <= 2 * kPhasePerSample
                                ? 2
                                : (gap + kPhasePerSample - 1) / kPhasePerSample;
    const std::int64_t left = to - g;
    if (k > static_cast<std::uint64_t>(left)) {
      for (std::int64_t n = 0; n < left; ++n) wave[g - from + n] += level;
      ph += static_cast<std::uint64_t>(left) * kPhasePerSample;
      break;
    }
    const auto run = static_cast<std::int64_t>(k);
    for (std::int64_t n = 0; n < run; ++n) wave[g - from + n] += level;
    ph += k * kPhasePerSample;
    g += run;
    if (high) {
      AddEdge(g - 1, ph - half, -2.0f * kLevel);
    } else {
      ph -= cycle;
      AddEdge(g - 1, ph, 2.0f * kLevel);
    }
  }
  phase = ph;
}

// Generates the samples up to `target`, a stretch at a time: each stretch lies within one
// segment of the queue and on one side of the fade-out's decision.
void Synthesis::State::GenerateUpTo(const ToneQueue& queue, std::int64_t target) {
  while (genPos < target) {
    const std::int64_t g = genPos;
    if (g >= segmentEnd) Locate(queue, g);
    if (g + kHalfTaps + 1 - base > kBufferSamples) Compact();
    // An edge of the last sample reaches kHalfTaps samples past it.
    std::int64_t end = std::min({target, segmentEnd, base + kBufferSamples - kHalfTaps});
    if (!inTone || !audible) {
      std::fill(gain.begin() + (g - base), gain.begin() + (end - base), 0.0f);
      AdvanceSilently(end - g);
      genPos = end;
      continue;
    }
    if (fadeOut == FadeOut::Undecided) {
      if (g == fadeDecision) {
        DecideFadeOut(queue);
      } else if (fadeDecision > g) {
        end = std::min(end, fadeDecision);
      }
    }
    FillGain(g, end);
    GenerateSquare(g, end);
    genPos = end;
  }
}

Synthesis::Synthesis(int sampleRate) : Synthesis(sampleRate, ChosenSynthesisPath()) {}

Synthesis::Synthesis(int sampleRate, SynthesisPath path) {
  // A path the processor lacks would end in an illegal instruction.
  if (!SynthesisPathAvailable(path)) throw std::invalid_argument("synthesis path not available");
  state_ = new State(sampleRate, KernelsOf(path));
}

Synthesis::~Synthesis() { delete state_; }

void Synthesis::Render(ToneQueue& queue, std::span<float> out) {
  State& s = *state_;
  // The queue may have changed since the last block: look at it again at the next sample.
  s.segmentEnd = std::min(s.segmentEnd, s.genPos);
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t count = std::min(out.size() - done, kOutputStretch);
    // Edges up to kHalfTaps samples ahead reach these samples.
    s.GenerateUpTo(queue, s.outPos + static_cast<std::int64_t>(count) + kHalfTaps);
    s.kernels.takeSamples(out.data() + done, s.gain.data() + (s.outPos - s.base),
                          s.accum.data() + (s.outPos - s.base), count);
    s.outPos += static_cast<std::int64_t>(count);
    done += count;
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
  // Room before the position, as at the start: with nothing generated ahead, the first edges of
  // a tone starting there spread their ringing before it.
  s.base = sample - kTaps;
  s.segmentEnd = std::min(s.segmentEnd, s.genPos);
  s.AdvanceSilently(skipped);
}

std::int64_t Synthesis::SamplePosition() const { return state_->outPos; }

int Synthesis::SampleRate() const { return state_->rate; }

}  // namespace foxtone
