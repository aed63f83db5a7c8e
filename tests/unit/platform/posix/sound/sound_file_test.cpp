/*
 * Tests SoundFileWriter from construction through Write to Commit, and what is left on disk when
 * that path is cut short. Samples from Ramp are written, then read back with libsndfile directly,
 * so the writer is not judged by its own code. Regular files must appear under their name at
 * Commit and leave no temporary file behind, through symlinks, refusals and a killed process.
 * FIFOs and standard output are written in place, so those tests need a reader draining the pipe
 * while the writer works.
 */
#include "platform/posix/sound/sound_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"

namespace foxtone {
namespace {

// Each sample is 37 above the last, wrapping within 16 bits: -32768, -32731, and so on, with
// sample 1772 back at -32740. As 37 is odd, all 65536 values occur before the sequence repeats, so
// a lost or shifted block shows up in a comparison. A shorter ramp is a prefix of a longer one.
std::vector<std::int16_t> Ramp(std::size_t count) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<int>(i * 37 % 65536) - 32768);
  }
  return samples;
}

// Pairs the format asked of the writer with the code libsndfile reports when it opens the result.
struct LosslessCase {
  SoundFileFormat format;
  int libraryFormat;
};

class SoundFileLosslessTest : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(SoundFileLosslessTest, HoldsEverySampleUnderItsNameAfterCommitOnly) {
  test::TempDir dir("foxtone-soundfile");
  // The name has no extension, so the format can come from the argument alone.
  const std::string path = dir.File("hunt").string();
  const std::vector<std::int16_t> samples = Ramp(100'000);
  std::optional<std::uint64_t> bytes;
  {
    SoundFileWriter writer(path, GetParam().format, 48000,
                           static_cast<std::int64_t>(samples.size()));
    writer.Write(std::span<const std::int16_t>(samples).first(40'000));
    writer.Write(std::span<const std::int16_t>(samples).subspan(40'000));
    EXPECT_FALSE(dir.Exists("hunt")) << "under its name before it is complete";
    // Kept beyond the writer's life: the size is compared with the file once the writer has been
    // destroyed.
    bytes = writer.Commit();
  }
  EXPECT_EQ(dir.Names(), std::set<std::string>{"hunt"});
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, std::filesystem::file_size(path));

  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format, GetParam().libraryFormat);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 1);
  // Ten samples of spare room let a file that is too long give a count above 100,000 instead of
  // being cut to the right length.
  std::vector<std::int16_t> back(samples.size() + 10);
  const sf_count_t got = sf_read_short(file, back.data(), static_cast<sf_count_t>(back.size()));
  sf_close(file);
  ASSERT_EQ(got, static_cast<sf_count_t>(samples.size()));
  back.resize(samples.size());
  EXPECT_EQ(back, samples);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SoundFileLosslessTest,
    ::testing::Values(LosslessCase{SoundFileFormat::Wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                      LosslessCase{SoundFileFormat::Flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}));

// Both codecs are lossy, so only the container and codec are compared here, not the samples.
TEST(SoundFileWriter, WritesOggVorbisAndOpus) {
  test::TempDir dir("foxtone-soundfile");
  const std::vector<std::int16_t> samples = Ramp(48'000);
  for (const auto& [name, format, library] :
       {std::tuple{"a.ogg", SoundFileFormat::Ogg, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        std::tuple{"a.opus", SoundFileFormat::Opus, SF_FORMAT_OGG | SF_FORMAT_OPUS}}) {
    const std::string path = dir.File(name).string();
    SoundFileWriter writer(path, format, 48000, 48'000);
    writer.Write(samples);
    writer.Commit();
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << name << ": " << sf_strerror(nullptr);
    EXPECT_EQ(info.format, library) << name;
    sf_close(file);
  }
}

TEST(SoundFileWriter, LeavesNothingWithoutCommitAndKeepsAnOldFile) {
  test::TempDir dir("foxtone-soundfile");
  dir.Write("hunt.wav", "old");
  {
    SoundFileWriter writer(dir.File("hunt.wav").string(), SoundFileFormat::Wav, 48000, 1000,
                           {.existing = ExistingFile::Overwrite});
    // All 1000 promised samples are written, yet the scope ends without Commit: a full count alone
    // must not replace the old file, even with Overwrite.
    writer.Write(Ramp(1000));
  }
  EXPECT_EQ(dir.Names(), std::set<std::string>{"hunt.wav"});
  EXPECT_EQ(dir.Read("hunt.wav"), "old");
}

TEST(SoundFileWriter, ABadPathIsAnErrorThatNamesTheFile) {
  test::TempDir dir("foxtone-soundfile");
  std::filesystem::create_directory(dir.File("sub"));
  // Two ways to fail: a directory that does not exist, and a target that is itself a directory.
  for (const std::string& path :
       {dir.File("missing/hunt.wav").string(), dir.File("sub").string()}) {
    try {
      SoundFileWriter writer(path, SoundFileFormat::Wav, 48000, 1000);
      // ADD_FAILURE does not return, unlike FAIL, so the second path is still tried.
      ADD_FAILURE() << path << " opened";
    } catch (const std::runtime_error& error) {
      // Only the start is compared, as the system's reason after the colon differs between the two
      // paths.
      EXPECT_EQ(std::string(error.what()).rfind("cannot write " + path + ": ", 0), 0u)
          << error.what();
    }
  }
  EXPECT_EQ(dir.Names(), std::set<std::string>{"sub"});
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("sub")));
}

namespace fs = std::filesystem;

// The samples of a sound file, or nothing when it is not one. Read to its end: a stream's file
// does not know its length.
std::optional<std::vector<std::int16_t>> ReadSamples(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::nullopt;
  std::vector<std::int16_t> samples;
  std::int16_t chunk[4096];
  sf_count_t got = 0;
  // sf_read_short counts single samples, not frames; the two agree here because the files are
  // mono. It returns 0 at the end.
  while ((got = sf_read_short(file, chunk, 4096)) > 0)
    samples.insert(samples.end(), chunk, chunk + got);
  sf_close(file);
  return samples;
}

std::string ExistsText(const std::string& path) {
  return "'" + path + "' exists: give --force to overwrite it";
}

// The nameless temporary file where the file system has one, and the named one of the others.
class SoundFileTemporaryTest : public ::testing::TestWithParam<bool> {
 protected:
  // With the parameter true the writer must use a named temporary file; with false it may use a
  // nameless one.
  SoundFileOptions Options(ExistingFile existing) const {
    return {.existing = existing, .namedTemporary = GetParam()};
  }
  test::TempDir dir_{"foxtone-soundfile"};
};

TEST_P(SoundFileTemporaryTest, WritesThroughASymlinkToItsTarget) {
  fs::create_directory(dir_.File("sub"));
  dir_.Write("sub/real.wav", "old");
  // Mode 0640 is neither the 0644 nor the 0600 a new file commonly gets, so finding it again below
  // shows that the old file's mode was carried over.
  fs::permissions(dir_.File("sub/real.wav"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The link is relative, so its target has to be looked up from the link's directory, not from
  // the one the test runs in.
  fs::create_symlink("sub/real.wav", dir_.File("hunt.wav"));
  const std::vector<std::int16_t> samples = Ramp(5000);
  {
    SoundFileWriter writer(dir_.File("hunt.wav").string(), SoundFileFormat::Wav, 48000, 5000,
                           Options(ExistingFile::Overwrite));
    writer.Write(samples);
    writer.Commit();
  }
  EXPECT_TRUE(fs::is_symlink(dir_.File("hunt.wav"))) << "the link was replaced";
  EXPECT_EQ(ReadSamples(dir_.File("hunt.wav").string()), samples);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"hunt.wav", "sub"}));
  // The temporary file could be left beside the link or beside its target, so both directories are
  // listed.
  std::set<std::string> inSub;
  for (const auto& entry : fs::directory_iterator(dir_.File("sub"))) {
    inSub.insert(entry.path().filename().string());
  }
  EXPECT_EQ(inSub, std::set<std::string>{"real.wav"});
  EXPECT_EQ(fs::status(dir_.File("sub/real.wav")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The link exists but its target does not, so Refuse has nothing to refuse and the samples go to
// the name the link points at.
TEST_P(SoundFileTemporaryTest, ADanglingSymlinkGetsItsTarget) {
  fs::create_symlink("real.flac", dir_.File("hunt.flac"));
  {
    SoundFileWriter writer(dir_.File("hunt.flac").string(), SoundFileFormat::Flac, 48000, 100,
                           Options(ExistingFile::Refuse));
    writer.Write(Ramp(100));
    writer.Commit();
  }
  EXPECT_TRUE(fs::is_symlink(dir_.File("hunt.flac")));
  EXPECT_EQ(ReadSamples(dir_.File("real.flac").string()), Ramp(100));
}

TEST_P(SoundFileTemporaryTest, AnExistingFileIsRefusedBeforeAnythingIsTouched) {
  dir_.Write("target.wav", "old");
  fs::create_symlink("target.wav", dir_.File("link.wav"));
  for (const char* name : {"target.wav", "link.wav"}) {
    const std::string path = dir_.File(name).string();
    try {
      SoundFileWriter writer(path, SoundFileFormat::Wav, 48000, 100, Options(ExistingFile::Refuse));
      ADD_FAILURE() << name << " opened";
    } catch (const FileExistsError& error) {
      // The message names the path as it was given: for the link, the link and not target.wav.
      EXPECT_EQ(error.what(), ExistsText(path));
    }
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"link.wav", "target.wav"}));
    EXPECT_EQ(dir_.Read("target.wav"), "old");
    EXPECT_TRUE(fs::is_symlink(dir_.File("link.wav")));
  }
}

TEST_P(SoundFileTemporaryTest, AFileThatAppearsMeanwhileIsNotOverwritten) {
  const std::string path = dir_.File("hunt.wav").string();
  SoundFileWriter writer(path, SoundFileFormat::Wav, 48000, 100, Options(ExistingFile::Refuse));
  writer.Write(Ramp(100));
  // The name was free when the writer was built, so its first check passed. Commit has to notice
  // the newcomer itself.
  dir_.Write("hunt.wav", "another's");
  try {
    writer.Commit();
    ADD_FAILURE() << "committed";
  } catch (const FileExistsError& error) {
    EXPECT_EQ(error.what(), ExistsText(path));
  }
  EXPECT_EQ(dir_.Read("hunt.wav"), "another's");
  // The writer is still in scope here, so the failed Commit has already removed the temporary file
  // without waiting for the destructor.
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"hunt.wav"});
}

// A writer killed with SIGKILL, in a child: its nameless temporary file goes with it, a named
// one is removed by the next writer in the same directory.
TEST_P(SoundFileTemporaryTest, AKilledWriterLeavesNothingAfterTheNextOne) {
  // The child sends one byte once its samples are written, so the kill lands on a writer with an
  // unfinished file and not on one still starting.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    try {
      SoundFileWriter writer(dir_.File("hunt.wav").string(), SoundFileFormat::Wav, 48000, 1'000'000,
                             Options(ExistingFile::Refuse));
      writer.Write(Ramp(100'000));
      if (write(ready[1], "w", 1) != 1) _exit(2);
      // Waiting here keeps the writer alive; leaving the block would run its destructor, which
      // cleans up.
      for (;;) pause();
    } catch (...) {
      // _exit ends the child on the spot. Returning would let it carry on with the parent's tests
      // and remove the directory they share.
      _exit(3);
    }
  }
  // The parent's copy of the writing end must go, or the read below would wait forever for a child
  // that died before sending its byte.
  close(ready[1]);
  char byte = 0;
  const ssize_t got = read(ready[0], &byte, 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  // The child is reaped before the checks on it, so a failed one leaves no process behind.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(got, 1) << "the child failed: " << status;
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::set<std::string> left = dir_.Names();
  if (GetParam()) {
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->rfind(".hunt.wav.", 0), 0u) << *left.begin();
  } else {
    // The streamed text is evaluated only when the check fails, so begin() is not dereferenced on
    // an empty set.
    EXPECT_TRUE(left.empty()) << *left.begin();
  }
  // A different file name on purpose: the leftover of hunt.wav has to be found by directory, not
  // by the name being written.
  SoundFileWriter next(dir_.File("other.flac").string(), SoundFileFormat::Flac, 48000, 100,
                       Options(ExistingFile::Refuse));
  next.Write(Ramp(100));
  next.Commit();
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"other.flac"});
}

