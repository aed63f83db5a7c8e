#include "platform/posix/sound_output.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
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
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/signals.h"
#include "platform/posix/wav_recorder.h"
#include "platform/sound/synthesis.h"

namespace foxtone {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The synthesis moves 3.3 ms at a time, and a waiting PlayTone's tone is queued between two
// blocks; the device takes many blocks per wakeup. The block sets the lead, not the wakeups.
constexpr int kBlockSamples = kSampleRate / 300;
// How far past the rendered stream the synthesis looks to shape an edge (a soft edge of 3 ms is
// decided that long before the tone ends, the band-limited step reaches half its width ahead),
// with room to spare. A tone queued at least this far ahead of the render position is rendered
// exactly as if it had been queued from the start.
constexpr int kLookaheadSamples = 256;
// The program's present lies a block beyond that: the render thread moves a block at a time, so
// the spans from that earliest period to the present tile the time axis block after block, and
// the moment a waiting PlayTone's wait ends is found, to the period, in one of them.
constexpr int kLeadSamples = kBlockSamples + kLookaheadSamples;
// The most the render thread writes at once: more than any buffer it asks for.
constexpr int kChunkBlocks = 48;
constexpr int kChunkSamples = kChunkBlocks * kBlockSamples;
// Without a device, the stream is rendered 20 ms at a time, once the last block is due.
constexpr int kClockChunkBlocks = 6;
// A device period of about a third of the buffer: a wakeup finds two thirds of it still queued,
// and the wakeups are few.
constexpr int kPeriodsPerBuffer = 3;

// A device that takes no samples for this many waits in a row has stalled.
constexpr int kWaitSliceMilliseconds = 100;
constexpr int kStalledWaits = 10;
// Timing from the system clock that falls this far behind (the process was stopped; more than a
// stall takes to be found) takes up from the present instead of rushing the missed stream out.
constexpr auto kMaxClockLag = 1500ms;
constexpr auto kBlockDuration =
    std::chrono::nanoseconds(1'000'000'000LL * kBlockSamples / kSampleRate);
constexpr auto kClockChunkDuration = kBlockDuration * kClockChunkBlocks;
// A waiting program thread is woken by its tone being queued or by a signal; this is a safety
// net only.
constexpr int kProgramWaitMilliseconds = 1000;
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
  const sigset_t all = AllButCrashSignals();
  sigset_t old;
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

// Like snd_pcm_set_params, but with fewer and longer periods: each one costs the render thread
// and a sound server's client thread a wakeup.
int Configure(snd_pcm_t* pcm, int bufferMilliseconds) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  // Some of these return a positive count of what they changed.
  int error = snd_pcm_hw_params_any(pcm, hw);
  if (error >= 0) error = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
  if (error >= 0) error = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (error >= 0) error = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
  if (error >= 0) error = snd_pcm_hw_params_set_channels(pcm, hw, 1);
  if (error >= 0) error = snd_pcm_hw_params_set_rate(pcm, hw, kSampleRate, 0);
  if (error < 0) return error;
  unsigned bufferMicroseconds = static_cast<unsigned>(bufferMilliseconds) * 1000u;
  error = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferMicroseconds, nullptr);
  if (error < 0) return error;
  // A device that cannot take periods this long keeps the ones it chooses.
  unsigned periodMicroseconds = bufferMicroseconds / kPeriodsPerBuffer;
  snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodMicroseconds, nullptr);
  error = snd_pcm_hw_params(pcm, hw);
  if (error < 0) return error;

  snd_pcm_uframes_t bufferFrames = 0;
  snd_pcm_uframes_t periodFrames = 0;
  error = snd_pcm_get_params(pcm, &bufferFrames, &periodFrames);
  if (error < 0) return error;
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  error = snd_pcm_sw_params_current(pcm, sw);
  // The stream starts once the buffer is full, and the render thread wakes a period at a time.
  if (error >= 0) {
    error = snd_pcm_sw_params_set_start_threshold(
        pcm, sw, periodFrames == 0 ? bufferFrames : bufferFrames / periodFrames * periodFrames);
  }
  if (error >= 0) error = snd_pcm_sw_params_set_avail_min(pcm, sw, periodFrames);
  if (error >= 0) error = snd_pcm_sw_params(pcm, sw);
  return std::min(error, 0);
}

