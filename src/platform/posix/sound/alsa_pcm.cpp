#include "platform/posix/sound/alsa_pcm.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/sound/device_sizing.h"
#include "platform/sound/device_round.h"

namespace foxtone {

namespace {

constexpr unsigned kRate = 48000;

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Like snd_pcm_set_params, but with fewer and longer periods (each one costs the render thread
// and a sound server's client thread a wakeup) and no start threshold.
int Configure(snd_pcm_t* pcm, const BufferRequest& request) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  // Some of these return a positive count of what they changed.
  int error = snd_pcm_hw_params_any(pcm, hw);
  if (error >= 0) error = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
  if (error >= 0) error = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (error >= 0) error = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
  if (error >= 0) error = snd_pcm_hw_params_set_channels(pcm, hw, 1);
  if (error >= 0) error = snd_pcm_hw_params_set_rate(pcm, hw, kRate, 0);
  if (error < 0) return error;
  unsigned bufferMicroseconds = static_cast<unsigned>(request.milliseconds) * 1000u;
  error = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferMicroseconds, nullptr);
  if (error < 0) return error;
  // A device that cannot take periods this long keeps the ones it chooses.
  unsigned periodMicroseconds = bufferMicroseconds / static_cast<unsigned>(request.periods);
  snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodMicroseconds, nullptr);
  error = snd_pcm_hw_params(pcm, hw);
  if (error < 0) return error;

  snd_pcm_uframes_t bufferFrames = 0;
  snd_pcm_uframes_t periodFrames = 0;
  error = snd_pcm_get_params(pcm, &bufferFrames, &periodFrames);
  if (error < 0) return error;
  const DeviceSizing sizing = SizeDevice(static_cast<std::int64_t>(bufferFrames),
                                         static_cast<std::int64_t>(periodFrames), kRate);
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  error = snd_pcm_sw_params_current(pcm, sw);
  snd_pcm_uframes_t boundary = 0;
  if (error >= 0) error = snd_pcm_sw_params_get_boundary(sw, &boundary);
  // The render thread starts the stream: a threshold the device's rounding could put out of
  // reach would leave it prepared for ever.
  if (error >= 0) error = snd_pcm_sw_params_set_start_threshold(pcm, sw, boundary);
  if (error >= 0) {
    error =
        snd_pcm_sw_params_set_avail_min(pcm, sw, static_cast<snd_pcm_uframes_t>(sizing.availMin));
  }
  if (error >= 0) error = snd_pcm_sw_params(pcm, sw);
  return std::min(error, 0);
}

}  // namespace

struct AlsaPcm::Handle {
  snd_pcm_t* pcm = nullptr;
};

void SilenceAlsaErrors() { snd_lib_error_set_handler(&IgnoreAlsaError); }

std::string PcmErrorText(int error) { return snd_strerror(error); }