INSTANTIATE_TEST_SUITE_P(Temporaries, SoundFileTemporaryTest, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "Named" : "Nameless"; });

// Another writer at work in the same directory keeps its temporary file: its lock says it lives.
TEST(SoundFileWriter, ALivingWritersTemporaryFileStays) {
  test::TempDir dir("foxtone-soundfile");
  const SoundFileOptions named{.namedTemporary = true};
  SoundFileWriter first(dir.File("a.wav").string(), SoundFileFormat::Wav, 48000, 100, named);
  first.Write(Ramp(100));
  ASSERT_EQ(dir.Names().size(), 1u);
  SoundFileWriter second(dir.File("b.wav").string(), SoundFileFormat::Wav, 48000, 100, named);
  // Building the second writer is the moment when leftovers are cleared, so a count of two shows
  // that the first one's file was spared.
  EXPECT_EQ(dir.Names().size(), 2u);
  // Half of the 100 samples announced: the committed file holds what was written, not what was
  // promised.
  second.Write(Ramp(50));
  first.Commit();
  second.Commit();
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"a.wav", "b.wav"}));
  EXPECT_EQ(ReadSamples(dir.File("a.wav").string()), Ramp(100));
  EXPECT_EQ(ReadSamples(dir.File("b.wav").string()), Ramp(50));
}

