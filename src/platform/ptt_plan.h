#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace foxtone {

// A change of the push-to-talk at a tone-clock period of the stream.
struct PttChange {
  std::int64_t period = 0;
  bool keyed = false;

  friend bool operator==(const PttChange&, const PttChange&) = default;
};

// The keying planned on the stream's time: the state now and the changes still to come, in
// order of their periods.
class PttPlan {
 public:
  // From `period` on the transmitter is `keyed`: changes planned at or after it are dropped
  // (a key before a planned unkey cancels the unkey); a change to the state it already has
  // there is no change. A period before the present is taken as the present.
  void Set(std::int64_t period, bool keyed);
  // Moves the present to `period` (it never goes back): the changes at or before it have
  // happened.
  // Returns them, oldest first.
  std::vector<PttChange> AdvanceTo(std::int64_t period);

  bool Keyed() const { return keyed_; }
  std::int64_t Present() const { return present_; }
  std::optional<std::int64_t> NextChange() const;
  const std::vector<PttChange>& Pending() const { return pending_; }

 private:
  bool keyed_ = false;
  std::int64_t present_ = 0;
  std::vector<PttChange> pending_;
};

}  // namespace foxtone
