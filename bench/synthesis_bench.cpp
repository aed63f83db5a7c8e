// Synthesis speed on one core, as a multiple of real time (counter x_real_time).
//
//   synthesis_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/sound/synthesis.h"
#include "platform/sound/tone_queue.h"
#include "tones/tone_draws.h"

namespace foxtone {
namespace {

constexpr std::size_t kBlock = 480;  // 10 ms, a typical device period

void ReportRealTime(benchmark::State& state, std::int64_t samples) {
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(samples) / kSampleRate, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(samples);
}

// One pitch held: every block is full of band-limited edges at 20 kHz.
void BM_SteadyTone(benchmark::State& state) {
  const auto hz = static_cast<std::int16_t>(state.range(0));
  Synthesis synthesis;
  ToneQueue queue;
  std::vector<float> block(kBlock);
  std::int64_t end = 0;
  for (auto _ : state) {
    if (queue.Size() < 2) end = queue.Add(hz, 65535, end).EndPeriod();
    synthesis.Render(queue, block);
    benchmark::DoNotOptimize(block.data());
  }
  ReportRealTime(state, synthesis.SamplePosition());
}
BENCHMARK(BM_SteadyTone)->Arg(20000)->Arg(1200)->Arg(40);

// The held 20 kHz tone on each synthesis path the processor has: 0 generic, 1 SSE, 2 AVX,
// 3 NEON.
void BM_SteadyTopToneOnPath(benchmark::State& state) {
  const auto path = static_cast<SynthesisPath>(state.range(0));
  if (!SynthesisPathAvailable(path)) {
    state.SkipWithError("the processor lacks this path");
    return;
  }
  Synthesis synthesis(kSampleRate, path);
  ToneQueue queue;
  std::vector<float> block(kBlock);
  std::int64_t end = 0;
  for (auto _ : state) {
    if (queue.Size() < 2) end = queue.Add(20000, 65535, end).EndPeriod();
    synthesis.Render(queue, block);
    benchmark::DoNotOptimize(block.data());
  }
  ReportRealTime(state, synthesis.SamplePosition());
}
BENCHMARK(BM_SteadyTopToneOnPath)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// The tone loop's random stream, queued ahead as the program queues it.
void BM_RandomStream(benchmark::State& state) {
  Synthesis synthesis;
  ToneQueue queue;
  RandomToneStream tones;
  std::vector<float> block(kBlock);
  std::int64_t end = 0;
  for (auto _ : state) {
    while (queue.Size() < 3) {
      const RandomTone tone = tones.Next();
      end = queue.Add(tone.hz, CheckToneRequest(tone.hz, tone.ticks).periods, end).EndPeriod();
    }
    synthesis.Render(queue, block);
    benchmark::DoNotOptimize(block.data());
  }
  ReportRealTime(state, synthesis.SamplePosition());
}
BENCHMARK(BM_RandomStream);

}  // namespace
}  // namespace foxtone

BENCHMARK_MAIN();
