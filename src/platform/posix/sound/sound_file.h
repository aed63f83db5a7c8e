#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/sound/sound_file_format.h"

namespace foxtone {

// A 16-bit mono audio file written through libsndfile into a temporary file in the same
// directory, which Commit renames to its name: no half-written file is ever found under it.
// A writer destroyed without Commit removes its temporary file. Errors are std::runtime_error
// naming the file and the reason.
class SoundFileWriter {
 public:
  // `expectedSamples` picks RF64 for a WAV that outgrows the 32-bit sizes.
  SoundFileWriter(const std::string& path, SoundFileFormat format, int sampleRate,
                  std::int64_t expectedSamples);
  ~SoundFileWriter();
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;

  void Write(std::span<const std::int16_t> samples);
  // Closes the file, flushes it to disk and gives it its name. Returns the file's size in bytes.
  std::uint64_t Commit();

  // Async-signal-safe: removes the temporary file of the writer open at the moment (one at a
  // time), for a signal's emergency actions.
  static void EmergencyRemoveTemporary();

 private:
  [[noreturn]] void Fail(const std::string& why);

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  void* file_ = nullptr;  // the library's SNDFILE
};

}  // namespace foxtone
