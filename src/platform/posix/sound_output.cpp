#include "platform/posix/sound_output.h"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/signals.h"
#include "platform/posix/wav_recorder.h"
#include "platform/synthesis.h"

namespace foxtone {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 10 ms at a time: small enough for a short lead, large enough to keep wakeups cheap.
constexpr int kBlockSamples = kSampleRate / 100;
// How far past the rendered stream the synthesis looks to shape an edge (a soft edge of 3 ms is
// decided that long before the tone ends, the band-limited step reaches half its width ahead),
// with room to spare. A tone queued at least this far ahead of the render position is rendered
// exactly as if it had been queued from the start.
constexpr int kLookaheadSamples = 256;
// The program's present lies a block beyond that: the render thread moves a block at a time, so
// the spans from that earliest period to the present tile the time axis block after block, and
// a waiting PlayTone sees the moment its wait ends, to the period, in one of them.
constexpr int kLeadSamples = kBlockSamples + kLookaheadSamples;

// A device that takes no samples for this many waits in a row has stalled.
constexpr int kWaitSliceMilliseconds = 100;
constexpr int kStalledWaits = 10;
// Timing from the system clock that falls this far behind (the process was stopped; more than a
// stall takes to be found) takes up from the present instead of rushing the missed stream out.
constexpr auto kMaxClockLag = 1500ms;
// How long the render thread holds a block for a PlayTone whose wait is over: far less than the
// device's buffer, so a program thread starved of CPU costs it a gap, never the device.
constexpr auto kMaxHoldForWaiter = 5ms;
constexpr auto kBlockDuration =
    std::chrono::nanoseconds(1'000'000'000LL * kBlockSamples / kSampleRate);
constexpr auto kFirstBackoff = 50ms;
constexpr auto kMaxBackoff = 2000ms;
// The recording's ring between the render thread and the file writer: about 5 s of samples.
constexpr std::size_t kRingSamples = std::size_t{1} << 18;
constexpr auto kWriterInterval = 100ms;

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaErrors() { snd_lib_error_set_handler(&IgnoreAlsaError); }

// Starts a thread with every signal blocked, so signals reach the program thread only. A fault
// in the thread itself must still reach the crash handler, or the terminal stays broken.
template <typename F>
std::thread StartQuietThread(F&& body) {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&all, fault);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread thread(std::forward<F>(body));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

struct OpenedDevice {
  snd_pcm_t* pcm = nullptr;
  int error = 0;
  snd_pcm_uframes_t bufferFrames = 0;
  snd_pcm_uframes_t periodFrames = 0;
};

OpenedDevice OpenDevice(const std::string& name, int bufferMilliseconds) {
  OpenedDevice device;
  int error = snd_pcm_open(&device.pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (error < 0) {
    device.pcm = nullptr;
    device.error = error;
    return device;
  }
  error = snd_pcm_set_params(device.pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                             kSampleRate, 1, static_cast<unsigned>(bufferMilliseconds) * 1000u);
  if (error == 0)
    error = snd_pcm_get_params(device.pcm, &device.bufferFrames, &device.periodFrames);
  if (error < 0) {
    snd_pcm_close(device.pcm);
    device.pcm = nullptr;
    device.error = error;
  }
  return device;
}

// Samples from the render thread to the recording's writer; one producer, one consumer.
class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity) : samples_(capacity) {}

  // Render thread: all or nothing, so the recording never holds half a block.
  bool Push(const std::int16_t* samples, std::size_t count) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    if (samples_.size() - (head - tail) < count) return false;
    for (std::size_t i = 0; i < count; ++i) samples_[(head + i) % samples_.size()] = samples[i];
    head_.store(head + count, std::memory_order_release);
    return true;
  }

