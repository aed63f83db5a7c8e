#include "platform/sound/tone_stream.h"

#include <algorithm>

namespace foxtone {

void ToneStream::Offer(const ToneOffer& offer) {
  std::lock_guard lock(mutex_);
  pending_ = Pending{true, false, offer, ToneResult::Returned};
  ++offersMade_;
}

bool ToneStream::Decided(ToneResult& result) {
  std::lock_guard lock(mutex_);
  if (!pending_.done) return false;
  result = pending_.result;
  pending_ = Pending{};
  return true;
}

void ToneStream::Withdraw() {
  std::lock_guard lock(mutex_);
  pending_ = Pending{};
}

void ToneStream::Silence() {
  std::lock_guard lock(mutex_);
  const std::int64_t now = EarliestLocked();
  queue_.Silence(now);
  quietFrom_ = std::min(quietFrom_, SampleOfPeriod(now) + kLookaheadSamples);
}

std::int64_t ToneStream::SilenceForEnd() {
  std::lock_guard lock(mutex_);
  const std::int64_t now = EarliestLocked();
  queue_.Silence(now);
  pending_ = Pending{};
  quietFrom_ = std::min(quietFrom_, SampleOfPeriod(now) + kLookaheadSamples);
  return SampleOfPeriod(now) + kLookaheadSamples;
}

bool ToneStream::Empty() const {
  std::lock_guard lock(mutex_);
  return queue_.Empty();
}

Tone ToneStream::LastTone() const {
  std::lock_guard lock(mutex_);
  return lastTone_;
}

std::size_t ToneStream::Render(std::span<float> out, bool pastKnown) {
  std::size_t done = 0;
  if (out.empty()) {
    bool took = false;
    {
      std::lock_guard lock(mutex_);
      took = TakeOfferLocked();
    }
    if (took) taken_(context_);
    return 0;
  }
  while (done < out.size()) {
    bool took = false;
    bool atEnd = false;
    {
      std::lock_guard lock(mutex_);
      took = TakeOfferLocked();
      const std::int64_t position = synthesis_.SamplePosition();
      // Up to the next block boundary of the stream, so the looks at the offer fall on the same
      // samples however the device cuts its writes.
      std::int64_t count = std::min<std::int64_t>(kBlockSamples - position % kBlockSamples,
                                                  static_cast<std::int64_t>(out.size() - done));
      if (!pastKnown) count = std::min(count, KnownUntilLocked() - position);
      if (count <= 0) {
        atEnd = true;
      } else {
        synthesis_.Render(queue_, out.subspan(done, static_cast<std::size_t>(count)));
        done += static_cast<std::size_t>(count);
      }
    }
    // The program thread is woken before the next block: it may offer its next tone at once.
    if (took) taken_(context_);
    if (atEnd) break;
  }
  return done;
}

void ToneStream::SkipTo(std::int64_t sample) {
  std::lock_guard lock(mutex_);
  if (!QuietLocked()) return;
  synthesis_.SkipSilence(sample);
}

std::int64_t ToneStream::Position() const {
  std::lock_guard lock(mutex_);
  return synthesis_.SamplePosition();
}

bool ToneStream::Quiet() const {
  std::lock_guard lock(mutex_);
  return QuietLocked();
}

bool ToneStream::OfferPending() const {
  std::lock_guard lock(mutex_);
  return pending_.active && !pending_.done;
}

std::uint64_t ToneStream::OffersMade() const {
  std::lock_guard lock(mutex_);
  return offersMade_;
}

std::int64_t ToneStream::OfferDueAt() const {
  std::lock_guard lock(mutex_);
  const std::int64_t position = synthesis_.SamplePosition();
  if (!pending_.active || pending_.done) return position;
  // Taken once the present, kLeadSamples past the render position, reaches the ready period.
  const std::int64_t ready = queue_.ReadyAt(EarliestLocked());
  return std::max(position, SampleOfPeriod(ready - 1) + 1 - kLeadSamples);
}

std::int64_t ToneStream::KnownUntil() const {
  std::lock_guard lock(mutex_);
  return KnownUntilLocked();
}

// Takes the offer when the wait rule holds at the present. Returns whether it was decided.
bool ToneStream::TakeOfferLocked() {
  if (!pending_.active || pending_.done || queue_.Full()) return false;
  const std::int64_t ready = queue_.ReadyAt(EarliestLocked());
  if (ready > NowLocked()) return false;
  if (pending_.offer.pitchLegal) {
    lastTone_ = queue_.Add(pending_.offer.hz, pending_.offer.periods, ready);
    quietFrom_ = SampleOfPeriod(lastTone_.EndPeriod()) + kLookaheadSamples;
    pending_.result = ToneResult::Queued;
  } else {
    pending_.result = ToneResult::IllegalFunctionCall;
  }
  pending_.done = true;
  return true;
}

// The earliest period a change of the queue can still take effect at.
std::int64_t ToneStream::EarliestLocked() const {
  return PeriodAtOrAfterSample(synthesis_.SamplePosition() + kLookaheadSamples);
}

// The program's present.
std::int64_t ToneStream::NowLocked() const {
  return PeriodAtOrAfterSample(synthesis_.SamplePosition() + kLeadSamples);
}

std::int64_t ToneStream::KnownUntilLocked() const {
  const std::int64_t position = synthesis_.SamplePosition();
  if (queue_.Empty()) return position;
  return std::max(position, SampleOfPeriod(queue_.Back().EndPeriod()) - kLookaheadSamples);
}

bool ToneStream::QuietLocked() const {
  return queue_.Empty() && synthesis_.SamplePosition() >= quietFrom_;
}

}  // namespace foxtone
