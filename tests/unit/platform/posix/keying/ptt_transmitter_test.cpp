#include "platform/posix/keying/ptt_transmitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sound/synthesis.h"

namespace foxtone {
namespace {

using namespace std::chrono_literals;

// Long enough never to run out on a loaded machine; the waits end as soon as the event comes.
constexpr auto kPatience = 10s;
const PttTiming kQuick{1ms, 4ms, 5ms};
// Never reads the line back within a test.
const PttTiming kNoReadBack{1ms, 4ms, 1h};

// What a stand-in line was asked, kept beyond the transmitter that owns the line.
struct LineLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::deque<std::string> openErrors;  // each Open takes the next; "" succeeds
  std::deque<std::string> setErrors;
  std::string openFailure;  // every Open fails so, unless ""
  std::string readFailure;  // every Read fails so, unless ""
  bool readsKeyed = false;  // what Read finds on the rig
  bool readBack = false;    // Read tells; otherwise it cannot
  bool hangSets = false;    // Set waits until this is cleared
  int hanging = 0;          // Sets waiting so
  bool keyed = false;       // the line as set

  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
  // Waits until `count` calls were made; false when they were not.
  bool WaitForCalls(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return calls.size() >= count; });
  }
  bool WaitForAHangingSet() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return hanging > 0; });
  }
  void Release() {
    std::lock_guard lock(mutex);
    hangSets = false;
    changed.notify_all();
  }
};

class FakeLine : public PttLine {
 public:
  explicit FakeLine(std::shared_ptr<LineLog> log) : log_(std::move(log)) {}
  std::string Open() override {
    std::lock_guard lock(log_->mutex);
    std::string error = log_->openFailure;
    if (!log_->openErrors.empty()) {
      error = log_->openErrors.front();
      log_->openErrors.pop_front();
    }
    return Record("open", error);
  }
  std::string Set(bool keyed) override {
    std::unique_lock lock(log_->mutex);
    ++log_->hanging;
    log_->changed.notify_all();
    log_->changed.wait(lock, [this] { return !log_->hangSets; });
    --log_->hanging;
    std::string error;
    if (!log_->setErrors.empty()) {
      error = log_->setErrors.front();
      log_->setErrors.pop_front();
    }
    if (error.empty()) log_->keyed = keyed;
    return Record(keyed ? "set 1" : "set 0", error);
  }
  std::string Read(bool& keyed) override {
    std::lock_guard lock(log_->mutex);
    if (log_->readBack) keyed = log_->readsKeyed;
    return Record("read", log_->readFailure);
  }
  void Close() override {
    std::lock_guard lock(log_->mutex);
    Record("close", "");
  }
  std::string What() const override { return "the rig 2 on 127.0.0.1:4532"; }

 private:
  // Under the log's lock.
  std::string Record(const char* call, std::string error) {
    log_->calls.push_back(call + std::string(error.empty() ? "" : " failed"));
    log_->changed.notify_all();
    return error;
  }

  std::shared_ptr<LineLog> log_;
};

// The calls other than reading back, which the thread makes on its own time.
std::vector<std::string> Actions(LineLog& log) {
  std::vector<std::string> actions;
  for (const std::string& call : log.Calls()) {
    if (call != "read") actions.push_back(call);
  }
  return actions;
}

struct Rig {
  explicit Rig(PttTiming timing = kNoReadBack)
      : log(std::make_shared<LineLog>()),
        transmitter(
            std::make_unique<FakeLine>(log), [this] { return heard.load(); }, timing) {}
  void Hear(std::int64_t period) {
    heard = SampleOfPeriod(period);
    transmitter.Poke();
  }
  void Settle() { ASSERT_TRUE(transmitter.WaitUntilSettled(kPatience)); }

  std::shared_ptr<LineLog> log;
  std::atomic<std::int64_t> heard{0};
  PttTransmitter transmitter;
};

TEST(PttTransmitter, KeysAndUnkeysAsTheStreamIsHeardThere) {
  Rig rig;
  rig.transmitter.KeyAt(1000);
  rig.transmitter.UnkeyAt(3000);
  rig.Settle();
  EXPECT_EQ(Actions(*rig.log), std::vector<std::string>{});
  rig.Hear(999);
  rig.Settle();
  EXPECT_EQ(Actions(*rig.log), std::vector<std::string>{});
  rig.Hear(1000);
  rig.Settle();
  EXPECT_EQ(Actions(*rig.log), std::vector<std::string>{"set 1"});
  rig.Hear(2999);
  rig.Settle();
  EXPECT_EQ(Actions(*rig.log), std::vector<std::string>{"set 1"});
  rig.Hear(3000);
  rig.Settle();
  EXPECT_EQ(Actions(*rig.log), (std::vector<std::string>{"set 1", "set 0"}));
}

