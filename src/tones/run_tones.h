#pragma once

#include "shell/program.h"

namespace foxtone {

// The endless stream of random tones, with the periodic identification. Hands on to
// StartProgram when the poll after a tone has read ESC, "E" or "e".
Next RunTones(Program& program);

}  // namespace foxtone
