/*
 * Provides one shared transmitter that ignores all keying, built on the first call and returned by
 * reference to every caller.
 */
#include "platform/transmitter.h"

namespace foxtone {
namespace {

class Unkeyed : public Transmitter {
 public:
  void KeyAt(std::int64_t) override {}
  void UnkeyAt(std::int64_t) override {}
  void SetOffAirNotice(std::string) override {}
  std::string Notice() const override { return ""; }
};

}  // namespace

Transmitter& NoTransmitter() {
  static Unkeyed none;
  return none;
}

}  // namespace foxtone
