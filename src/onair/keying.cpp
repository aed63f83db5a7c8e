/*
 * Brackets sound for the air with the transmitter's keying, timed in periods of the tone stream.
 * BeginKeyed queues the lead and opens a stretch, the tones follow, and EndKeyed closes it and
 * records the release in unkeyedAt. The next BeginKeyed measures the break from that moment, and
 * QuietUntilUnkeyed fills what is left before it with silence.
 */
#include "onair/keying.h"

#include <algorithm>

#include "platform/sound/tone_queue.h"

namespace foxtone {
namespace {

// Rests of up to this many periods: PlayTone caps a length at 65535.
constexpr std::int64_t kLongestRestPeriods = 60000;

// The tick units whose rest lasts at least `periods`: n units last n + floor(n / 2) periods.
std::int64_t UnitsForAtLeast(std::int64_t periods) {
  // Two thirds of the periods, rounded up: 5 periods give 12 / 3 = 4 units, which last 6, since 3
  // units would last 4.
  const std::int64_t n = (2 * periods + 2) / 3;
  return n + n / 2 >= periods ? n : n + 1;
}

}  // namespace

// Repeats QueueSilence's split without queueing, so the two loops must stay in step: PlanPiece
// budgets the lead with this sum. Zero or less counts as one period.
std::int64_t SilencePeriods(std::int64_t periods) {
  std::int64_t total = 0;
  std::int64_t left = std::max<std::int64_t>(periods, 1);
  while (left > 0) {
    const std::int64_t units = UnitsForAtLeast(std::min(left, kLongestRestPeriods));
    total += units + units / 2;
    left -= units + units / 2;
  }
  return total;
}

std::int64_t LeadSilencePeriods(const OnAirSettings& settings) {
  return SilencePeriods(settings.keying ? PeriodsOfMs(settings.leadMilliseconds) : 0);
}

std::int64_t TailPeriods(const OnAirSettings& settings) {
  return settings.keying ? PeriodsOfMs(settings.tailMilliseconds) : 0;
}

std::int64_t QueueSilence(Program& program, std::int64_t periods) {
  ToneOutput& tones = program.platform.tones;
  std::int64_t begins = -1;
  std::int64_t left = std::max<std::int64_t>(periods, 1);
  while (left > 0) {
    const std::int64_t units = UnitsForAtLeast(std::min(left, kLongestRestPeriods));
    // A whole number of units over 22 is formed back exactly by PlayTone.
    PlayValidTone(tones, kRestCode, static_cast<float>(static_cast<double>(units) / 22.0));
    const Tone rest = tones.LastTone();
    if (begins < 0) begins = rest.startPeriod;
    left -= rest.periods;
  }
  return begins;
}

void BeginKeyed(Program& program) {
  OnAir& air = program.state.onAir;
  if (!air.settings.CountsStretches() || air.state.keyed) return;
  const std::int64_t start =
      QueueSilence(program, air.settings.keying ? PeriodsOfMs(air.settings.leadMilliseconds) : 0);
  if (air.settings.keying) program.platform.transmitter.KeyAt(start);
  // The time-out counts on over breaks shorter than the rest it asks for.
  const std::int64_t rest = PeriodsOfMs(std::int64_t{air.settings.txRestMinutes} * 60000);
  // With a rest of 3 min, a break of 2 leaves keyedSince at the earlier stretch, so the break
  // itself counts towards the time-out too.
  if (!air.state.unkeyedAt || start - *air.state.unkeyedAt >= rest) air.state.keyedSince = start;
  air.state.keyed = true;
}

void EndKeyed(Program& program) {
  OnAir& air = program.state.onAir;
  if (!air.state.keyed) return;
  const std::int64_t tail = air.settings.keying ? PeriodsOfMs(air.settings.tailMilliseconds) : 0;
  // Measured from the last queued tone, so anything queued before this call is taken into the
  // stretch.
  const std::int64_t unkeyAt = program.platform.tones.LastTone().EndPeriod() + tail;
  if (air.settings.keying) program.platform.transmitter.UnkeyAt(unkeyAt);
  air.state.unkeyedAt = unkeyAt;
  air.state.keyed = false;
}

void QuietUntilUnkeyed(Program& program) {
  const OnAir& air = program.state.onAir;
  if (!air.settings.keying || !air.state.unkeyedAt) return;
  const std::int64_t queuedUntil = program.platform.tones.LastTone().EndPeriod();
  if (*air.state.unkeyedAt > queuedUntil) QueueSilence(program, *air.state.unkeyedAt - queuedUntil);
}

}  // namespace foxtone
