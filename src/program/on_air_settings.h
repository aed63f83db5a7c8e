#pragma once

#include <cstdint>
#include <optional>

#include "program/pattern_settings.h"

namespace foxtone {

// Several foxes on one frequency take turns: each is keyed for `stepSeconds` in every
// `count` x `stepSeconds`, this one in turn `slot` (1..count).
struct CycleSettings {
  int stepSeconds = 0;
  int count = 0;  // 0: no cycle
  int slot = 0;

  bool On() const { return count > 0; }
};

// Keying the transmitter and running a hunt on time: what the command line asked for beyond
// the program itself. Everything is off by default, and then nothing here changes a tone.
struct OnAirSettings {
  // A transmitter is keyed: a lead of silence goes before each keyed stretch and a tail of
  // silence after it, and the keying follows them.
  bool keying = false;
  int leadMilliseconds = 150;
  int tailMilliseconds = 250;
  int txLimitMinutes = 0;          // the longest keyed stretch; 0: no limit
  int txRestMinutes = 1;           // the pause after it
  int idMinutes = 0;               // the longest time between identifications; 0: no guard
  std::optional<int> startSecond;  // of the local day
  std::optional<int> stopSecond;
  CycleSettings cycle;
  // What the tone loop sends: a Morse pattern in place of the random tones, when asked for.
  PatternSettings pattern;

  // Whether keyed stretches are kept track of: for the keying or for the time-out.
  bool CountsStretches() const { return keying || txLimitMinutes > 0; }
  // Whether the tone loop ever holds or stops by itself.
  bool Schedules() const { return txLimitMinutes > 0 || startSecond || stopSecond || cycle.On(); }
  bool Any() const { return CountsStretches() || Schedules() || idMinutes > 0; }
};

// Where the keyed stretches of the stream stand, in tone-clock periods.
struct OnAirState {
  bool keyed = false;                       // a keyed stretch is open
  std::int64_t keyedSince = 0;              // where the time-out counts from
  std::optional<std::int64_t> unkeyedAt;    // where the last stretch ended, its tail included
  std::optional<std::int64_t> lastIdStart;  // where the last identification began
};

struct OnAir {
  OnAirSettings settings;
  OnAirState state;
};

}  // namespace foxtone
