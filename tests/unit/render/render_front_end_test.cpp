/*
 * Checks the front end that turns a render request into a sound file, with memory in place of the
 * disk and the terminal. A rendering test fills a request, runs it through a fixture of its own
 * and then looks at the return code, the record kept by the fake file and the text of the
 * messages. The fixture supplies the callbacks the front end works through, so a test can also see
 * that nothing was opened. The texts for durations and summaries are tested directly, without a
 * rendering.
 */
#include "render/render_front_end.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sim/memory_files.h"
#include "platform/sound/synthesis.h"

namespace foxtone {
namespace {

// What the front end wrote as its messages.
class Messages {
 public:
  Messages() : file_(open_memstream(&text_, &size_)) {}
  ~Messages() {
    // Closing comes first because the stream still uses the buffer. The buffer outlives the stream
    // and is the caller's to free.
    std::fclose(file_);
    std::free(text_);
  }
  std::FILE* File() { return file_; }
  std::string Text() {
    // The stream brings the pointer and the size up to date only on a flush or a close, so reading
    // them without this could give old text or a stale buffer.
    std::fflush(file_);
    return std::string(text_, size_);
  }

 private:
  // The pointer and the size must stay declared before the stream: members are initialized in this
  // order, and these initializers would otherwise overwrite what open_memstream had stored.
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// A test sets the failing block and the stream flag before rendering; the other members record
// what the front end asked for and wrote.
struct FakeFile {
  std::string path;
  SoundFileFormat format{};
  std::int64_t expectedSamples = 0;
  std::vector<std::int16_t> samples;
  bool committed = false;
  int failAtBlock = 0;  // 0: never
  bool overwrite = false;
  bool stream = false;  // a pipe: no size
};

class InMemoryFile : public RenderFile {
 public:
  explicit InMemoryFile(FakeFile& file) : file_(file) {}
  void Write(std::span<const std::int16_t> samples) override {
    // The count is raised before the comparison, so blocks are numbered from 1 and 0 never
    // matches. With 3, two blocks are stored and the third throws before any of its samples are
    // added.
    if (++blocks_ == file_.failAtBlock) throw std::runtime_error("cannot write x: disk full");
    file_.samples.insert(file_.samples.end(), samples.begin(), samples.end());
  }
  std::optional<std::uint64_t> Commit() override {
    file_.committed = true;
    if (file_.stream) return std::nullopt;
    // The formula is the same for every format, so a test can work out the byte count in the
    // summary from the number of samples alone.
    return 2 * file_.samples.size() + 44;
  }

 private:
  // A reference, because the front end is handed ownership of this object while the test still
  // needs the record after the rendering.
  FakeFile& file_;
  int blocks_ = 0;
};

// Messages, samples and counters add up over calls, so a test that renders twice takes a new
// fixture for the second.
struct FrontEnd {
  MemoryFiles files;
  Messages messages;
  FakeFile file;
  int opened = 0;
  int between = 0;

