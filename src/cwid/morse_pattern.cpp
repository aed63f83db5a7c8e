#include "cwid/morse_pattern.h"

#include <algorithm>
#include <cassert>

#include "cwid/morse_table.h"
#include "platform/sound/tone_queue.h"

namespace foxtone {
namespace {

// A tone-clock period lasts 2048 / 1193180 s = 307200 / 178977 ms. Times of a pattern at `wpm`
// are counted exactly in periods / (307200 x wpm): a dot unit of 1200 / wpm ms is 1200 x 178977
// of them, a millisecond 178977 x wpm.
constexpr std::int64_t kPeriodsPerMsNumerator = 178977;
constexpr std::int64_t kPeriodsPerMsDenominator = 307200;
constexpr std::int64_t kMsPerDotAtOneWpm = 1200;
constexpr int kWordSpaceUnits = 7;

std::int64_t Denominator(int wpm) { return kPeriodsPerMsDenominator * wpm; }
std::int64_t OfUnits(std::int64_t units) {
  return units * kMsPerDotAtOneWpm * kPeriodsPerMsNumerator;
}
std::int64_t OfMs(std::int64_t ms, int wpm) { return ms * kPeriodsPerMsNumerator * wpm; }

bool PlayToneGives(std::int64_t periods) { return periods > 0 && periods % 3 != 2; }

// The period nearest to `exact` (in periods / `den`) at which a length from `from` is one that
// PlayTone gives: the nearest period, or the nearer of its neighbours when it is not.
std::int64_t BoundaryNear(std::int64_t exact, std::int64_t den, std::int64_t from) {
  std::int64_t nearest = (2 * exact + den) / (2 * den);
  if (nearest <= from) nearest = from + 1;
  if (PlayToneGives(nearest - from)) return nearest;
  const std::int64_t below = nearest - 1;
  const std::int64_t above = nearest + 1;
  if (below <= from) return above;
  // Of two candidates the one closer to the exact time; the earlier on a tie.
  return exact - below * den <= above * den - exact ? below : above;
}

bool IsMorseCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '?' || c == ',' ||
         c == '-' || c == '/';
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::int64_t PeriodsOfTickUnits(std::int64_t units) { return units + units / 2; }

std::int64_t TickUnitsOfPeriods(std::int64_t periods) {
  assert(PlayToneGives(periods));
  return periods % 3 == 0 ? 2 * periods / 3 : 2 * (periods - 1) / 3 + 1;
}

std::optional<std::string> PatternText(std::string_view given) {
  std::string lower;
  for (const char c : given) {
    lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c);
  }
  for (const NamedPattern& named : kNamedPatterns) {
    if (lower == named.name) return std::string(named.text);
  }
  std::string text;
  for (const char c : given) {
    if (c == ' ') {
      if (!text.empty() && text.back() != ' ') text.push_back(' ');
      continue;
    }
    const char upper = Upper(c);
    if (!IsMorseCharacter(upper)) return std::nullopt;
    text.push_back(upper);
  }
  if (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty() || text.size() > kMostPatternCharacters) return std::nullopt;
  return text;
}

std::vector<MorseMark> MorseMarks(std::string_view text) {
  std::vector<MorseMark> marks;
  // The space owed before the next element: 1 inside a character, 3 between characters, 7
  // between words; none before the first.
  int space = 0;
  for (const char c : text) {
    if (c == ' ') {
      if (!marks.empty()) space = kWordSpaceUnits;
      continue;
    }
    const std::optional<std::string_view> pattern = MorsePattern(c);
    if (!pattern) continue;
    for (const char element : *pattern) {
      if (element != '.' && element != '-') continue;
      if (space > 0) marks.push_back({false, space});
      marks.push_back({true, element == '.' ? 1 : 3});
      space = 1;
    }
    if (space == 1) space = 3;
  }
  return marks;
}

PatternRepeat LayOutRepeat(const PatternSettings& settings, std::int16_t toneHz) {
  const int wpm = std::clamp(settings.wpm, kLeastPatternWpm, kMostPatternWpm);
  const std::int64_t den = Denominator(wpm);
  PatternRepeat repeat;
  std::int64_t exact = 0;
  const auto add = [&](std::int16_t hz, std::int64_t length) {
    exact += length;
    const std::int64_t end = BoundaryNear(exact, den, repeat.periods);
    const std::int64_t periods = end - repeat.periods;
    const std::int64_t units = TickUnitsOfPeriods(periods);
    // A whole number of units over 22 is formed back exactly by PlayTone.
    repeat.tones.push_back(
        {hz, static_cast<float>(static_cast<double>(units) / 22.0), PeriodsOfTickUnits(units)});
    repeat.periods = end;
  };
  for (const MorseMark& mark : MorseMarks(settings.text)) {
    add(mark.keyed ? toneHz : kRestCode, OfUnits(mark.units));
  }
  if (settings.longToneMilliseconds > 0) {
    add(kRestCode,
        settings.gapMilliseconds ? OfMs(*settings.gapMilliseconds, wpm) : OfUnits(kWordSpaceUnits));
    add(toneHz, OfMs(settings.longToneMilliseconds, wpm));
  }
  return repeat;
}

std::int64_t RepeatGapPeriods(const PatternSettings& settings) {
  const int wpm = std::clamp(settings.wpm, kLeastPatternWpm, kMostPatternWpm);
  const std::int64_t exact =
      settings.gapMilliseconds ? OfMs(*settings.gapMilliseconds, wpm) : OfUnits(kWordSpaceUnits);
  return BoundaryNear(exact, Denominator(wpm), 0);
}

}  // namespace foxtone
