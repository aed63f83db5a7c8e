#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/posix/keying/ptt_line.h"
#include "platform/transmitter.h"

namespace foxtone {

// The transmitter keyed through a PTT line on a thread of its own: it sleeps until the stream
// is heard at the next planned change, then makes the line's call, which may block without
// holding up the program or the sound. A failing line is closed, reported on row 25 ("PTT lost,
// retrying: REASON") and opened again with backoff; the tones go on meanwhile. A call that has
// waited for the rig longer than `slowAnswer` is told on row 25 while it waits ("PTT not
// answering for N s: WHAT"). Every few seconds it reads the line back and mends what it finds.
// How the keying thread paces its retries and its looks at the line.
struct PttTiming {
  std::chrono::milliseconds firstBackoff{100};
  std::chrono::milliseconds maxBackoff{5000};
  std::chrono::milliseconds checkEvery{2000};
  std::chrono::milliseconds slowAnswer{2000};
};

class PttTransmitter : public Transmitter {
 public:
  // Which stream sample is heard now (SoundOutput::HeardSample).
  using HeardSource = std::function<std::int64_t()>;

  // `line` is open and unkeyed.
  PttTransmitter(std::unique_ptr<PttLine> line, HeardSource heard, PttTiming timing = {});
  // Shuts down with a few seconds' patience.
  ~PttTransmitter() override;
  PttTransmitter(const PttTransmitter&) = delete;
  PttTransmitter& operator=(const PttTransmitter&) = delete;

  void KeyAt(std::int64_t period) override;
  void UnkeyAt(std::int64_t period) override;
  void SetOffAirNotice(std::string text) override;
  std::string Notice() const override;
  // What the line could not do ("PTT lost, retrying: REASON", "PTT not answering for N s:
  // WHAT"), "" while it does what it is asked: Notice() without the off-air notice.
  std::string LineNotice() const;

  // Unkeys now and keeps the transmitter unkeyed until Resume (the process is about to be
  // stopped). Waits up to `patience` for the line to have done it.
  void Pause(std::chrono::milliseconds patience);
  void Resume();
  // Unkeys, closes the line and ends the thread. False when the transmitter may still be keyed:
  // the rig did not take the unkey while it may have taken a key, or that took longer than
  // `patience` (a call to the rig hangs; the thread is then left to the end of the process).
  bool Shutdown(std::chrono::milliseconds patience);
  // After a Shutdown that failed: which rig, why, and that it may still be keyed.
  std::string UnkeyFailure() const;

  // Waits until the thread has acted on every call made so far and on the heard position it
  // last read, or `patience` runs out (tests: the thread's work is then settled).
  bool WaitUntilSettled(std::chrono::milliseconds patience);
  // Makes the thread look again at once (tests: after the heard position moved).
  void Poke();

 private:
  struct Shared;
  // Kept alive by the thread too, so a thread left in a hanging call outlives this safely.
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace foxtone
