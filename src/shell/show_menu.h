#pragma once

#include <optional>

#include "program/program.h"

namespace foxtone {

// The main menu: draws the commands, the message and the settings, then waits for keys.
Next ShowMenu(Program& program);

// The operation that keyText commands, or nothing for a key that is no command.
std::optional<Next> DispatchKey(const Program& program);

}  // namespace foxtone