  int Render(const RenderRequest& request, bool showProgress = false) {
    RenderOutlet outlet;
    outlet.open = [this](const std::string& path, SoundFileFormat format, std::int64_t samples,
                         bool overwrite) {
      // Counted before anything else, so a count of 0 proves that a request was refused without
      // reaching the opening.
      ++opened;
      file.path = path;
      file.overwrite = overwrite;
      file.format = format;
      file.expectedSamples = samples;
      return std::make_unique<InMemoryFile>(file);
    };
    outlet.betweenBlocks = [this] { ++between; };
    outlet.messages = messages.File();
    outlet.showProgress = showProgress;
    return RenderToFile(request, files, outlet);
  }
};

RenderRequest Request(const char* path, double minutes) {
  RenderRequest request;
  request.path = path;
  request.minutes = minutes;
  return request;
}

// Half a second is the turning point: one sample less still gives 0:00. The last case is 525600
// minutes, or 8760 hours, which shows that hours are not carried into days; its sample count needs
// 64 bits.
TEST(DurationText, RoundsToTheSecondAndShowsHoursFromAnHourOn) {
  const struct {
    std::int64_t samples;
    const char* text;
  } cases[] = {
      {0, "0:00"},
      {kSampleRate / 2 - 1, "0:00"},
      {kSampleRate / 2, "0:01"},
      {59 * kSampleRate, "0:59"},
      {90 * kSampleRate, "1:30"},
      {3599 * kSampleRate, "59:59"},
      {3600 * kSampleRate, "1:00:00"},
      {std::int64_t{525600} * 60 * kSampleRate, "8760:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationText(c.samples), c.text) << c.samples;
}

TEST(RenderToFile, WritesTheFileAndTellsWhatIsInIt) {
  FrontEnd front;
  front.files.Write("CW.DAT", "\"FOX \"\r\n");
  RenderRequest request = Request("hunt.flac", 1.5);
  request.settings.idInterval = 20;
  ASSERT_EQ(front.Render(request), 0);
  EXPECT_EQ(front.opened, 1);
  EXPECT_EQ(front.file.path, "hunt.flac");
  EXPECT_EQ(front.file.format, SoundFileFormat::Flac);
  EXPECT_EQ(front.file.expectedSamples, 90 * kSampleRate);
  EXPECT_EQ(static_cast<std::int64_t>(front.file.samples.size()), 90 * kSampleRate);
  EXPECT_TRUE(front.file.committed);
  EXPECT_GT(front.between, 0);

  // The expected counts come from rendering the same settings directly, with a file store of its
  // own. The length is set by hand here, since the front end works it out from the minutes: 1.5
  // minutes are 90 seconds.
  MemoryFiles files;
  files.Write("CW.DAT", "\"FOX \"\r\n");
  RenderSettings settings = request.settings;
  settings.samples = 90 * kSampleRate;
  const RenderSummary summary = RenderHunt(settings, files, [](std::span<const std::int16_t>) {});
  // Without at least one identification the text below would not show that their number is
  // reported.
  ASSERT_GT(summary.identifications, 0);
  EXPECT_EQ(front.messages.Text(), "foxtone: wrote hunt.flac: " + std::to_string(summary.tones) +
                                       " tones, " + std::to_string(summary.identifications) +
                                       " identifications, 1:30, " +
                                       std::to_string(2 * 90 * kSampleRate + 44) + " bytes\n");
}

TEST(RenderToFile, FormatNamedOverTheExtension) {
  FrontEnd front;
  // A hundredth of a minute, 0.6 seconds, is enough where only the choice of format matters.
  RenderRequest request = Request("hunt.flac", 0.01);
  request.format = SoundFileFormat::Opus;
  ASSERT_EQ(front.Render(request), 0);
  EXPECT_EQ(front.file.format, SoundFileFormat::Opus);
}

TEST(RenderToFile, RefusesANameOfNoKnownFormatBeforeOpeningAnything) {
  FrontEnd front;
  EXPECT_EQ(front.Render(Request("hunt.mp3", 1.0)), 1);
  EXPECT_EQ(front.opened, 0);
  EXPECT_EQ(front.messages.Text(),
            "foxtone: cannot tell the format of 'hunt.mp3' from its name: give it the extension "
            ".wav, .flac, .ogg or .opus, or name the format with --format\n");
}

// The leave to overwrite goes to the file's opening, which decides with the file in view.
TEST(RenderToFile, PassesTheLeaveToOverwrite) {
  for (const bool overwrite : {false, true}) {
    FrontEnd front;
    RenderRequest request = Request("hunt.wav", 0.01);
    request.overwrite = overwrite;
    ASSERT_EQ(front.Render(request), 0);
    EXPECT_EQ(front.file.overwrite, overwrite);
  }
}

// Standard output has no name to tell the format by, and a pipe no size to tell.
TEST(RenderToFile, StandardOutputNeedsAFormatAndHasNoSize) {
  FrontEnd front;
  EXPECT_EQ(front.Render(Request("-", 0.01)), 1);
  EXPECT_EQ(front.opened, 0);
  EXPECT_EQ(front.messages.Text(), "foxtone: name the format of standard output with --format\n");

  FrontEnd streaming;
  streaming.file.stream = true;
  RenderRequest request = Request("-", 1.0);
  request.format = SoundFileFormat::Flac;
  request.settings.identify = false;
  ASSERT_EQ(streaming.Render(request), 0);
  EXPECT_EQ(streaming.file.path, "-");
  const std::string text = streaming.messages.Text();
  EXPECT_EQ(text.rfind("foxtone: wrote standard output: ", 0), 0u) << text;
  // These seven characters are the duration and the line's end. A known size would put a byte
  // count between them.
  EXPECT_EQ(text.substr(text.size() - 7), ", 1:00\n") << text;
}

TEST(RenderToFile, AFileThatFailsIsNotCommittedAndSaysWhy) {
  FrontEnd front;
  front.file.failAtBlock = 3;
  // Progress is switched on so that a bar stands on the line when the third block fails.
  EXPECT_EQ(front.Render(Request("x.wav", 1.0), true), 1);
  EXPECT_FALSE(front.file.committed);
  const std::string text = front.messages.Text();
  // The bar is cleared before the error.
  EXPECT_NE(text.find("\r\033[Kfoxtone: cannot write x: disk full\n"), std::string::npos) << text;
}

TEST(RenderToFile, ShowsTheBarOnlyOnATerminalAndClearsIt) {
  for (const bool terminal : {false, true}) {
    FrontEnd front;
    ASSERT_EQ(front.Render(Request("x.wav", 0.5), terminal), 0);
    const std::string text = front.messages.Text();
    const std::size_t summary = text.find("foxtone: wrote x.wav: ");
    ASSERT_NE(summary, std::string::npos) << text;
    if (!terminal) {
      // With no terminal the summary is the very first text, so neither a bar nor an escape
      // sequence came before it.
      EXPECT_EQ(summary, 0u) << text;
      continue;
    }
    EXPECT_EQ(text.substr(0, 2), "\r[") << text;
    EXPECT_NE(text.find("] 100%  0:30 of 0:30"), std::string::npos) << text;
    // The four characters just before the summary return to the start of the line and erase it, so
    // no remains of the bar show behind the text.
    EXPECT_EQ(text.substr(summary - 4, 4), "\r\033[K") << text;
  }
}

// The file holds the identifications' rests only: the summary says none was sent, and why.
TEST(SummaryLine, SaysWhenTheIdentificationsKeyedNothing) {
  // The summaries are filled by position: tones, identifications, samples, silent identifications,
  // and whether the message is empty. Reordering those members would change what the cases mean.
  // The second case has an empty message but no silent identification, so no reason is given.
  struct Case {
    RenderSummary summary;
    const char* identifications;
  } cases[] = {
      {{100, 5, 48000, 0, false}, "5 identifications"},
      {{100, 0, 48000, 0, true}, "0 identifications"},
      {{100, 0, 48000, 5, true}, "0 identifications (5 silent: the message is empty)"},
      {{100, 0, 48000, 2, false},
       "0 identifications (2 silent: the message has no character of Morse code)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SummaryLine("a.wav", c.summary, 96044),
              std::string("foxtone: wrote a.wav: 100 tones, ") + c.identifications +
                  ", 0:01, 96044 bytes\n");
  }
}

TEST(RenderToFile, AnEmptyMessageFileIsToldInTheSummary) {
  FrontEnd front;
  front.files.Write("CW.DAT", "");
  RenderRequest request = Request("x.wav", 0.5);
  request.settings.idInterval = 20;
  ASSERT_EQ(front.Render(request), 0);
  const std::string text = front.messages.Text();
  // The number of silent identifications is left open: this search ends just before it and the
  // next begins just after.
  EXPECT_NE(text.find(" tones, 0 identifications ("), std::string::npos) << text;
  EXPECT_NE(text.find(" silent: the message is empty), 0:30, "), std::string::npos) << text;
}

}  // namespace
}  // namespace foxtone
