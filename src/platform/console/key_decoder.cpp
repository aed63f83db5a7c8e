#include "platform/console/key_decoder.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/console/console.h"
#include "platform/console/cp437.h"

namespace foxtone {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr int kNumberBound = 10000;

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

// The key text of Alt with the key that types `c` on a US keyboard, as the PC reports it; nothing
// for a key that has no Alt code there.
std::optional<std::string> AltKey(std::uint8_t c) {
  switch (c) {
    case '\r':
    case '\n':
      return keys::Extended(28);
    case 0x7F:
    case 0x08:
      return keys::Extended(14);
    case '\t':
      return keys::Extended(165);
    case ' ':
      return std::string(" ");  // the PC gives Alt+Space its character code
    default:
      break;
  }
  if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c - 'A' + 'a');
  static constexpr std::string_view kShifted = "!@#$%^&*()_+{}:\"~|<>?";
  static constexpr std::string_view kUnshifted = "1234567890-=[];'`\\,./";
  if (const std::size_t at = kShifted.find(static_cast<char>(c)); at != std::string_view::npos) {
    c = static_cast<std::uint8_t>(kUnshifted[at]);
  }
  if (c >= '1' && c <= '9') return keys::Extended(static_cast<unsigned char>(120 + (c - '1')));
  if (c == '0') return keys::Extended(129);
  if (c == '-') return keys::Extended(130);
  if (c == '=') return keys::Extended(131);
  // The rows of the keyboard, each with the scan code of its first key.
  static constexpr struct {
    std::string_view keys;
    unsigned char firstScan;
  } kRows[] = {{"qwertyuiop[]", 16}, {"asdfghjkl;'`", 30}, {"\\zxcvbnm,./", 43}};
  for (const auto& row : kRows) {
    if (const std::size_t at = row.keys.find(static_cast<char>(c)); at != std::string_view::npos) {
      return keys::Extended(static_cast<unsigned char>(row.firstScan + at));
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> KeyDecoder::Feed(std::string_view bytes) {
  std::vector<std::string> keys;
  for (char c : bytes) Take(static_cast<std::uint8_t>(c), keys);
  return keys;
}

std::vector<std::string> KeyDecoder::Timeout() {
  std::vector<std::string> keys;
  const bool onlyIntroducer =
      ((state_ == State::kCsi || state_ == State::kSs3) && parameterCount_ == 0 && !overlong_) ||
      (state_ == State::kString && stringBytes_ == 0);
  if (state_ == State::kEscape) {
    keys.push_back(Character(kEsc));
  } else if (onlyIntroducer) {
    if (std::optional<std::string> alt = AltKey(introducer_)) keys.push_back(std::move(*alt));
  }
  Reset();
  return keys;
}

void KeyDecoder::Reset() {
  state_ = State::kGround;
  parameterCount_ = 0;
  overlong_ = false;
  stringBytes_ = 0;
  utf8Needed_ = 0;
  utf8Alt_ = false;
}

void KeyDecoder::StartSequence(State state, std::uint8_t introducer) {
  state_ = state;
  introducer_ = introducer;
  parameterCount_ = 0;
  overlong_ = false;
  stringBytes_ = 0;
}

void KeyDecoder::Take(std::uint8_t byte, std::vector<std::string>& keys) {
  switch (state_) {
    case State::kGround:
      TakeGround(byte, keys);
      return;
    case State::kEscape:
      TakeEscaped(byte, keys);
      return;
    case State::kString:
    case State::kStringEscape:
      TakeString(byte, keys);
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

void KeyDecoder::TakeEscaped(std::uint8_t byte, std::vector<std::string>& keys) {
  state_ = State::kGround;
  switch (byte) {
    case '[':
      StartSequence(State::kCsi, byte);
      return;
    case 'O':
      StartSequence(State::kSs3, byte);
      return;
    case ']':  // OSC
    case 'P':  // DCS
    case 'X':  // SOS
    case '^':  // PM
    case '_':  // APC
      StartSequence(State::kString, byte);
      return;
    case kEsc:
      keys.push_back(Character(kEsc));
      StartSequence(State::kEscape, 0);
      return;
    default:
      break;
  }
  if (byte >= 0x80) {
    // Alt with a character beyond ASCII, which has no Alt code: the character is read and dropped.
    TakeGround(byte, keys);
    utf8Alt_ = utf8Needed_ > 0;
    return;
  }
  if (std::optional<std::string> alt = AltKey(byte)) {
    keys.push_back(std::move(*alt));
    return;
  }
  // Any other control byte: the Escape key, then the byte on its own (Ctrl+C is never lost).
  keys.push_back(Character(kEsc));
  TakeGround(byte, keys);
}

void KeyDecoder::TakeString(std::uint8_t byte, std::vector<std::string>& keys) {
  if (state_ == State::kStringEscape) {
    state_ = State::kGround;
    // ESC and a backslash end the string; ESC and anything else is the next sequence.
    if (byte != '\\') TakeEscaped(byte, keys);
    return;
  }
  switch (byte) {
    case 0x07:  // xterm's terminator
      state_ = State::kGround;
      return;
    case kEsc:
      state_ = State::kStringEscape;
      return;
    case static_cast<std::uint8_t>(keys::kCtrlC):
    case 0x18:  // CAN
    case 0x1A:  // SUB
      // These break off any string, and are still keys.
      state_ = State::kGround;
      TakeGround(byte, keys);
      return;
    default:
      break;
  }
  // Every other byte belongs to the string, up to a bound: past it, this is no string.
  if (++stringBytes_ > kMaxStringBytes) {
    state_ = State::kGround;
    TakeGround(byte, keys);
  }
}

void KeyDecoder::TakeGround(std::uint8_t byte, std::vector<std::string>& keys) {
  if (utf8Needed_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      TakeUtf8(byte, keys);
      return;
    }
    utf8Needed_ = 0;  // a broken character is dropped; this byte starts afresh
    utf8Alt_ = false;
  }
  switch (byte) {
    case kEsc:
      StartSequence(State::kEscape, 0);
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
  if (std::exchange(utf8Alt_, false)) return;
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
      // Held below a bound beyond every key's number, so a long one neither overflows nor wraps.
      if (inFirst) first = std::min(first * 10 + (c - '0'), kNumberBound);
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