  // Writer thread: hands every waiting sample to `sink` in at most two contiguous pieces.
  template <typename Sink>
  void Drain(Sink&& sink) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    std::size_t count = head - tail;
    std::size_t at = tail % samples_.size();
    while (count > 0) {
      const std::size_t piece = std::min(count, samples_.size() - at);
      sink(std::span<const std::int16_t>(&samples_[at], piece));
      count -= piece;
      at = 0;
    }
    tail_.store(head, std::memory_order_release);
  }

 private:
  std::vector<std::int16_t> samples_;
  std::atomic<std::size_t> head_{0};
  std::atomic<std::size_t> tail_{0};
};

enum class DeviceState { Playing, SilentByChoice, NoDeviceAtStart, Lost };

}  // namespace

struct SoundOutput::Impl {
  explicit Impl(const SoundOptions& o) : options(o) {}

  SoundOptions options;
  Console* console = nullptr;

  // The tone queue and the synthesis, shared by PlayTone and the render thread. Held only for
  // a queue operation or the rendering of one block.
  std::mutex mutex;
  std::condition_variable blockRendered;
  ToneQueue queue;
  Synthesis synthesis;
  Tone lastTone;
  std::int64_t stopAtSample = -1;  // set by Stop: render up to here, then end
  std::int64_t waiterReady = -1;   // where a waiting PlayTone's wait ends; -1 while none waits
  std::condition_variable waiterDone;

  bool stopped = false;  // program thread only
  std::atomic<bool> stopping{false};
  std::thread renderThread;

  // Owned by the render thread while it runs; by Stop afterwards.
  snd_pcm_t* pcm = nullptr;
  std::array<float, kBlockSamples> floatBlock{};
  std::array<std::int16_t, kBlockSamples> pcmBlock{};

  // The device thread opens and closes devices, so the render thread never does.
  std::thread deviceThread;
  std::mutex deviceMutex;
  std::condition_variable deviceWanted;
  bool needDevice = false;         // under deviceMutex
  bool deviceThreadStop = false;   // under deviceMutex
  snd_pcm_t* failedPcm = nullptr;  // under deviceMutex: for the device thread to close
  std::atomic<snd_pcm_t*> openedPcm{nullptr};

  // The system clock's timing, while no device plays.
  std::mutex clockMutex;
  std::condition_variable clockWake;

  std::atomic<DeviceState> state{DeviceState::Playing};
  std::atomic<int> lastError{0};
  std::atomic<std::int64_t> renderedSamples{0};
  std::atomic<std::int64_t> underruns{0};
  std::atomic<std::int64_t> failures{0};
  std::atomic<std::int64_t> reopens{0};
  std::atomic<std::int64_t> slips{0};
  std::atomic<long> bufferFrames{0};
  std::atomic<long> periodFrames{0};

  // The recording.
  std::unique_ptr<WavRecorder> recorder;
  std::unique_ptr<SampleRing> ring;
  std::atomic<std::int64_t> ringDropped{0};
  std::atomic<int> recordError{0};
  std::atomic<std::int64_t> recordDropped{0};
  std::thread writerThread;
  std::mutex writerMutex;
  std::condition_variable writerWake;
  bool writerStop = false;  // under writerMutex

  // The earliest period a change of the queue can still take effect at.
  std::int64_t EarliestLocked() const {
    return PeriodAtOrAfterSample(synthesis.SamplePosition() + kLookaheadSamples);
  }
  // The program's present.
  std::int64_t NowLocked() const {
    return PeriodAtOrAfterSample(synthesis.SamplePosition() + kLeadSamples);
  }

  void Adopt(const OpenedDevice& device) {
    bufferFrames.store(static_cast<long>(device.bufferFrames));
    periodFrames.store(static_cast<long>(device.periodFrames));
    pcm = device.pcm;
  }

  // --- render thread ---

