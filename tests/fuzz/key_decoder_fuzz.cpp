// Any byte stream, split anywhere and interrupted by timeouts anywhere, gives only well-formed
// key texts; and where it is split does not change what it means.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/key_decoder.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckKeys(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    Check((key.size() == 1 && key[0] != '\0') || (key.size() == 2 && key[0] == '\0'));
  }
}

void Append(std::vector<std::string>& to, std::vector<std::string> keys) {
  CheckKeys(keys);
  for (std::string& key : keys) to.push_back(std::move(key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the character set; the rest is the stream. Each stream byte's low
  // bits also choose where the chunks end, so the same stream is split in fuzzer-chosen ways.
  const bool utf8 = (data[0] & 1) != 0;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  foxtone::KeyDecoder whole(utf8);
  std::vector<std::string> wholeKeys;
  Append(wholeKeys, whole.Feed(stream));
  Append(wholeKeys, whole.Timeout());
  Check(!whole.Pending());

  foxtone::KeyDecoder split(utf8);
  foxtone::KeyDecoder interrupted(utf8);
  std::vector<std::string> splitKeys;
  std::vector<std::string> interruptedKeys;
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::size_t length = 1 + (static_cast<std::uint8_t>(stream[at]) * 7u) % 5u;
    const std::string_view chunk = stream.substr(at, length);
    Append(splitKeys, split.Feed(chunk));
    Append(interruptedKeys, interrupted.Feed(chunk));
    if ((static_cast<std::uint8_t>(stream[at]) & 0x10) != 0) {
      Append(interruptedKeys, interrupted.Timeout());
      Check(!interrupted.Pending());
    }
    at += chunk.size();
  }
  Append(splitKeys, split.Timeout());
  Append(interruptedKeys, interrupted.Timeout());
  Check(splitKeys == wholeKeys);
  return 0;
}