// Everything that reaches the reader of a FIFO until Stop. A writing end of its own keeps the
// FIFO open between writers, so the reader sees its end only when Stop closes that.
class FifoReader {
 public:
  // The reading end comes first: a non-blocking open for writing fails with ENXIO while nobody
  // reads. Without O_NONBLOCK the reading open would itself wait for a writer.
  explicit FifoReader(const std::string& path)
      : reader_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
        keeper_(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (reader_ < 0 || keeper_ < 0) return;
    // Clears O_NONBLOCK again, so that read waits for data instead of failing with EAGAIN while
    // the FIFO is empty.
    fcntl(reader_, F_SETFL, 0);
    thread_ = std::thread([this] {
      char chunk[4096];
      ssize_t n = 0;
      while ((n = read(reader_, chunk, sizeof chunk)) > 0) {
        bytes_.append(chunk, static_cast<std::size_t>(n));
      }
    });
  }
  ~FifoReader() { Stop(); }
  bool Open() const { return reader_ >= 0 && keeper_ >= 0; }
  // The order matters: closing the keeper lets read return 0, the join waits for that, and only
  // then is the descriptor the thread uses closed. The join also makes bytes_ readable without a
  // lock. A second call, as from the destructor, finds nothing left to do and returns the same
  // bytes.
  std::string Stop() {
    if (keeper_ >= 0) close(keeper_);
    keeper_ = -1;
    if (thread_.joinable()) thread_.join();
    if (reader_ >= 0) close(reader_);
    reader_ = -1;
    return bytes_;
  }

