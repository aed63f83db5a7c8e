#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sound/device_listing.h"

namespace foxtone {

// ALSA's own error printing goes nowhere: the screen is up while the device is used.
void SilenceAlsaErrors();
// ALSA's text for an error code (a negative errno or one of its own).
std::string PcmErrorText(int error);

// One ALSA playback stream, 16-bit mono, non-blocking. The render thread starts it itself once
// it has written what it wants queued; it never starts on its own.
class AlsaPcm {
 public:
  // Opens and configures `name` with a buffer of about `bufferMilliseconds` (0: the program's
  // choice for the kind of device, see RequestBuffer). Returns nothing
  // and sets `error` when the device cannot be opened or takes none of the settings.
  static std::unique_ptr<AlsaPcm> Open(const std::string& name, int bufferMilliseconds, int& error);
  ~AlsaPcm();
  AlsaPcm(const AlsaPcm&) = delete;
  AlsaPcm& operator=(const AlsaPcm&) = delete;

  // The sizes the device granted.
  std::int64_t BufferFrames() const { return bufferFrames_; }
  std::int64_t PeriodFrames() const { return periodFrames_; }

  // The room in the buffer, or a negative error the stream cannot go on from. An underrun is
  // recovered (and counted) on the way: the stream is then prepared and waits for a start.
  std::int64_t Avail();
  // Writes up to `count` frames; returns how many it took, or a negative error.
  std::int64_t Write(const std::int16_t* frames, std::int64_t count);
  // The frames written and not yet played, or a negative error.
  std::int64_t Delay();
  // Starts a prepared stream with what it holds.
  int Start();
  bool Running() const;
  // Stops at once, dropping what is queued, and prepares the stream for the next start. A stream
  // that has played out first writes out a plugin's own buffer (a file's), for at most
  // kFlushLimit.
  int Stop();
  // Plays out what is queued, for at most `limit` and then kFlushLimit, then stops. No call
  // waits in the device: it is looked at with a timeout, and given up at the limit.
  void Drain(std::chrono::milliseconds limit);
  static constexpr std::chrono::milliseconds kFlushLimit{100};

  // The descriptors to poll for room; at most kMaxPollFds.
  static constexpr int kMaxPollFds = 4;
  int PollDescriptors(pollfd* fds, int max);
  // Whether the polled descriptors say there is room.
  bool Writable(pollfd* fds, int count);

  std::int64_t Underruns() const { return underruns_; }
  // Whether the stream goes through a sound server's client (an external plugin such as
  // PulseAudio's or PipeWire's): that wakes for an open stream even while it is stopped, so
  // the stream is closed while nothing plays. A card, or a file, is only stopped.
  bool ClosesWhenIdle() const { return closesWhenIdle_; }

 private:
  struct Handle;
  explicit AlsaPcm(Handle* handle) : handle_(handle) {}
  int Recover(int error);
  // Waits, looking at the device, until it has played what it holds; false when it still
  // holds samples at `limit` or cannot say.
  bool WaitPlayed(std::chrono::milliseconds limit);
  // Lets a plugin with a buffer of its own write it out once everything has played.
  void FlushPlayed(std::chrono::milliseconds limit);

  Handle* handle_;
  std::int64_t bufferFrames_ = 0;
  std::int64_t periodFrames_ = 0;
  std::int64_t underruns_ = 0;
  bool closesWhenIdle_ = false;
};

// The cards' playback devices, in the order of the cards' numbers; none where no card is.
std::vector<CardDevice> PlaybackCardDevices();
// ALSA's hints of the devices that play; nothing, with `error` set, when they cannot be read.
std::optional<std::vector<DeviceHint>> PlaybackHints(int& error);

// Writes the DeviceListing of the cards and the hints (--list-devices). Returns 0, or 1 when
// the list could not be read.
int ListDevices(std::FILE* out);

}  // namespace foxtone
