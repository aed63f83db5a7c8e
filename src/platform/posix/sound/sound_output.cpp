#include "platform/posix/sound/sound_output.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/posix/process/quiet_thread.h"
#include "platform/posix/process/signals.h"
#include "platform/posix/sound/device_sizing.h"
#include "platform/posix/sound/device_watch.h"
#include "platform/posix/sound/recording_sink.h"
#include "platform/posix/sound/system_timing.h"
#include "platform/posix/sound/wav_recorder.h"
#include "platform/sound/synthesis.h"
#include "platform/sound/tone_stream.h"

namespace foxtone {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The most the render thread renders at once; a device's room is written in pieces this big.
constexpr int kChunkSamples = 8192;
// Timing from the system clock that falls this far behind (the process was stopped) takes up
// from the present instead of rushing the missed stream out.
constexpr std::int64_t kMaxClockLagSamples = kSampleRate * 3 / 2;
// A waiting program thread is woken by its tone being taken or by a signal; this is a safety
// net only.
constexpr int kProgramWaitMilliseconds = 1000;
// The longest the render thread sleeps on a device before it looks at the device's position.
constexpr int kDeviceLookMilliseconds = 500;
constexpr auto kFirstBackoff = 50ms;
constexpr auto kMaxBackoff = 2000ms;
// Silence a device gets before the stream whenever it starts afresh: 10 ms.
constexpr int kStartPadFrames = kSampleRate / 100;
// How long the render thread waits for a late tone when the device holds next to nothing.
constexpr auto kStarvedGrace = 2ms;
// How long a stop waits for a device that takes nothing more.
constexpr auto kStopPatience = 300ms;
// How long the first tone after idle waits for the device to open again before it goes on by
// the system clock (as from a lost device).
constexpr auto kReopenPatience = 500ms;

enum class DeviceState { Playing, SilentByChoice, NoDeviceAtStart, Lost, NoClock };

int MillisecondsUntil(SteadyClock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

void Signal(int fd) {
  if (fd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

void Consume(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(fd, &count, sizeof count);
}

}  // namespace

struct SoundOutput::Impl {
  explicit Impl(const SoundOptions& o) : options(o), stream(&Impl::TakenThunk, this) {}

  SoundOptions options;
  std::function<void()> aboutToWait;
  int watchFd = -1;
  std::function<void()> onWatchReady;

  // The tone stream: the program thread offers, the render thread renders and takes.
  ToneStream stream;
  // Readable when the render thread has decided what the program thread waits for.
  int programWakeFd = -1;
  // Readable when the program thread (or the device thread) has something for a render thread
  // that sleeps waiting for it: an offer, a stop, a device.
  int renderWakeFd = -1;
  std::atomic<bool> renderWaits{false};
  std::atomic<bool> quietWanted{false};

  bool stopped = false;  // program thread only
  std::atomic<bool> stopping{false};
  std::int64_t stopAtSample = 0;  // written before `stopping` is set
  std::thread renderThread;

  // Owned by the render thread while it runs; by Stop afterwards.
  std::unique_ptr<AlsaPcm> pcm;
  std::unique_ptr<AlsaPcm> clockless;  // a device that takes samples faster than real time
  DeviceSizing sizing;
  std::array<float, kChunkSamples> floatChunk{};
  std::array<std::int16_t, kChunkSamples> pcmChunk{};
  std::int64_t written = 0;               // frames written to the device since it was last started
  std::int64_t seenUnderruns = 0;         // of the device open now
  std::int64_t previousUnderruns = 0;     // of devices already closed
  SteadyClock::time_point endingSince{};  // when the render thread first saw the stop
  bool starvedGrace = false;              // waited a moment for the program's late tone
  bool padNextStart = false;              // the device starts afresh: silence goes first
  std::uint64_t offersLooked = 0;         // the offers made when the current round began

  // The device thread opens devices again after a failure, so the render thread never waits on
  // an open.
  std::thread deviceThread;
  std::mutex deviceMutex;
  std::condition_variable deviceWanted;
  bool needDevice = false;             // under deviceMutex
  bool openAtOnce = false;             // under deviceMutex: the device was closed, not lost
  bool deviceThreadStop = false;       // under deviceMutex
  std::unique_ptr<AlsaPcm> openedPcm;  // under deviceMutex
  std::unique_ptr<AlsaPcm> idlePcm;    // under deviceMutex: closed there, as nothing plays
  std::atomic<bool> deviceOpened{false};
  std::atomic<int> reopenError{0};  // the device closed while idle would not open again

  std::atomic<DeviceState> state{DeviceState::Playing};
  std::atomic<int> lastError{0};
  std::atomic<std::int64_t> underruns{0};
  std::atomic<std::int64_t> failures{0};
  std::atomic<std::int64_t> reopens{0};
  std::atomic<std::int64_t> slips{0};
  std::atomic<std::int64_t> starts{0};
  std::atomic<std::int64_t> sleeps{0};
  std::atomic<std::int64_t> releases{0};
  std::atomic<long> bufferFrames{0};
  std::atomic<long> periodFrames{0};
  std::atomic<long> minFillFrames{-1};
  std::atomic<long> maxFillFrames{-1};

  std::unique_ptr<RecordingSink> recording;

  // Where the heard stream stood when the render thread last looked, and whether it moves on
  // in real time from there (a device that plays, or the system clock).
  std::atomic<std::int64_t> heardSample{0};
  std::atomic<std::int64_t> heardAtNs{0};
  std::atomic<bool> heardMoves{false};
  std::atomic<bool> heardCapped{false};  // on a device: never past what it was given

  void PublishHeard(std::int64_t sample, bool moves, bool capped) {
    heardAtNs.store(SteadyClock::now().time_since_epoch().count(), std::memory_order_relaxed);
    heardMoves.store(moves, std::memory_order_relaxed);
    heardCapped.store(capped, std::memory_order_relaxed);
    heardSample.store(sample, std::memory_order_release);
  }

  static void TakenThunk(void* self) { Signal(static_cast<Impl*>(self)->programWakeFd); }

  void Adopt(std::unique_ptr<AlsaPcm> device) {
    pcm = std::move(device);
    seenUnderruns = 0;
    padNextStart = true;
    sizing = SizeDevice(pcm->BufferFrames(), pcm->PeriodFrames(), kSampleRate);
    bufferFrames.store(static_cast<long>(pcm->BufferFrames()));
    periodFrames.store(static_cast<long>(pcm->PeriodFrames()));
    written = 0;
  }

  // --- render thread ---

  // Hands rendered samples to the recording and converts them for the device.
  void Deliver(std::size_t samples) {
    for (std::size_t i = 0; i < samples; ++i) pcmChunk[i] = ToInt16Sample(floatChunk[i]);
    if (recording) recording->Push(std::span<const std::int16_t>(pcmChunk.data(), samples));
    if (clockless) {
      std::size_t done = 0;
      for (int tries = 0; done < samples && tries < 3; ++tries) {
        const std::int64_t taken =
            clockless->Write(pcmChunk.data() + done, static_cast<std::int64_t>(samples - done));
        if (taken < 0) {
          clockless.reset();
          break;
        }
        done += static_cast<std::size_t>(taken);
      }
    }
    if (quietWanted.load() && stream.Empty()) Signal(programWakeFd);
  }

  std::size_t RenderChunk(std::int64_t most, bool pastKnown) {
    const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(most, 0, kChunkSamples));
    const std::size_t got = stream.Render(std::span<float>(floatChunk.data(), count), pastKnown);
    Deliver(got);
    return got;
  }

  void SkipTo(std::int64_t sample) {
    const std::int64_t from = stream.Position();
    if (sample <= from || !stream.Quiet()) return;
    stream.SkipTo(sample);
    if (recording) recording->PushSilence(sample - from);
  }

  // Sleeps on the render wake (and the device's descriptors when `device`) until `deadline`;
  // with `forOffer`, a new offer wakes it too. Returns whether the device said it has room.
  bool Sleep(SteadyClock::time_point deadline, bool device, bool forOffer) {
    sleeps.fetch_add(1, std::memory_order_relaxed);
    std::array<pollfd, 1 + AlsaPcm::kMaxPollFds> fds{};
    fds[0] = {renderWakeFd, POLLIN, 0};
    int count = 1;
    if (device && pcm) count += pcm->PollDescriptors(fds.data() + 1, AlsaPcm::kMaxPollFds);
    if (forOffer) {
      renderWaits.store(true);
      // An offer made since the round looked, before the flag was seen, must not be slept
      // through; one the round has already planned for must not cut the sleep short.
      if (stream.OffersMade() != offersLooked || stopping.load()) {
        renderWaits.store(false);
        return false;
      }
    }
    const int timeout =
        deadline == SteadyClock::time_point::max() ? -1 : MillisecondsUntil(deadline);
    const int ready = poll(fds.data(), static_cast<nfds_t>(count), timeout);
    renderWaits.store(false);
    if (ready <= 0) return false;
    if ((fds[0].revents & POLLIN) != 0) Consume(renderWakeFd);
    return count > 1 && pcm->Writable(fds.data() + 1, count - 1);
  }

  void UpdateUnderruns() {
    underruns.store(previousUnderruns + (pcm ? pcm->Underruns() : 0), std::memory_order_relaxed);
  }

  void LoseDevice(int error, DeviceState why) {
    failures.fetch_add(why == DeviceState::Lost ? 1 : 0, std::memory_order_relaxed);
    lastError.store(error);
    state.store(why);
    UpdateUnderruns();
    previousUnderruns += pcm ? pcm->Underruns() : 0;
    // A device with no clock still gets the whole stream, paced by the system clock (a file
    // behind it holds every sample); one that failed is gone.
    if (why == DeviceState::NoClock) clockless = std::move(pcm);
    pcm.reset();
    if (why == DeviceState::Lost) {
      std::lock_guard lock(deviceMutex);
      needDevice = true;
    }
    deviceWanted.notify_one();
  }

  // One round of playing on the device. Returns false when the device is given up (lost, no
  // clock, or stopped because nothing plays) and the stream goes on by the system clock.
  enum class DeviceRound { Going, Idle, Gone, Finished };
  DeviceRound PlayRound(DeviceWatch& watch, bool& idleTail, std::int64_t& quietAt) {
    offersLooked = stream.OffersMade();
    const std::int64_t avail = pcm->Avail();
    UpdateUnderruns();
    if (avail < 0) {
      LoseDevice(static_cast<int>(avail), DeviceState::Lost);
      return DeviceRound::Gone;
    }
    const std::int64_t fill = sizing.bufferFrames - avail;
    if (pcm->Underruns() != seenUnderruns) {
      // An underrun was recovered: the device is empty and waits for a start again.
      seenUnderruns = pcm->Underruns();
      written = 0;
    }
    const auto now = SteadyClock::now();
    switch (watch.Observe(now, written - fill, pcm->Running() && fill > 0)) {
      case DeviceWatch::Verdict::Fine:
        break;
      case DeviceWatch::Verdict::Stalled:
        LoseDevice(-ETIMEDOUT, DeviceState::Lost);
        return DeviceRound::Gone;
      case DeviceWatch::Verdict::NoClock:
        LoseDevice(0, DeviceState::NoClock);
        return DeviceRound::Gone;
    }
    if (pcm->Running()) {
      PublishHeard(stream.Position() - std::max<std::int64_t>(pcm->Delay(), fill), true, true);
    } else {
      PublishHeard(stream.Position() - fill, false, true);
    }
    if (pcm->Running()) {
      if (minFillFrames.load(std::memory_order_relaxed) < 0 ||
          fill < minFillFrames.load(std::memory_order_relaxed)) {
        minFillFrames.store(static_cast<long>(fill), std::memory_order_relaxed);
      }
    }

    const bool ending = stopping.load();
    if (ending) {
      if (stream.Position() >= stopAtSample) return DeviceRound::Finished;
      // A device that takes nothing more does not hold up the end.
      if (endingSince == SteadyClock::time_point{}) endingSince = now;
      if (now - endingSince > kStopPatience + DurationOf(sizing.bufferFrames, kSampleRate)) {
        return DeviceRound::Finished;
      }
    }
    const bool quiet = !ending && stream.Quiet() && !stream.OfferPending();
    if (!quiet) idleTail = false;

    if (padNextStart && !ending && !quiet && avail >= kStartPadFrames && !pcm->Running()) {
      // A started stream's first milliseconds are lost on some devices (a sound server's new
      // stream, a card's ramp): they are silence the stream does not count, never its sound.
      padNextStart = false;
      std::fill_n(pcmChunk.begin(), kStartPadFrames, std::int16_t{0});
      const std::int64_t taken = pcm->Write(pcmChunk.data(), kStartPadFrames);
      if (taken < 0) {
        LoseDevice(static_cast<int>(taken), DeviceState::Lost);
        return DeviceRound::Gone;
      }
      written += taken;
      return DeviceRound::Going;
    }

    std::size_t got = 0;
    bool starved = false;
    if (avail > 0) {
      std::int64_t want = avail;
      bool pastKnown = ending;
      if (ending) want = std::min(want, stopAtSample - stream.Position());
      if (quiet) {
        // The last tone has played out in the render: a little silence after it, then the
        // device is stopped once it has played everything that was heard.
        if (!idleTail) {
          idleTail = true;
          quietAt = stream.Position() + sizing.tailFrames;
        }
        want = std::min(want, quietAt - stream.Position());
        pastKnown = true;
      }
      if (want > 0) got = RenderChunk(want, pastKnown);
      starved = got == 0 && !quiet && !ending;
      if (got > 0) starvedGrace = false;
    }
    if (got > 0) {
      std::size_t done = 0;
      const auto giveUp = SteadyClock::now() + sizing.stallAfter;
      while (done < got) {
        const std::int64_t taken =
            pcm->Write(pcmChunk.data() + done, static_cast<std::int64_t>(got - done));
        if (taken < 0) {
          LoseDevice(static_cast<int>(taken), DeviceState::Lost);
          return DeviceRound::Gone;
        }
        done += static_cast<std::size_t>(taken);
        if (done < got) {
          // The device reported room it did not take: wait for it, with a way out.
          if (SteadyClock::now() > giveUp) {
            LoseDevice(-ETIMEDOUT, DeviceState::Lost);
            return DeviceRound::Gone;
          }
          Sleep(SteadyClock::now() + std::chrono::milliseconds(kDeviceLookMilliseconds), true,
                false);
        }
      }
      written += static_cast<std::int64_t>(got);
      const std::int64_t newFill = fill + static_cast<std::int64_t>(got);
      if (newFill > maxFillFrames.load(std::memory_order_relaxed)) {
        maxFillFrames.store(static_cast<long>(newFill), std::memory_order_relaxed);
      }
      if (!pcm->Running() && newFill >= sizing.startFrames) StartDevice(watch);
      if (newFill < sizing.bufferFrames) return DeviceRound::Going;  // room left: go on
    }

    // Nothing more to write for now. A device holding samples plays them.
    if (!pcm->Running() && fill + static_cast<std::int64_t>(got) > 0) StartDevice(watch);
    if (ending) {
      Sleep(SteadyClock::now() + kStopPatience, true, false);
      return DeviceRound::Going;
    }
    if (quiet) {
      if (stream.Position() < quietAt) {
        Sleep(SteadyClock::now() + std::chrono::milliseconds(kDeviceLookMilliseconds), true, true);
        return DeviceRound::Going;
      }
      // Stop once what was heard has played: the delay is down to the tail of silence.
      const std::int64_t delay = pcm->Delay();
      if (delay < 0 || delay <= sizing.tailFrames / 2 || !pcm->Running()) return DeviceRound::Idle;
      const auto until =
          SteadyClock::now() + DurationOf(delay - sizing.tailFrames / 2, kSampleRate);
      Sleep(until, false, true);
      return DeviceRound::Going;
    }
    if (starved) {
      // The program's next tone is due: wait for it while what the device holds lasts (a
      // sound server takes from the buffer in bursts, so its delay says it, not the room),
      // then fill with silence so the device never runs dry.
      const std::int64_t delay = pcm->Delay();
      if (delay <= sizing.lowWaterFrames || !pcm->Running()) {
        // A moment's grace first: the program thread answers a taken tone within it, and a
        // device that swallows everything at once (no clock, not yet found out) holds nothing.
        if (!starvedGrace) {
          starvedGrace = true;
          Sleep(SteadyClock::now() + kStarvedGrace, false, true);
          return DeviceRound::Going;
        }
        if (RenderSilence(avail, watch)) return DeviceRound::Going;
        return DeviceRound::Gone;
      }
      Sleep(SteadyClock::now() + DurationOf(delay - sizing.lowWaterFrames, kSampleRate), false,
            true);
      return DeviceRound::Going;
    }
    Sleep(SteadyClock::now() + std::chrono::milliseconds(kDeviceLookMilliseconds), true, false);
    return DeviceRound::Going;
  }

  // The program is late: silence fills the device's room.
  bool RenderSilence(std::int64_t avail, DeviceWatch& watch) {
    const std::size_t got = RenderChunk(avail, true);
    std::size_t done = 0;
    while (done < got) {
      const std::int64_t taken =
          pcm->Write(pcmChunk.data() + done, static_cast<std::int64_t>(got - done));
      if (taken <= 0) {
        LoseDevice(taken < 0 ? static_cast<int>(taken) : -EIO, DeviceState::Lost);
        return false;
      }
      done += static_cast<std::size_t>(taken);
    }
    written += static_cast<std::int64_t>(got);
    if (!pcm->Running()) StartDevice(watch);
    return true;
  }

  void StartDevice(DeviceWatch& watch) {
    if (pcm->Start() < 0) return;
    starts.fetch_add(1, std::memory_order_relaxed);
    watch.Start(SteadyClock::now(), 0);
    written = pcm->BufferFrames() - std::max<std::int64_t>(pcm->Avail(), 0);
  }

  // Hands the device to the device thread to close; it opens it again for the next tone.
  void ReleaseDevice() {
    UpdateUnderruns();
    previousUnderruns += pcm->Underruns();
    {
      std::lock_guard lock(deviceMutex);
      idlePcm = std::move(pcm);
    }
    deviceWanted.notify_one();
    releases.fetch_add(1, std::memory_order_relaxed);
  }

  // The next tone is taken and the stream stands where it begins: it waits there, unrendered,
  // for the device, so nothing of it is lost while the device opens. Returns true when the
  // device is back; otherwise (it failed, took too long, or the output stops) the stream goes
  // on by the system clock and the device thread keeps trying.
  bool ReopenAfterIdle() {
    reopenError.store(0);
    {
      std::lock_guard lock(deviceMutex);
      needDevice = true;
      openAtOnce = true;
    }
    deviceWanted.notify_one();
    PublishHeard(stream.Position(), false, false);
    const auto giveUp = SteadyClock::now() + kReopenPatience;
    for (;;) {
      if (deviceOpened.exchange(false)) {
        std::unique_lock lock(deviceMutex);
        if (openedPcm) {
          Adopt(std::move(openedPcm));
          return true;
        }
      }
      if (stopping.load()) return false;
      const int error = reopenError.exchange(0);
      if (error != 0 || SteadyClock::now() >= giveUp) {
        failures.fetch_add(1, std::memory_order_relaxed);
        lastError.store(error != 0 ? error : -ETIMEDOUT);
        state.store(DeviceState::Lost);
        return false;
      }
      Sleep(giveUp, false, false);
    }
  }

  // One round of timing by the system clock: the stream is rendered up to the present (or
  // skipped, while it is silent), then the thread sleeps until the next thing it must do.
  // Returns true when a device takes over.
  bool ClockRound(SystemTiming& timing, bool& idleDevice) {
    offersLooked = stream.OffersMade();
    const auto now = SteadyClock::now();
    if (stopping.load()) {
      while (stream.Position() < stopAtSample) {
        if (RenderChunk(stopAtSample - stream.Position(), true) == 0) break;
      }
      return false;
    }
    std::int64_t target = timing.PositionAt(now, kSampleRate);
    PublishHeard(target, true, false);
    if (target - stream.Position() > kMaxClockLagSamples && !stream.Quiet()) {
      slips.fetch_add(1, std::memory_order_relaxed);
      timing.Anchor(now, stream.Position());
      target = stream.Position();
    }
    SkipTo(target);
    RenderChunk(0, true);  // an offer due now is taken now
    while (stream.Position() < target) {
      if (RenderChunk(target - stream.Position(), true) == 0) break;
    }

    // A device stopped while idle starts again for the next tone, one closed opens again; one
    // found again takes over once the stream is back in time.
    if (idleDevice && (stream.OfferPending() || !stream.Quiet())) {
      idleDevice = false;
      if (pcm || ReopenAfterIdle()) return true;
      timing.Anchor(SteadyClock::now(), stream.Position());
      return false;
    }
    if (!idleDevice && deviceOpened.exchange(false)) {
      std::unique_lock lock(deviceMutex);
      if (openedPcm) {
        Adopt(std::move(openedPcm));
        lock.unlock();
        lastError.store(0);
        state.store(DeviceState::Playing);
        return true;
      }
    }

    SteadyClock::time_point wake = SteadyClock::time_point::max();
    if (stream.OfferPending()) {
      wake = timing.DueAt(stream.OfferDueAt(), kSampleRate);
    } else if (!stream.Quiet()) {
      wake = timing.DueAt(stream.KnownUntil() + 2 * ToneStream::kLookaheadSamples, kSampleRate);
    }
    Sleep(wake, false, true);
    return false;
  }

  void RenderLoop() {
    SystemTiming timing;
    timing.Anchor(SteadyClock::now(), 0);
    DeviceWatch watch(kSampleRate, 0, 0ms);
    bool idleDevice = false;  // the device was stopped or closed as nothing plays
    bool idleTail = false;
    std::int64_t quietAt = 0;
    if (pcm) watch = DeviceWatch(kSampleRate, sizing.bufferFrames, sizing.stallAfter);
    for (;;) {
      if (stopping.load() && stream.Position() >= stopAtSample) break;
      if (pcm && !idleDevice) {
        switch (PlayRound(watch, idleTail, quietAt)) {
          case DeviceRound::Going:
            continue;
          case DeviceRound::Finished:
            return;
          case DeviceRound::Idle: {
            // What is left in the device is silence: stop it (and close it where an open
            // stream costs wakeups), and let the system clock keep time from what it has
            // played.
            const std::int64_t delay = std::max<std::int64_t>(pcm->Delay(), 0);
            pcm->Stop();
            written = 0;
            padNextStart = true;
            if (pcm->ClosesWhenIdle()) ReleaseDevice();
            idleDevice = true;
            idleTail = false;
            timing.Anchor(SteadyClock::now(), stream.Position() - delay);
            continue;
          }
          case DeviceRound::Gone:
            timing.Anchor(SteadyClock::now(), stream.Position());
            continue;
        }
      }
      if (ClockRound(timing, idleDevice)) {
        // The device plays again from where the stream stands now.
        written = 0;
        watch = DeviceWatch(kSampleRate, sizing.bufferFrames, sizing.stallAfter);
      }
    }
  }

  // --- device thread ---

  void DeviceLoop() {
    for (;;) {
      std::unique_ptr<AlsaPcm> idle;
      bool atOnce = false;
      {
        std::unique_lock lock(deviceMutex);
        deviceWanted.wait(lock, [this] { return needDevice || idlePcm || deviceThreadStop; });
        if (deviceThreadStop) return;
        idle = std::move(idlePcm);
      }
      // Closed first: the next open may want what it held.
      idle.reset();
      {
        std::lock_guard lock(deviceMutex);
        if (!needDevice) continue;
        atOnce = std::exchange(openAtOnce, false);
      }
      auto backoff = std::chrono::milliseconds(kFirstBackoff);
      for (bool first = true;; first = false) {
        if (!first || !atOnce) {
          std::unique_lock lock(deviceMutex);
          if (deviceWanted.wait_for(lock, backoff, [this] { return deviceThreadStop; })) return;
        }
        int error = 0;
        std::unique_ptr<AlsaPcm> device =
            AlsaPcm::Open(options.device, options.bufferMilliseconds, error);
        if (device) {
          if (!first || !atOnce) reopens.fetch_add(1, std::memory_order_relaxed);
          {
            std::lock_guard lock(deviceMutex);
            needDevice = false;
            openedPcm = std::move(device);
          }
          deviceOpened.store(true);
          Signal(renderWakeFd);
          break;
        }
        lastError.store(error);
        if (first && atOnce) {
          reopenError.store(error != 0 ? error : -EIO);
          Signal(renderWakeFd);
        }
        backoff = std::min<std::chrono::milliseconds>(backoff * 2, kMaxBackoff);
      }
    }
  }
};

SoundOutput::SoundOutput(const SoundOptions& options) : impl_(std::make_unique<Impl>(options)) {
  Impl& s = *impl_;
  SilenceAlsaErrors();
  std::unique_ptr<AlsaPcm> device;
  int error = 0;
  if (!options.silent) {
    // First, so that a required device that fails leaves no recording file truncated.
    device = AlsaPcm::Open(options.device, options.bufferMilliseconds, error);
    if (!device && options.requireDevice) {
      throw SoundDeviceError("cannot open the sound device '" + options.device +
                             "': " + PcmErrorText(error));
    }
  }
  if (!options.recordPath.empty()) {
    s.recording = std::make_unique<RecordingSink>(options.recordPath, kSampleRate);
  }
  s.programWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  s.renderWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (options.silent) {
    s.state = DeviceState::SilentByChoice;
  } else {
    if (device) {
      s.Adopt(std::move(device));
    } else {
      s.state = DeviceState::NoDeviceAtStart;
      s.lastError = error;
      s.needDevice = true;
    }
    s.deviceThread = StartQuietThread([&s] { s.DeviceLoop(); });
  }
  s.renderThread = StartQuietThread([&s] { s.RenderLoop(); });
}

SoundOutput::~SoundOutput() { Stop(); }

void SoundOutput::SetAboutToWait(std::function<void()> aboutToWait) {
  impl_->aboutToWait = std::move(aboutToWait);
}

void SoundOutput::SetWaitWatch(int fd, std::function<void()> onReady) {
  impl_->watchFd = onReady ? fd : -1;
  impl_->onWatchReady = std::move(onReady);
}

std::string SoundOutput::Notice() const {
  const Impl& s = *impl_;
  const int error = s.lastError.load();
  const std::string reason = error == -ETIMEDOUT ? "stream stalled" : PcmErrorText(error);
  switch (s.state.load()) {
    case DeviceState::Playing:
    case DeviceState::SilentByChoice:  // the operator asked for it: nothing to tell
      break;
    case DeviceState::NoDeviceAtStart:
      // What matters first: row 25 cuts the notice at column 80.
      return "Running silent, no sound device: " + s.options.device + ": " + reason;
    case DeviceState::Lost:
      return "Sound device lost, retrying: " + s.options.device + ": " + reason;
    case DeviceState::NoClock:
      return "Sound device keeps no time, timed by the system clock: " + s.options.device;
  }
  if (s.recording) {
    if (const int recordError = s.recording->WriteError(); recordError != 0) {
      return "Recording stopped: " + s.options.recordPath + ": " + std::strerror(recordError);
    }
  }
  return "";
}

namespace {

// Sleeps until the render thread wakes the program thread, a signal arrives or the watched
// descriptor is ready (then its callback runs), then serves the signal.
void WaitForRenderThread(int wakeFd, int watchFd, const std::function<void()>& onWatchReady) {
  pollfd fds[3] = {{wakeFd, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}, {watchFd, POLLIN, 0}};
  if (poll(fds, 3, wakeFd < 0 ? 10 : kProgramWaitMilliseconds) > 0) {
    if ((fds[0].revents & POLLIN) != 0) Consume(wakeFd);
    if (fds[2].revents != 0) onWatchReady();
  }
  ServePendingSignals();
}

}  // namespace

ToneResult SoundOutput::PlayTone(std::int16_t hz, float ticks) {
  Impl& s = *impl_;
  const ToneRequest request = CheckToneRequest(hz, ticks);
  switch (request.kind) {
    case ToneRequest::Kind::Illegal:
      return ToneResult::IllegalFunctionCall;
    case ToneRequest::Kind::Return:
      return ToneResult::Returned;
    case ToneRequest::Kind::Silence:
      Silence();
      return ToneResult::Silenced;
    case ToneRequest::Kind::Play:
      break;
  }
  if (s.stopped) return ToneResult::Returned;

  // The render thread takes the tone between two blocks once the wait rule holds at the render
  // position, so it is on its exact period however late this thread wakes.
  ToneResult result = ToneResult::Returned;
  s.stream.Offer({hz, request.periods, request.pitchLegal});
  if (s.renderWaits.exchange(false)) Signal(s.renderWakeFd);
  if (s.aboutToWait) s.aboutToWait();
  try {
    while (!s.stream.Decided(result))
      WaitForRenderThread(s.programWakeFd, s.watchFd, s.onWatchReady);
  } catch (...) {
    s.stream.Withdraw();
    throw;
  }
  return result;
}

void SoundOutput::Silence() {
  impl_->stream.Silence();
  if (impl_->renderWaits.exchange(false)) Signal(impl_->renderWakeFd);
}

void SoundOutput::WaitUntilQuiet() {
  Impl& s = *impl_;
  if (s.stopped) return;
  s.quietWanted = true;
  try {
    while (!s.stream.Empty()) {
      if (s.renderWaits.exchange(false)) Signal(s.renderWakeFd);
      WaitForRenderThread(s.programWakeFd, s.watchFd, s.onWatchReady);
    }
  } catch (...) {
    s.quietWanted = false;
    throw;
  }
  s.quietWanted = false;
}

void SoundOutput::Stop() {
  Impl& s = *impl_;
  if (s.stopped) return;
  s.stopped = true;
  // The stream ends where a silence now would begin, so a sounding tone fades out as usual.
  s.stopAtSample = s.stream.SilenceForEnd();
  s.stopping = true;
  Signal(s.renderWakeFd);
  s.renderThread.join();

  if (s.deviceThread.joinable()) {
    {
      std::lock_guard lock(s.deviceMutex);
      s.deviceThreadStop = true;
    }
    s.deviceWanted.notify_all();
    s.deviceThread.join();
  }
  for (std::unique_ptr<AlsaPcm>* device : {&s.pcm, &s.clockless}) {
    if (!*device) continue;
    (*device)->Drain(kStopPatience +
                     std::chrono::milliseconds((*device)->BufferFrames() * 1000 / kSampleRate));
    device->reset();
  }
  s.openedPcm.reset();
  s.idlePcm.reset();
  if (s.recording) s.recording->Finish();
  for (int* fd : {&s.programWakeFd, &s.renderWakeFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

Tone SoundOutput::LastTone() const { return impl_->stream.LastTone(); }

std::int64_t SoundOutput::HeardSample() const {
  const Impl& s = *impl_;
  const std::int64_t sample = s.heardSample.load(std::memory_order_acquire);
  if (!s.heardMoves.load(std::memory_order_relaxed)) return sample;
  const auto since = SteadyClock::now().time_since_epoch() -
                     SteadyClock::duration(s.heardAtNs.load(std::memory_order_relaxed));
  const std::int64_t heard =
      sample + SamplesIn(std::max(since, SteadyClock::duration::zero()), kSampleRate);
  return s.heardCapped.load(std::memory_order_relaxed) ? std::min(heard, s.stream.Position())
                                                       : heard;
}

SoundStats SoundOutput::Stats() const {
  const Impl& s = *impl_;
  SoundStats stats;
  stats.renderedSamples = s.stream.Position();
  stats.underruns = s.underruns.load();
  stats.deviceFailures = s.failures.load();
  stats.reopens = s.reopens.load();
  stats.clockSlips = s.slips.load();
  stats.droppedRecordingSamples = s.recording ? s.recording->DroppedSamples() : 0;
  stats.blockSamples = ToneStream::kBlockSamples;
  stats.leadSamples = ToneStream::kLeadSamples;
  stats.deviceStarts = s.starts.load();
  stats.renderSleeps = s.sleeps.load();
  stats.idleReleases = s.releases.load();
  stats.deviceBufferSamples = s.bufferFrames.load();
  stats.devicePeriodSamples = s.periodFrames.load();
  stats.minDeviceFillSamples = s.minFillFrames.load();
  stats.maxDeviceFillSamples = s.maxFillFrames.load();
  return stats;
}

}  // namespace foxtone
