#include "cwid/send_id.h"

#include <cassert>
#include <cstdlib>

#include "cwid/message_file.h"
#include "cwid/send_character.h"
#include "onair/keying.h"
#include "platform/random_source.h"
#include "platform/sound/tone_queue.h"

namespace foxtone {
namespace {

constexpr float kLeadRestTicks = 5.0f;

}  // namespace

Next SendId(Program& program) {
  ProgramState& state = program.state;
  // wpm's magnitude is 1..20 (the timing screen lets nothing else through), so the unit is
  // 1..21 ticks; the sign has no effect.
  assert(state.wpm != 0);
  state.dotTicks = static_cast<std::int16_t>(RoundToInt(21.0 / std::abs(int{state.wpm})));
  state.idEnabled = 1;
  // From the menu or the editor the identification is a keyed stretch of its own; the tone
  // loop's stretch holds it already.
  const bool ownStretch = state.tonesRunning < 1 || state.messageEdited >= 1;
  if (ownStretch) BeginKeyed(program);
  PlayValidTone(program.platform.tones, kRestCode, kLeadRestTicks);
  state.onAir.state.lastIdStart = program.platform.tones.LastTone().startPeriod;
  state.tonesSinceId = 0;
  if (state.messageEdited >= 1 || state.idMessage.empty()) {
    LoadMessage(program.platform.files, state.idMessage);
  }
  for (const char c : state.idMessage) SendCharacter(program, c);
  if (ownStretch) EndKeyed(program);

  if (state.messageEdited >= 1) return Next::StartProgram;
  if (state.tonesRunning >= 1) return Next::RunTones;
  return Next::ShowMenu;
}

}  // namespace foxtone
