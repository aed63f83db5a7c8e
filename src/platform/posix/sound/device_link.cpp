/*
 * Keeps opening and closing the sound device off the render thread. Devices to close and requests
 * for a new one are left under one mutex, and a background loop is woken to close first and then
 * try to open until it succeeds or is stopped. An opened device is parked for the render thread to
 * collect, and a callback tells it to look. State, error and counters are atomics, so the status
 * text is built without the mutex.
 */
#include "platform/posix/sound/device_link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/posix/process/quiet_thread.h"

namespace foxtone {

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstBackoff = 50ms;
constexpr auto kMaxBackoff = 2000ms;

}  // namespace

DeviceLink::DeviceLink(std::string device, int bufferMilliseconds, std::function<void()> wakeRender)
    : device_(std::move(device)),
      bufferMilliseconds_(bufferMilliseconds),
      wakeRender_(std::move(wakeRender)) {}

DeviceLink::~DeviceLink() { Stop(); }

void DeviceLink::StartSilent() { state_ = DeviceState::SilentByChoice; }

void DeviceLink::Start(bool opened, int error) {
  if (!opened) {
    state_ = DeviceState::NoDeviceAtStart;
    lastError_ = error;
    // Set without the mutex: the thread that reads it starts only below.
    needDevice_ = true;
  }
  thread_ = StartQuietThread([this] { Loop(); });
}

void DeviceLink::Stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wanted_.notify_all();
    thread_.join();
  }
  // The link's thread has ended and cannot refill these, so a device nobody collected is closed
  // here.
  opened_.reset();
  toClose_.reset();
}

void DeviceLink::Lose(std::unique_ptr<AlsaPcm> device, int error, DeviceState why) {
  failures_.fetch_add(why == DeviceState::Lost ? 1 : 0, std::memory_order_relaxed);
  lastError_.store(error);
  state_.store(why);
  std::unique_ptr<AlsaPcm> earlier;
  {
    std::lock_guard lock(mutex_);
    // A device still in the slot moves to `earlier`, which outlives the lock, so its close does
    // not run under the mutex.
    earlier = std::exchange(toClose_, std::move(device));
    // After NoClock the loop closes the device and goes back to waiting, without looking for
    // another.
    if (why == DeviceState::Lost) needDevice_ = true;
  }
  wanted_.notify_one();
}

void DeviceLink::ReleaseIdle(std::unique_ptr<AlsaPcm> device) {
  std::unique_ptr<AlsaPcm> earlier;
  {
    std::lock_guard lock(mutex_);
    earlier = std::exchange(toClose_, std::move(device));
  }
  wanted_.notify_one();
}

void DeviceLink::AskReopen() {
  // Cleared before the request, so an error left by an earlier attempt is not taken for this
  // one's.
  reopenError_.store(0);
  {
    std::lock_guard lock(mutex_);
    needDevice_ = true;
    openAtOnce_ = true;
  }
  wanted_.notify_one();
}

std::unique_ptr<AlsaPcm> DeviceLink::TakeOpened() {
  // The loop raises the flag after filling opened_, so asking costs no lock while there is nothing
  // to take.
  if (!deviceOpened_.exchange(false)) return nullptr;
  std::lock_guard lock(mutex_);
  return std::move(opened_);
}

void DeviceLink::ReopenFailed(int error) {
  failures_.fetch_add(1, std::memory_order_relaxed);
  lastError_.store(error != 0 ? error : -ETIMEDOUT);
  state_.store(DeviceState::Lost);
}

void DeviceLink::Found() {
  lastError_.store(0);
  state_.store(DeviceState::Playing);
}

std::string DeviceLink::Notice() const {
  const int error = lastError_.load();
  const std::string reason = error == -ETIMEDOUT ? "stream stalled" : PcmErrorText(error);
  switch (state_.load()) {
    case DeviceState::Playing:
    case DeviceState::SilentByChoice:  // the operator asked for it: nothing to tell
      return "";
    case DeviceState::NoDeviceAtStart:
      // What matters first: row 25 cuts the notice at column 80.
      return "Running silent, no sound device: " + device_ + ": " + reason;
    case DeviceState::Lost:
      return "Sound device lost, retrying: " + device_ + ": " + reason;
    case DeviceState::NoClock:
      return "Sound device keeps no time, timed by the system clock: " + device_;
  }
  return "";
}

void DeviceLink::Loop() {
  for (;;) {
    std::unique_ptr<AlsaPcm> closing;
    bool atOnce = false;
    {
      std::unique_lock lock(mutex_);
      wanted_.wait(lock, [this] { return needDevice_ || toClose_ || stop_; });
      if (stop_) return;
      closing = std::move(toClose_);
    }
    // Closed first: the next open may want what it held.
    closing.reset();
    {
      std::lock_guard lock(mutex_);
      if (!needDevice_) continue;
      atOnce = std::exchange(openAtOnce_, false);
    }
    auto backoff = std::chrono::milliseconds(kFirstBackoff);
    for (bool first = true;; first = false) {
      // A lost device is waited for before each try: 50, 100, 200, 400, 800, 1600, then 2000 ms.
      // One closed while idle is tried at once, and its second try follows after 100 ms.
      if (!first || !atOnce) {
        std::unique_lock lock(mutex_);
        if (wanted_.wait_for(lock, backoff, [this] { return stop_; })) return;
      }
      int error = 0;
      std::unique_ptr<AlsaPcm> device = AlsaPcm::Open(device_, bufferMilliseconds_, error);
      if (device) {
        // An idle device that comes back on its immediate try is not counted as a reopen.
        if (!first || !atOnce) reopens_.fetch_add(1, std::memory_order_relaxed);
        {
          std::lock_guard lock(mutex_);
          needDevice_ = false;
          opened_ = std::move(device);
        }
        deviceOpened_.store(true);
        wakeRender_();
        break;
      }
      lastError_.store(error);
      if (first && atOnce) {
        reopenError_.store(error != 0 ? error : -EIO);
        wakeRender_();
      }
      backoff = std::min<std::chrono::milliseconds>(backoff * 2, kMaxBackoff);
    }
  }
}

}  // namespace foxtone
