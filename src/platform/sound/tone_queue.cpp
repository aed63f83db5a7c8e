#include "platform/sound/tone_queue.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "platform/random_source.h"

namespace foxtone {

namespace {

constexpr std::uint32_t kMaxUnits = 65535;
constexpr float kTicksLimit = 65535.5f;  // exactly representable: 17 significant bits

}  // namespace

std::uint32_t TickUnits(float ticks) {
  // 22 x a single-precision value needs at most 29 significant bits: exact in a double.
  const std::int64_t n = RoundToInt(22.0 * static_cast<double>(ticks));
  if (n <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(n, kMaxUnits));
}

std::uint16_t DivisorOf(std::int16_t hz) {
  if (hz < 37) return 0;
  return static_cast<std::uint16_t>(kTimerInputHz / hz);
}

ToneRequest CheckToneRequest(std::int16_t hz, float ticks) {
  ToneRequest request;
  // signbit catches negative zero; a NaN length is no length at all.
  if (std::signbit(ticks) || std::isnan(ticks) || ticks >= kTicksLimit) {
    request.kind = ToneRequest::Kind::Illegal;
    return request;
  }
  if (ticks == 0.0f) {
    request.kind = ToneRequest::Kind::Silence;
    return request;
  }
  const std::uint32_t n = TickUnits(ticks);
  if (n == 0) {
    request.kind = ToneRequest::Kind::Return;
    return request;
  }
  request.kind = ToneRequest::Kind::Play;
  request.periods = std::min(n + n / 2, kMaxUnits);
  request.pitchLegal = hz == 0 || hz >= 37;
  return request;
}

std::int64_t ToneQueue::ReadyAt(std::int64_t now) const {
  // Tones follow each other without a gap, so the last one ends the stream: the rule holds from
  // its last period on, when it is sounding and nothing waits behind it.
  if (size_ == 0 || Back().EndPeriod() <= now) return now;
  return std::max(now, Back().EndPeriod() - 1);
}

Tone ToneQueue::Add(std::int16_t hz, std::uint32_t periods, std::int64_t now) {
  Tone tone;
  tone.startPeriod = now;
  if (size_ > 0) tone.startPeriod = std::max(now, Back().EndPeriod());
  tone.periods = periods;
  tone.hz = hz;
  tone.divisor = DivisorOf(hz);
  // The wait rule holds two tones at the caller's present, but more stay unretired: tones are
  // retired only as the render passes them, and short ones pile up in the lead between. The
  // tone stream takes no offer while the queue is full; a tone added to a full one is lost.
  assert(!Full());
  if (Full()) return tone;
  tones_[(head_ + size_) % kCapacity] = tone;
  ++size_;
  return tone;
}

void ToneQueue::Silence(std::int64_t now) {
  while (size_ > 0 && Back().startPeriod >= now) --size_;
  if (size_ == 0) return;
  Tone& last = tones_[(head_ + size_ - 1) % kCapacity];
  if (last.EndPeriod() > now) last.periods = static_cast<std::uint32_t>(now - last.startPeriod);
}

void ToneQueue::Retire(std::int64_t period) {
  while (size_ > 0 && tones_[head_].EndPeriod() <= period) {
    head_ = (head_ + 1) % kCapacity;
    --size_;
  }
}

}  // namespace foxtone
