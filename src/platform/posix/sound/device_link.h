#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/posix/sound/alsa_pcm.h"

namespace foxtone {

// Why the stream is (or is not) on a device.
enum class DeviceState { Playing, SilentByChoice, NoDeviceAtStart, Lost, NoClock };

// The render thread's link to its device: a thread of its own opens the device again after a
// failure and closes the ones given up, so the render thread never waits on an open or a
// close; and it tells what became of the device.
class DeviceLink {
 public:
  // `wakeRender` is called on the link's thread when a device is ready or would not open.
  DeviceLink(std::string device, int bufferMilliseconds, std::function<void()> wakeRender);
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // At start, before the render thread runs: silent by choice (no thread), or with the device
  // opened at start (none, with the reason, when it would not open: it is then looked for).
  void StartSilent();
  void Start(bool opened, int error);
  // Ends the thread and closes what it holds. Idempotent.
  void Stop();

  // --- render thread ---

  // The device failed (Lost: it is looked for again) or keeps no time (NoClock). `device` is
  // closed on the link's thread.
  void Lose(std::unique_ptr<AlsaPcm> device, int error, DeviceState why);
  // Closes a device while nothing plays; it is opened again at once when asked (AskReopen).
  void ReleaseIdle(std::unique_ptr<AlsaPcm> device);
  void AskReopen();
  // The device opened since it was asked for, or nothing.
  std::unique_ptr<AlsaPcm> TakeOpened();
  // The error of a reopen after idle that failed at once (0 for none yet).
  int TakeReopenError() { return reopenError_.exchange(0); }
  // The device closed while idle did not come back in time (or failed): it is lost.
  void ReopenFailed(int error);
  // A device found again plays.
  void Found();

  // "" while a device plays or silence was asked for; otherwise the reason for the status row.
  std::string Notice() const;
  std::int64_t Failures() const { return failures_.load(); }
  std::int64_t Reopens() const { return reopens_.load(); }
  DeviceState State() const { return state_.load(); }

 private:
  void Loop();

  const std::string device_;
  const int bufferMilliseconds_;
  const std::function<void()> wakeRender_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wanted_;
  bool needDevice_ = false;           // under mutex_
  bool openAtOnce_ = false;           // under mutex_: the device was closed, not lost
  bool stop_ = false;                 // under mutex_
  std::unique_ptr<AlsaPcm> opened_;   // under mutex_
  std::unique_ptr<AlsaPcm> toClose_;  // under mutex_
  std::atomic<bool> deviceOpened_{false};
  std::atomic<int> reopenError_{0};
  std::atomic<DeviceState> state_{DeviceState::Playing};
  std::atomic<int> lastError_{0};
  std::atomic<std::int64_t> failures_{0};
  std::atomic<std::int64_t> reopens_{0};
};

}  // namespace foxtone
