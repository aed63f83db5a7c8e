#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "program/pattern_settings.h"

namespace foxtone {

// The command line's limits of a pattern.
inline constexpr int kLeastPatternWpm = 1;
inline constexpr int kMostPatternWpm = 60;
inline constexpr int kMostPatternMilliseconds = 60000;
inline constexpr std::size_t kMostPatternCharacters = 64;

// The standard patterns of radio orienteering by their short names.
struct NamedPattern {
  std::string_view name;
  std::string_view text;
};
inline constexpr std::array<NamedPattern, 7> kNamedPatterns = {{
    {"fox1", "MOE"},
    {"fox2", "MOI"},
    {"fox3", "MOS"},
    {"fox4", "MOH"},
    {"fox5", "MO5"},
    {"finish", "MO"},
    {"spectator", "S"},
}};

// The text that a pattern's name (in any case) stands for, or else `given` itself in upper case
// with each run of blanks as one and none at the ends. Nothing when `given` holds a character
// without a Morse code (letters, digits and . ? , - / have one), nothing to key, or more than
// kMostPatternCharacters characters.
std::optional<std::string> PatternText(std::string_view given);

// A stretch of a pattern, keyed (a dot or a dash) or not, in dot units.
struct MorseMark {
  bool keyed = false;
  int units = 0;

  friend bool operator==(const MorseMark&, const MorseMark&) = default;
};

// The marks of a text as PatternText gives it, timed as PARIS is: a dot of one unit, a dash of
// three, one unit between the elements of a character, three between characters and seven
// between words. The last mark is the last element: the gap after a repeat is the loop's.
std::vector<MorseMark> MorseMarks(std::string_view text);

// One call of PlayTone in a repeat: `ticks` (a whole number of 1/22 ticks) gives `periods`.
struct PatternTone {
  std::int16_t hz = 0;  // the tone, or the rest code
  float ticks = 0.0f;
  std::int64_t periods = 0;
};

// One repeat of a pattern: the marks, then (with a long tone) the gap and the long tone.
struct PatternRepeat {
  std::vector<PatternTone> tones;
  std::int64_t periods = 0;  // all of them
};

// A repeat of `settings.text` at `toneHz`. The tone clock counts whole periods (1.716 ms), and a
// single PlayTone gives n + floor(n / 2) of them for n units of 1/22 tick, never 3k + 2: each
// boundary of the repeat is put on the nearest period to its exact time from the repeat's start
// that leaves every length one that PlayTone gives, within one period of it; no error adds up
// within a repeat.
PatternRepeat LayOutRepeat(const PatternSettings& settings, std::int16_t toneHz);

// The silence the loop keeps between two repeats (and before an identification after one), in
// periods that one PlayTone gives: the gap asked for, or a word space.
std::int64_t RepeatGapPeriods(const PatternSettings& settings);

// The periods that `units` of 1/22 tick give, and the units of a length PlayTone gives (not
// 3k + 2 periods).
std::int64_t PeriodsOfTickUnits(std::int64_t units);
std::int64_t TickUnitsOfPeriods(std::int64_t periods);

}  // namespace foxtone
