#include "platform/sound/band_limited_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "platform/sound/tone_queue.h"

namespace foxtone {
namespace {

using band_limited_step::kPhases;

// The synthesis's phase units: a sample advances the phase by 2 x 1193180.
constexpr std::uint64_t kPhasePerSample = 2 * static_cast<std::uint64_t>(kTimerInputHz);

TEST(TablePlaceTest, EveryEdgeFallsWhereTheExactQuotientPutsIt) {
  for (std::uint64_t pastEdge = 0; pastEdge < kPhasePerSample; ++pastEdge) {
    // The quotient rounded once: pastEdge x kPhases is exact in double precision.
    const double position =
        static_cast<double>(pastEdge) * kPhases / static_cast<double>(kPhasePerSample);
    const int row = std::min(static_cast<int>(position), kPhases - 1);
    const auto mu = static_cast<float>(position - row);
    const band_limited_step::TablePlace place =
        band_limited_step::TablePlaceOf<kPhasePerSample>(pastEdge);
    ASSERT_EQ(place.row, row) << pastEdge;
    ASSERT_EQ(place.mu, mu) << pastEdge;
  }
}

}  // namespace
}  // namespace foxtone
