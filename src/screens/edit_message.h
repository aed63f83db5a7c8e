#pragma once

#include "program/program.h"

namespace foxtone {

// Key B: takes one line of text and stores it as the new CW.DAT, then hands on to the
// identification, which sends the new text once and restarts the program. A save that fails
// is shown with its reason, and after a key the program restarts without sending.
Next EditMessage(Program& program);

}  // namespace foxtone
