// Plays a simulated day of the tone loop with identifications (RunTones on a simulated console and
// files, no sleeping: the synthesis position is the clock) the way the sound device does, and
// checks every tone boundary in the output:
//
// - each tone is queued behind the one before it (gapless, never late), so boundary i lies at
//   period P0 + the sum of the lengths before it, and its sample is floor(P x 2048 x 48000 /
//   1193180), computed here independently in 128-bit integers;
// - where sound meets silence, the output turns exactly to 0.0 at that sample, not one early or
//   late; silent tones are exact zeros throughout;
// - between two heard tones there is no dip (no fade, so no gap);
// - the stream ends at the exact sample of its total length.
//
// Between two heard tones the boundary shows in the wave's phase: the place in the cycle carries
// over while the cycle changes length, so the pitch changing a sample early or late moves every
// later edge by (d_after / d_before - 1) samples. Each such boundary's wave, from 64 samples
// before it to a cycle of the new pitch and 64 samples after, is compared with the band-limited
// square worked out here from the exact phase, for the change on the exact sample and one sample
// either side: the exact one must fit to within 1e-4 and the others must not. Where the divisors
// are so close that a sample either way moves the wave by less than 1e-3, the boundary is
// counted as unresolved by its wave; where the divisor stays, the wave is the same wherever the
// boundary lies.
//
// The same day is also played twice more with every even, then every odd tone replaced by the
// silent pitch 0 (same lengths, same draws, same waits): in one of the two plays the tone before a
// boundary ends in silence, in the other the tone after it begins from silence, and both are
// checked on the exact sample. A boundary counts as placed when each heard side of it was found
// on its exact sample.
//
//   boundary_check [--hours H] [--lead-ms MS] [--block N] [--id-interval TONES]
//
// Prints a summary; the exit status is 1 when any check failed.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/random_source.h"
#include "platform/sim/fixed_time_of_day.h"
#include "platform/sim/memory_files.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/virtual_tone_clock.h"
#include "platform/sound/synthesis.h"
#include "platform/sound/tone_output.h"
#include "platform/sound/tone_queue.h"
#include "program/platform.h"
#include "program/program.h"
#include "tones/run_tones.h"

namespace {

using foxtone::kSampleRate;

constexpr std::size_t kHistory = 1 << 18;  // samples kept for the checks: longer than any tone
constexpr std::int64_t kAround = 24;       // samples each side of a boundary for the dip check

// What was found on the exact sample of a boundary.
constexpr std::uint8_t kEndFound = 1;    // the heard tone before it ends there
constexpr std::uint8_t kStartFound = 2;  // the heard tone after it begins there

std::int64_t ExactSample(std::int64_t period) {
  __extension__ using Wide = __int128;
  return static_cast<std::int64_t>(Wide{period} * 2048 * kSampleRate / 1193180);
}

// The square's phase as the synthesis keeps it: a sample advances it by 2 x 1193180 units, a cycle
// of divisor d is 2 x d x rate units, high for the first half; at a change of divisor the place
// in the cycle is kept (phase x d_new / d_old, rounded down). The divisor 0 keeps the cycle.
constexpr std::uint64_t kPhasePerSample = 2 * 1193180;
constexpr float kLevel = 0.44f;  // the square's level
constexpr int kHalfTaps = 24;    // the band-limited step's reach each side of an edge

std::uint64_t Cycle(std::uint16_t divisor) {
  return 2 * std::uint64_t{divisor} * static_cast<std::uint64_t>(kSampleRate);
}

std::uint64_t Scale(std::uint64_t phase, std::uint16_t from, std::uint16_t to) {
  return from == 0 ? phase : phase * to / from;
}

// The band-limited step (a 48-tap Kaiser-windowed sinc with beta 7.5 and its cutoff at 21500 Hz
// of 48000, integrated), worked out afresh in double on a grid of 1/4096 sample.
class BandLimitedStep {
 public:
  BandLimitedStep() : integral_(static_cast<std::size_t>(2 * kHalfTaps * kGrid) + 1) {
    auto besselI0 = [](double x) {
      double sum = 1.0;
      double term = 1.0;
      for (int k = 1; k < 64; ++k) {
        term *= x * x / 4.0 / (static_cast<double>(k) * k);
        sum += term;
      }
      return sum;
    };
    const double cutoff = 2.0 * 21500.0 / 48000.0;
    auto kernel = [&](std::size_t point) {
      const double t = static_cast<double>(point) / kGrid - kHalfTaps;
      const double x = 3.14159265358979323846 * cutoff * t;
      const double sinc = x == 0.0 ? 1.0 : std::sin(x) / x;
      const double r = t / kHalfTaps;
      return sinc * besselI0(7.5 * std::sqrt(std::max(0.0, 1.0 - r * r))) / besselI0(7.5);
    };
    double previous = kernel(0);
    for (std::size_t p = 1; p < integral_.size(); ++p) {
      const double value = kernel(p);
      integral_[p] = integral_[p - 1] + 0.5 * (previous + value);
      previous = value;
    }
    const double total = integral_.back();
    for (double& v : integral_) v /= total;
  }

