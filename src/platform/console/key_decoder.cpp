#include "platform/console/key_decoder.h"

#include <optional>

#include "platform/console.h"
#include "platform/console/cp437.h"

namespace foxtone {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

std::string Character(std::uint8_t c) { return std::string(1, static_cast<char>(c)); }

// The key of a "CSI n ~" sequence (also ended by rxvt's ^ and @ for its modified forms; its $
// is an intermediate byte to everyone else, so those keys are dropped).
std::optional<unsigned char> TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return keys::kScanHome;
    case 2:
      return keys::kScanInsert;
    case 3:
      return keys::kScanDelete;
    case 4:
    case 8:
      return keys::kScanEnd;
    case 5:
      return keys::kScanPageUp;
    case 6:
      return keys::kScanPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<unsigned char>(keys::kScanF1 + (n - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<unsigned char>(keys::kScanF1 + 5 + (n - 17));
    case 23:
      return keys::kScanF11;
    case 24:
      return keys::kScanF12;
    default:
      return std::nullopt;
  }
}

// The key of a sequence ended by a letter, the same for CSI and SS3 forms.
std::optional<unsigned char> LetterKey(std::uint8_t final) {
  switch (final) {
    case 'A':
    case 'a':  // rxvt's shifted (CSI) and control (SS3) arrows
      return keys::kScanUp;
    case 'B':
    case 'b':
      return keys::kScanDown;
    case 'C':
    case 'c':
      return keys::kScanRight;
    case 'D':
    case 'd':
      return keys::kScanLeft;
    case 'H':
      return keys::kScanHome;
    case 'F':
      return keys::kScanEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return static_cast<unsigned char>(keys::kScanF1 + (final - 'P'));
    default:
      return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> KeyDecoder::Feed(std::string_view bytes) {
  std::vector<std::string> keys;
  for (char c : bytes) Take(static_cast<std::uint8_t>(c), keys);
  return keys;
}

std::vector<std::string> KeyDecoder::Timeout() {
  std::vector<std::string> keys;
  if (state_ == State::kEscape) keys.push_back(Character(kEsc));
  Reset();
  return keys;
}

void KeyDecoder::Reset() {
  state_ = State::kGround;
  parameterCount_ = 0;
  overlong_ = false;
  utf8Needed_ = 0;
}

void KeyDecoder::StartSequence(State state) {
  state_ = state;
  parameterCount_ = 0;
  overlong_ = false;
}

void KeyDecoder::Take(std::uint8_t byte, std::vector<std::string>& keys) {
  switch (state_) {
    case State::kGround:
      TakeGround(byte, keys);
      return;
    case State::kEscape:
      if (byte == '[') {
        StartSequence(State::kCsi);
      } else if (byte == 'O') {
        StartSequence(State::kSs3);
      } else {
        // ESC before anything that starts no sequence (a fast typist, or a meta prefix):
        // the Escape key, then the byte on its own.
        keys.push_back(Character(kEsc));
        state_ = State::kGround;
        TakeGround(byte, keys);
      }
      return;
    case State::kLinuxFunction:
      state_ = State::kGround;
      if (byte >= 'A' && byte <= 'E') {
        keys.push_back(keys::Extended(static_cast<unsigned char>(keys::kScanF1 + (byte - 'A'))));
      } else if (byte < 0x20 || byte >= 0x7F) {
        TakeGround(byte, keys);
      }
      return;
    case State::kCsi:
    case State::kSs3:
      if (byte < 0x20 || byte >= 0x7F) {
        // A control byte breaks the sequence; it is still a key (Ctrl+C must never be lost),
        // and an ESC starts the next sequence.
        state_ = State::kGround;
        TakeGround(byte, keys);
        return;
      }
      if (state_ == State::kCsi && parameterCount_ == 0 && !overlong_ && byte == '[') {
        state_ = State::kLinuxFunction;
        return;
      }
      if (byte >= 0x40 && byte <= 0x7E) {
        const State state = state_;
        state_ = State::kGround;
        if (state == State::kCsi) {
          FinishCsi(byte, keys);
        } else {
          FinishSs3(byte, keys);
        }
        return;
      }
      if (parameterCount_ < kMaxParameters) {
        parameters_[parameterCount_++] = static_cast<char>(byte);
      } else {
        overlong_ = true;
      }
      return;
  }
}

void KeyDecoder::TakeGround(std::uint8_t byte, std::vector<std::string>& keys) {
  if (utf8Needed_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      TakeUtf8(byte, keys);
      return;
    }
    utf8Needed_ = 0;  // a broken character is dropped; this byte starts afresh
  }
  switch (byte) {
    case kEsc:
      StartSequence(State::kEscape);
      return;
    case '\r':
    case '\n':
      keys.push_back(Character(static_cast<std::uint8_t>(keys::kEnter)));
      return;
    case 0x7F:
    case 0x08:
      keys.push_back(Character(static_cast<std::uint8_t>(keys::kBackspace)));
      return;
    case 0x00:
      keys.push_back(keys::Extended(3));  // Ctrl+@, as the PC keyboard reports it
      return;
    default:
      break;
  }
  if (byte < 0x80) {
    keys.push_back(Character(byte));
    return;
  }
  if (!utf8Input_) return;
  if (byte >= 0xC2 && byte <= 0xDF) {
    utf8CodePoint_ = byte & 0x1Fu;
    utf8Needed_ = 1;
    utf8Minimum_ = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    utf8CodePoint_ = byte & 0x0Fu;
    utf8Needed_ = 2;
    utf8Minimum_ = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    utf8CodePoint_ = byte & 0x07u;
    utf8Needed_ = 3;
    utf8Minimum_ = 0x10000;
  }
  // Any other byte cannot start a character and is dropped.
}

void KeyDecoder::TakeUtf8(std::uint8_t byte, std::vector<std::string>& keys) {
  utf8CodePoint_ = (utf8CodePoint_ << 6) | (byte & 0x3Fu);
  if (--utf8Needed_ > 0) return;
  if (utf8CodePoint_ < utf8Minimum_ || utf8CodePoint_ > 0x10FFFF) return;  // overlong forms
  const std::optional<std::uint8_t> cp437 = UnicodeToCp437(utf8CodePoint_);
  // The glyphs of the control codes are not typed as control codes: a pasted ← must not be ESC.
  if (cp437 && *cp437 >= 0x20) keys.push_back(Character(*cp437));
}

void KeyDecoder::FinishCsi(std::uint8_t final, std::vector<std::string>& keys) {
  if (overlong_) return;
  // Only plain numeric parameters belong to keys; private markers (< = > ?) and intermediates
  // belong to reports and other sequences.
  int first = 0;
  bool inFirst = true;
  for (std::size_t i = 0; i < parameterCount_; ++i) {
    const char c = parameters_[i];
    if (c >= '0' && c <= '9') {
      if (inFirst) first = first * 10 + (c - '0');
    } else if (c == ';' || c == ':') {
      inFirst = false;  // modifiers and event types are ignored
    } else {
      return;
    }
  }
  std::optional<unsigned char> scan;
  if (final == '~' || final == '^' || final == '@') {
    if (parameterCount_ == 0) return;
    scan = TildeKey(first);
  } else {
    // xterm sends "CSI 1 ; modifier letter" for modified keys; a plain letter has no number.
    if (first > 1) return;
    scan = LetterKey(final);
  }
  if (scan) keys.push_back(keys::Extended(*scan));
}

void KeyDecoder::FinishSs3(std::uint8_t final, std::vector<std::string>& keys) {
  if (overlong_) return;
  for (std::size_t i = 0; i < parameterCount_; ++i) {
    if (parameters_[i] < '0' || parameters_[i] > '9') return;  // only an old xterm's modifier
  }
  if (const std::optional<unsigned char> scan = LetterKey(final)) {
    keys.push_back(keys::Extended(*scan));
    return;
  }
  // The numeric keypad in application mode.
  if (final == 'M') {
    keys.push_back(Character(static_cast<std::uint8_t>(keys::kEnter)));
  } else if (final >= 'j' && final <= 'y') {
    static constexpr char kKeypad[] = "*+,-./0123456789";
    keys.push_back(Character(static_cast<std::uint8_t>(kKeypad[final - 'j'])));
  } else if (final == 'X') {
    keys.push_back(Character('='));
  }
}

}  // namespace foxtone