  void RenderBlock() {
    {
      std::unique_lock lock(mutex);
      // A PlayTone whose wait is over by now queues its tone first. The render thread may move
      // several blocks in a row (a device's buffer filling up) and would pass that moment.
      const auto holdUntil = Clock::now() + kMaxHoldForWaiter;
      while (waiterReady >= 0 && waiterReady <= NowLocked() && !stopping.load()) {
        if (waiterDone.wait_until(lock, holdUntil) == std::cv_status::timeout) break;
      }
      synthesis.Render(queue, floatBlock);
      renderedSamples.store(synthesis.SamplePosition(), std::memory_order_relaxed);
    }
    blockRendered.notify_all();
    for (std::size_t i = 0; i < floatBlock.size(); ++i) pcmBlock[i] = ToInt16Sample(floatBlock[i]);
    if (ring && !ring->Push(pcmBlock.data(), pcmBlock.size())) {
      ringDropped.fetch_add(kBlockSamples, std::memory_order_relaxed);
    }
  }

  bool StopReached() {
    if (!stopping.load()) return false;
    std::lock_guard lock(mutex);
    return synthesis.SamplePosition() >= stopAtSample;
  }

  // Underruns and suspends are recovered here; anything else is the device's failure.
  // Returns 0 when the stream can go on.
  int Recover(int error) {
    if (error == -EAGAIN) return 0;
    if (error == -EPIPE) underruns.fetch_add(1, std::memory_order_relaxed);
    if (error == -EPIPE || error == -ESTRPIPE || error == -EINTR) {
      const int recovered = snd_pcm_recover(pcm, error, 1);
      return recovered < 0 ? recovered : 0;
    }
    return error;
  }

  // Waits for room for one block. Returns 0, 1 when the stream has reached its end meanwhile, or
  // the error that ended the device.
  int WaitForRoom() {
    const long need = std::min<long>(kBlockSamples, bufferFrames.load());
    int idleWaits = 0;
    for (;;) {
      const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
      if (avail < 0) {
        const int error = Recover(static_cast<int>(avail));
        if (error < 0) return error;
        continue;
      }
      if (avail >= need) return 0;
      if (StopReached()) return 1;
      const int ready = snd_pcm_wait(pcm, kWaitSliceMilliseconds);
      if (ready == 0) {
        if (++idleWaits >= kStalledWaits) return -ETIMEDOUT;
      } else if (ready < 0) {
        const int error = Recover(ready);
        if (error < 0) return error;
      } else {
        idleWaits = 0;
        // Some plugins report room at every period, smaller than a block: sleep for the rest
        // instead of spinning on it.
        const snd_pcm_sframes_t now = snd_pcm_avail_update(pcm);
        if (now >= 0 && now < need) {
          std::this_thread::sleep_for(
              std::chrono::microseconds((need - now) * 1'000'000 / kSampleRate));
        }
      }
    }
  }

  int WriteBlock() {
    std::size_t done = 0;
    int idleWaits = 0;
    while (done < pcmBlock.size()) {
      const snd_pcm_sframes_t written =
          snd_pcm_writei(pcm, pcmBlock.data() + done, pcmBlock.size() - done);
      if (written >= 0) {
        done += static_cast<std::size_t>(written);
        idleWaits = 0;
        continue;
      }
      if (written == -EAGAIN) {
        if (snd_pcm_wait(pcm, kWaitSliceMilliseconds) == 0 && ++idleWaits >= kStalledWaits) {
          return -ETIMEDOUT;
        }
        continue;
      }
      const int error = Recover(static_cast<int>(written));
      if (error < 0) return error;
    }
    return 0;
  }

  void HandOverFailedDevice(int error) {
    failures.fetch_add(1, std::memory_order_relaxed);
    lastError.store(error);
    state.store(DeviceState::Lost);
    {
      std::lock_guard lock(deviceMutex);
      failedPcm = pcm;
      needDevice = true;
    }
    pcm = nullptr;
    deviceWanted.notify_one();
  }

