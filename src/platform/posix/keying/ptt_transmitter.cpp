#include "platform/posix/keying/ptt_transmitter.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/posix/process/quiet_thread.h"
#include "platform/ptt_plan.h"
#include "platform/sound/synthesis.h"

namespace foxtone {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The longest the thread sleeps before it looks at the heard position again: the stream may be
// heard later than the system clock says (a device that starts late).
constexpr auto kLongestLook = 250ms;
constexpr auto kShortestLook = 1ms;
constexpr auto kDestructorPatience = 3000ms;

}  // namespace

// Everything the thread shares with the program.
struct PttTransmitter::Shared {
  std::unique_ptr<PttLine> line;
  std::string what;  // the line's name, read once: its calls may hang
  HeardSource heard;
  PttTiming timing;

  mutable std::mutex mutex;
  std::condition_variable wake;     // for the thread
  std::condition_variable changed;  // for the waiting program thread
  PttPlan plan;
  std::string offAir;
  std::string failure;
  std::string lastError;  // the line's last reason
  // Since when the thread waits for the line's call, while it does.
  std::optional<SteadyClock::time_point> callSince;
  // A key was asked of the line (and may have reached the rig, even if the call failed) since
  // it last unkeyed.
  bool mayBeKeyed = false;
  bool endedUnkeyed = false;  // what Finish found
  bool paused = false;
  bool stopping = false;
  bool done = false;
  bool lineOpen = true;
  bool keyed = false;        // what the line was last set to
  bool keyedKnown = true;    // opened unkeyed
  std::uint64_t calls = 0;   // KeyAt, UnkeyAt, Pause, Resume, Poke
  std::uint64_t served = 0;  // calls the thread had seen when it last went to sleep

  bool Settled() const { return !lineOpen || (keyedKnown && keyed == (plan.Keyed() && !paused)); }

  void Run();
  void Finish();
};

void PttTransmitter::Shared::Run() {
  std::unique_lock lock(mutex);
  const auto firstBackoff = std::chrono::duration_cast<SteadyClock::duration>(timing.firstBackoff);
  const auto maxBackoff = std::chrono::duration_cast<SteadyClock::duration>(timing.maxBackoff);
  auto backoff = firstBackoff;
  SteadyClock::time_point retryAt{};
  SteadyClock::time_point checkAt = SteadyClock::now() + timing.checkEvery;
  while (!stopping) {
    const std::uint64_t seen = calls;
    // Under the lock: once Shutdown has set `stopping`, the sound output is not asked again.
    const std::int64_t heardSample = heard();
    plan.AdvanceTo(PeriodOfSample(heardSample));
    const bool wanted = plan.Keyed() && !paused;
    const auto now = SteadyClock::now();

    enum class Action { None, Open, Set, Read } action = Action::None;
    if (!lineOpen) {
      if (now >= retryAt) action = Action::Open;
    } else if (!keyedKnown || keyed != wanted) {
      action = Action::Set;
    } else if (now >= checkAt) {
      action = Action::Read;
    }

    if (action != Action::None) {
      callSince = now;
      if (action == Action::Set && wanted) mayBeKeyed = true;
      lock.unlock();
      std::string error;
      bool readBack = wanted;
      switch (action) {
        case Action::Open:
          error = line->Open();
          break;
        case Action::Set:
          error = line->Set(wanted);
          break;
        case Action::Read:
          readBack = keyed;
          error = line->Read(readBack);
          break;
        case Action::None:
          break;
      }
      if (!error.empty() && action != Action::Open) line->Close();
      lock.lock();
      callSince.reset();
      if (!error.empty()) {
        lastError = error;
        failure = "PTT lost, retrying: " + error;
        lineOpen = false;
        keyedKnown = false;
        retryAt = SteadyClock::now() + backoff;
        backoff = std::min(backoff * 2, maxBackoff);
      } else {
        switch (action) {
          case Action::Open:
            lineOpen = true;
            keyedKnown = false;  // set it again, whatever it was
            break;
          case Action::Set:
            keyed = wanted;
            keyedKnown = true;
            if (!wanted) mayBeKeyed = false;
            failure.clear();
            backoff = firstBackoff;
            break;
          case Action::Read:
            if (readBack != keyed) keyedKnown = false;  // someone else changed it: mend
            break;
          case Action::None:
            break;
        }
        checkAt = SteadyClock::now() + timing.checkEvery;
      }
      changed.notify_all();
      continue;
    }

    served = seen;
    changed.notify_all();
    SteadyClock::time_point until = lineOpen ? checkAt : retryAt;
    if (const std::optional<std::int64_t> next = plan.NextChange()) {
      const std::int64_t ahead = SampleOfPeriod(*next) - heardSample;
      const auto look = std::clamp<SteadyClock::duration>(
          std::chrono::duration_cast<SteadyClock::duration>(
              std::chrono::microseconds(ahead * 1'000'000 / kSampleRate)),
          kShortestLook, kLongestLook);
      until = std::min(until, now + look);
    }
    wake.wait_until(lock, until, [this, seen] { return stopping || calls != seen; });
  }
  lock.unlock();
  Finish();
}

