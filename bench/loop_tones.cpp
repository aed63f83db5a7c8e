// Prints the tone loop's random stream from program load as HZ:TICKS arguments, one a line, for
// playing or rendering the same tones elsewhere (sox, render_tone, play_tones).
//
//   loop_tones COUNT                   the random tones alone
//   loop_tones --with-id SECONDS       the loop as the program plays it for SECONDS of stream:
//                                      "DE N0CALL FOX" every 20 tones at 20 WPM (27 ms dots)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/random_source.h"
#include "platform/sim/fixed_time_of_day.h"
#include "platform/sim/memory_files.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_tones.h"
#include "platform/sim/virtual_tone_clock.h"
#include "program/platform.h"
#include "program/program.h"
#include "tones/run_tones.h"
#include "tones/tone_draws.h"

namespace {

void PrintRandomTones(long count) {
  foxtone::RandomToneStream tones;
  for (long i = 0; i < count; ++i) {
    const foxtone::RandomTone tone = tones.Next();
    std::printf("%d:%g\n", int{tone.hz}, double{tone.ticks});
  }
}

// The program's own loop on the simulated platform, its tones as it queued them.
void PrintLoopWithId(double seconds) {
  foxtone::VirtualToneClock clock;
  foxtone::SimConsole console{clock};
  foxtone::SimTones tones{clock};
  foxtone::MemoryFiles files;
  foxtone::FixedTimeOfDay timeOfDay{{12, 0, 0, 0}};
  foxtone::RandomSource random;
  foxtone::Platform platform{console, tones, files, timeOfDay, random};
  foxtone::Program program{{}, platform};
  program.state.cwToneHz = 1200;
  program.state.wpm = 20;
  program.state.idInterval = 20;
  program.state.idEnabled = 1;
  program.state.idMessage = "DE N0CALL FOX";
  console.EndAt(static_cast<std::int64_t>(seconds * 1193180.0 / 2048.0));
  try {
    for (;;) foxtone::RunTones(program);
  } catch (const foxtone::HorizonReached&) {
  }
  for (const foxtone::LoggedTone& tone : tones.Log()) {
    std::printf("%d:%g\n", int{tone.hz}, double{tone.ticks});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--with-id") == 0) {
    PrintLoopWithId(std::atof(argv[2]));
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: loop_tones COUNT | loop_tones --with-id SECONDS\n");
    return 2;
  }
  PrintRandomTones(std::atol(argv[1]));
  return 0;
}