 private:
  // Declared before keeper_ because members are initialised in this order, and the writing end
  // needs an open reader.
  int reader_;
  int keeper_;
  std::thread thread_;
  std::string bytes_;
};

// A FIFO is written as it is, not replaced: FLAC and Ogg stream; WAV, whose sizes come last,
// is refused; a FIFO that nobody reads is refused at once rather than waited for.
TEST(SoundFileWriter, StreamsIntoAFifo) {
  test::TempDir dir("foxtone-soundfile");
  const std::string path = dir.File("pipe").string();
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const std::vector<std::int16_t> samples = Ramp(100'000);
  for (const auto& [format, library] :
       {std::pair{SoundFileFormat::Flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        std::pair{SoundFileFormat::Ogg, SF_FORMAT_OGG | SF_FORMAT_VORBIS}}) {
    FifoReader reader(path);
    ASSERT_TRUE(reader.Open());
    {
      SoundFileWriter writer(path, format, 48000, static_cast<std::int64_t>(samples.size()));
      // 100,000 samples are more than a pipe usually holds, so without the reader's thread this
      // could block.
      writer.Write(samples);
      EXPECT_EQ(writer.Commit(), std::nullopt) << "a pipe has no size";
    }
    // The writer's scope has ended by now; Stop would wait as long as a writing end stayed open.
    dir.Write("got", reader.Stop());
    SF_INFO info{};
    SNDFILE* file = sf_open(dir.File("got").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_close(file);
    EXPECT_EQ(info.format, library);
    const std::optional<std::vector<std::int16_t>> got = ReadSamples(dir.File("got").string());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), samples.size());
    if (format == SoundFileFormat::Flac) {
      EXPECT_EQ(*got, samples);
    }
    EXPECT_TRUE(fs::is_fifo(path));
  }

  const auto refused = [&](SoundFileFormat format, const std::string& why) {
    try {
      SoundFileWriter writer(path, format, 48000, 100);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), "cannot write " + path + ": " + why);
    }
    EXPECT_TRUE(fs::is_fifo(path));
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"got", "pipe"}));
  };
  // The loop's readers are gone, so the FIFO has no reading end at this point.
  refused(SoundFileFormat::Flac, "nothing reads from it");
  // With a reader present, the format is the only reason left to refuse.
  FifoReader reader(path);
  ASSERT_TRUE(reader.Open());
  refused(SoundFileFormat::Wav,
          "a WAV file cannot go into a pipe, its sizes are written last: give --format flac, ogg "
          "or opus");
  // The refusal must come before a single header byte has gone down the pipe.
  EXPECT_EQ(reader.Stop(), "");
}

