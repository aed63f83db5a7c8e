#include "platform/sim/sim_console.h"

#include <algorithm>

#include "platform/sound/tone_queue.h"

namespace foxtone {

void SimConsole::Type(std::string text, std::int64_t atPeriod) {
  // Each byte is a key, except that a zero byte and the byte after it are one extended key.
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0' && i + 1 < text.size()) {
      texts.push_back(text.substr(i, 2));
      ++i;
    } else {
      texts.push_back(text.substr(i, 1));
    }
  }
  TypeKeys(texts, atPeriod);
}

void SimConsole::TypeKeys(const std::vector<std::string>& texts, std::int64_t atPeriod) {
  // Keys stay in time order; keys typed for the same moment keep the order they were typed in.
  auto at = std::upper_bound(
      script_.begin(), script_.end(), atPeriod,
      [](std::int64_t period, const ScriptedKey& key) { return period < key.atPeriod; });
  for (const std::string& text : texts) {
    at = script_.insert(at, ScriptedKey{text, atPeriod});
    ++at;
  }
}

void SimConsole::BoundTypeahead() {
  if (clock_.Now() == readAt_) return;
  readAt_ = clock_.Now();
  const auto due = std::upper_bound(
      script_.begin(), script_.end(), readAt_,
      [](std::int64_t period, const ScriptedKey& key) { return period < key.atPeriod; });
  const auto kept = static_cast<std::ptrdiff_t>(kTypeaheadKeys);
  if (due - script_.begin() <= kept) return;
  dropped_ += static_cast<int>(due - script_.begin() - kept);
  script_.erase(script_.begin() + kept, due);
  Bell();
}

std::string SimConsole::PollKey() {
  if (clock_.Now() >= horizon_) throw HorizonReached();
  BoundTypeahead();
  if (script_.empty() || script_.front().atPeriod > clock_.Now()) return {};
  std::string text = std::move(script_.front().text);
  script_.pop_front();
  return text;
}

std::string SimConsole::WaitKey() {
  ++presents_;
  snapshots_.push_back(screen_);
  if (clock_.Now() >= horizon_) throw HorizonReached();
  BoundTypeahead();
  if (script_.empty()) throw ScriptExhausted();
  if (script_.front().atPeriod >= horizon_) {
    clock_.AdvanceTo(horizon_);
    throw HorizonReached();
  }
  // Keys that come while the program waits for one are read as they come.
  clock_.AdvanceTo(script_.front().atPeriod);
  readAt_ = clock_.Now();
  return PollKey();
}

void SimConsole::DropTypeahead() {
  while (!script_.empty() && script_.front().atPeriod <= clock_.Now()) script_.pop_front();
}

void SimConsole::Pause(int milliseconds) { clock_.AdvanceBy(PeriodsOfMs(milliseconds)); }

}  // namespace foxtone
