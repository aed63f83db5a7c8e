#pragma once

#include <cstdint>

#include "platform/sound/tone_queue.h"  // PeriodsOfMs, MsOfPeriods
#include "program/program.h"

namespace foxtone {

// The periods of silence QueueSilence queues for `periods`.
std::int64_t SilencePeriods(std::int64_t periods);
// What BeginKeyed queues before a stretch, and how long the transmitter stays keyed after it.
std::int64_t LeadSilencePeriods(const OnAirSettings& settings);
std::int64_t TailPeriods(const OnAirSettings& settings);

// Queues silence of at least `periods` (one period more at most), in rests that PlayTone
// takes. Returns the period it begins at.
std::int64_t QueueSilence(Program& program, std::int64_t periods);

// A keyed stretch begins with the next tone: the lead is queued first as silence and the
// transmitter is keyed from its start (without a lead, a rest of one period marks the start).
// Nothing unless stretches are kept track of, or while one is open.
void BeginKeyed(Program& program);
// The open stretch ends with the tone queued last: the transmitter is unkeyed the tail after its
// end.
void EndKeyed(Program& program);
// Before sound that is not for the air: the tail of the last stretch passes in silence first.
void QuietUntilUnkeyed(Program& program);

}  // namespace foxtone