std::unique_ptr<AlsaPcm> AlsaPcm::Open(const std::string& name, int bufferMilliseconds,
                                       int& error) {
  snd_pcm_t* pcm = nullptr;
  error = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (error < 0) return nullptr;
  // An external plugin is a sound server's client (PulseAudio, PipeWire, JACK).
  const bool soundServer = snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG;
  error = Configure(pcm, RequestBuffer(bufferMilliseconds, soundServer));
  snd_pcm_uframes_t bufferFrames = 0;
  snd_pcm_uframes_t periodFrames = 0;
  if (error == 0) error = snd_pcm_get_params(pcm, &bufferFrames, &periodFrames);
  if (error < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  std::unique_ptr<AlsaPcm> device(new AlsaPcm(new Handle{pcm}));
  device->bufferFrames_ = static_cast<std::int64_t>(bufferFrames);
  device->periodFrames_ = static_cast<std::int64_t>(periodFrames);
  device->closesWhenIdle_ = soundServer;
  return device;
}

AlsaPcm::~AlsaPcm() {
  snd_pcm_drop(handle_->pcm);
  snd_pcm_close(handle_->pcm);
  delete handle_;
}

int AlsaPcm::Recover(int error) {
  if (error == -EPIPE) ++underruns_;
  if (error == -EPIPE || error == -ESTRPIPE || error == -EINTR) {
    const int recovered = snd_pcm_recover(handle_->pcm, error, 1);
    return recovered < 0 ? recovered : 0;
  }
  return error;
}

std::int64_t AlsaPcm::Avail() {
  for (int tries = 0; tries < 3; ++tries) {
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(handle_->pcm);
    if (avail >= 0) return std::min<std::int64_t>(avail, bufferFrames_);
    if (const int error = Recover(static_cast<int>(avail)); error < 0) return error;
  }
  return -EIO;
}

std::int64_t AlsaPcm::Write(const std::int16_t* frames, std::int64_t count) {
  const snd_pcm_sframes_t written =
      snd_pcm_writei(handle_->pcm, frames, static_cast<snd_pcm_uframes_t>(count));
  if (written >= 0) return written;
  if (written == -EAGAIN) return 0;
  const int error = Recover(static_cast<int>(written));
  return error < 0 ? error : 0;
}

std::int64_t AlsaPcm::Delay() {
  if (snd_pcm_state(handle_->pcm) == SND_PCM_STATE_PREPARED) {
    // Not started: everything written is still to play.
    const std::int64_t avail = Avail();
    return avail < 0 ? avail : bufferFrames_ - avail;
  }
  snd_pcm_sframes_t delay = 0;
  const int error = snd_pcm_delay(handle_->pcm, &delay);
  if (error < 0) {
    const int unrecovered = Recover(error);
    return unrecovered < 0 ? unrecovered : 0;
  }
  return std::max<std::int64_t>(delay, 0);
}

int AlsaPcm::Start() {
  if (snd_pcm_state(handle_->pcm) != SND_PCM_STATE_PREPARED) return 0;
  const int error = snd_pcm_start(handle_->pcm);
  return error < 0 ? Recover(error) : 0;
}

bool AlsaPcm::Running() const { return snd_pcm_state(handle_->pcm) == SND_PCM_STATE_RUNNING; }

int AlsaPcm::Stop() {
  snd_pcm_sframes_t delay = 0;
  if (Running() && snd_pcm_delay(handle_->pcm, &delay) == 0 && delay <= 0) {
    // Played out: a plugin with a buffer of its own (a file) writes it out first.
    FlushPlayed(kFlushLimit);
  }
  snd_pcm_drop(handle_->pcm);
  return snd_pcm_prepare(handle_->pcm);
}

bool AlsaPcm::WaitPlayed(std::chrono::milliseconds limit) {
  const auto begin = std::chrono::steady_clock::now();
  for (;;) {
    DrainView view;
    view.draining = Running() || snd_pcm_state(handle_->pcm) == SND_PCM_STATE_DRAINING;
    snd_pcm_sframes_t delay = 0;
    view.delayFrames = !view.draining ? 0
                       : snd_pcm_delay(handle_->pcm, &delay) < 0
                           ? -1
                           : std::max<snd_pcm_sframes_t>(delay, 0);
    view.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - begin);
    view.limit = limit;
    const DrainStep step = NextDrainStep(view, static_cast<int>(kRate));
    switch (step.kind) {
      case DrainStep::Kind::Done:
        return true;
      case DrainStep::Kind::GiveUp:
        return false;
      case DrainStep::Kind::Wait:
        poll(nullptr, 0, static_cast<int>(step.wait.count()));
        break;
    }
  }
}

