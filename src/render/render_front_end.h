#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/files.h"
#include "platform/sound/sound_file_format.h"
#include "render/render_hunt.h"

namespace foxtone {

// The longest rendering: a year.
inline constexpr double kMostRenderMinutes = 525600.0;

// A rendering as the command line asks for it.
struct RenderRequest {
  std::string path;  // "" for none
  double minutes = 60.0;
  RenderSettings settings;                // all but its length, which `minutes` gives
  std::optional<SoundFileFormat> format;  // nothing: the one the path's extension names
  bool overwrite = false;                 // --force: an existing file is replaced
};

// The file a rendering goes into. It appears under its name only when committed; dropped before,
// it leaves nothing behind. A stream (a pipe, standard output) is written as it goes. Errors are
// std::runtime_error naming the file and why.
class RenderFile {
 public:
  virtual ~RenderFile() = default;
  virtual void Write(std::span<const std::int16_t> samples) = 0;
  // The file's size in bytes; nothing for a stream, which has none.
  virtual std::optional<std::uint64_t> Commit() = 0;
};

// The path that names standard output.
inline constexpr const char* kStandardOutputPath = "-";

// What the front end of a rendering is given of the system.
struct RenderOutlet {
  // Opens the file for so many samples, replacing an existing file only if `overwrite`.
  std::function<std::unique_ptr<RenderFile>(const std::string& path, SoundFileFormat format,
                                            std::int64_t samples, bool overwrite)>
      open;
  // Runs between blocks, and may throw to end the rendering (a signal).
  std::function<void()> betweenBlocks;
  std::FILE* messages = stderr;  // the progress bar, the summary line and the errors
  bool showProgress = false;     // `messages` is a terminal
};

// foxtone --render: checks the request, renders into the file with a progress bar and tells
// what was written. Returns the exit status: 0, or 1 when nothing was written (and says why).
int RenderToFile(const RenderRequest& request, Files& files, const RenderOutlet& outlet);

// Whether writing to `path` would write into the message file: the same file through any path
// or link, or the message file's own place while it does not exist.
bool IsMessageFile(const std::string& path);

// mm:ss, or h:mm:ss from an hour on, to the nearest second.
std::string DurationText(std::int64_t samples);

// "foxtone: wrote PATH: ..." with its line end; the size is left out for a stream.
std::string SummaryLine(const std::string& path, const RenderSummary& summary,
                        std::optional<std::uint64_t> bytes);

}  // namespace foxtone