TEST(PttTransmitter, AKeyBeforeThePlannedUnkeyKeepsTheTransmitterOn) {
  Rig rig;
  rig.Hear(100);
  rig.transmitter.KeyAt(100);
  rig.transmitter.UnkeyAt(500);
  rig.Settle();
  rig.transmitter.KeyAt(450);
  rig.Hear(600);
  rig.Settle();
  EXPECT_EQ(Actions(*rig.log), std::vector<std::string>{"set 1"});
}

TEST(PttTransmitter, ALostLineIsToldAndOpenedAgainWhileTheKeyingGoesOn) {
  Rig rig;
  rig.transmitter.SetOffAirNotice("Off the air until 14:03:00: turn 2 of 5");
  {
    std::lock_guard lock(rig.log->mutex);
    rig.log->setErrors = {"IO error: network_open: failed to connect"};
    rig.log->openFailure = "IO error: network_open: failed to connect";  // until it was seen
  }
  rig.Hear(10);
  rig.transmitter.KeyAt(10);
  ASSERT_TRUE(rig.log->WaitForCalls(3));  // the failed set, its close, a failed open
  EXPECT_EQ(rig.transmitter.Notice(),
            "PTT lost, retrying: IO error: network_open: failed to connect");
  const std::size_t before = rig.log->Calls().size();
  {
    std::lock_guard lock(rig.log->mutex);
    rig.log->openFailure.clear();
  }
  ASSERT_TRUE(rig.log->WaitForCalls(before + 2));  // the open and the set that work
  rig.Settle();
  std::vector<std::string> actions = Actions(*rig.log);
  std::erase(actions, "open failed");
  EXPECT_EQ(actions, (std::vector<std::string>{"set 1 failed", "close", "open", "set 1"}));
  EXPECT_EQ(rig.transmitter.Notice(), "Off the air until 14:03:00: turn 2 of 5");
}

TEST(PttTransmitter, ReadsTheLineBackAndMendsWhatItFinds) {
  Rig rig(kQuick);
  {
    std::lock_guard lock(rig.log->mutex);
    rig.log->readBack = true;
    rig.log->readsKeyed = false;  // someone unkeyed it behind our back
  }
  rig.Hear(10);
  rig.transmitter.KeyAt(10);
  // set 1, a read finding it off, set 1 again.
  ASSERT_TRUE(rig.log->WaitForCalls(3));
  const std::vector<std::string> calls = rig.log->Calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
            (std::vector<std::string>{"set 1", "read", "set 1"}));
}

TEST(PttTransmitter, PausingUnkeysAtOnceUntilResumed) {
  Rig rig;
  rig.Hear(10);
  rig.transmitter.KeyAt(10);
  rig.Settle();
  rig.transmitter.Pause(kPatience);
  EXPECT_EQ(Actions(*rig.log), (std::vector<std::string>{"set 1", "set 0"}));
  rig.transmitter.Resume();
  rig.Settle();
  EXPECT_EQ(Actions(*rig.log), (std::vector<std::string>{"set 1", "set 0", "set 1"}));
}

TEST(PttTransmitter, ShuttingDownUnkeysAndClosesWhateverIsPlanned) {
  Rig rig;
  rig.Hear(10);
  rig.transmitter.KeyAt(10);
  rig.transmitter.UnkeyAt(100000);
  rig.Settle();
  EXPECT_TRUE(rig.transmitter.Shutdown(kPatience));
  EXPECT_EQ(Actions(*rig.log), (std::vector<std::string>{"set 1", "set 0", "close"}));
}

