#pragma once

#include <cstdint>
#include <cstring>

namespace foxtone::test {

// The tone loop's generator rules worked out in integers, apart from the program's code: a draw
// is state / 2^24, so a draw times n is the 24-bit fixed-point number state x n, and its floor and
// its nearest integer (halves to even) are plain integer steps.
class ToneModel {
 public:
  struct Tone {
    std::int64_t pitchSpan, pitchLimit, toneHz, tickLimit, toneTicks;
  };

  explicit ToneModel(std::uint32_t state = 0x050000) : state_(state) {}

  // The draws of one pass with reseed value `toneCounter`; the counter is the caller's.
  Tone Pass(std::int64_t toneCounter) {
    Tone t = Pitch(toneCounter);
    const Tone length = Length();
    t.tickLimit = length.tickLimit;
    t.toneTicks = length.toneTicks;
    return t;
  }

  // The three draws after the pitch reseed.
  Tone Pitch(std::int64_t toneCounter) {
    Tone t{};
    Reseed(static_cast<double>(toneCounter));
    t.pitchSpan = Floor(std::uint64_t{Draw()} * static_cast<std::uint64_t>(toneCounter));
    t.pitchLimit = Floor(std::uint64_t{Draw()} * static_cast<std::uint64_t>(t.pitchSpan));
    t.toneHz = Nearest(std::uint64_t{Draw()} * static_cast<std::uint64_t>(t.pitchLimit) +
                       (std::uint64_t{40} << 24));
    if (t.toneHz >= 20000) t.toneHz = 32767;
    return t;
  }

  // The two draws after the length reseed.
  Tone Length() {
    Tone t{};
    Reseed(0.0);
    t.tickLimit = Floor(std::uint64_t{Draw()} * 20);
    t.toneTicks = Nearest(std::uint64_t{Draw()} * static_cast<std::uint64_t>(t.tickLimit) +
                          (std::uint64_t{1} << 24));
    return t;
  }

  // The next tone of the endless stream, with the counter stepping 30000..39999.
  Tone Next() {
    const Tone t = Pass(counter_);
    counter_ = counter_ == 39999 ? 30000 : counter_ + 1;
    return t;
  }

  std::uint32_t State() const { return state_; }

 private:
  std::uint32_t state_;
  std::int64_t counter_ = 30000;

  void Reseed(double x) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const auto sign_exponent_top = static_cast<std::uint32_t>(bits >> 48);
    const auto next16 = static_cast<std::uint32_t>(bits >> 32) & 0xFFFF;
    state_ = ((sign_exponent_top ^ next16) << 8) | (state_ & 0xFF);
  }
  std::uint32_t Draw() {
    state_ = static_cast<std::uint32_t>((std::uint64_t{state_} * 16598013 + 12820163) % 16777216);
    return state_;
  }
  static std::int64_t Floor(std::uint64_t fixed) { return static_cast<std::int64_t>(fixed >> 24); }
  static std::int64_t Nearest(std::uint64_t fixed) {
    std::uint64_t whole = fixed >> 24;
    const std::uint64_t fraction = fixed & 0xFFFFFF;
    if (fraction > 0x800000 || (fraction == 0x800000 && (whole & 1) != 0)) ++whole;
    return static_cast<std::int64_t>(whole);
  }
};

}  // namespace foxtone::test
