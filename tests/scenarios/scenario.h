#pragma once

#include <string>
#include <vector>

#include "platform/sim/fixed_time_of_day.h"
#include "platform/sim/memory_files.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_tones.h"
#include "platform/sim/sim_transmitter.h"
#include "platform/sim/virtual_tone_clock.h"
#include "program/program.h"
#include "shell/run_program.h"

namespace foxtone::test {

// The whole program on the simulated platform, with CW.DAT in memory.
struct Scenario {
  enum class Outcome { Ended, ScriptExhausted, HorizonReached };

  VirtualToneClock clock;
  SimConsole console{clock};
  SimTones tones{clock};
  MemoryFiles files;
  FixedTimeOfDay timeOfDay;
  RandomSource random;
  SimTransmitter transmitter{clock};
  Platform platform{console, tones, files, timeOfDay, random, transmitter};
  Program program{{}, platform};

  // Runs from the start of the program until it ends, waits for a key the script lacks, or
  // reaches the console's horizon (SimConsole::EndAt).
  Outcome Run(Next from = Next::StartProgram) {
    try {
      Next next = from;
      while (next != Next::End) next = RunOperation(program, next);
      return Outcome::Ended;
    } catch (const ScriptExhausted&) {
      return Outcome::ScriptExhausted;
    } catch (const HorizonReached&) {
      return Outcome::HorizonReached;
    }
  }

  std::string Row(int row) { return console.Screen().RowText(row); }
};

// A row of 80 cells: `text` from `column` on, blanks elsewhere.
inline std::string RowOf(int column, const std::string& text) {
  std::string row(80, ' ');
  row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  return row.substr(0, 80);
}

}  // namespace foxtone::test