  // The step's rise at `tau` samples after its edge, less the unit step: 0 outside +-24.
  double Correction(double tau) const {
    if (tau <= -kHalfTaps || tau >= kHalfTaps) return 0.0;
    const double x = (tau + kHalfTaps) * kGrid;
    const auto i = std::min(static_cast<std::size_t>(x), integral_.size() - 2);
    const double mu = x - static_cast<double>(i);
    const double rise = integral_[i] + mu * (integral_[i + 1] - integral_[i]);
    return rise - (tau >= 0.0 ? 1.0 : 0.0);
  }

 private:
  static constexpr int kGrid = 4096;
  std::vector<double> integral_;
};

const BandLimitedStep& TheStep() {
  static const BandLimitedStep step;
  return step;
}

// A boundary between two heard tones, with the phase where the window before it begins.
struct PitchChange {
  std::uint16_t before = 0;
  std::uint16_t after = 0;
  std::uint64_t windowPhase = 0;  // phase at sample s - kWindow - kHalfTaps, in `before`'s cycle
  std::int64_t windowAfter = 0;   // samples compared from s on
};

constexpr std::int64_t kFadeSamples = 144;  // 3 ms: the fade where a tone meets silence
constexpr std::int64_t kWindow = 64;  // samples compared before a pitch change, and at least after

// The wave over s - kWindow .. s + c.windowAfter with the pitch changing at sample `change`.
std::vector<double> ExpectedWave(const PitchChange& c, std::int64_t s, std::int64_t change) {
  const std::int64_t size = kWindow + c.windowAfter;
  std::vector<double> wave(static_cast<std::size_t>(size));
  const std::int64_t first = s - kWindow - kHalfTaps;
  const std::int64_t end = s + c.windowAfter + kHalfTaps;
  std::uint64_t phase = c.windowPhase;
  std::uint16_t divisor = c.before;
  const BandLimitedStep& step = TheStep();
  for (std::int64_t g = first; g < end; ++g) {
    if (g == change) {
      phase = Scale(phase, divisor, c.after);
      divisor = c.after;
    }
    const std::uint64_t half = Cycle(divisor) / 2;
    const bool high = phase < half;
    const std::int64_t at = g - (s - kWindow);
    if (at >= 0 && at < size) wave[static_cast<std::size_t>(at)] += high ? kLevel : -kLevel;
    std::uint64_t next = phase + kPhasePerSample;
    std::uint64_t past = 0;
    double height = 0.0;
    if (high && next >= half) {
      past = next - half;
      height = -2.0 * kLevel;
    } else if (next >= 2 * half) {
      next -= 2 * half;
      past = next;
      height = 2.0 * kLevel;
    }
    if (height != 0.0) {
      // The edge lies `past` phase units before sample g + 1.
      const double edge = static_cast<double>(g + 1) - static_cast<double>(past) / kPhasePerSample;
      for (std::int64_t n = g + 1 - kHalfTaps; n <= g + kHalfTaps; ++n) {
        const std::int64_t i = n - (s - kWindow);
        if (i < 0 || i >= size) continue;
        wave[static_cast<std::size_t>(i)] +=
            height * step.Correction(static_cast<double>(n) - edge);
      }
    }
    phase = next;
  }
  return wave;
}

struct Boundary {
  std::size_t index;
  std::int64_t period;
  bool heardBefore;
  bool heardAfter;
  PitchChange change;
};

struct SilentSpan {
  std::int64_t first;
  std::int64_t end;
};

class Checker {
 public:
  explicit Checker(std::size_t blockSamples) : block_(blockSamples), history_(kHistory) {}

