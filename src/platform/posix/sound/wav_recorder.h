#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "platform/posix/sound/existing_file.h"
#include "platform/sound/pcm_sample.h"

namespace foxtone {

// A 16-bit mono PCM WAV file written as the stream goes. The header's sizes are brought up to
// date by UpdateHeader (the owner calls it at least once a second), so a recording cut short by
// a kill stays readable; Finalize and the emergency action bring them up to date at the end.
//
// A plain WAV's sizes are 32 bits, about 12.4 hours at 48 kHz. Past that the header turns into
// RF64 (EBU Tech 3306) in place: a "JUNK" chunk right after "WAVE" holds the room for the "ds64"
// chunk with the 64-bit sizes, so the samples never move and a short recording stays a plain WAV
// that every reader takes.
//
// Written by hand rather than through libsndfile, which cannot keep all of that: its RF64 files
// carry a WAVE_FORMAT_EXTENSIBLE header even while short, which plain-PCM readers refuse, and
// its plain WAV's sizes wrap past 4 GiB (tests/unit/posix/libsndfile_recording_test.cpp).
class WavRecorder {
 public:
  // "RIFF" size "WAVE", the JUNK chunk kept for ds64, "fmt " and the data chunk's header.
  static constexpr std::size_t kHeaderBytes = 12 + 36 + 24 + 8;
  // The largest data chunk a plain WAV holds: its RIFF size stays below 0xFFFFFFFF, the value
  // that means "see ds64" in RF64.
  static constexpr std::uint64_t kMaxPlainDataBytes = 0xFFFFFFFFu - (kHeaderBytes - 8) - 1;

  // Creates `path` (or truncates a regular file there, if `existing` allows) and writes a header
  // for an empty recording. Throws FileExistsError for a regular file it may not overwrite,
  // std::runtime_error naming the file and the reason when it cannot create it, at once for a
  // path that is no regular file (a FIFO, with a reader or none, or a device: the header is
  // rewritten in place). Tests lower `maxPlainDataBytes` to see the switch to RF64 without
  // writing 4 GiB; larger values are taken as kMaxPlainDataBytes.
  WavRecorder(const std::string& path, int sampleRate, ExistingFile existing,
              std::uint64_t maxPlainDataBytes = kMaxPlainDataBytes);
  ~WavRecorder();
  WavRecorder(const WavRecorder&) = delete;
  WavRecorder& operator=(const WavRecorder&) = delete;

  // Appends samples to the data chunk. Returns false once the recording is finalized or a write
  // failed; the samples not written are counted in DroppedSamples.
  bool Append(std::span<const std::int16_t> samples);
  // Writes the current sizes into the header, in RF64 form once they outgrow a plain WAV.
  void UpdateHeader();
  // Brings the header up to date and closes the file. Idempotent.
  void Finalize();

  std::int64_t SamplesWritten() const { return static_cast<std::int64_t>(dataBytes_.load() / 2); }
  std::int64_t DroppedSamples() const { return droppedSamples_; }
  // The first write error (an errno value), 0 while none happened.
  int WriteError() const { return writeError_; }

  // Async-signal-safe: writes the sizes of the recording open at the moment into its header.
  // Meant for a crash signal's emergency actions.
  static void EmergencyUpdateHeader();

 private:
  using Header = std::array<unsigned char, kHeaderBytes>;

  // Only arithmetic and one pwrite, so the emergency action can share it.
  static bool WriteHeader(int fd, const Header& empty, std::uint64_t dataBytes,
                          std::uint64_t maxPlainDataBytes);

  std::string path_;
  int fd_ = -1;
  // The header of the empty recording, built once: writing the header only patches sizes in.
  Header emptyHeader_{};
  std::uint64_t maxPlainDataBytes_;
  std::atomic<std::uint64_t> dataBytes_{0};
  std::int64_t droppedSamples_ = 0;
  int writeError_ = 0;
};

}  // namespace foxtone
