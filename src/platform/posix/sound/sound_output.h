#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/posix/sound/alsa_pcm.h"
#include "platform/sound/tone_output.h"
#include "platform/sound/tone_queue.h"

namespace foxtone {

struct SoundOptions {
  std::string device = "default";
  bool silent = false;              // open no device: the stream is timed by the system clock
  std::string recordPath;           // "" for no recording
  bool overwriteRecording = false;  // a regular file at recordPath is truncated, not refused
  // The stream's level below the synthesis's own, 0 down to -60 dB, for the device and the
  // recording alike (LevelGain); at 0 both get the synthesis's samples bit for bit.
  double levelDb = 0.0;
  // Asked of the device, 0 for the program's choice for the kind of device; it may grant
  // another size. What is heard lags the program by about this much, which costs nothing at a
  // hunt and makes the wakeups few.
  int bufferMilliseconds = 0;
  // The device was named by the operator: failing to open it at start is an error rather than
  // a reason to run silent.
  bool requireDevice = false;
};

// The device named with requireDevice could not be opened at start; says which and why.
struct SoundDeviceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the sound output has been through, for the benchmarks and the status line.
struct SoundStats {
  std::int64_t renderedSamples = 0;
  std::int64_t underruns = 0;       // device ran dry and was restarted
  std::int64_t deviceFailures = 0;  // device failed or vanished; timing went to the system clock
  std::int64_t reopens = 0;         // device opened again after a failure (or a failed start)
  std::int64_t idleReleases = 0;    // device closed as nothing played, to open again for a tone
  std::int64_t clockSlips = 0;      // system-clock timing fell far behind (process stopped)
  std::int64_t droppedRecordingSamples = 0;
  int blockSamples = 0;           // how far the synthesis moves between two looks at a waiting tone
  int leadSamples = 0;            // how far ahead of the rendered stream PlayTone's "now" lies
  std::int64_t deviceStarts = 0;  // the device was started (at the first tone, after idle)
  // Times the render thread had nothing to do and went to sleep (or found it need not): each
  // is a wakeup, so a thread that spins shows here.
  std::int64_t renderSleeps = 0;
  long deviceBufferSamples = 0;
  long devicePeriodSamples = 0;
  // The least the device's buffer held when the render thread woke, once it had filled up, and
  // the most it held after a write; -1 before any. With the lead, they bound the latency from
  // queueing a tone to its sound leaving the buffer.
  long minDeviceFillSamples = -1;
  long maxDeviceFillSamples = -1;
};

// The tone generator on the sound device: a render thread feeds the synthesis of the tone queue
// to ALSA, and the device's sample clock is the program's tone clock. Without a device (none at
// start, a failed one, silent mode, or a device closed while nothing plays) the same stream is
// timed by the system clock.
class SoundOutput : public ToneOutput {
 public:
  // Throws std::runtime_error when the recording file cannot be created, SoundDeviceError when a
  // required device cannot be opened (then nothing was created).
  explicit SoundOutput(const SoundOptions& options);
  ~SoundOutput() override;
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  // Called on the program thread when PlayTone is about to wait (the screen is brought up to
  // date then). Empty for none.
  void SetAboutToWait(std::function<void()> aboutToWait);
  // While PlayTone waits, `fd` is watched too: `onReady` runs on the program thread whenever it
  // is readable or hung up, and must take away what made it so. An empty `onReady` for none.
  void SetWaitWatch(int fd, std::function<void()> onReady);
  // "" while a device plays; otherwise a one-line reason for the status row.
  std::string Notice() const;

  [[nodiscard]] ToneResult PlayTone(std::int16_t hz, float ticks) override;
  void Silence() override;
  // Silences, stops the render thread, closes the device and finalizes the recording.
  // Idempotent; PlayTone returns at once afterwards.
  void Stop();

  // Waits until every queued tone has been rendered (benchmarks and tools).
  void WaitUntilQuiet();
  // The tone the last successful PlayTone queued, with its start period.
  Tone LastTone() const override;
  // The stream sample being heard now: what the device has played (the render position less
  // what the device still holds), or the system clock's place in the stream without a device.
  // What is queued is heard about a device buffer later; keying a transmitter follows this.
  std::int64_t HeardSample() const override;
  bool HeardLive() const override;
  SoundStats Stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace foxtone
