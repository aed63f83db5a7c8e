#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace foxtone {

// The tone clock: the timer input 1193180 Hz divided by 2048, about 582.6 Hz. All tone times
// and lengths are counted in its periods.
inline constexpr std::int64_t kTimerInputHz = 1193180;
inline constexpr std::int64_t kTimerCountsPerPeriod = 2048;
inline constexpr std::int16_t kRestCode = 32767;

// Tone-clock periods in a span of milliseconds, rounded up.
inline constexpr std::int64_t PeriodsOfMs(std::int64_t milliseconds) {
  return (milliseconds * kTimerInputHz + kTimerCountsPerPeriod * 1000 - 1) /
         (kTimerCountsPerPeriod * 1000);
}
// Milliseconds in a span of periods, rounded down.
inline constexpr std::int64_t MsOfPeriods(std::int64_t periods) {
  return periods * kTimerCountsPerPeriod * 1000 / kTimerInputHz;
}

// One queued tone. `divisor` is floor(1193180 / hz); 0 for the silent pitch 0.
struct Tone {
  std::int64_t startPeriod = 0;
  std::uint32_t periods = 0;
  std::int16_t hz = 0;
  std::uint16_t divisor = 0;

  std::int64_t EndPeriod() const { return startPeriod + periods; }
};

// The checked form of a PlayTone(hz, ticks) call.
struct ToneRequest {
  enum class Kind {
    Play,     // wait, then queue (or refuse the pitch, when !pitchLegal)
    Return,   // n is 0: nothing is played, the call returns at once
    Silence,  // ticks exactly 0: silence now, discard waiting tones
    Illegal,  // refused at once: "Illegal function call"
  };
  Kind kind = Kind::Return;
  std::uint32_t periods = 0;  // n + floor(n / 2), capped at 65535
  bool pitchLegal = true;     // false for 1..36 and negatives: refused after the wait
};

ToneRequest CheckToneRequest(std::int16_t hz, float ticks);

// n = 22 x ticks, formed exactly, rounded half to even, capped at 65535.
std::uint32_t TickUnits(float ticks);

// floor(1193180 / hz) for 37..32767, 0 for the silent pitch 0.
std::uint16_t DivisorOf(std::int16_t hz);

// The tones accepted and not yet rendered, in order, back to back unless the output fell
// silent between them. Fixed capacity: adding never allocates, so the render thread may share it.
class ToneQueue {
 public:
  static constexpr std::size_t kCapacity = 64;

  // The earliest period at or after `now` at which a PlayTone call returns: no tone waits to
  // start and the sounding one, if any, has at most one period left. So a call returns when its
  // own tone is the next to start, and the queue holds the sounding tone and at most one more.
  // (Read word for word, "no more than one tone is waiting" would let a second tone wait, and
  // every call would return a whole tone before its own began: the menu would come up a rest
  // early and the tone loop would poll and stamp its lines a tone ahead of what is heard.)
  // Tones ended by `now` do not count.
  std::int64_t ReadyAt(std::int64_t now) const;
  bool Full() const { return size_ == kCapacity; }
  // Queues a tone behind the last one, or at `now` when the output is silent by then.
  Tone Add(std::int16_t hz, std::uint32_t periods, std::int64_t now);
  // Discards the tones waiting at `now` and cuts the sounding one off at `now`.
  void Silence(std::int64_t now);
  // Forgets the tones that end at or before `period`.
  void Retire(std::int64_t period);

  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  const Tone& operator[](std::size_t i) const { return tones_[(head_ + i) % kCapacity]; }
  const Tone& Back() const { return (*this)[size_ - 1]; }

 private:
  std::array<Tone, kCapacity> tones_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace foxtone
