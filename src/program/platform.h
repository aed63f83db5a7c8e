#pragma once

#include "platform/console/console.h"
#include "platform/files.h"
#include "platform/random_source.h"
#include "platform/sound/tone_output.h"
#include "platform/time_of_day.h"
#include "platform/transmitter.h"
#include "program/event_log.h"

namespace foxtone {

// Everything the program logic uses of the machine, real or simulated. It stands with the
// program, above the console and the tone output it names.
struct Platform {
  Console& console;
  ToneOutput& tones;
  Files& files;
  TimeOfDay& timeOfDay;
  RandomSource& random;
  // Keyed only when the command line names a way to key it.
  Transmitter& transmitter = NoTransmitter();
  // Told of the run only when a log is kept (--log, or no terminal).
  EventLog& log = NoEventLog();
};

}  // namespace foxtone
