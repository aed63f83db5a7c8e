#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/sound/synthesis.h"

namespace foxtone {

// The decisions of the render thread's rounds, apart from the device they are about: what it
// sees goes in, what to do comes out. The device link (posix/sound) does the calls.

// Silence a device gets before the stream whenever it starts afresh: 10 ms.
inline constexpr std::int64_t kStartPadFrames = kSampleRate / 100;
// Timing from the system clock that falls this far behind (the process was stopped) takes up
// from the present instead of rushing the missed stream out.
inline constexpr std::int64_t kMaxClockLagSamples = kSampleRate * 3 / 2;

// What a round on a device sees when it begins.
struct DeviceRoundView {
  std::int64_t roomFrames = 0;  // what the device would take now
  std::int64_t fillFrames = 0;  // what it holds
  bool running = false;
  bool ending = false;         // the output stops at stopAtSample
  bool endingOverdue = false;  // the stop has waited longer than a device that plays needs
  std::int64_t position = 0;   // the render position
  std::int64_t stopAtSample = 0;
  bool streamQuiet = false;  // nothing queued and the last edge rendered
  bool offerPending = false;
  bool padNextStart = false;
  std::int64_t tailFrames = 0;  // DeviceSizing::tailFrames
};

// What a round carries to the next while the stream is quiet: the silence after the last tone
// has been planned, and where it ends.
struct IdleTail {
  bool planned = false;
  std::int64_t quietAt = 0;
};

// The first half of a round: what to write.
struct FillPlan {
  enum class Kind {
    Finish,  // the stream has reached its end (or the device will not take it): the thread ends
    Pad,     // write `frames` of silence ahead of the stream, then go round again
    Render,  // render at most `frames` (none when 0) and write them
  };
  Kind kind = Kind::Render;
  std::int64_t frames = 0;
  bool pastKnown = false;  // render on into silence past the known tones
  bool quiet = false;      // the stream waits for nothing: it plays out its tail
  IdleTail tail;           // carried to the next round
};
FillPlan PlanFill(const DeviceRoundView& view, IdleTail tail);

// The second half, once what there was to write is written and the device started if it holds
// anything: how the round ends.
enum class RoundWait {
  Again,      // the device has room left: the next round at once
  Ending,     // the stop waits for the device to take the rest
  TailToGo,   // the tail of silence is still to be rendered: wait for room (or an offer)
  PlayedOut,  // the tail is written: ask the device how much it still holds (PlayedOutStep)
  Starved,    // the program's next tone is late: ask the same (StarvedStep)
  Look,       // the device is full: wait for room
};
struct AfterFillView {
  bool ending = false;
  bool quiet = false;
  std::int64_t roomFrames = 0;      // as the round began
  std::int64_t renderedFrames = 0;  // rendered and written this round
  std::int64_t fillFrames = 0;      // as the round began
  std::int64_t bufferFrames = 0;
  std::int64_t position = 0;  // after the render
  std::int64_t quietAt = 0;
};
RoundWait PlanAfterFill(const AfterFillView& view);

// A wait that ends a round: `samples` of the device's time, or none when not set (the caller
// waits its usual look).
struct RoundStep {
  enum class Kind {
    Sleep,        // sleep `samples` (a program's offer wakes it)
    GoIdle,       // what the device holds is silence: stop it
    Grace,        // wait a moment for the late tone
    FillSilence,  // fill the room with silence so the device never runs dry
  };
  Kind kind = Kind::Sleep;
  std::int64_t samples = 0;
};
// The quiet stream's tail is written: the device stops once it has played what was heard.
RoundStep PlayedOutStep(std::int64_t delayFrames, bool running, std::int64_t tailFrames);
// The program's next tone is late: wait for it while what the device holds lasts (a sound
// server takes from the buffer in bursts, so its delay says it, not the room), then fill.
// `aheadFrames` is what the device took beyond real time (DeviceWatch::AheadOfRealTime): a
// device with no clock, not yet found out, plays that in effect, running or not.
RoundStep StarvedStep(std::int64_t delayFrames, std::int64_t aheadFrames, bool running,
                      std::int64_t lowWaterFrames, bool graceTaken);

// Timing by the system clock: whether the clock has fallen so far behind the stream's `target`
// that it takes up from the present.
bool ClockSlipped(std::int64_t target, std::int64_t position, bool streamQuiet);
// The render position the clock round wakes for: the offer's due place, or the known stream's
// end, or nothing (it sleeps until woken).
std::optional<std::int64_t> ClockWakeSample(bool offerPending, std::int64_t offerDueAt,
                                            bool streamQuiet, std::int64_t knownUntil);

// A device told to play out what it holds, without waiting in the call: what it reports when
// looked at, and how long ago the drain began.
struct DrainView {
  bool draining = false;         // still playing what it holds
  std::int64_t delayFrames = 0;  // what it says it still holds; negative when it cannot say
  std::chrono::milliseconds elapsed{0};
  std::chrono::milliseconds limit{0};
};
struct DrainStep {
  enum class Kind { Done, Wait, GiveUp };
  Kind kind = Kind::Done;
  std::chrono::milliseconds wait{0};  // for Wait: the longest to poll before the next look
};
// A device that stops answering (its delay never moves) is given up at the limit and dropped.
DrainStep NextDrainStep(const DrainView& view, int rate);

}  // namespace foxtone