  void RenderLoop() {
    // Timing from the system clock: block k after clockStartSample is due at clockStart + k
    // blocks. While a device plays, the last block it took and when mark its place in time.
    Clock::time_point clockStart = Clock::now();
    std::int64_t clockStartSample = 0;
    Clock::time_point lastRender{};
    bool clockTiming = pcm == nullptr;

    while (!StopReached()) {
      if (clockTiming) {
        const std::int64_t position = renderedSamples.load(std::memory_order_relaxed);
        auto due = clockStart + std::chrono::nanoseconds((position - clockStartSample) *
                                                         1'000'000'000 / kSampleRate);
        const auto now = Clock::now();
        // A device found again takes over once the stream is back in time; it would keep any
        // lag for good.
        if (due + kBlockDuration >= now) {
          if (snd_pcm_t* opened = openedPcm.exchange(nullptr)) {
            pcm = opened;
            lastError.store(0);
            state.store(DeviceState::Playing);
            clockTiming = false;
            continue;
          }
        }
        if (now - due > kMaxClockLag) {
          slips.fetch_add(1, std::memory_order_relaxed);
          clockStart = due = now;
          clockStartSample = position;
        }
        // Behind time (a device that stalled before it failed), catch up at twice the pace:
        // the program still sees every block and queues its tones in time.
        due = std::max(due, lastRender + kBlockDuration / 2);
        if (!stopping.load()) {
          std::unique_lock lock(clockMutex);
          clockWake.wait_until(lock, due, [this] { return stopping.load(); });
        }
        RenderBlock();
        lastRender = Clock::now();
        continue;
      }

      int error = WaitForRoom();
      if (error > 0) break;
      if (error == 0) {
        RenderBlock();
        error = WriteBlock();
      }
      if (error == 0) {
        clockStart = Clock::now();
        clockStartSample = renderedSamples.load(std::memory_order_relaxed);
      } else {
        // The device's buffer is lost with it. The stream goes on from the last block the
        // device took, timed by the system clock, so it keeps its place in time.
        HandOverFailedDevice(error);
        clockTiming = true;
      }
    }
  }

  // --- device thread ---

  void DeviceLoop() {
    for (;;) {
      snd_pcm_t* failed = nullptr;
      {
        std::unique_lock lock(deviceMutex);
        deviceWanted.wait(lock, [this] { return needDevice || deviceThreadStop; });
        if (deviceThreadStop) return;
        failed = std::exchange(failedPcm, nullptr);
      }
      if (failed != nullptr) {
        snd_pcm_drop(failed);
        snd_pcm_close(failed);
      }
      auto backoff = std::chrono::milliseconds(kFirstBackoff);
      for (;;) {
        {
          std::unique_lock lock(deviceMutex);
          if (deviceWanted.wait_for(lock, backoff, [this] { return deviceThreadStop; })) return;
        }
        const OpenedDevice device = OpenDevice(options.device, options.bufferMilliseconds);
        if (device.pcm != nullptr) {
          bufferFrames.store(static_cast<long>(device.bufferFrames));
          periodFrames.store(static_cast<long>(device.periodFrames));
          reopens.fetch_add(1, std::memory_order_relaxed);
          {
            std::lock_guard lock(deviceMutex);
            needDevice = false;
          }
          openedPcm.store(device.pcm);
          break;
        }
        lastError.store(device.error);
        backoff = std::min<std::chrono::milliseconds>(backoff * 2, kMaxBackoff);
      }
    }
  }

  // --- writer thread ---

  void WriterLoop() {
    std::unique_lock lock(writerMutex);
    for (;;) {
      const bool last = writerWake.wait_for(lock, kWriterInterval, [this] { return writerStop; });
      lock.unlock();
      bool wrote = false;
      ring->Drain([&](std::span<const std::int16_t> samples) {
        recorder->Append(samples);
        wrote = true;
      });
      if (wrote) recorder->UpdateHeader();
      recordDropped.store(recorder->DroppedSamples());
      if (recorder->WriteError() != 0) {
        recordError.store(recorder->WriteError());
      } else if (recorder->DroppedSamples() != 0) {
        recordError.store(EFBIG);  // the WAV format's 4 GiB are full
      }
      if (last) return;
      lock.lock();
    }
  }

  // Drains the device's buffer, giving up when it does not empty in time, and closes it.
  static void Close(snd_pcm_t* device, bool drain, long bufferFrames) {
    if (device == nullptr) return;
    if (drain) {
      const auto limit =
          Clock::now() + std::chrono::milliseconds(300 + bufferFrames * 1000 / kSampleRate);
      while (Clock::now() < limit) {
        snd_pcm_sframes_t delay = 0;
        // A stream shorter than the start threshold has not started yet.
        if (snd_pcm_state(device) == SND_PCM_STATE_PREPARED && snd_pcm_start(device) < 0) break;
        if (snd_pcm_state(device) != SND_PCM_STATE_RUNNING) break;
        if (snd_pcm_delay(device, &delay) < 0 || delay <= 0) break;
        std::this_thread::sleep_for(5ms);
      }
    }
    snd_pcm_drop(device);
    snd_pcm_close(device);
  }
};

SoundOutput::SoundOutput(const SoundOptions& options) : impl_(std::make_unique<Impl>(options)) {
  Impl& s = *impl_;
  SilenceAlsaErrors();
  if (!options.recordPath.empty()) {
    s.recorder = std::make_unique<WavRecorder>(options.recordPath, kSampleRate);
    s.ring = std::make_unique<SampleRing>(kRingSamples);
  }
  if (options.silent) {
    s.state = DeviceState::SilentByChoice;
  } else {
    const OpenedDevice device = OpenDevice(options.device, options.bufferMilliseconds);
    if (device.pcm != nullptr) {
      s.Adopt(device);
    } else {
      s.state = DeviceState::NoDeviceAtStart;
      s.lastError = device.error;
      s.needDevice = true;
    }
    s.deviceThread = StartQuietThread([&s] { s.DeviceLoop(); });
  }
  if (s.recorder) s.writerThread = StartQuietThread([&s] { s.WriterLoop(); });
  s.renderThread = StartQuietThread([&s] { s.RenderLoop(); });
}

SoundOutput::~SoundOutput() { Stop(); }

void SoundOutput::SetConsole(Console* console) { impl_->console = console; }

std::string SoundOutput::Notice() const {
  const Impl& s = *impl_;
  const int error = s.lastError.load();
  const std::string reason = error == -ETIMEDOUT ? "stream stalled" : snd_strerror(error);
  switch (s.state.load()) {
    case DeviceState::Playing:
    case DeviceState::SilentByChoice:  // the operator asked for it: nothing to tell
      break;
    case DeviceState::NoDeviceAtStart:
      // What matters first: row 25 cuts the notice at column 80.
      return "Running silent, no sound device: " + s.options.device + ": " + reason;
    case DeviceState::Lost:
      return "Sound device lost, retrying: " + s.options.device + ": " + reason;
  }
  if (const int recordError = s.recordError.load(); recordError != 0) {
    return "Recording stopped: " + s.options.recordPath + ": " + std::strerror(recordError);
  }
  return "";
}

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