TEST(PttTransmitter, ShuttingDownALostLineOpensItOnceMoreToUnkey) {
  for (const bool opens : {true, false}) {
    SCOPED_TRACE(opens ? "the rig is back" : "the rig is gone");
    Rig rig;
    {
      std::lock_guard lock(rig.log->mutex);
      rig.log->setErrors = {"IO error"};
      rig.log->openFailure = "no rig";
    }
    rig.Hear(10);
    rig.transmitter.KeyAt(10);
    ASSERT_TRUE(rig.log->WaitForCalls(2));
    {
      std::lock_guard lock(rig.log->mutex);
      rig.log->openFailure = opens ? "" : "no rig";
    }
    // The key asked of the rig may have reached it: only an unkey that worked ends it well.
    EXPECT_EQ(rig.transmitter.Shutdown(kPatience), opens);
    if (!opens) {
      EXPECT_EQ(rig.transmitter.UnkeyFailure(),
                "cannot unkey the rig 2 on 127.0.0.1:4532: no rig; the transmitter may still be "
                "keyed");
    }
    std::vector<std::string> actions = Actions(*rig.log);
    // Retries may have come between; the end is what matters.
    while (actions.size() > 2 && actions[2] == "open failed") actions.erase(actions.begin() + 2);
    if (opens) {
      EXPECT_EQ(actions,
                (std::vector<std::string>{"set 1 failed", "close", "open", "set 0", "close"}));
    } else {
      EXPECT_EQ(actions, (std::vector<std::string>{"set 1 failed", "close"}));
    }
  }
}

TEST(PttTransmitter, ACallThatHangsDoesNotHoldUpTheEnd) {
  std::shared_ptr<LineLog> log;
  {
    Rig rig;
    log = rig.log;
    {
      std::lock_guard lock(log->mutex);
      log->hangSets = true;
    }
    rig.Hear(10);
    rig.transmitter.KeyAt(10);
    ASSERT_TRUE(log->WaitForAHangingSet());
    EXPECT_FALSE(rig.transmitter.Shutdown(20ms));
    EXPECT_EQ(rig.transmitter.UnkeyFailure(),
              "cannot unkey the rig 2 on 127.0.0.1:4532: it does not answer; the transmitter may "
              "still be keyed");
  }
  // The transmitter is gone; its thread finishes once the call returns.
  log->Release();
  ASSERT_TRUE(log->WaitForCalls(3));
  EXPECT_EQ(Actions(*log), (std::vector<std::string>{"set 1", "set 0", "close"}));
}

// A rig that stops answering is told while the call still waits, long before the library
// gives up on it, and no longer once it answers.
TEST(PttTransmitter, ACallThatWaitsForTheRigIsToldWhileItWaits) {
  PttTiming timing = kNoReadBack;
  timing.slowAnswer = 0ms;  // told at once
  Rig rig(timing);
  rig.transmitter.SetOffAirNotice("Off the air until 14:03:00: turn 2 of 5");
  {
    std::lock_guard lock(rig.log->mutex);
    rig.log->hangSets = true;
  }
  rig.Hear(10);
  rig.transmitter.KeyAt(10);
  ASSERT_TRUE(rig.log->WaitForAHangingSet());
  EXPECT_EQ(rig.transmitter.Notice(), "PTT not answering for 0 s: the rig 2 on 127.0.0.1:4532");
  rig.log->Release();
  rig.Settle();
  EXPECT_EQ(rig.transmitter.Notice(), "Off the air until 14:03:00: turn 2 of 5");
}

// At the end, a rig that cannot be reached any more counts as unkeyed only when nothing was
// keyed since it last took an unkey.
TEST(PttTransmitter, ARigLostAtTheEndIsUnkeyedOnlyIfItWasLeftSo) {
  for (const bool keyedWhenLost : {true, false}) {
    SCOPED_TRACE(keyedWhenLost ? "lost while keyed" : "lost while unkeyed");
    Rig rig(kQuick);
    rig.Hear(10);
    rig.transmitter.KeyAt(10);
    if (!keyedWhenLost) rig.transmitter.UnkeyAt(20);
    rig.Hear(20);
    rig.Settle();
    const std::size_t before = rig.log->Calls().size();
    {
      std::lock_guard lock(rig.log->mutex);
      rig.log->readFailure = "Communication timed out";
      rig.log->openFailure = "Communication timed out";
    }
    // A read back that fails, the close, an open that fails.
    ASSERT_TRUE(rig.log->WaitForCalls(before + 3));
    EXPECT_EQ(rig.transmitter.Shutdown(kPatience), !keyedWhenLost);
    if (keyedWhenLost) {
      EXPECT_EQ(rig.transmitter.UnkeyFailure(),
                "cannot unkey the rig 2 on 127.0.0.1:4532: Communication timed out; the "
                "transmitter may still be keyed");
    }
  }
}

}  // namespace
}  // namespace foxtone
