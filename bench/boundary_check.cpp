// Plays the random tone loop's stream for a simulated day (no sleeping: the synthesis position
// is the clock) the way the sound device does, and checks every tone boundary in the output:
//
// - each tone is queued behind the one before it (gapless, never late), so boundary i lies at
//   period P0 + the sum of the lengths before it, and its sample is floor(P x 2048 x 48000 /
//   1193180), computed here independently in 128-bit integers (within 1 sample of the exact
//   position by definition);
// - where sound meets silence, the output turns exactly to 0.0 at that sample, not one early or
//   late; silent tones are exact zeros throughout;
// - between two heard tones there is no dip (no fade, so no gap);
// - the stream ends at the exact sample of its total length.
//
//   boundary_check [--hours H] [--lead-ms MS] [--block N]
//
// Prints a summary; the exit status is 1 when any check failed.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/sound/synthesis.h"
#include "platform/sound/tone_queue.h"
#include "tones/tone_draws.h"

namespace {

using foxtone::kSampleRate;

constexpr std::size_t kHistory = 1 << 18;  // samples kept for the checks: longer than any tone
constexpr std::int64_t kAround = 24;       // samples each side of a boundary for the dip check

std::int64_t ExactSample(std::int64_t period) {
  __extension__ using Wide = __int128;
  return static_cast<std::int64_t>(Wide{period} * 2048 * kSampleRate / 1193180);
}

struct Boundary {
  std::int64_t period;
  bool heardBefore;
  bool heardAfter;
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
  std::int64_t checkedBoundaries() const { return checked_; }
  std::int64_t heardPairs() const { return heardPairs_; }
  std::int64_t silentSamples() const { return silentSamples_; }

 private:
  float At(std::int64_t sample) const {
    return history_[static_cast<std::size_t>(sample) % kHistory];
  }
  static bool IsPositiveZero(float x) { return std::bit_cast<std::uint32_t>(x) == 0; }

  void CheckPending() {
    const std::int64_t done = Position();
    while (!boundaries_.empty() && ExactSample(boundaries_.front().period) + kAround <= done) {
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
    ++checked_;
    const float before = At(s - 1);
    const float after = At(s);
    if (b.heardBefore && b.heardAfter) {
      ++heardPairs_;
      double peak = 0.0;
      for (std::int64_t i = s - kAround; i < s + kAround; ++i) {
        peak = std::max(peak, std::fabs(double{At(i)}));
      }
      if (peak < 0.3) Fail("dip between two heard tones", s);
      return;
    }
    if (b.heardBefore && (before == 0.0f || !IsPositiveZero(after))) {
      Fail("sound does not end at the boundary sample", s);
    }
    if (b.heardAfter && (!IsPositiveZero(before) || after == 0.0f)) {
      Fail("sound does not begin at the boundary sample", s);
    }
    if (!b.heardBefore && !b.heardAfter && !(IsPositiveZero(before) && IsPositiveZero(after))) {
      Fail("sound between two silences", s);
    }
  }

  std::vector<float> block_;
  foxtone::Synthesis synthesis_;
  std::vector<float> history_;
  std::deque<Boundary> boundaries_;
  std::deque<SilentSpan> silentSpans_;
  double peak_ = 0.0;
  std::int64_t atLimit_ = 0;
  std::int64_t checked_ = 0;
  std::int64_t heardPairs_ = 0;
  std::int64_t silentSamples_ = 0;
  int failures_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  double hours = 24.0;
  double leadMs = 20.0;
  std::size_t block = 480;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--hours") {
      hours = std::atof(argv[i + 1]);
    } else if (arg == "--lead-ms") {
      leadMs = std::atof(argv[i + 1]);
    } else if (arg == "--block") {
      block = static_cast<std::size_t>(std::atol(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: boundary_check [--hours H] [--lead-ms MS] [--block N]\n");
      return 2;
    }
  }
  if (block == 0 || block > kHistory / 4) return 2;
  const auto leadSamples = static_cast<std::int64_t>(leadMs * kSampleRate / 1000.0);
  const auto streamSamples = static_cast<std::int64_t>(hours * 3600.0 * kSampleRate);

  Checker checker(block);
  foxtone::ToneQueue queue;
  foxtone::RandomToneStream tones;
  auto now = [&] { return foxtone::PeriodAtOrAfterSample(checker.Position() + leadSamples); };

  std::int64_t firstPeriod = -1;
  std::int64_t expectedStart = -1;
  bool heardBefore = false;
  std::int64_t count = 0;
  std::int64_t late = 0;
  while (checker.Position() < streamSamples) {
    const foxtone::RandomTone drawn = tones.Next();
    const foxtone::ToneRequest request = foxtone::CheckToneRequest(drawn.hz, drawn.ticks);
    // PlayTone's wait, on the synthesis position plus the lead. A block of rendering overshoots
    // the moment the wait ends; the tone is queued at that moment, as the device does.
    std::int64_t ready = queue.ReadyAt(now());
    while (ready > now()) {
      checker.Render(queue);
      ready = std::min(ready, queue.ReadyAt(now()));
    }
    const foxtone::Tone tone = queue.Add(drawn.hz, request.periods, std::min(ready, now()));
    if (firstPeriod < 0) {
      firstPeriod = expectedStart = tone.startPeriod;
    }
    if (tone.startPeriod != expectedStart) {
      ++late;
      checker.Fail("tone queued late: a gap", tone.startPeriod);
    }
    const bool heard = foxtone::IsAudible(tone.divisor);
    checker.AddBoundary({tone.startPeriod, heardBefore, heard});
    if (!heard) checker.AddSilentSpan(tone.startPeriod, tone.EndPeriod());
    heardBefore = heard;
    expectedStart = tone.EndPeriod();
    ++count;
  }
  checker.AddBoundary({expectedStart, heardBefore, false});
  checker.Finish(queue, expectedStart);

  const std::int64_t streamLength = ExactSample(expectedStart) - ExactSample(firstPeriod);
  const double exactLength =
      static_cast<double>(expectedStart - firstPeriod) * 2048.0 * kSampleRate / 1193180.0;
  std::printf(
      "tones %lld, periods %lld (%.1f h), boundaries checked %lld (%lld between heard "
      "tones), late tones %lld\n",
      static_cast<long long>(count), static_cast<long long>(expectedStart - firstPeriod),
      static_cast<double>(streamLength) / kSampleRate / 3600.0,
      static_cast<long long>(checker.checkedBoundaries()),
      static_cast<long long>(checker.heardPairs()), static_cast<long long>(late));
  std::printf("stream samples %lld, exact %.3f, difference %.3f; silent samples checked %lld\n",
              static_cast<long long>(streamLength), exactLength,
              static_cast<double>(streamLength) - exactLength,
              static_cast<long long>(checker.silentSamples()));
  std::printf("peak %.6f, samples at the 0.75 limit %lld, failures %d\n", checker.peak(),
              static_cast<long long>(checker.atLimit()), checker.failures());
  return checker.failures() == 0 ? 0 : 1;
}