OpenedDevice OpenDevice(const std::string& name, int bufferMilliseconds) {
  OpenedDevice device;
  int error = snd_pcm_open(&device.pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (error < 0) {
    device.pcm = nullptr;
    device.error = error;
    return device;
  }
  error = Configure(device.pcm, bufferMilliseconds);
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

// A PlayTone waiting for its moment. The render thread queues the tone itself when the moment
// comes between two blocks, so the tone is on time however late the program thread wakes.
struct WaitingTone {
  bool active = false;
  bool done = false;
  std::int16_t hz = 0;
  std::uint32_t periods = 0;
  bool pitchLegal = true;
  ToneResult result = ToneResult::Returned;
};

}  // namespace

struct SoundOutput::Impl {
  explicit Impl(const SoundOptions& o) : options(o) {}

  SoundOptions options;
  Console* console = nullptr;

  // The tone queue and the synthesis, shared by PlayTone and the render thread. Held only for
  // a queue operation or the rendering of one chunk (well under a millisecond).
  std::mutex mutex;
  ToneQueue queue;
  Synthesis synthesis;
  Tone lastTone;
  std::int64_t stopAtSample = -1;  // set by Stop: render up to here, then end
  WaitingTone waiting;
  bool quietWanted = false;  // WaitUntilQuiet waits for the queue to empty
  // Readable when the render thread has done what the program thread waits for. -1 when it
  // could not be made: the program thread then looks every few milliseconds.
  int wakeFd = -1;

  bool stopped = false;  // program thread only
  std::atomic<bool> stopping{false};
  std::thread renderThread;

  // Owned by the render thread while it runs; by Stop afterwards.
  snd_pcm_t* pcm = nullptr;
  std::array<float, kChunkSamples> floatChunk{};
  std::array<std::int16_t, kChunkSamples> pcmChunk{};
  // How full the device's buffer was found at a wakeup (after it first filled up), and left.
  std::atomic<long> minFillFrames{-1};
  std::atomic<long> maxFillFrames{-1};
  bool filled = false;  // the device's buffer has been full since it was opened or ran dry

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

  // Queues the waiting tone when its moment has come. Returns whether the waiter is done.
  bool ServeWaiterLocked() {
    if (!waiting.active || waiting.done || queue.Full()) return false;
    const std::int64_t ready = queue.ReadyAt(EarliestLocked());
    if (ready > NowLocked()) return false;
    if (waiting.pitchLegal) {
      lastTone = queue.Add(waiting.hz, waiting.periods, ready);
      waiting.result = ToneResult::Queued;
    } else {
      waiting.result = ToneResult::IllegalFunctionCall;
    }
    waiting.done = true;
    return true;
  }

  void WakeProgram() const {
    if (wakeFd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof one);
  }

  // Renders `blocks` blocks into the start of the chunk and hands them to the recording.
  void RenderChunk(int blocks) {
    const std::size_t samples = static_cast<std::size_t>(blocks) * kBlockSamples;
    bool wake = false;
    {
      std::lock_guard lock(mutex);
      for (std::size_t at = 0; at < samples; at += kBlockSamples) {
        synthesis.Render(queue, std::span<float>(floatChunk).subspan(at, kBlockSamples));
        wake = ServeWaiterLocked() || wake;
      }
      renderedSamples.store(synthesis.SamplePosition(), std::memory_order_relaxed);
      if (quietWanted && queue.Empty()) {
        quietWanted = false;
        wake = true;
      }
    }
    if (wake) WakeProgram();
    for (std::size_t i = 0; i < samples; ++i) pcmChunk[i] = ToInt16Sample(floatChunk[i]);
    if (ring && !ring->Push(pcmChunk.data(), samples)) {
      ringDropped.fetch_add(static_cast<std::int64_t>(samples), std::memory_order_relaxed);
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
    if (error == -EPIPE) {
      underruns.fetch_add(1, std::memory_order_relaxed);
      filled = false;
    }
    if (error == -EPIPE || error == -ESTRPIPE || error == -EINTR) {
      const int recovered = snd_pcm_recover(pcm, error, 1);
      return recovered < 0 ? recovered : 0;
    }
    return error;
  }

  // Waits for a period's room in the device's buffer (at least a block). Returns 0 with the room
  // found, 1 when the stream has reached its end meanwhile, or the error that ended the device.
  // After a write that took all the room there was, it waits before it looks: with a sound
  // server, every look costs a round through the client library's locks.
  int WaitForRoom(long& room, bool noRoomLeft) {
    const long buffer = bufferFrames.load();
    const long need = std::min<long>(std::max<long>(periodFrames.load(), kBlockSamples), buffer);
    int idleWaits = 0;
    bool woken = false;
    for (bool look = !noRoomLeft;; look = true) {
      if (look) {
        const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
        if (avail < 0) {
          const int error = Recover(static_cast<int>(avail));
          if (error < 0) return error;
          continue;
        }
        // A plugin may wake us with less than a period free; a block is worth taking then.
        if (avail >= need || (woken && avail >= kBlockSamples)) {
          room = static_cast<long>(avail);
          if (filled) {
            const long fill = buffer - room;
            if (minFillFrames.load(std::memory_order_relaxed) < 0 ||
                fill < minFillFrames.load(std::memory_order_relaxed)) {
              minFillFrames.store(fill, std::memory_order_relaxed);
            }
          }
          return 0;
        }
        if (woken) {
          // Some plugins report room before a block is free: sleep for the rest instead of
          // spinning on it.
          std::this_thread::sleep_for(
              std::chrono::microseconds((kBlockSamples - avail) * 1'000'000 / kSampleRate));
          continue;
        }
      }
      if (StopReached()) return 1;
      filled = true;
      const int ready = snd_pcm_wait(pcm, kWaitSliceMilliseconds);
      if (ready == 0) {
        if (++idleWaits >= kStalledWaits) return -ETIMEDOUT;
      } else if (ready < 0) {
        const int error = Recover(ready);
        if (error < 0) return error;
      } else {
        idleWaits = 0;
        woken = true;
      }
    }
  }

  int WriteChunk(std::size_t samples) {
    std::size_t done = 0;
    int idleWaits = 0;
    while (done < samples) {
      const snd_pcm_sframes_t written = snd_pcm_writei(pcm, pcmChunk.data() + done, samples - done);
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
    // Timing from the system clock: sample k after clockStartSample is due at clockStart + k
    // samples. While a device plays, the last chunk it took and when mark its place in time.
    Clock::time_point clockStart = Clock::now();
    std::int64_t clockStartSample = 0;
    Clock::time_point lastRender{};
    bool clockTiming = pcm == nullptr;
    bool noRoomLeft = false;  // the last write took all the room the device had

    while (!StopReached()) {
      if (clockTiming) {
        const std::int64_t position = renderedSamples.load(std::memory_order_relaxed);
        const auto due = clockStart + std::chrono::nanoseconds((position - clockStartSample) *
                                                               1'000'000'000 / kSampleRate);
        const auto now = Clock::now();
        // A device found again takes over once the stream is back in time; it would keep any
        // lag for good.
        if (due + kClockChunkDuration >= now) {
          if (snd_pcm_t* opened = openedPcm.exchange(nullptr)) {
            pcm = opened;
            filled = false;
            lastError.store(0);
            state.store(DeviceState::Playing);
            clockTiming = false;
            continue;
          }
        }
        if (now - due > kMaxClockLag) {
          slips.fetch_add(1, std::memory_order_relaxed);
          clockStart = now;
          clockStartSample = position;
          continue;
        }
        // A chunk goes once its last block is due. Behind time (a device that stalled before it
        // failed), chunks follow at twice the pace until the stream is back in time.
        const auto wake = std::max(due + kClockChunkDuration - kBlockDuration,
                                   lastRender + kClockChunkDuration / 2);
        if (!stopping.load()) {
          std::unique_lock lock(clockMutex);
          clockWake.wait_until(lock, wake, [this] { return stopping.load(); });
        }
        RenderChunk(kClockChunkBlocks);
        lastRender = Clock::now();
        continue;
      }

      long room = 0;
      int blocks = 0;
      int error = WaitForRoom(room, noRoomLeft);
      if (error > 0) break;
      if (error == 0) {
        blocks = std::clamp<int>(static_cast<int>(room / kBlockSamples), 1, kChunkBlocks);
        RenderChunk(blocks);
        error = WriteChunk(static_cast<std::size_t>(blocks) * kBlockSamples);
      }
      if (error == 0) {
        const long fill = bufferFrames.load() - room + blocks * kBlockSamples;
        if (fill > maxFillFrames.load(std::memory_order_relaxed)) {
          maxFillFrames.store(fill, std::memory_order_relaxed);
        }
        noRoomLeft = room - blocks * kBlockSamples < kBlockSamples;
        clockStart = Clock::now();
        clockStartSample = renderedSamples.load(std::memory_order_relaxed);
      } else {
        // The device's buffer is lost with it. The stream goes on from the last chunk the
        // device took, timed by the system clock, so it keeps its place in time.
        HandOverFailedDevice(error);
        clockTiming = true;
        noRoomLeft = false;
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
      if (recorder->WriteError() != 0) recordError.store(recorder->WriteError());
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
  OpenedDevice device;
  if (!options.silent) {
    // First, so that a required device that fails leaves no recording file truncated.
    device = OpenDevice(options.device, options.bufferMilliseconds);
    if (device.pcm == nullptr && options.requireDevice) {
      throw SoundDeviceError("cannot open the sound device '" + options.device +
                             "': " + snd_strerror(device.error));
    }
  }
  if (!options.recordPath.empty()) {
    try {
      s.recorder = std::make_unique<WavRecorder>(options.recordPath, kSampleRate);
    } catch (...) {
      if (device.pcm != nullptr) snd_pcm_close(device.pcm);
      throw;
    }
    s.ring = std::make_unique<SampleRing>(kRingSamples);
  }
  s.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (options.silent) {
    s.state = DeviceState::SilentByChoice;
  } else {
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

namespace {

// Sleeps until the render thread wakes the program thread or a signal arrives, then serves the
// signal. The caller holds `lock` and gets it back, also when this throws.
void WaitForRenderThread(std::unique_lock<std::mutex>& lock, int wakeFd) {
  lock.unlock();
  pollfd fds[2] = {{wakeFd, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
  if (poll(fds, 2, wakeFd < 0 ? 10 : kProgramWaitMilliseconds) > 0 &&
      (fds[0].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(wakeFd, &count, sizeof count);
  }
  try {
    // Not under the lock: serving a stop from outside hands the terminal back meanwhile.
    ThrowIfTerminationPending();
  } catch (...) {
    lock.lock();
    throw;
  }
  lock.lock();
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

  // The wait ends at the first period from the earliest one on at which the wait rule holds; the
  // tone is queued as of that period once the present has reached it. Checked between every two
  // blocks, that moment is caught within the span it falls in, so a tone queued behind a
  // sounding one follows it without a gap even though the present moves a block at a time.
  std::unique_lock lock(s.mutex);
  s.waiting = WaitingTone{true, false, hz, request.periods, request.pitchLegal};
  try {
    if (!s.ServeWaiterLocked() && s.console != nullptr) {
      // The screen is brought up to date before the wait; the render thread queues the tone on
      // time even if that takes long.
      lock.unlock();
      s.console->Present();
      lock.lock();
    }
    while (!s.waiting.done) WaitForRenderThread(lock, s.wakeFd);
  } catch (...) {
    if (!lock.owns_lock()) lock.lock();
    s.waiting = WaitingTone{};
    throw;
  }
  const ToneResult result = s.waiting.result;
  s.waiting = WaitingTone{};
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
  try {
    while (!s.queue.Empty()) {
      s.quietWanted = true;
      WaitForRenderThread(lock, s.wakeFd);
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
  if (s.wakeFd >= 0) close(s.wakeFd);
  s.wakeFd = -1;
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
  stats.minDeviceFillSamples = s.minFillFrames.load();
  stats.maxDeviceFillSamples = s.maxFillFrames.load();
  return stats;
}

int ListDevices(std::FILE* out) {
  SilenceAlsaErrors();
  void** hints = nullptr;
  if (const int error = snd_device_name_hint(-1, "pcm", &hints); error < 0) {
    std::fprintf(stderr, "foxtone: cannot list the sound devices: %s\n", snd_strerror(error));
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