  std::unique_lock lock(s.mutex);
  bool presented = false;
  // The wait ends at `ready`, the first period from the earliest one on at which the wait rule
  // holds; the tone is queued as of that period once the present has reached it. Checked after
  // every block, `ready` is caught within the span it falls in, so a tone queued behind a
  // sounding one follows it without a gap even though the present moves a block at a time.
  std::int64_t ready = s.queue.ReadyAt(s.EarliestLocked());
  while (ready > s.NowLocked() || s.queue.Full()) {
    if (!presented && s.console != nullptr) {
      lock.unlock();
      s.console->Present();
      presented = true;
      lock.lock();
    } else {
      s.waiterReady = ready;
      s.blockRendered.wait_for(lock, 10ms);
      // Not under the lock: serving a stop from outside hands the terminal back meanwhile.
      lock.unlock();
      try {
        ThrowIfTerminationPending();
      } catch (...) {
        lock.lock();
        s.waiterReady = -1;
        throw;
      }
      lock.lock();
    }
    ready = s.queue.ReadyAt(s.EarliestLocked());
  }
  s.waiterReady = -1;
  ToneResult result = ToneResult::IllegalFunctionCall;
  if (request.pitchLegal) {
    s.lastTone = s.queue.Add(hz, request.periods, ready);
    result = ToneResult::Queued;
  }
  lock.unlock();
  s.waiterDone.notify_all();
  return result;
}

