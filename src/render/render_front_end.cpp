/*
 * Carries out one rendering request and turns its outcome into messages and an exit status.
 * Requests that cannot work are refused before anything is opened; then the file is opened, and
 * RenderHunt's samples go straight into it while its progress callback drives the bar. The summary
 * is printed only after the commit has succeeded. Bar, summary and errors share one stream, so the
 * bar is wiped before other text follows it.
 */
#include "render/render_front_end.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "cwid/message_file.h"
#include "platform/sound/synthesis.h"

namespace foxtone {
namespace {

// A bar redrawn when a percent more is done; cleared when it goes.
class ProgressBar {
 public:
  ProgressBar(std::int64_t total, std::FILE* out, bool shown)
      : total_(total), out_(out), shown_(shown) {}
  ~ProgressBar() { Clear(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Show(std::int64_t done) {
    if (!shown_) return;
    // The floor of 1 keeps a request that rounds to no samples from dividing by zero.
    const auto percent = static_cast<int>(done * 100 / std::max<std::int64_t>(total_, 1));
    // Blocks within the same percent cost no output; since percent_ starts at -1, even 0 percent
    // is drawn.
    if (percent == percent_) return;
    percent_ = percent;
    constexpr int kWidth = 40;
    // Whole characters only: 37 percent gives 1480 / 100, so 14 of the 40 places.
    const std::string bar(static_cast<std::size_t>(percent * kWidth / 100), '#');
    std::fprintf(out_, "\r[%-*s] %3d%%  %s of %s", kWidth, bar.c_str(), percent,
                 DurationText(done).c_str(), DurationText(total_).c_str());
  }
  void Clear() {
    // A bar never drawn leaves the line alone, and the reset to -1 makes the destructor's call
    // after an explicit Clear write nothing.
    if (shown_ && percent_ >= 0) std::fputs("\r\033[K", out_);
    percent_ = -1;
  }

 private:
  std::int64_t total_;
  std::FILE* out_;
  bool shown_;
  int percent_ = -1;
};

}  // namespace

int RenderToFile(const RenderRequest& request, Files& files, const RenderOutlet& outlet) {
  const std::optional<SoundFileFormat> format =
      request.format ? request.format : SoundFileFormatOf(request.path);
  const bool standardOutput = request.path == kStandardOutputPath;
  if (!format && standardOutput) {
    std::fputs("foxtone: name the format of standard output with --format\n", outlet.messages);
    return 1;
  }
  if (!format) {
    std::fprintf(outlet.messages,
                 "foxtone: cannot tell the format of '%s' from its name: give it the extension "
                 ".wav, .flac, .ogg or .opus, or name the format with --format\n",
                 request.path.c_str());
    return 1;
  }
  // Checked before opening, since an overwrite could replace the very text the identifications are
  // read from.
  if (!standardOutput && IsMessageFile(request.path)) {
    std::fprintf(outlet.messages, "foxtone: cannot render into '%s': it is the message file %s\n",
                 request.path.c_str(), std::string(kMessageFileName).c_str());
    return 1;
  }
  RenderSettings settings = request.settings;
  settings.samples = std::llround(request.minutes * 60.0 * kSampleRate);
  ProgressBar bar(settings.samples, outlet.messages, outlet.showProgress);
  try {
    // Owned inside the try block, so an exception destroys the uncommitted file before the handler
    // reports the error.
    const std::unique_ptr<RenderFile> file =
        outlet.open(request.path, *format, settings.samples, request.overwrite);
    const RenderSummary summary = RenderHunt(
        settings, files, [&file](std::span<const std::int16_t> samples) { file->Write(samples); },
        [&bar, &outlet](std::int64_t done) {
          if (outlet.betweenBlocks) outlet.betweenBlocks();
          bar.Show(done);
        });
    bar.Clear();
    const std::optional<std::uint64_t> bytes = file->Commit();
    std::fputs(SummaryLine(request.path, summary, bytes).c_str(), outlet.messages);
  } catch (const std::runtime_error& error) {
    bar.Clear();
    std::fprintf(outlet.messages, "foxtone: %s\n", error.what());
    return 1;
  }
  return 0;
}

bool IsMessageFile(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path messageFile(kMessageFileName);
  std::error_code error;
  // When both files exist their identity decides, which also catches hard links that no comparison
  // of paths would reveal.
  if (fs::exists(path, error) && fs::exists(messageFile, error)) {
    return fs::equivalent(path, messageFile, error) && !error;
  }
  // Otherwise the resolved places are compared: links in the existing part of a path are followed,
  // the rest is only normalized.
  const fs::path where = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) return false;
  const fs::path messagePlace = fs::weakly_canonical(fs::absolute(messageFile, error), error);
  return !error && where == messagePlace;
}

std::string DurationText(std::int64_t samples) {
  // Adding half a second before the division rounds to nearest: 59.6 s becomes 60 and reads 1:00,
  // while 3725 s reads 1:02:05.
  const std::int64_t seconds = (samples + kSampleRate / 2) / kSampleRate;
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

std::string SummaryLine(const std::string& path, const RenderSummary& summary,
                        std::optional<std::uint64_t> bytes) {
  std::string identifications = std::to_string(summary.identifications) + " identifications";
  // RenderHunt puts the whole count into one of the two fields, so twelve silent ones read "0
  // identifications (12 silent: ...)".
  if (summary.silentIdentifications > 0) {
    // Their rests are in the file, as the program would send them: silence.
    identifications += " (" + std::to_string(summary.silentIdentifications) + " silent: " +
                       (summary.messageEmpty ? "the message is empty"
                                             : "the message has no character of Morse code") +
                       ")";
  }
  const std::string where = path == kStandardOutputPath ? "standard output" : path;
  const std::string sent =
      summary.repeats ? std::to_string(*summary.repeats) + " repeats of " + summary.patternText
                      : std::to_string(summary.tones) + " tones";
  return "foxtone: wrote " + where + ": " + sent + ", " + identifications + ", " +
         DurationText(summary.samples) +
         (bytes ? ", " + std::to_string(*bytes) + " bytes" : std::string()) + "\n";
}

}  // namespace foxtone
