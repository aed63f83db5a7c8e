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
#include <system_error>
#include <thread>
#include <utility>

#include "platform/posix/process/quiet_thread.h"
#include "platform/posix/process/signals.h"
#include "platform/posix/sound/device_link.h"
#include "platform/posix/sound/device_sizing.h"
#include "platform/posix/sound/device_watch.h"
#include "platform/posix/sound/recording_sink.h"
#include "platform/posix/sound/system_timing.h"
#include "platform/posix/sound/wav_recorder.h"
#include "platform/sound/device_round.h"
#include "platform/sound/pcm_sample.h"
#include "platform/sound/synthesis.h"
#include "platform/sound/tone_stream.h"

namespace foxtone {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The most the render thread renders at once; a device's room is written in pieces this big.
constexpr int kChunkSamples = 8192;
// A waiting program thread is woken by its tone being taken or by a signal; this is a safety
// net only.
constexpr int kProgramWaitMilliseconds = 1000;
// The longest the render thread sleeps on a device before it looks at the device's position.
constexpr int kDeviceLookMilliseconds = 500;
// How long the render thread waits for a late tone when the device holds next to nothing.
constexpr auto kStarvedGrace = 2ms;
// How long a stop waits for a device that takes nothing more.
constexpr auto kStopPatience = 300ms;
// How long the first tone after idle waits for the device to open again before it goes on by
// the system clock (as from a lost device).
constexpr auto kReopenPatience = 500ms;

int MillisecondsUntil(SteadyClock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

void Signal(int fd) {
  if (fd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

// A wake-up descriptor; one that cannot be made leaves nothing to wait on.
int MakeWakeFd() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "eventfd for a wake-up descriptor");
  }
  return fd;
}

void Consume(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(fd, &count, sizeof count);
}

}  // namespace

