#pragma once

#include <cstdint>

#include "program/program.h"

namespace foxtone {

// How long SendId keys the text in memory (idMessage) at the speed set: its opening rest and
// every element and rest of every character, in tone-clock periods.
std::int64_t IdentificationPeriods(const ProgramState& state);

}  // namespace foxtone
