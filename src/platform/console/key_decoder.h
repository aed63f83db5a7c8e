#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace foxtone {

// Turns the bytes a terminal sends into key texts (see console.h): one character for a key
// with a character code, a zero byte and the PC scan code for function and cursor keys.
// xterm, tmux, rxvt and Linux console forms (CSI and SS3) are understood, their modifiers
// ignored; unknown or broken sequences are dropped. ESC followed at once by a printable byte,
// Enter, Backspace or Tab is that key with Alt, as the PC reports it (Alt+X is a zero byte and
// scan code 45; Alt with a key the PC has no code for gives nothing), so a meta prefix never
// reads as ESC. Control strings (OSC, DCS, SOS, PM, APC), such as a pasted title sequence, are
// consumed to their terminator. Any byte stream is safe.
//
// A lone ESC cannot be told from the start of a sequence by its bytes: the caller reports,
// with Timeout(), that no byte followed within kEscapeTimeoutMilliseconds while Pending().
// A sequence or string cut short by the timeout is dropped; one that never got past its
// introducer is the Alt key it also is (ESC [ is Alt+[).
class KeyDecoder {
 public:
  static constexpr int kEscapeTimeoutMilliseconds = 25;

  // Without UTF-8 input, bytes from 0x80 up are of an unknown character set and are dropped.
  explicit KeyDecoder(bool utf8Input = true) : utf8Input_(utf8Input) {}

  // The keys the bytes complete; a sequence may be split across calls anywhere.
  std::vector<std::string> Feed(std::string_view bytes);
  // No byte came in time: a waiting ESC is the Escape key, an unfinished sequence is dropped.
  std::vector<std::string> Timeout();
  // Bytes are held that more bytes may complete.
  bool Pending() const { return state_ != State::kGround || utf8Needed_ > 0; }
  // Forgets held bytes (typeahead dropped).
  void Reset();

 private:
  enum class State : std::uint8_t {
    kGround,
    kEscape,
    kCsi,
    kLinuxFunction,
    kSs3,
    kString,        // the body of a control string
    kStringEscape,  // an ESC inside it: the terminator (ESC and a backslash), or the next sequence
  };

  void Take(std::uint8_t byte, std::vector<std::string>& keys);
  void TakeGround(std::uint8_t byte, std::vector<std::string>& keys);
  void TakeUtf8(std::uint8_t byte, std::vector<std::string>& keys);
  void FinishCsi(std::uint8_t final, std::vector<std::string>& keys);
  void FinishSs3(std::uint8_t final, std::vector<std::string>& keys);
  void TakeEscaped(std::uint8_t byte, std::vector<std::string>& keys);
  void TakeString(std::uint8_t byte, std::vector<std::string>& keys);
  void StartSequence(State state, std::uint8_t introducer);

  bool utf8Input_;
  State state_ = State::kGround;
  // Parameter and intermediate bytes of the sequence so far; a longer one is no key we know.
  static constexpr std::size_t kMaxParameters = 16;
  char parameters_[kMaxParameters] = {};
  std::size_t parameterCount_ = 0;
  bool overlong_ = false;
  // The byte after the ESC that began the sequence or string, its Alt key if nothing follows.
  std::uint8_t introducer_ = 0;
  // Bytes of a control string so far; one that runs on past the bound is no string.
  static constexpr std::size_t kMaxStringBytes = 4096;
  std::size_t stringBytes_ = 0;
  // The UTF-8 character being read came with Alt, which the PC has no code for.
  bool utf8Alt_ = false;
  char32_t utf8CodePoint_ = 0;
  char32_t utf8Minimum_ = 0;
  int utf8Needed_ = 0;
};

}  // namespace foxtone