struct SoundOutput::Impl {
  explicit Impl(const SoundOptions& o)
      : options(o),
        gain(LevelGain(o.levelDb)),
        stream(&Impl::TakenThunk, this),
        link(o.device, o.bufferMilliseconds, [this] { Signal(renderWakeFd); }) {}
  ~Impl() {
    link.Stop();
    for (int fd : {programWakeFd, renderWakeFd}) {
      if (fd >= 0) close(fd);
    }
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  SoundOptions options;
  const float gain;  // of the level, applied in the one conversion every sample goes through
  std::function<void()> aboutToWait;
  int watchFd = -1;
  std::function<void()> onWatchReady;

  // The tone stream: the program thread offers, the render thread renders and takes.
  ToneStream stream;
  // Readable when the render thread has decided what the program thread waits for.
  int programWakeFd = -1;
  // Readable when the program thread (or the device link) has something for a render thread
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

  DeviceLink link;

  std::atomic<std::int64_t> underruns{0};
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

  // Converts rendered samples at the level for the device and hands them to the recording.
  void Deliver(std::size_t samples) {
    ToInt16Samples(std::span<const float>(floatChunk.data(), samples), pcmChunk, gain);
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

  SteadyClock::time_point After(std::int64_t samples) const {
    return SteadyClock::now() + DurationOf(samples, kSampleRate);
  }
  static SteadyClock::time_point AfterLook() {
    return SteadyClock::now() + std::chrono::milliseconds(kDeviceLookMilliseconds);
  }

  void UpdateUnderruns() {
    underruns.store(previousUnderruns + (pcm ? pcm->Underruns() : 0), std::memory_order_relaxed);
  }

  // Gives the device up; the link closes it. A device with no clock still gets the whole
  // stream, paced by the system clock (a file behind it holds every sample).
  void LoseDevice(int error, DeviceState why) {
    UpdateUnderruns();
    previousUnderruns += pcm ? pcm->Underruns() : 0;
    if (why == DeviceState::NoClock) clockless = std::move(pcm);
    link.Lose(std::move(pcm), error, why);
  }

  // Writes all of pcmChunk's first `count` frames, waiting for room the device reported and did
  // not take, with a way out. False when the device is lost.
  bool WriteAll(std::size_t count) {
    std::size_t done = 0;
    const auto giveUp = SteadyClock::now() + sizing.stallAfter;
    while (done < count) {
      const std::int64_t taken =
          pcm->Write(pcmChunk.data() + done, static_cast<std::int64_t>(count - done));
      if (taken < 0) {
        LoseDevice(static_cast<int>(taken), DeviceState::Lost);
        return false;
      }
      done += static_cast<std::size_t>(taken);
      if (done < count) {
        if (SteadyClock::now() > giveUp) {
          LoseDevice(-ETIMEDOUT, DeviceState::Lost);
          return false;
        }
        Sleep(AfterLook(), true, false);
      }
    }
    return true;
  }

  // One round of playing on the device.
  enum class DeviceRound { Going, Idle, Gone, Finished };
  DeviceRound PlayRound(DeviceWatch& watch, IdleTail& tail) {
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
    const bool running = pcm->Running();
    if (running) {
      PublishHeard(stream.Position() - std::max<std::int64_t>(pcm->Delay(), fill), true, true);
      if (minFillFrames.load(std::memory_order_relaxed) < 0 ||
          fill < minFillFrames.load(std::memory_order_relaxed)) {
        minFillFrames.store(static_cast<long>(fill), std::memory_order_relaxed);
      }
    } else {
      PublishHeard(stream.Position() - fill, false, true);
    }

    DeviceRoundView view;
    view.roomFrames = avail;
    view.fillFrames = fill;
    view.running = running;
    view.ending = stopping.load();
    view.position = stream.Position();
    view.stopAtSample = stopAtSample;
    if (view.ending) {
      if (endingSince == SteadyClock::time_point{}) endingSince = now;
      view.endingOverdue =
          now - endingSince > kStopPatience + DurationOf(sizing.bufferFrames, kSampleRate);
    }
    view.streamQuiet = stream.Quiet();
    view.offerPending = stream.OfferPending();
    view.padNextStart = padNextStart;
    view.tailFrames = sizing.tailFrames;
    const FillPlan plan = PlanFill(view, tail);
    tail = plan.tail;
    switch (plan.kind) {
      case FillPlan::Kind::Finish:
        return DeviceRound::Finished;
      case FillPlan::Kind::Pad: {
        padNextStart = false;
        std::fill_n(pcmChunk.begin(), plan.frames, std::int16_t{0});
        const std::int64_t taken = pcm->Write(pcmChunk.data(), plan.frames);
        if (taken < 0) {
          LoseDevice(static_cast<int>(taken), DeviceState::Lost);
          return DeviceRound::Gone;
        }
        written += taken;
        return DeviceRound::Going;
      }
      case FillPlan::Kind::Render:
        break;
    }

    const std::size_t got = plan.frames > 0 ? RenderChunk(plan.frames, plan.pastKnown) : 0;
    const auto rendered = static_cast<std::int64_t>(got);
    if (got > 0) {
      starvedGrace = false;
      if (!WriteAll(got)) return DeviceRound::Gone;
      written += rendered;
      const std::int64_t newFill = fill + rendered;
      if (newFill > maxFillFrames.load(std::memory_order_relaxed)) {
        maxFillFrames.store(static_cast<long>(newFill), std::memory_order_relaxed);
      }
      if (!pcm->Running() && newFill >= sizing.startFrames) StartDevice(watch);
    }

    AfterFillView after;
    after.ending = view.ending;
    after.quiet = plan.quiet;
    after.roomFrames = avail;
    after.renderedFrames = rendered;
    after.fillFrames = fill;
    after.bufferFrames = sizing.bufferFrames;
    after.position = stream.Position();
    after.quietAt = tail.quietAt;
    const RoundWait wait = PlanAfterFill(after);
    if (wait == RoundWait::Again) return DeviceRound::Going;

    // Nothing more to write for now. A device holding samples plays them.
    if (!pcm->Running() && fill + rendered > 0) StartDevice(watch);
    switch (wait) {
      case RoundWait::Again:
        return DeviceRound::Going;
      case RoundWait::Ending:
        Sleep(SteadyClock::now() + kStopPatience, true, false);
        return DeviceRound::Going;
      case RoundWait::TailToGo:
        Sleep(AfterLook(), true, true);
        return DeviceRound::Going;
      case RoundWait::PlayedOut: {
        // As for a late tone: a device without a clock, not yet found out, has what it took
        // ahead of real time still to play, and stopping it now would restart it with a pad.
        const std::int64_t holds =
            std::max(pcm->Delay(), watch.AheadOfRealTime(SteadyClock::now(), written - fill));
        const RoundStep step = PlayedOutStep(holds, pcm->Running(), sizing.tailFrames);
        if (step.kind == RoundStep::Kind::GoIdle) return DeviceRound::Idle;
        Sleep(After(step.samples), false, true);
        return DeviceRound::Going;
      }
      case RoundWait::Starved: {
        // A device without a clock of its own, not yet found out, reads no delay although the
        // stream it took runs ahead of real time: the program is not late until that has passed.
        const RoundStep step =
            StarvedStep(pcm->Delay(), watch.AheadOfRealTime(SteadyClock::now(), written - fill),
                        pcm->Running(), sizing.lowWaterFrames, starvedGrace);
        switch (step.kind) {
          case RoundStep::Kind::Grace:
            starvedGrace = true;
            Sleep(SteadyClock::now() + kStarvedGrace, false, true);
            return DeviceRound::Going;
          case RoundStep::Kind::FillSilence:
            return RenderSilence(avail, watch) ? DeviceRound::Going : DeviceRound::Gone;
          case RoundStep::Kind::GoIdle:
          case RoundStep::Kind::Sleep:
            break;
        }
        Sleep(After(step.samples), false, true);
        return DeviceRound::Going;
      }
      case RoundWait::Look:
        break;
    }
    Sleep(AfterLook(), true, false);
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

  // What is left in the device is silence: a card (or a file) is stopped; a sound server's
  // stream, which costs wakeups while open, goes to the link to close (there, since its
  // plugin waits on the server), and opens again for the next tone.
  void IdleDevice() {
    UpdateUnderruns();
    if (!pcm->ClosesWhenIdle()) {
      pcm->Stop();
      return;
    }
    previousUnderruns += pcm->Underruns();
    link.ReleaseIdle(std::move(pcm));
    releases.fetch_add(1, std::memory_order_relaxed);
  }

  // The next tone is taken and the stream stands where it begins: it waits there, unrendered,
  // for the device, so nothing of it is lost while the device opens. Returns true when the
  // device is back; otherwise (it failed, took too long, or the output stops) the stream goes
  // on by the system clock and the link keeps trying.
  bool ReopenAfterIdle() {
    link.AskReopen();
    PublishHeard(stream.Position(), false, false);
    const auto giveUp = SteadyClock::now() + kReopenPatience;
    for (;;) {
      if (std::unique_ptr<AlsaPcm> device = link.TakeOpened()) {
        Adopt(std::move(device));
        return true;
      }
      if (stopping.load()) return false;
      const int error = link.TakeReopenError();
      if (error != 0 || SteadyClock::now() >= giveUp) {
        link.ReopenFailed(error);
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
    if (ClockSlipped(target, stream.Position(), stream.Quiet())) {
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
    if (!idleDevice) {
      if (std::unique_ptr<AlsaPcm> device = link.TakeOpened()) {
        Adopt(std::move(device));
        link.Found();
        return true;
      }
    }

    const std::optional<std::int64_t> wakeSample = ClockWakeSample(
        stream.OfferPending(), stream.OfferDueAt(), stream.Quiet(), stream.KnownUntil());
    Sleep(wakeSample ? timing.DueAt(*wakeSample, kSampleRate) : SteadyClock::time_point::max(),
          false, true);
    return false;
  }

  void RenderLoop() {
    SystemTiming timing;
    timing.Anchor(SteadyClock::now(), 0);
    DeviceWatch watch(kSampleRate, 0, 0ms);
    bool idleDevice = false;  // the device was stopped or closed as nothing plays
    IdleTail tail;
    if (pcm) watch = DeviceWatch(kSampleRate, sizing.bufferFrames, sizing.stallAfter);
    for (;;) {
      if (stopping.load() && stream.Position() >= stopAtSample) break;
      if (pcm && !idleDevice) {
        switch (PlayRound(watch, tail)) {
          case DeviceRound::Going:
            continue;
          case DeviceRound::Finished:
            return;
          case DeviceRound::Idle: {
            // The system clock keeps time from what the device has played.
            const std::int64_t delay = std::max<std::int64_t>(pcm->Delay(), 0);
            IdleDevice();
            written = 0;
            padNextStart = true;
            idleDevice = true;
            tail.planned = false;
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
};

SoundOutput::SoundOutput(const SoundOptions& options) : impl_(std::make_unique<Impl>(options)) {
  Impl& s = *impl_;
  SilenceAlsaErrors();
  // First: without them nothing could wait, and nothing else has been made yet.
  s.programWakeFd = MakeWakeFd();
  s.renderWakeFd = MakeWakeFd();
  std::unique_ptr<AlsaPcm> device;
  int error = 0;
  if (!options.silent) {
    // Before the recording, so that a required device that fails leaves no file truncated.
    device = AlsaPcm::Open(options.device, options.bufferMilliseconds, error);
    if (!device && options.requireDevice) {
      throw SoundDeviceError("cannot open the sound device '" + options.device +
                             "': " + PcmErrorText(error));
    }
  }
  if (!options.recordPath.empty()) {
    s.recording = std::make_unique<RecordingSink>(
        options.recordPath, kSampleRate,
        options.overwriteRecording ? ExistingFile::Overwrite : ExistingFile::Refuse);
  }
  if (options.silent) {
    s.link.StartSilent();
  } else {
    const bool opened = device != nullptr;
    if (device) s.Adopt(std::move(device));
    s.link.Start(opened, error);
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
  if (std::string notice = s.link.Notice(); !notice.empty()) return notice;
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
  if (const std::optional<ToneResult> answer = AnswerAtOnce(request, *this)) return *answer;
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

  s.link.Stop();
  for (std::unique_ptr<AlsaPcm>* device : {&s.pcm, &s.clockless}) {
    if (!*device) continue;
    (*device)->Drain(kStopPatience +
                     std::chrono::milliseconds((*device)->BufferFrames() * 1000 / kSampleRate));
    device->reset();
  }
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

bool SoundOutput::HeardLive() const { return impl_->heardMoves.load(std::memory_order_relaxed); }

SoundStats SoundOutput::Stats() const {
  const Impl& s = *impl_;
  SoundStats stats;
  stats.renderedSamples = s.stream.Position();
  stats.underruns = s.underruns.load();
  stats.deviceFailures = s.link.Failures();
  stats.reopens = s.link.Reopens();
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
