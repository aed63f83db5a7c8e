#pragma once

#include <cstdint>

namespace foxtone {

// The speed settings the timing screen and --wpm take.
inline constexpr std::int16_t kLeastSpeedSetting = 1;
inline constexpr std::int16_t kMostSpeedSetting = 20;

// The fastest an unattended fox identifies, in words per minute on the air: the most that
// automatic CW identification may be keyed at under common licence rules (US 97.119).
inline constexpr double kMostUnattendedWpm = 20.0;

// The words per minute the identification keys at with the speed setting `setting` (its
// magnitude 1..20): the standard word "PARIS " (50 dot lengths by the book) timed as SendId
// queues it, each length as PlayTone rounds it to tone-clock periods. The program's spaces are
// tighter than the book's (2.5 and 6 dot lengths instead of 3 and 7), so this is faster than a
// dot's length alone tells (1200 ms / dot).
double OnAirWpm(std::int16_t setting);

// The fastest setting whose identification keys at or under `mostWpm`; the slowest setting
// when none does.
std::int16_t FastestSettingWithin(double mostWpm);

}  // namespace foxtone
