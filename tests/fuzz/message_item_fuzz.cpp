// Feeds arbitrary bytes to the message file's item rule, as a CW.DAT written by any program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cwid/message_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto value = foxtone::ReadMessageItem(bytes);

  // Nothing after the first Ctrl-Z counts, and a file of blanks only holds no item.
  const std::string_view file = bytes.substr(0, bytes.find('\x1A'));
  const bool onlyBlanks = file.find_first_not_of(' ') == std::string_view::npos;
  if (value.has_value() == onlyBlanks) std::abort();
  if (!value) return 0;

  if (value->size() > file.size()) std::abort();
  if (value->size() > foxtone::kMessageItemLimitBytes) std::abort();
  if (value->find('\0') != std::string::npos) std::abort();
  if (value->find('\x1A') != std::string::npos) std::abort();
  // The value is made of the file's bytes in their order.
  std::size_t at = 0;
  for (char c : *value) {
    at = file.find(c, at);
    if (at == std::string_view::npos) std::abort();
    ++at;
  }
  // What the program saves comes back as its text and one blank, unless it holds a quote or
  // is longer than the editor lets a text be.
  if (value->find('"') == std::string::npos && value->size() < foxtone::kMessageItemLimitBytes) {
    const auto again = foxtone::ReadMessageItem(foxtone::MessageFileBytes(*value));
    if (!again || *again != *value + " ") std::abort();
  }
  return 0;
}
