#pragma once

#include "program/program.h"

namespace foxtone {

// Sends the CW identification: the dot unit from wpm, the periodic identification on, a rest of
// five ticks, the message (from CW.DAT when edited or not yet in memory), keyed character by
// character. Reads no keys. Hands on to StartProgram after the editor (messageEdited >= 1),
// returns Next::RunTones when the tone loop called it (tonesRunning >= 1), else ShowMenu.
Next SendId(Program& program);

}  // namespace foxtone