  void Render(foxtone::ToneQueue& queue) {
    const std::int64_t first = synthesis_.SamplePosition();
    synthesis_.Render(queue, block_);
    for (std::size_t i = 0; i < block_.size(); ++i) {
      const double level = std::fabs(double{block_[i]});
      peak_ = std::max(peak_, level);
      if (level >= 0.75) ++atLimit_;
      history_[(static_cast<std::size_t>(first) + i) % kHistory] = block_[i];
    }
    CheckPending();
  }

  std::int64_t Position() const { return synthesis_.SamplePosition(); }

  void AddBoundary(const Boundary& boundary) {
    if (ExactSample(boundary.period) != foxtone::SampleOfPeriod(boundary.period)) {
      Fail("boundary sample differs from the exact one", boundary.period);
    }
    boundaries_.push_back(boundary);
    found_.push_back(0);
  }
  void AddSilentSpan(std::int64_t startPeriod, std::int64_t endPeriod) {
    silentSpans_.push_back({ExactSample(startPeriod), ExactSample(endPeriod)});
  }

  void Fail(const char* what, std::int64_t where) {
    if (++failures_ <= 20) {
      std::printf("FAIL: %s at %lld\n", what, static_cast<long long>(where));
    }
  }

  void Finish(foxtone::ToneQueue& queue, std::int64_t endPeriod) {
    while (Position() < ExactSample(endPeriod) + 2 * kAround) Render(queue);
    if (!queue.Empty()) Fail("tones left in the queue after the end", endPeriod);
  }

  int failures() const { return failures_; }
  double peak() const { return peak_; }
  std::int64_t atLimit() const { return atLimit_; }
  std::int64_t heardPairs() const { return heardPairs_; }
  std::int64_t resolved() const { return resolved_; }
  std::int64_t unresolved() const { return unresolved_; }
  std::int64_t samePitch() const { return samePitch_; }
  double worstFit() const { return worstFit_; }
  std::int64_t silentSamples() const { return silentSamples_; }
  const std::vector<std::uint8_t>& found() const { return found_; }

 private:
  float At(std::int64_t sample) const {
    return history_[static_cast<std::size_t>(sample) % kHistory];
  }
  static bool IsPositiveZero(float x) { return std::bit_cast<std::uint32_t>(x) == 0; }

  void CheckPending() {
    const std::int64_t done = Position();
    while (!boundaries_.empty() && ExactSample(boundaries_.front().period) + kWindow + kHalfTaps +
                                           boundaries_.front().change.windowAfter <=
                                       done) {
      CheckBoundary(boundaries_.front());
      boundaries_.pop_front();
    }
    while (!silentSpans_.empty() && silentSpans_.front().end <= done) {
      const SilentSpan span = silentSpans_.front();
      silentSpans_.pop_front();
      for (std::int64_t s = span.first; s < span.end; ++s) {
        if (!IsPositiveZero(At(s))) {
          Fail("sound inside a silent tone", s);
          break;
        }
      }
      silentSamples_ += span.end - span.first;
    }
  }

  void CheckBoundary(const Boundary& b) {
    const std::int64_t s = ExactSample(b.period);
    const float before = At(s - 1);
    const float after = At(s);
    if (b.heardBefore && b.heardAfter) {
      ++heardPairs_;
      double peak = 0.0;
      for (std::int64_t i = s - kAround; i < s + kAround; ++i) {
        peak = std::max(peak, std::fabs(double{At(i)}));
      }
      if (peak < 0.3) Fail("dip between two heard tones", s);
      CheckPitchChange(b, s);
      return;
    }
    std::uint8_t& found = found_[b.index];
    if (b.heardBefore) {
      if (before == 0.0f || !IsPositiveZero(after)) {
        Fail("sound does not end at the boundary sample", s);
      } else {
        found |= kEndFound;
      }
    }
    if (b.heardAfter) {
      if (!IsPositiveZero(before) || after == 0.0f) {
        Fail("sound does not begin at the boundary sample", s);
      } else {
        found |= kStartFound;
      }
    }
    if (!b.heardBefore && !b.heardAfter && !(IsPositiveZero(before) && IsPositiveZero(after))) {
      Fail("sound between two silences", s);
    }
  }

