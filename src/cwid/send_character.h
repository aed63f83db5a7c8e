#pragma once

#include "program/program.h"

namespace foxtone {

// Keys one character of the identification: echoes it at the cursor and queues its dots, dashes
// and rests at cwToneHz, timed by dotTicks. Returns when its last rest has been queued.
void SendCharacter(Program& program, char c);

}  // namespace foxtone
