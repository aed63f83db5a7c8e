#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace foxtone {

// The transmitter's push-to-talk on the time of the tone stream: the program says from which
// tone-clock period of the stream on it is keyed or not, and the keying follows what is heard
// (the real one: what the device plays, a buffer behind what is queued).
class Transmitter {
 public:
  virtual ~Transmitter() = default;
  // Keyed once the stream is heard at `period`. A change replaces those planned from its
  // period on, so keying again before a planned unkey keeps the transmitter on.
  virtual void KeyAt(std::int64_t period) = 0;
  // Unkeyed once the stream is heard at `period`, with the same rule.
  virtual void UnkeyAt(std::int64_t period) = 0;
  // Why the program holds the transmitter off the air ("" when it does not), for row 25.
  virtual void SetOffAirNotice(std::string text) = 0;
  // What row 25 should say of the transmitter: what it could not do ("PTT lost, retrying:
  // REASON"), else the off-air notice, else "".
  virtual std::string Notice() const = 0;
};

// No transmitter: nothing is keyed, nothing is told. Keeps no state, so one serves all.
Transmitter& NoTransmitter();

// A transmitter nobody keys (by hand, or by its VOX) whose off-air notice is still told: the
// program's own when no rig is named.
class UnkeyedTransmitter : public Transmitter {
 public:
  void KeyAt(std::int64_t) override {}
  void UnkeyAt(std::int64_t) override {}
  void SetOffAirNotice(std::string text) override { notice_ = std::move(text); }
  std::string Notice() const override { return notice_; }

 private:
  std::string notice_;
};

}  // namespace foxtone