  // The wave against the exact change and the change a sample either side.
  void CheckPitchChange(const Boundary& b, std::int64_t s) {
    std::array<double, 3> misfit{};
    for (std::int64_t shift = -1; shift <= 1; ++shift) {
      const auto expected = ExpectedWave(b.change, s, s + shift);
      double worst = 0.0;
      for (std::int64_t i = 0; i < kWindow + b.change.windowAfter; ++i) {
        worst = std::max(
            worst, std::fabs(expected[static_cast<std::size_t>(i)] - double{At(s - kWindow + i)}));
      }
      misfit[static_cast<std::size_t>(shift + 1)] = worst;
    }
    worstFit_ = std::max(worstFit_, misfit[1]);
    if (misfit[1] > 1e-4) {
      Fail("the wave between two heard tones differs from the exact change", s);
      return;
    }
    if (b.change.before == b.change.after) {
      ++samePitch_;
      return;
    }
    const double nearest = std::min(misfit[0], misfit[2]);
    if (nearest < 1e-3) {
      ++unresolved_;
      return;
    }
    ++resolved_;
    found_[b.index] |= kEndFound | kStartFound;
  }

  std::vector<float> block_;
  foxtone::Synthesis synthesis_;
  std::vector<float> history_;
  std::deque<Boundary> boundaries_;
  std::deque<SilentSpan> silentSpans_;
  std::vector<std::uint8_t> found_;  // by boundary index
  double peak_ = 0.0;
  std::int64_t atLimit_ = 0;
  std::int64_t heardPairs_ = 0;
  std::int64_t resolved_ = 0;
  std::int64_t unresolved_ = 0;
  std::int64_t samePitch_ = 0;
  double worstFit_ = 0.0;
  std::int64_t silentSamples_ = 0;
  int failures_ = 0;
};

// Which tones a play replaces by the silent pitch.
enum class Silenced { None, Even, Odd };

// The sound device on the synthesis position: PlayTone's wait runs on the position plus the
// device's lead. A block of rendering overshoots the moment the wait ends; the tone is queued at
// that moment, as the device does.
class CheckedTones : public foxtone::ToneOutput {
 public:
  CheckedTones(Checker& checker, foxtone::VirtualToneClock& clock, Silenced silenced,
               std::int64_t leadSamples)
      : checker_(checker), clock_(clock), silenced_(silenced), leadSamples_(leadSamples) {}

  foxtone::ToneResult PlayTone(std::int16_t hz, float ticks) override {
    const foxtone::ToneRequest request = foxtone::CheckToneRequest(hz, ticks);
    if (request.kind != foxtone::ToneRequest::Kind::Play || !request.pitchLegal) {
      checker_.Fail("a call the tone loop never makes", Now());
      return foxtone::ToneResult::IllegalFunctionCall;
    }
    std::int64_t ready = queue_.ReadyAt(Now());
    while (ready > Now()) {
      checker_.Render(queue_);
      ready = std::min(ready, queue_.ReadyAt(Now()));
    }
    const std::size_t index = starts_.size();
    const bool silence = (silenced_ == Silenced::Even && index % 2 == 0) ||
                         (silenced_ == Silenced::Odd && index % 2 == 1);
    const foxtone::Tone tone =
        queue_.Add(silence ? std::int16_t{0} : hz, request.periods, std::min(ready, Now()));
    lastTone_ = tone;
    if (starts_.empty()) expectedStart_ = tone.startPeriod;
    if (tone.startPeriod != expectedStart_) {
      ++late_;
      checker_.Fail("tone queued late: a gap", tone.startPeriod);
    }
    const bool heard = foxtone::IsAudible(tone.divisor);
    // The phase through the tone before, to this tone's first sample.
    const std::int64_t first = ExactSample(tone.startPeriod);
    if (!starts_.empty() && phaseDivisor_ != 0) {
      const std::uint64_t cycle = Cycle(phaseDivisor_);
      const auto samples = static_cast<std::uint64_t>(first - ExactSample(starts_.back()));
      phase_ = (phase_ + samples % cycle * kPhasePerSample % cycle) % cycle;
    }
    PitchChange change;
    if (heardBefore_ && heard) {
      const std::uint64_t cycle = Cycle(phaseDivisor_);
      const std::uint64_t back = static_cast<std::uint64_t>(kWindow + kHalfTaps) * kPhasePerSample;
      // After the change, a whole cycle of the new pitch (so at least two edges) and more, up to
      // where a fade-out could begin.
      const auto cycleSamples = static_cast<std::int64_t>(Cycle(tone.divisor) / kPhasePerSample);
      const std::int64_t length = ExactSample(tone.EndPeriod()) - first;
      const std::int64_t after = std::min(kWindow + cycleSamples, length - kFadeSamples - 1);
      change = {phaseDivisor_, tone.divisor, (phase_ + cycle - back % cycle) % cycle, after};
    }
    if (tone.divisor != 0) {
      phase_ = Scale(phase_, phaseDivisor_, tone.divisor);
      phaseDivisor_ = tone.divisor;
    }
    checker_.AddBoundary({index, tone.startPeriod, heardBefore_, heard, change});
    if (!heard) checker_.AddSilentSpan(tone.startPeriod, tone.EndPeriod());
    starts_.push_back(tone.startPeriod);
    heard_.push_back(heard);
    heardBefore_ = heard;
    expectedStart_ = tone.EndPeriod();
    clock_.AdvanceTo(Now());
    return foxtone::ToneResult::Queued;
  }
  void Silence() override { checker_.Fail("the tone loop silenced the output", Now()); }
  foxtone::Tone LastTone() const override { return lastTone_; }

