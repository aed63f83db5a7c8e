#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/sim/virtual_tone_clock.h"

namespace foxtone {

// A key of the script, available to polls from virtual time `atPeriod` on.
struct ScriptedKey {
  std::string text;
  std::int64_t atPeriod = 0;
};

// Thrown by WaitKey when the script has no key left: a scenario ends there.
struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("key script exhausted") {}
};

// Thrown by PollKey and WaitKey once virtual time reaches the horizon set with EndAt: a scenario
// of the endless tone loop, which only polls, ends there.
struct HorizonReached : std::runtime_error {
  HorizonReached() : std::runtime_error("virtual time horizon reached") {}
};

// The console on virtual time: a screen model and a key script. Virtual time that passes
// without a key being read is time the program was busy (a tone, a pause): of the keys that
// came by then only the first kTypeaheadKeys wait, the others are dropped with one bell.
class SimConsole : public Console {
 public:
  explicit SimConsole(VirtualToneClock& clock) : clock_(clock) {}

  // Keys typed at virtual time `atPeriod` (default: already waiting).
  void Type(std::string text, std::int64_t atPeriod = 0);
  void TypeKeys(const std::vector<std::string>& texts, std::int64_t atPeriod = 0);
  // The first poll or key wait at or after virtual time `period` throws HorizonReached; a wait
  // for a key scripted at or after it too. Unless set, the horizon lies two days of virtual
  // time out, so a scenario that forgets it still ends.
  void EndAt(std::int64_t period) { horizon_ = period; }
  static constexpr std::int64_t kDefaultHorizon = 100'000'000;

  TextScreen& Screen() override { return screen_; }
  std::string PollKey() override;  // throws HorizonReached
  // Advances the clock to the next key; throws ScriptExhausted or HorizonReached.
  std::string WaitKey() override;
  void DropTypeahead() override;
  void Bell() override { ++bells_; }
  void SetCursorVisible(bool visible) override { cursorVisible_ = visible; }
  void Present() override { ++presents_; }
  void Pause(int milliseconds) override;

  int Bells() const { return bells_; }
  bool CursorVisible() const { return cursorVisible_; }
  int Presents() const { return presents_; }
  std::size_t KeysLeft() const { return script_.size(); }
  // Keys dropped because the typeahead was full.
  int DroppedKeys() const { return dropped_; }
  // The screen as it was at each WaitKey, for checking what the operator saw.
  const std::vector<TextScreen>& WaitSnapshots() const { return snapshots_; }

 private:
  void BoundTypeahead();

  VirtualToneClock& clock_;
  TextScreen screen_;
  std::deque<ScriptedKey> script_;
  std::vector<TextScreen> snapshots_;
  std::int64_t horizon_ = kDefaultHorizon;
  std::int64_t readAt_ = 0;  // virtual time of the last read
  int dropped_ = 0;
  int bells_ = 0;
  int presents_ = 0;
  bool cursorVisible_ = false;
};

}  // namespace foxtone