// "-" is standard output, whatever it is: here a pipe, in a child.
TEST(SoundFileWriter, StreamsToStandardOutput) {
  test::TempDir dir("foxtone-soundfile");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    if (dup2(out[1], STDOUT_FILENO) < 0) _exit(2);
    close(out[1]);
    try {
      SoundFileWriter writer("-", SoundFileFormat::Flac, 48000, 10'000);
      writer.Write(Ramp(10'000));
      // Commit gives no size for a pipe, so a value here is an error, reported as exit status 4.
      _exit(writer.Commit() ? 4 : 0);
    } catch (...) {
      _exit(3);
    }
  }
  // While the parent held a writing end, the loop below would never see the end of the stream.
  close(out[1]);
  std::string bytes;
  char chunk[4096];
  ssize_t n = 0;
  // Read to the end before waitpid: a child blocked on a full pipe would never exit.
  while ((n = read(out[0], chunk, sizeof chunk)) > 0)
    bytes.append(chunk, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  dir.Write("got.flac", bytes);
  EXPECT_EQ(ReadSamples(dir.File("got.flac").string()), Ramp(10'000));
  // Neither a file called "-" nor a temporary one may appear; got.flac is the test's own.
  EXPECT_EQ(dir.Names(), std::set<std::string>{"got.flac"});
}
}  // namespace
}  // namespace foxtone