  // The boundary after the last tone, then the rest of the stream.
  void Finish() {
    checker_.AddBoundary({starts_.size(), expectedStart_, heardBefore_, false, {}});
    checker_.Finish(queue_, expectedStart_);
  }

  const std::vector<std::int64_t>& starts() const { return starts_; }
  const std::vector<bool>& heard() const { return heard_; }
  std::int64_t endPeriod() const { return expectedStart_; }
  std::int64_t late() const { return late_; }

 private:
  std::int64_t Now() const {
    return foxtone::PeriodAtOrAfterSample(checker_.Position() + leadSamples_);
  }

  Checker& checker_;
  foxtone::VirtualToneClock& clock_;
  Silenced silenced_;
  std::int64_t leadSamples_;
  foxtone::ToneQueue queue_;
  foxtone::Tone lastTone_;
  std::vector<std::int64_t> starts_;
  std::vector<bool> heard_;
  std::int64_t expectedStart_ = 0;
  bool heardBefore_ = false;
  std::int64_t late_ = 0;
  std::uint16_t phaseDivisor_ = 0;  // the divisor of the phase's cycle
  std::uint64_t phase_ = 0;         // at the first sample of the last tone queued
};

struct Settings {
  double hours = 24.0;
  double leadMs = 20.0;
  std::size_t block = 480;
  std::int16_t idInterval = 20;
};

// One play of the day, from program load.
struct Play {
  Play(const Settings& settings, Silenced silenced)
      : checker(settings.block),
        tones(checker, clock, silenced,
              static_cast<std::int64_t>(settings.leadMs * kSampleRate / 1000.0)) {
    program.state.cwToneHz = 1200;
    program.state.wpm = 20;  // 27 ms dots
    program.state.idInterval = settings.idInterval;
    program.state.idEnabled = 1;
    program.state.idMessage = "DE N0CALL FOX";
    const auto periods = static_cast<std::int64_t>(settings.hours * 3600.0 * 1193180.0 / 2048.0);
    console.EndAt(periods);
  }

  void Run() {
    try {
      for (;;) foxtone::RunTones(program);
    } catch (const foxtone::HorizonReached&) {
    }
    tones.Finish();
  }

