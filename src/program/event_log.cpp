/*
 * Provides one shared log that discards every event, so the program logic can report without
 * asking whether a log is kept.
 */
#include "program/event_log.h"

namespace foxtone {
namespace {

class NoLog : public EventLog {
 public:
  void TonesBegin(const ProgramState&) override {}
  void TonesEnd(bool) override {}
  void Tone() override {}
  void IdBegins() override {}
  void IdSent(const std::string&) override {}
  void OffAir(const std::string&, LogPriority) override {}
};

}  // namespace

EventLog& NoEventLog() {
  static NoLog none;
  return none;
}

}  // namespace foxtone
