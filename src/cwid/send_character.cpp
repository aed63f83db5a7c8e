#include "cwid/send_character.h"

#include <optional>
#include <string_view>

#include "cwid/morse_table.h"
#include "platform/sound/tone_queue.h"

namespace foxtone {

void SendCharacter(Program& program, char c) {
  ProgramState& state = program.state;
  ToneOutput& tones = program.platform.tones;

  // A character outside the table keys nothing but its closing rest. Keeping the pattern of the
  // last character that matched would send that character again, a wrong letter on the air.
  const std::optional<std::string_view> pattern = MorsePattern(c);
  state.currentPattern = pattern ? std::string(*pattern) : std::string();

  program.platform.console.Screen().PrintText(std::string_view(&c, 1), Ending::None);

  const float unit = static_cast<float>(state.dotTicks);
  for (const char element : state.currentPattern) {
    if (element == '.') {
      PlayValidTone(tones, state.cwToneHz, unit / 2.0f);
    } else if (element == '-') {
      PlayValidTone(tones, state.cwToneHz, unit * 1.5f);
    } else {
      PlayValidTone(tones, kRestCode, unit * 0.5f);
    }
    PlayValidTone(tones, kRestCode, unit / 2.0f);
  }
  PlayValidTone(tones, kRestCode, unit * 0.75f);
}

}  // namespace foxtone
