#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "platform/sound/portable_trig.h"

namespace foxtone::band_limited_step {

// The band-limited step: a Kaiser-windowed sinc, integrated. 48 taps with the cutoff at 0.448
// of the rate keep the highest fundamental (20223 Hz) within 0.6 dB and put more than 76 dB of
// attenuation on everything from half the rate up, so no harmonic folds back audibly. The
// table is worked out when the program is built (tools/band_limited_step_table.cpp), so the
// program does not spend its start on it.
inline constexpr int kTaps = 48;
inline constexpr int kHalfTaps = kTaps / 2;
inline constexpr int kPhases = 512;   // table rows per sample, linearly interpolated
inline constexpr int kFineSteps = 8;  // integration steps per table row
inline constexpr double kCutoffOfRate = 21500.0 / 48000.0;
inline constexpr double kKaiserBeta = 7.5;
inline constexpr std::size_t kValueCount = (kPhases + 1) * kTaps;
inline constexpr std::size_t kSlopeCount = kPhases * kTaps;
// The table as the program holds it: kPhases rows of kTaps values then kTaps slopes.
inline constexpr std::size_t kRowCount = 2 * kPhases * kTaps;

// Where an edge falls in the table: the row before it and the fraction of the way to the next.
struct TablePlace {
  int row;
  float mu;
};

// The place of an edge `pastEdge` units before the end of its sample, with kUnitsPerSample
// units to a sample (pastEdge below that). The division by the units is a multiply by the rows
// per unit: the product can be an ulp off the quotient, but for the synthesis's units the row
// and the fraction come out the same for every edge (the tests go through all of them), and the
// multiply takes a fraction of a division's time.
template <std::uint64_t kUnitsPerSample>
inline TablePlace TablePlaceOf(std::uint64_t pastEdge) {
  constexpr double kRowsPerUnit = kPhases / static_cast<double>(kUnitsPerSample);
  const double position = static_cast<double>(pastEdge) * kRowsPerUnit;
  const int row = std::min(static_cast<int>(position), kPhases - 1);
  return {row, static_cast<float>(position - row)};
}

inline double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double quarterSquare = x * x / 4.0;
  for (int k = 1; k < 64 && term > sum * 1e-17; ++k) {
    term *= quarterSquare / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

// values: (kPhases + 1) rows of kTaps, the step response minus the unit step; slopes: kPhases
// rows, the difference to the next row.
inline void Build(std::vector<float>& values, std::vector<float>& slopes) {
  values.assign(kValueCount, 0.0f);
  slopes.assign(kSlopeCount, 0.0f);
  // Integrate the windowed sinc over the whole window on a fine grid (trapezoids in double),
  // then read the table rows off that grid.
  constexpr int kPointsPerSample = kPhases * kFineSteps;
  constexpr int kPoints = kTaps * kPointsPerSample;
  std::vector<double> integral(kPoints + 1);
  const double cutoff = 2.0 * kCutoffOfRate;
  const double windowNorm = BesselI0(kKaiserBeta);
  auto kernel = [&](int point) {
    const double t = static_cast<double>(point) / kPointsPerSample - kHalfTaps;
    const double x = std::numbers::pi * cutoff * t;
    // The sine that every machine computes alike: the table does not depend on the C library.
    const double sinc = x == 0.0 ? 1.0 : portable_trig::Sin(x) / x;
    const double r = 2.0 * t / kTaps;
    const double window =
        BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / windowNorm;
    return sinc * window;
  };
  double previous = kernel(0);
  integral[0] = 0.0;
  for (int p = 1; p <= kPoints; ++p) {
    const double value = kernel(p);
    integral[static_cast<std::size_t>(p)] =
        integral[static_cast<std::size_t>(p - 1)] + 0.5 * (previous + value);
    previous = value;
  }
  const double total = integral[kPoints];
  // Row i holds the correction at tap m for an edge (i / kPhases) of a sample before tap
  // kHalfTaps: tau = m - kHalfTaps + i / kPhases.
  for (int i = 0; i <= kPhases; ++i) {
    for (int m = 0; m < kTaps; ++m) {
      const auto point = static_cast<std::size_t>((m * kPhases + i) * kFineSteps);
      const double step = integral[point] / total - (m >= kHalfTaps ? 1.0 : 0.0);
      values[static_cast<std::size_t>(i * kTaps + m)] = static_cast<float>(step);
    }
  }
  for (std::size_t k = 0; k < slopes.size(); ++k) slopes[k] = values[k + kTaps] - values[k];
}

}  // namespace foxtone::band_limited_step
