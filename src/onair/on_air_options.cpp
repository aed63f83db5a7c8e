/*
 * Turns option text into on-air numbers and explains settings that cannot work. The parsers split
 * the text at its separators and pass each part through ParseWhole, so one bad part rejects the
 * whole value with an empty result. The problem texts rest on the planner's own fit checks, so a
 * usage error and PlanPiece agree on what fits.
 */
#include "onair/on_air_options.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "onair/piece_planner.h"

namespace foxtone {
namespace {

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    // Without a separator left, this takes the whole remainder. Empty parts are kept, so "5//2"
    // still gives three, and the views point into the caller's text.
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<int> ParseWhole(std::string_view text, int least, int most) {
  if (text.empty()) return std::nullopt;
  // Counted past `most` no further, so that no count of digits overflows.
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // With most = 23, "12345" stops growing at 123, which is still refused below; later characters
    // are checked for digits all the same.
    if (value <= most) value = value * 10 + (c - '0');
  }
  if (value < least || value > most) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<int> ParseTimeOfDay(std::string_view text) {
  const std::vector<std::string_view> parts = Split(text, ':');
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  for (std::string_view part : parts) {
    // ParseWhole alone would take "7" or "007" as an hour.
    if (part.size() != 2) return std::nullopt;
  }
  const std::optional<int> hour = ParseWhole(parts[0], 0, 23);
  const std::optional<int> minute = ParseWhole(parts[1], 0, 59);
  const std::optional<int> second = parts.size() == 3 ? ParseWhole(parts[2], 0, 59) : 0;
  if (!hour || !minute || !second) return std::nullopt;
  // "07:30" gives (7 * 60 + 30) * 60 + 0 = 27000.
  return (*hour * 60 + *minute) * 60 + *second;
}

std::optional<CycleSettings> ParseCycle(std::string_view text) {
  const std::vector<std::string_view> parts = Split(text, '/');
  if (parts.size() != 3) return std::nullopt;
  const std::optional<int> step = ParseWhole(parts[0], kLeastCycleStepSeconds, kSecondsPerDay);
  const std::optional<int> count = ParseWhole(parts[1], 2, kSecondsPerDay);
  if (!step || !count) return std::nullopt;
  // The slot's upper bound is the count, so the count must be known to be valid first.
  const std::optional<int> slot = ParseWhole(parts[2], 1, *count);
  // Multiplied in 64 bits: both factors may reach 86400, and their product would overflow an int.
  if (!slot || std::int64_t{*step} * *count > kSecondsPerDay) return std::nullopt;
  return CycleSettings{*step, *count, *slot};
}

std::optional<std::string> OnAirSettingsProblem(const OnAirSettings& settings) {
  return PieceProblem(settings, kLongestTonePeriods, "a tone of 20 ticks (1.13 s)");
}

std::optional<std::string> PieceProblem(const OnAirSettings& settings, std::int64_t periods,
                                        std::string_view what) {
  const auto ms = [&settings](int milliseconds) {
    return std::to_string(settings.keying ? milliseconds : 0) + " ms";
  };
  // The turn is checked first, so settings that fail both checks report --cycle alone. Without a
  // cycle this check passes.
  if (!FitsATurn(settings, periods)) {
    const CycleSettings& cycle = settings.cycle;
    return "--cycle " + std::to_string(cycle.stepSeconds) + "/" + std::to_string(cycle.count) +
           "/" + std::to_string(cycle.slot) + ": a turn of " + std::to_string(cycle.stepSeconds) +
           " s cannot hold the lead (" + ms(settings.leadMilliseconds) + "), " + std::string(what) +
           ", the tail (" + ms(settings.tailMilliseconds) + ") and " +
           std::to_string(kTurnSpareMs) + " ms to spare";
  }
  if (!FitsTheTimeOut(settings, periods)) {
    return "--tx-limit " + std::to_string(settings.txLimitMinutes) + ": a time-out of " +
           std::to_string(settings.txLimitMinutes) + " min cannot hold the lead (" +
           ms(settings.leadMilliseconds) + "), " + std::string(what) + " and the tail (" +
           ms(settings.tailMilliseconds) + ")";
  }
  return std::nullopt;
}

std::string ClockText(int secondOfDay) {
  // The second remainder brings negative seconds into the day: -60 becomes 86340, shown as
  // 23:59:00.
  const int second = ((secondOfDay % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
  return text;
}

}  // namespace foxtone
