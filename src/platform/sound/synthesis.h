#pragma once

#include <cstdint>
#include <span>

#include "platform/sound/tone_queue.h"

namespace foxtone {

inline constexpr int kSampleRate = 48000;

// The first sample of tone-clock period `period`: floor(period x 2048 x rate / 1193180).
std::int64_t SampleOfPeriod(std::int64_t period, int sampleRate = kSampleRate);
// The first period whose first sample is at or after `sample`.
std::int64_t PeriodAtOrAfterSample(std::int64_t sample, int sampleRate = kSampleRate);
// The period that sample `sample` belongs to: the last one whose first sample is at or before it.
std::int64_t PeriodOfSample(std::int64_t sample, int sampleRate = kSampleRate);
// Whether a tone of this divisor is heard at this rate: 0 and pitches at or above half the sample
// rate (the rest code among them) are silent.
bool IsAudible(std::uint16_t divisor, int sampleRate = kSampleRate);

// The ways the synthesis's inner loops can be worked, each giving the same samples: plain C++
// (the only one on a processor without the vector instructions below), four lanes of SSE, eight
// of AVX, four of NEON on 64-bit Arm. The fastest the processor has is chosen at start.
enum class SynthesisPath { Generic, Sse, Avx, Neon };
bool SynthesisPathAvailable(SynthesisPath path);
SynthesisPath ChosenSynthesisPath();

// Renders the tone queue to samples: exact boundaries, exact pitch with the phase carried across
// tones, band-limited edges, soft edges where sound meets silence. The output does not depend on
// how the stream is cut into blocks. It retires the tones it has finished from the queue.
class Synthesis {
 public:
  explicit Synthesis(int sampleRate = kSampleRate);
  // With the inner loops worked one way, to compare the ways; only one the processor has.
  Synthesis(int sampleRate, SynthesisPath path);
  ~Synthesis();
  Synthesis(const Synthesis&) = delete;
  Synthesis& operator=(const Synthesis&) = delete;

  // How far past the block Render reads the queue: the band-limited edges of a tone reach this
  // many samples before it.
  static constexpr int kLookaheadSamples = 24;

  // The next out.size() samples of the stream, in -0.75..0.75. Never allocates. A tone's
  // fade-out is decided from the queue when its last 3 ms begin (plus the lookahead): a tone
  // queued behind it later still follows without a gap, but after a fade out and in.
  void Render(ToneQueue& queue, std::span<float> out);

  // Moves the stream on to `sample` exactly as rendering silence up to there would, without
  // rendering it. Only where nothing sounds: every queued tone has ended by the position, and
  // the position is at least kLookaheadSamples past the last one's end.
  void SkipSilence(std::int64_t sample);

  // Samples rendered since the stream began.
  std::int64_t SamplePosition() const;
  int SampleRate() const;

 private:
  struct State;
  State* state_ = nullptr;
};

}  // namespace foxtone
