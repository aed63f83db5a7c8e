/*
 * Times an identification by walking its text and adding up the periods of each tone and rest.
 */
#include "cwid/id_length.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "cwid/morse_table.h"
#include "platform/random_source.h"
#include "platform/sound/tone_queue.h"

namespace foxtone {
namespace {

// Rounds one length at a time, so lengths must be converted before they are added.
std::int64_t PeriodsOf(float ticks) { return CheckToneRequest(kRestCode, ticks).periods; }

}  // namespace

std::int64_t IdentificationPeriods(const ProgramState& state) {
  // As SendId and SendCharacter queue them.
  const auto dotTicks = static_cast<std::int16_t>(RoundToInt(21.0 / std::abs(int{state.wpm})));
  // Whole ticks make settings coarse: 15 and 20 give 1.4 and 1.05, both 1.
  const float unit = static_cast<float>(dotTicks);
  std::int64_t periods = PeriodsOf(5.0f);
  for (const char c : state.idMessage) {
    const std::optional<std::string_view> pattern = MorsePattern(c);
    for (const char element : pattern.value_or("")) {
      if (element == '.') {
        periods += PeriodsOf(unit / 2.0f);
      } else if (element == '-') {
        periods += PeriodsOf(unit * 1.5f);
      } else {
        periods += PeriodsOf(unit * 0.5f);
      }
      periods += PeriodsOf(unit / 2.0f);
    }
    // With the rest after the last element this makes 1.25 units, 2.5 dots; a character without a
    // pattern still adds it.
    periods += PeriodsOf(unit * 0.75f);
  }
  return periods;
}

}  // namespace foxtone
