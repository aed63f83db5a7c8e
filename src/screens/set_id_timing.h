#pragma once

#include "program/program.h"

namespace foxtone {

// Key D: shows the guide table and the current values, takes a new interval and speed, puts
// values outside their ranges back to the start-up ones, switches the periodic identification
// on, waits for a key and hands on to the menu.
Next SetIdTiming(Program& program);

}  // namespace foxtone
