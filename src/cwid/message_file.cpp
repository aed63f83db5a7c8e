#include "cwid/message_file.h"

namespace foxtone {

namespace {

constexpr char kBlank = ' ';
constexpr char kTab = '\t';
constexpr char kQuote = '"';
constexpr char kComma = ',';
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfFile = 26;  // Ctrl-Z: nothing after it belongs to the file
constexpr char kLeadingSpace[] = {kTab, kBlank, '\0'};

std::string WithoutZeros(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    if (c != '\0') out.push_back(c);
  }
  return out;
}

std::string ReadQuoted(std::string_view rest) {
  return WithoutZeros(rest.substr(0, rest.find(kQuote)));
}

std::string ReadUnquoted(std::string_view rest) {
  // The item's bytes as they count: line feeds, a carriage return right after a line feed, and
  // zeros are dropped; any other carriage return, or a comma, ends the item.
  std::string item;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == kComma) break;
    if (c == kCarriageReturn) {
      if (i > 0 && rest[i - 1] == kLineFeed) continue;
      break;
    }
    if (c == kLineFeed || c == '\0') continue;
    item.push_back(c);
  }

  const std::size_t first = item.find_first_not_of(kLeadingSpace);
  if (first == std::string::npos) return {};
  if (item[first] == kQuote) {
    const std::string_view inner = std::string_view{item}.substr(first + 1);
    return std::string{inner.substr(0, inner.find(kQuote))};
  }
  const std::size_t last = item.find_last_not_of(kBlank);
  return item.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> ReadMessageItem(std::string_view fileBytes) {
  const std::string_view data = fileBytes.substr(0, fileBytes.find(kEndOfFile));
  const std::size_t start = data.find_first_not_of(kBlank);
  if (start == std::string_view::npos) return std::nullopt;
  // The cut comes after the item rule, so that its trimming sees the whole item.
  std::string value =
      data[start] == kQuote ? ReadQuoted(data.substr(start + 1)) : ReadUnquoted(data.substr(start));
  if (value.size() > kMessageItemLimitBytes) value.resize(kMessageItemLimitBytes);
  return value;
}

void LoadMessage(Files& files, std::string& target, bool startUp) {
  if (startUp) files.RecoverFile(kMessageFileName);
  if (const auto bytes = files.ReadFile(kMessageFileName, kMessageReadLimitBytes)) {
    if (auto value = ReadMessageItem(*bytes)) target = std::move(*value);
  }
  if (startUp) files.SyncAll();
}

std::string MessageFileBytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + 5);
  bytes.push_back(kQuote);
  bytes.append(text);
  bytes.push_back(kBlank);
  bytes.push_back(kQuote);
  bytes.push_back(kCarriageReturn);
  bytes.push_back(kLineFeed);
  return bytes;
}

SaveResult OpenMessageForWrite(Files& files) { return files.CreateIfMissing(kMessageFileName); }

SaveResult SaveMessage(Files& files, std::string_view text) {
  return files.ReplaceFile(kMessageFileName, MessageFileBytes(text));
}

}  // namespace foxtone
