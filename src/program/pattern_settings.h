#pragma once

#include <optional>
#include <string>

namespace foxtone {

// A radio-orienteering fox: the tone loop sends a text in Morse over and over in place of the
// random tones, timed in true words per minute (PARIS: a dot of 1200/wpm ms, three dots between
// characters, seven between words). Off unless the text is given.
struct PatternSettings {
  std::string text;  // upper case, Morse characters and single blanks; "": the random tones
  int wpm = 8;
  // The silence between two repeats; nothing: a word space.
  std::optional<int> gapMilliseconds;
  // A long tone after each repeat and the silence after it; 0: none.
  int longToneMilliseconds = 0;

  bool On() const { return !text.empty(); }
};

}  // namespace foxtone
