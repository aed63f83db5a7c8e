#include "platform/sound/pcm_sample.h"

#include <cmath>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace foxtone {

float LevelGain(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

void ToInt16Samples(std::span<const float> samples, std::span<std::int16_t> pcm, float gain) {
  const std::size_t count = samples.size();
  const float* const in = samples.data();
  std::int16_t* const out = pcm.data();
  std::size_t n = 0;
#if defined(__x86_64__)
  // SSE2, in every x86-64 processor. The steps of ToInt16Sample lane by lane: NaN is cleared
  // to +0 first, then max(v, lo) is v > lo ? v : lo and min(v, hi) is v < hi ? v : hi, which
  // give the clamp's ends for everything at or past them; the rounding is the same addition
  // and subtraction, and the truncating conversion of a whole number is exact.
  const __m128 scale = _mm_set1_ps(gain * 32768.0f);
  const __m128 low = _mm_set1_ps(-32768.0f);
  const __m128 high = _mm_set1_ps(32767.0f);
  const __m128 round = _mm_set1_ps(12582912.0f);
  auto convert = [&](const float* four) {
    __m128 v = _mm_mul_ps(_mm_loadu_ps(four), scale);
    v = _mm_and_ps(v, _mm_cmpeq_ps(v, v));
    v = _mm_min_ps(_mm_max_ps(v, low), high);
    v = _mm_sub_ps(_mm_add_ps(v, round), round);
    return _mm_cvttps_epi32(v);
  };
  for (; n + 8 <= count; n += 8) {
    const __m128i first = convert(in + n);
    const __m128i second = convert(in + n + 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_packs_epi32(first, second));
  }
#endif
  for (; n < count; ++n) out[n] = ToInt16Sample(in[n], gain);
}

}  // namespace foxtone
