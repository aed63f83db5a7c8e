/*
 * Turns the events of a run into stamped log lines and hands each to the sink, leaving the wording
 * to the log text functions. Notices are kept as state, so lines are written when one begins and
 * when it ends, not at each look. An identification spans two calls: IdBegins stores its time,
 * IdSent writes the line and clears it, and Look does nothing in between.
 */
#include "log/event_lines.h"

#include <cctype>

namespace foxtone {
namespace {

// Alike but for their numbers.
bool SameButNumbers(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  while (i < a.size() && j < b.size()) {
    // A run of digits matches a run of another length, so "for 9 s" and "for 10 s" are alike.
    if (digit(a[i]) && digit(b[j])) {
      while (i < a.size() && digit(a[i])) ++i;
      while (j < b.size() && digit(b[j])) ++j;
      continue;
    }
    if (a[i] != b[j]) return false;
    ++i;
    ++j;
  }
  return i == a.size() && j == b.size();
}

}  // namespace

void EventLines::Put(LogPriority priority, const LocalTime& at, const std::string& text) {
  sink_.Put({priority, LogStamp(at) + " " + text});
}

void EventLines::Start(const StartFacts& facts) {
  Put(LogPriority::Info, clock_.Now(), StartText(facts));
}

void EventLines::Change(Notice& notice, const std::string& text, LogPriority priority) {
  const LocalTime now = clock_.Now();
  if (!notice.text.empty()) {
    // As long as the lines' times tell.
    const std::int64_t lastedMs = (StampSecond(now) - StampSecond(notice.since)) * 1000;
    Put(LogPriority::Info, now, NoticeEndText(notice.text, lastedMs));
  }
  notice.text = text;
  notice.since = now;
  if (!text.empty()) Put(priority, now, NoticeText(text));
}

void EventLines::Look(NoticeSource source, const std::string& notice) {
  if (idSince_) return;
  Notice& looked = looked_[static_cast<std::size_t>(source)];
  // The stored text keeps its first numbers while a notice goes on, and its end line quotes those.
  if (notice.empty() == looked.text.empty() && SameButNumbers(notice, looked.text)) return;
  // Every notice of the sound output and the PTT line tells of something gone wrong.
  Change(looked, notice, LogPriority::Warning);
}

void EventLines::OffAir(const std::string& notice, LogPriority priority) {
  // Compared exactly, unlike in Look: a text that differs only in a number ends the old notice and
  // begins another.
  if (notice == offAir_.text) return;
  Change(offAir_, notice, priority);
}

void EventLines::TonesBegin(const ProgramState& state) {
  Put(LogPriority::Info, clock_.Now(), TonesBeginText(state));
}

void EventLines::TonesEnd(bool byKey) { Put(LogPriority::Info, clock_.Now(), TonesEndText(byKey)); }

void EventLines::IdBegins() { idSince_ = clock_.Now(); }

void EventLines::IdSent(const std::string& message) {
  ++identifications_;
  Put(LogPriority::Info, idSince_.value_or(clock_.Now()), IdText(message));
  idSince_.reset();
}

void EventLines::End(EndFacts facts) {
  facts.tones = tones_;
  facts.identifications = identifications_;
  Put(EndPriority(facts), clock_.Now(), EndText(facts));
}

}  // namespace foxtone