void AlsaPcm::FlushPlayed(std::chrono::milliseconds limit) {
  // A sound server's client has no buffer of its own to write out, and its drain waits for the
  // server without a limit in either mode: a server that stops answering would hold the
  // caller for ever.
  if (closesWhenIdle_) return;
  // Never in blocking mode: a card or a file answers a drain at once (or with -EAGAIN, as it
  // plays out what it holds), and what has not played within the limit is dropped.
  const int error = snd_pcm_drain(handle_->pcm);
  if (error == -EAGAIN) WaitPlayed(limit);
}

void AlsaPcm::Drain(std::chrono::milliseconds limit) {
  if (Start() < 0) return;
  if (WaitPlayed(limit)) FlushPlayed(kFlushLimit);
  snd_pcm_drop(handle_->pcm);
}

int AlsaPcm::PollDescriptors(pollfd* fds, int max) {
  const int count = snd_pcm_poll_descriptors_count(handle_->pcm);
  if (count <= 0 || count > max) return 0;
  const int filled = snd_pcm_poll_descriptors(handle_->pcm, fds, static_cast<unsigned>(count));
  return std::max(filled, 0);
}

bool AlsaPcm::Writable(pollfd* fds, int count) {
  unsigned short revents = 0;
  if (count <= 0) return true;
  if (snd_pcm_poll_descriptors_revents(handle_->pcm, fds, static_cast<unsigned>(count), &revents) <
      0) {
    return true;  // let Avail find out
  }
  return (revents & (POLLOUT | POLLERR)) != 0;
}

std::vector<CardDevice> PlaybackCardDevices() {
  SilenceAlsaErrors();
  std::vector<CardDevice> devices;
  snd_ctl_card_info_t* cardInfo = nullptr;
  snd_pcm_info_t* pcmInfo = nullptr;
  snd_ctl_card_info_alloca(&cardInfo);
  snd_pcm_info_alloca(&pcmInfo);
  for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) {
    snd_ctl_t* ctl = nullptr;
    const std::string control = "hw:" + std::to_string(card);
    if (snd_ctl_open(&ctl, control.c_str(), 0) < 0) continue;
    if (snd_ctl_card_info(ctl, cardInfo) == 0) {
      for (int device = -1; snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0;) {
        snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
        snd_pcm_info_set_subdevice(pcmInfo, 0);
        snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_PLAYBACK);
        // A device without a playback stream (a microphone's) answers with an error.
        if (snd_ctl_pcm_info(ctl, pcmInfo) < 0) continue;
        devices.push_back({snd_ctl_card_info_get_id(cardInfo), snd_ctl_card_info_get_name(cardInfo),
                           device, snd_pcm_info_get_name(pcmInfo)});
      }
    }
    snd_ctl_close(ctl);
  }
  return devices;
}

std::optional<std::vector<DeviceHint>> PlaybackHints(int& error) {
  SilenceAlsaErrors();
  void** hints = nullptr;
  error = snd_device_name_hint(-1, "pcm", &hints);
  if (error < 0) return std::nullopt;
  std::vector<DeviceHint> playback;
  for (void** hint = hints; *hint != nullptr; ++hint) {
    char* name = snd_device_name_get_hint(*hint, "NAME");
    char* description = snd_device_name_get_hint(*hint, "DESC");
    char* direction = snd_device_name_get_hint(*hint, "IOID");
    // A hint without IOID serves both directions.
    if (name != nullptr && (direction == nullptr || std::strcmp(direction, "Output") == 0)) {
      playback.push_back({name, description != nullptr ? description : ""});
    }
    std::free(name);
    std::free(description);
    std::free(direction);
  }
  snd_device_name_free_hint(hints);
  return playback;
}

int ListDevices(std::FILE* out) {
  int error = 0;
  const std::optional<std::vector<DeviceHint>> hints = PlaybackHints(error);
  if (!hints) {
    std::fprintf(stderr, "foxtone: cannot list the sound devices: %s\n", snd_strerror(error));
    return 1;
  }
  std::fputs(DeviceListing(PlaybackCardDevices(), *hints).c_str(), out);
  return 0;
}

}  // namespace foxtone