void SoundOutput::Silence() {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  s.queue.Silence(s.EarliestLocked());
}

void SoundOutput::WaitUntilQuiet() {
  Impl& s = *impl_;
  if (s.stopped) return;
  std::unique_lock lock(s.mutex);
  while (!s.queue.Empty()) {
    s.blockRendered.wait_for(lock, 10ms);
    lock.unlock();
    ThrowIfTerminationPending();
    lock.lock();
  }
}

void SoundOutput::Stop() {
  Impl& s = *impl_;
  if (s.stopped) return;
  s.stopped = true;
  {
    // The stream ends where a silence now would begin, so a sounding tone fades out as usual.
    std::lock_guard lock(s.mutex);
    const std::int64_t now = s.EarliestLocked();
    s.queue.Silence(now);
    s.stopAtSample = SampleOfPeriod(now) + kLookaheadSamples;
  }
  {
    std::lock_guard lock(s.clockMutex);
    s.stopping = true;
  }
  s.clockWake.notify_all();
  s.renderThread.join();

  if (s.deviceThread.joinable()) {
    {
      std::lock_guard lock(s.deviceMutex);
      s.deviceThreadStop = true;
    }
    s.deviceWanted.notify_all();
    s.deviceThread.join();
  }
  Impl::Close(s.pcm, true, s.bufferFrames.load());
  s.pcm = nullptr;
  Impl::Close(s.openedPcm.exchange(nullptr), false, 0);
  Impl::Close(std::exchange(s.failedPcm, nullptr), false, 0);

  if (s.writerThread.joinable()) {
    {
      std::lock_guard lock(s.writerMutex);
      s.writerStop = true;
    }
    s.writerWake.notify_all();
    s.writerThread.join();
  }
  if (s.recorder) s.recorder->Finalize();
}

Tone SoundOutput::LastTone() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lastTone;
}

SoundStats SoundOutput::Stats() const {
  const Impl& s = *impl_;
  SoundStats stats;
  stats.renderedSamples = s.renderedSamples.load();
  stats.underruns = s.underruns.load();
  stats.deviceFailures = s.failures.load();
  stats.reopens = s.reopens.load();
  stats.clockSlips = s.slips.load();
  stats.droppedRecordingSamples = s.ringDropped.load() + s.recordDropped.load();
  stats.blockSamples = kBlockSamples;
  stats.leadSamples = kLeadSamples;
  stats.deviceBufferSamples = s.bufferFrames.load();
  stats.devicePeriodSamples = s.periodFrames.load();
  return stats;
}

int ListDevices(std::FILE* out) {
  SilenceAlsaErrors();
  void** hints = nullptr;
  if (const int error = snd_device_name_hint(-1, "pcm", &hints); error < 0) {
    std::fprintf(out, "Cannot list sound devices: %s\n", snd_strerror(error));
    return 1;
  }
  for (void** hint = hints; *hint != nullptr; ++hint) {
    char* name = snd_device_name_get_hint(*hint, "NAME");
    char* description = snd_device_name_get_hint(*hint, "DESC");
    char* direction = snd_device_name_get_hint(*hint, "IOID");
    // A hint without IOID serves both directions.
    if (name != nullptr && (direction == nullptr || std::strcmp(direction, "Output") == 0)) {
      std::fprintf(out, "%s\n", name);
      if (description != nullptr) {
        for (char* line = std::strtok(description, "\n"); line != nullptr;
             line = std::strtok(nullptr, "\n")) {
          std::fprintf(out, "    %s\n", line);
        }
      }
    }
    std::free(name);
    std::free(description);
    std::free(direction);
  }
  snd_device_name_free_hint(hints);
  return 0;
}

}  // namespace foxtone