// Leaves the transmitter unkeyed and the line closed, whatever state it was in, and finds
// whether it is.
void PttTransmitter::Shared::Finish() {
  bool open;
  {
    std::lock_guard lock(mutex);
    open = lineOpen;
    callSince = SteadyClock::now();
  }
  std::string error;
  if (!open) {
    error = line->Open();
    open = error.empty();
  }
  if (open) {
    error = line->Set(false);
    line->Close();
  }
  std::lock_guard lock(mutex);
  callSince.reset();
  if (!error.empty()) lastError = error;
  // A rig that cannot be reached now was left unkeyed when nothing keyed it since.
  endedUnkeyed = error.empty() || !mayBeKeyed;
  lineOpen = false;
  keyed = false;
  done = true;
  changed.notify_all();
}

PttTransmitter::PttTransmitter(std::unique_ptr<PttLine> line, HeardSource heard, PttTiming timing)
    : shared_(std::make_shared<Shared>()) {
  shared_->line = std::move(line);
  shared_->what = shared_->line->What();
  shared_->heard = std::move(heard);
  shared_->timing = timing;
  thread_ = StartQuietThread([shared = shared_] { shared->Run(); });
}

PttTransmitter::~PttTransmitter() { Shutdown(kDestructorPatience); }

void PttTransmitter::KeyAt(std::int64_t period) {
  std::lock_guard lock(shared_->mutex);
  shared_->plan.Set(period, true);
  ++shared_->calls;
  shared_->wake.notify_all();
}

void PttTransmitter::UnkeyAt(std::int64_t period) {
  std::lock_guard lock(shared_->mutex);
  shared_->plan.Set(period, false);
  ++shared_->calls;
  shared_->wake.notify_all();
}

void PttTransmitter::SetOffAirNotice(std::string text) {
  std::lock_guard lock(shared_->mutex);
  shared_->offAir = std::move(text);
}

std::string PttTransmitter::Notice() const {
  std::string notice = LineNotice();
  if (!notice.empty()) return notice;
  std::lock_guard lock(shared_->mutex);
  return shared_->offAir;
}

std::string PttTransmitter::LineNotice() const {
  std::lock_guard lock(shared_->mutex);
  if (shared_->callSince) {
    // Told long before the library gives up on the call.
    const auto waited = SteadyClock::now() - *shared_->callSince;
    if (waited >= shared_->timing.slowAnswer) {
      return "PTT not answering for " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) +
             " s: " + shared_->what;
    }
  }
  return shared_->failure;
}

void PttTransmitter::Pause(std::chrono::milliseconds patience) {
  std::unique_lock lock(shared_->mutex);
  shared_->paused = true;
  ++shared_->calls;
  shared_->wake.notify_all();
  shared_->changed.wait_for(lock, patience, [this] { return shared_->Settled(); });
}

void PttTransmitter::Resume() {
  std::lock_guard lock(shared_->mutex);
  shared_->paused = false;
  ++shared_->calls;
  shared_->wake.notify_all();
}

bool PttTransmitter::Shutdown(std::chrono::milliseconds patience) {
  if (!thread_.joinable()) {
    std::lock_guard lock(shared_->mutex);
    return shared_->done && shared_->endedUnkeyed;
  }
  bool done;
  {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
    done = shared_->changed.wait_for(lock, patience, [this] { return shared_->done; });
  }
  // A call that hangs must not hold up the end of the program.
  if (done) {
    thread_.join();
  } else {
    thread_.detach();
  }
  std::lock_guard lock(shared_->mutex);
  return done && shared_->endedUnkeyed;
}

std::string PttTransmitter::UnkeyFailure() const {
  std::lock_guard lock(shared_->mutex);
  const std::string why =
      !shared_->done || shared_->lastError.empty() ? "it does not answer" : shared_->lastError;
  return "cannot unkey " + shared_->what + ": " + why + "; the transmitter may still be keyed";
}

bool PttTransmitter::WaitUntilSettled(std::chrono::milliseconds patience) {
  std::unique_lock lock(shared_->mutex);
  const std::uint64_t calls = shared_->calls;
  return shared_->changed.wait_for(lock, patience, [this, calls] {
    return shared_->done || (shared_->served >= calls && shared_->Settled());
  });
}

void PttTransmitter::Poke() {
  std::lock_guard lock(shared_->mutex);
  ++shared_->calls;
  shared_->wake.notify_all();
}

}  // namespace foxtone
