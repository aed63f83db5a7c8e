#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/files.h"
#include "program/pattern_settings.h"

namespace foxtone {

struct RenderSettings {
  std::int64_t samples = 0;  // the length of the rendering
  std::int16_t idInterval = 150;
  std::int16_t wpm = 20;
  bool identify = true;
  // Also identify once this many minutes of the stream have passed since the last
  // identification began, as --id-minutes does in the tone loop; 0: never.
  int idMinutes = 0;
  // Sent in place of the message file's text (code page 437 bytes).
  std::optional<std::string> message;
  // Where the start-up motif begins on the stream's time axis, in tone-clock periods. A live
  // recording has it where the program got to it; a rendering placed alike equals that
  // recording sample for sample, since tone edges fall on whole samples of that axis.
  std::int64_t motifPeriod = 0;
  // The stream's level below the synthesis's own, 0 down to -60 dB, as --level plays and
  // records it (LevelGain); at 0 the samples are the synthesis's bit for bit.
  double levelDb = 0.0;
  // A fox's Morse pattern in place of the random tones, as the tone loop sends it.
  PatternSettings pattern;
};

struct RenderSummary {
  std::int64_t tones = 0;            // random tones that begin in the rendering
  std::int64_t identifications = 0;  // identifications that begin in it and key the message
  std::int64_t samples = 0;
  // Identifications that begin in it but key nothing, only their rests: the message is empty
  // or holds no character with a Morse code.
  std::int64_t silentIdentifications = 0;
  bool messageEmpty = false;
  // The samples the synthesis rendered, those before the rendering (the motif's, and what
  // little of the silence before it was not skipped) and past its end included: the work the
  // rendering took.
  std::int64_t synthesizedSamples = 0;
  // With a pattern: its repeats that begin in the rendering, and its text.
  std::optional<std::int64_t> repeats = std::nullopt;
  std::string patternText = {};
};

// 16-bit samples, in order, a block at a time. May throw to stop the rendering.
using SampleSink = std::function<void(std::span<const std::int16_t>)>;
// Samples handed on so far.
using RenderProgress = std::function<void(std::int64_t samples)>;

// The tone loop as key A plays it right after program load, with the identification every
// idInterval tones unless !identify, rendered by the synthesis on a virtual clock as fast as it
// goes: the program's own RunTones and SendId on the simulated tones, a console that takes no
// keys and a fixed time of day. The start-up motif is rendered too, for the square wave's phase
// it leaves, but not handed on: the rendering begins with the loop's first tone. The message
// comes from `files` (CW.DAT) unless settings.message is given.
RenderSummary RenderHunt(const RenderSettings& settings, Files& files, const SampleSink& sink,
                         const RenderProgress& progress = {});

}  // namespace foxtone
