// Renders a fixed stretch of stream on one synthesis path and converts it to 16-bit PCM, as the
// device does, a 10 ms block at a time, and nothing else: the work whose instructions
// bench/count_instructions.py counts (two lengths, so that what the start costs falls out).
//
//   stream_cost generic|sse|avx|neon loop|top SECONDS
//
// loop: the tone loop's random stream from program load; top: a held 20 kHz tone. Prints a
// checksum of the samples (the same on every path), so that none of the work can be left out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sound/pcm_sample.h"
#include "platform/sound/synthesis.h"
#include "platform/sound/tone_queue.h"
#include "tones/tone_draws.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: stream_cost generic|sse|avx|neon loop|top SECONDS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using foxtone::SynthesisPath;
  if (argc != 4) return Usage();
  const struct {
    const char* name;
    SynthesisPath path;
  } paths[] = {{"generic", SynthesisPath::Generic},
               {"sse", SynthesisPath::Sse},
               {"avx", SynthesisPath::Avx},
               {"neon", SynthesisPath::Neon}};
  const auto* chosen = std::end(paths);
  for (const auto& p : paths) {
    if (std::strcmp(argv[1], p.name) == 0) chosen = &p;
  }
  const bool loop = std::strcmp(argv[2], "loop") == 0;
  const double seconds = std::atof(argv[3]);
  if (chosen == std::end(paths) || (!loop && std::strcmp(argv[2], "top") != 0) || seconds <= 0) {
    return Usage();
  }
  if (!foxtone::SynthesisPathAvailable(chosen->path)) {
    std::fprintf(stderr, "stream_cost: this processor has no %s path\n", chosen->name);
    return 1;
  }

  constexpr std::size_t kBlock = 480;
  foxtone::Synthesis synthesis(foxtone::kSampleRate, chosen->path);
  foxtone::ToneQueue queue;
  foxtone::RandomToneStream tones;
  std::vector<float> block(kBlock);
  std::vector<std::int16_t> pcm(kBlock);
  const auto total = static_cast<std::int64_t>(seconds * foxtone::kSampleRate);
  std::int64_t end = 0;
  std::uint64_t sum = 0;
  while (synthesis.SamplePosition() < total) {
    while (queue.Size() < 3) {
      if (loop) {
        const foxtone::RandomTone tone = tones.Next();
        end = queue.Add(tone.hz, foxtone::CheckToneRequest(tone.hz, tone.ticks).periods, end)
                  .EndPeriod();
      } else {
        end = queue.Add(20000, 65535, end).EndPeriod();
      }
    }
    synthesis.Render(queue, block);
    foxtone::ToInt16Samples(block, pcm);
    // A sum a block, cheap beside the work counted, then a hash of the sums in order.
    std::int64_t blockSum = 0;
    for (const std::int16_t sample : pcm) blockSum += sample;
    sum = sum * 1099511628211u + static_cast<std::uint64_t>(blockSum);
  }
  std::printf("%s %s %.0f s: %lld samples, checksum %016llx\n", chosen->name, argv[2], seconds,
              static_cast<long long>(synthesis.SamplePosition()),
              static_cast<unsigned long long>(sum));
  return 0;
}