  Checker checker;
  foxtone::VirtualToneClock clock;
  foxtone::SimConsole console{clock};
  CheckedTones tones;
  foxtone::MemoryFiles files;
  foxtone::FixedTimeOfDay timeOfDay{{12, 0, 0, 0}};
  foxtone::RandomSource random;
  foxtone::Platform platform{console, tones, files, timeOfDay, random};
  foxtone::Program program{{}, platform};
};

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--hours") {
      settings.hours = std::atof(argv[i + 1]);
    } else if (arg == "--lead-ms") {
      settings.leadMs = std::atof(argv[i + 1]);
    } else if (arg == "--block") {
      settings.block = static_cast<std::size_t>(std::atol(argv[i + 1]));
    } else if (arg == "--id-interval") {
      settings.idInterval = static_cast<std::int16_t>(std::atoi(argv[i + 1]));
    } else {
      std::fprintf(stderr,
                   "usage: boundary_check [--hours H] [--lead-ms MS] [--block N] "
                   "[--id-interval TONES]\n");
      return 2;
    }
  }
  if (settings.block == 0 || settings.block > kHistory / 4 || settings.idInterval < 1) return 2;

  // The whole day and its two halves silenced, side by side on three cores.
  std::array<Play*, 3> plays{};
  const std::array<Silenced, 3> kinds{Silenced::None, Silenced::Even, Silenced::Odd};
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < plays.size(); ++k) {
    plays[k] = new Play(settings, kinds[k]);
    threads.emplace_back([play = plays[k]] { play->Run(); });
  }
  for (std::thread& thread : threads) thread.join();
  const Play& whole = *plays[0];

  int failures = 0;
  for (const Play* play : plays) failures += play->checker.failures();
  for (std::size_t k = 1; k < plays.size(); ++k) {
    if (plays[k]->tones.starts() != whole.tones.starts()) {
      std::printf("FAIL: a play with silenced tones queued its tones at other periods\n");
      ++failures;
    }
  }

  // Each boundary's heard sides in the whole day, against what the three plays found.
  const std::vector<bool>& heard = whole.tones.heard();
  const std::size_t count = heard.size();
  std::int64_t withSound = 0;
  std::int64_t placed = 0;
  std::int64_t betweenSilences = 0;
  std::int64_t heardSides = 0;
  for (std::size_t i = 0; i <= count; ++i) {
    const bool before = i > 0 && heard[i - 1];
    const bool after = i < count && heard[i];
    const auto need =
        static_cast<std::uint8_t>((before ? kEndFound : 0) | (after ? kStartFound : 0));
    if (need == 0) {
      ++betweenSilences;
      continue;
    }
    ++withSound;
    heardSides += (before ? 1 : 0) + (after ? 1 : 0);
    std::uint8_t found = 0;
    for (const Play* play : plays) found |= play->checker.found()[i];
    if ((found & need) == need) {
      ++placed;
    } else if (++failures <= 40) {
      std::printf("FAIL: boundary %zu not found on its exact sample\n", i);
    }
  }

  const std::int64_t firstPeriod = whole.tones.starts().empty() ? 0 : whole.tones.starts()[0];
  const std::int64_t endPeriod = whole.tones.endPeriod();
  const std::int64_t streamLength = ExactSample(endPeriod) - ExactSample(firstPeriod);
  const double exactLength =
      static_cast<double>(endPeriod - firstPeriod) * 2048.0 * kSampleRate / 1193180.0;
  std::printf(
      "tones %zu, periods %lld (%.1f h), identification every %d tones at 20 WPM, late tones "
      "%lld\n",
      count, static_cast<long long>(endPeriod - firstPeriod),
      static_cast<double>(streamLength) / kSampleRate / 3600.0, int{settings.idInterval},
      static_cast<long long>(whole.tones.late()));
  std::printf(
      "boundaries %zu: with sound on a side %lld, placed on their exact sample %lld (%lld heard "
      "sides; %lld between two heard tones, no dip), between two silences %lld\n",
      count + 1, static_cast<long long>(withSound), static_cast<long long>(placed),
      static_cast<long long>(heardSides), static_cast<long long>(whole.checker.heardPairs()),
      static_cast<long long>(betweenSilences));
  std::printf(
      "between two heard tones: found by the wave's phase %lld, the same divisor on both sides "
      "%lld, unresolved (divisors too close) %lld, worst misfit of the exact change %.2g\n",
      static_cast<long long>(whole.checker.resolved()),
      static_cast<long long>(whole.checker.samePitch()),
      static_cast<long long>(whole.checker.unresolved()), whole.checker.worstFit());
  std::printf(
      "stream samples %lld, exact %.3f (its floor is the end sample); silent samples checked "
      "%lld\n",
      static_cast<long long>(streamLength), exactLength,
      static_cast<long long>(whole.checker.silentSamples()));
  if (ExactSample(endPeriod) != foxtone::SampleOfPeriod(endPeriod) ||
      static_cast<double>(streamLength) > exactLength + 1.0 ||
      static_cast<double>(streamLength) < exactLength - 1.0) {
    std::printf("FAIL: the stream's length drifted from the exact one\n");
    ++failures;
  }
  std::printf("peak %.6f, samples at the 0.75 limit %lld, failures %d\n", whole.checker.peak(),
              static_cast<long long>(whole.checker.atLimit()), failures);
  for (Play* play : plays) delete play;
  return failures == 0 ? 0 : 1;
}
