#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/posix/sound/existing_file.h"
#include "platform/sound/sound_file_format.h"

namespace foxtone {

// The name that stands for standard output.
inline constexpr std::string_view kStandardOutputName = "-";

struct SoundFileOptions {
  ExistingFile existing = ExistingFile::Refuse;
  // Always a named temporary file, as on file systems without O_TMPFILE (for tests).
  bool namedTemporary = false;
};

// A 16-bit mono audio file written through libsndfile.
//
// A file goes into a temporary file beside its target (a symlink's target: the link stays),
// which Commit gives the target's name: no half-written file is ever found under it. The
// temporary file is nameless (O_TMPFILE) where the file system allows, so a kill leaves
// nothing; otherwise it is named ".NAME.TOKEN.foxtone-render" and locked while its writer lives,
// and every writer removes the unlocked ones it finds in its directory. A writer destroyed
// without Commit removes its temporary file.
//
// A FIFO, a character device or standard output ("-") is written as the samples come; WAV,
// whose header's sizes are written last, is refused on a pipe. A FIFO nobody reads is refused
// rather than waited for.
//
// Errors are std::runtime_error naming the file and the reason; a regular file under the name
// without ExistingFile::Overwrite is a FileExistsError, raised before anything is touched.
class SoundFileWriter {
 public:
  // `expectedSamples` picks RF64 for a WAV that outgrows the 32-bit sizes.
  SoundFileWriter(const std::string& path, SoundFileFormat format, int sampleRate,
                  std::int64_t expectedSamples, SoundFileOptions options = {});
  ~SoundFileWriter();
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;

  void Write(std::span<const std::int16_t> samples);
  // Closes the file, flushes it to disk and gives it its name. Returns the file's size in bytes,
  // or nothing for a stream that has none. A failed Commit leaves no temporary file behind.
  std::optional<std::uint64_t> Commit();

  // Async-signal-safe: removes the named temporary file of the writer open at the moment (one at
  // a time), for a signal's emergency actions.
  static void EmergencyRemoveTemporary();

 private:
  void Open(const std::string& path, SoundFileFormat format, int sampleRate,
            std::int64_t expectedSamples, SoundFileOptions options);
  // Closes the file and removes the temporary file, if any.
  void Release();
  [[noreturn]] void Fail(const std::string& why) const;
  [[noreturn]] void FailWithErrno() const;
  void OpenStream(const std::string& path, bool standardOutput);
  void OpenTemporary(bool named);
  void OpenLibrary(SoundFileFormat format, int sampleRate, std::int64_t expectedSamples);
  // Gives the named temporary file `name` (the target, or a fresh temporary name).
  void NameTemporary();
  std::optional<std::uint64_t> Finish();
  void MoveIntoPlace();
  void ForgetTemporary();

  std::string path_;       // as given, for the messages
  std::string target_;     // the file that gets the samples, symlinks followed
  std::string directory_;  // the target's
  bool stream_ = false;
  bool replace_ = false;   // an old file is to be overwritten
  std::string temporary_;  // the temporary file's name, "" while it has none
  int fd_ = -1;
  void* file_ = nullptr;  // the library's SNDFILE
};

}  // namespace foxtone
