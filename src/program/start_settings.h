#pragma once

#include <cstdint>
#include <optional>

namespace foxtone {

// What the command line sets at every start and restart of the program, on top of the
// program's own start-up values, and how the program runs without an operator.
struct StartSettings {
  std::optional<std::int16_t> idInterval;  // --interval: tones between identifications
  std::optional<std::int16_t> wpm;         // --wpm: the identification's speed setting
  bool noId = false;                       // --no-id: a fox that needs no identification
  bool autoStart = false;                  // --auto: the tone loop follows the start-up
  bool headless = false;                   // no terminal: no screen, no keys, log lines
  bool autoStarted = false;                // the loop followed the program's load already

  // Whether the periodic identification is switched on at every start.
  bool IdentifiesFromStart() const { return !noId && (idInterval || wpm || autoStart); }
};

}  // namespace foxtone
