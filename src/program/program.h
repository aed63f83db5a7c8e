#pragma once

#include <cstdint>
#include <string>

#include "program/on_air_settings.h"
#include "program/platform.h"
#include "program/start_settings.h"

namespace foxtone {

// Every setting and flag of the program, one record for the whole run. Texts are code page 437
// byte strings.
struct ProgramState {
  std::int16_t idEnabled = 0;
  std::string keyText;
  std::int16_t messageEdited = 0;
  std::string idMessage;
  std::string shownMessage;
  std::int16_t cwToneHz = 0;
  std::int16_t wpm = 0;
  std::int16_t idInterval = 0;
  std::int16_t tonesRunning = 0;
  std::int32_t toneCounter = 0;
  std::int16_t durationSpan = 0;
  float durationSeed = 0.0f;
  std::int32_t tonesSinceId = 0;
  std::string currentPattern;
  std::int16_t dotTicks = 0;
  // Keying and schedules from the command line; all off unless asked for.
  OnAir onAir;
  // The command line's settings for every start, and the unattended run; none unless asked for.
  StartSettings start;
};

struct Program {
  ProgramState state;
  Platform& platform;
};

// The operations that screens hand control on to. Each returns the next one to run.
enum class Next { StartProgram, ShowMenu, RunTones, EditMessage, SendId, SetIdTiming, End };

}  // namespace foxtone
