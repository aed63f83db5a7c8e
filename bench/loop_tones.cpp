// Prints the tone loop's random stream from program load as HZ:TICKS arguments, one a line, for
// playing or rendering the same tones elsewhere (sox, render_tone).
//
//   loop_tones COUNT
#include <cstdio>
#include <cstdlib>

#include "tones/tone_draws.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: loop_tones COUNT\n");
    return 2;
  }
  const long count = std::atol(argv[1]);
  foxtone::RandomToneStream tones;
  for (long i = 0; i < count; ++i) {
    const foxtone::RandomTone tone = tones.Next();
    std::printf("%d:%g\n", int{tone.hz}, double{tone.ticks});
  }
  return 0;
}
