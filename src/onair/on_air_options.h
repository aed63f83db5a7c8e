#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "program/on_air_settings.h"

namespace foxtone {

// The limits of the command line's values.
inline constexpr int kMostPttMilliseconds = 5000;
inline constexpr int kMostMinutes = 24 * 60;
// Enough for a tone of the loop (up to 20 ticks, 1.13 s) with the default lead and tail; a
// longer lead or tail may need more (OnAirSettingsProblem).
inline constexpr int kLeastCycleStepSeconds = 5;
inline constexpr int kSecondsPerDay = 24 * 60 * 60;

// A whole number in least..most (least >= 0), digits only; any number of them.
std::optional<int> ParseWhole(std::string_view text, int least, int most);
// HH:MM or HH:MM:SS on the 24-hour clock: the second of the day.
std::optional<int> ParseTimeOfDay(std::string_view text);
// STEP/COUNT/SLOT: STEP seconds from kLeastCycleStepSeconds on, COUNT from 2 on, SLOT in
// 1..COUNT, and the whole cycle within a day.
std::optional<CycleSettings> ParseCycle(std::string_view text);

// Why the settings can never go on the air, as a usage error naming the numbers; nothing when
// they can. A turn of --cycle must hold the lead, the longest tone of the loop and the tail.
std::optional<std::string> OnAirSettingsProblem(const OnAirSettings& settings);
// The same for the loop's longest piece of `periods`, `what` naming it with its length ("a tone
// of 20 ticks (1.13 s)"): a turn must hold it with the lead and the tail, and so must the
// time-out.
std::optional<std::string> PieceProblem(const OnAirSettings& settings, std::int64_t periods,
                                        std::string_view what);

// HH:MM:SS of a second of the day (wrapped into the day).
std::string ClockText(int secondOfDay);

}  // namespace foxtone
