/*
 * Checks a mono 16-bit WAV writer by reading its files back from disk. ReadBytes loads a file,
 * U16, U32, U64 and Tag pick fields out of it at given offsets, and Parse walks the chunks as a
 * player would, so a header is checked both byte by byte and by what it means. Ramp supplies the
 * samples to compare. A header covers only what was appended before the last UpdateHeader,
 * Finalize, destructor or crash action, so one of these must come before the file is read. Cases
 * that may hang or must die run in a forked child that answers through its wait status.
 */
#include "platform/posix/sound/wav_recorder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/posix/process/signals.h"
#include "support/temp_dir.h"

namespace foxtone {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, not an exception; the size checks and Parse
// then report it.
std::vector<unsigned char> ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// WAV fields are little-endian, lowest byte first. There is no bounds check: four bytes must
// follow the offset. The top byte is made unsigned before its shift, since 0x80 << 24 would
// overflow an int.
std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// The low half comes first. The high half is widened before the shift, because shifting a 32-bit
// value by 32 is undefined.
std::uint64_t U64(const std::vector<unsigned char>& b, std::size_t at) {
  return U32(b, at) | static_cast<std::uint64_t>(U32(b, at + 4)) << 32;
}
std::uint16_t U16(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::string Tag(const std::vector<unsigned char>& b, std::size_t at) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// In an RF64 file a 32-bit size field with all bits set means that the real size stands in ds64.
constexpr std::uint32_t kSeeDs64 = 0xFFFFFFFFu;

// What a reader that knows RF64 finds: it walks the chunks and takes the 64-bit sizes from ds64
// where a 32-bit size says so.
struct Wav {
  std::string form;
  // Both sizes are the resolved ones: from ds64 if the 32-bit field defers to it, else the 32-bit
  // field itself.
  std::uint64_t riffBytes = 0;
  std::uint64_t dataBytes = 0;
  // Stays 0 when no ds64 chunk is met, which the death test expects of a plain file.
  std::uint64_t ds64Frames = 0;
  // Offset of the first sample; 0 means that no data chunk was found, as a real one cannot start
  // before the 12-byte header ends.
  std::size_t dataAt = 0;
  std::vector<std::int16_t> samples;
};

// Problems are reported with ADD_FAILURE and a partly filled result, because gtest's ASSERT macros
// cannot be used in a function that returns a value.
Wav Parse(const std::vector<unsigned char>& b) {
  Wav wav;
  if (b.size() < 12) {
    ADD_FAILURE() << "no RIFF header in " << b.size() << " bytes";
    return wav;
  }
  wav.form = Tag(b, 0);
  EXPECT_EQ(Tag(b, 8), "WAVE");
  const bool rf64 = wav.form == "RF64";
  std::uint64_t ds64Riff = 0;
  std::uint64_t ds64Data = 0;
  bool fmtSeen = false;
  // Another chunk is read only if its 8 bytes of tag and size fit. For the recorder's layout the
  // walk goes 12, 12 + 8 + 28 = 48, 48 + 8 + 16 = 72, where data is found.
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id = Tag(b, at);
    std::uint64_t size = U32(b, at + 4);
    if (id == "ds64") {
      EXPECT_TRUE(rf64 && at == 12) << "ds64 must follow WAVE in an RF64 file";
      // The chunk body holds the RIFF size, the data size and the frame count, 8 bytes each, then
      // the 4-byte table length: 28 bytes in all.
      ds64Riff = U64(b, at + 8);
      ds64Data = U64(b, at + 16);
      wav.ds64Frames = U64(b, at + 24);
      EXPECT_EQ(U32(b, at + 32), 0u) << "table length";
    } else if (id == "fmt ") {
      fmtSeen = true;
    } else if (id == "data") {
      EXPECT_TRUE(fmtSeen) << "data before fmt";
      // ds64 has already been read here, as it has to come before the other chunks. In a plain
      // RIFF file the same value would be taken as a literal size.
      if (rf64 && size == kSeeDs64) size = ds64Data;
      wav.dataBytes = size;
      wav.dataAt = at + 8;
      break;
    }
    // Chunks start at even offsets, so an odd size is followed by a pad byte: a size of 5 advances
    // by 14.
    at += 8 + static_cast<std::size_t>(size) + (size & 1);
  }
  // Resolved after the walk, because the 64-bit RIFF size is known only once ds64 has been read.
  wav.riffBytes = U32(b, 4);
  if (rf64 && wav.riffBytes == kSeeDs64) wav.riffBytes = ds64Riff;
  // Guards the resize and the reads below: a wrong size near 4 GiB would otherwise allocate about
  // two billion samples and read past the buffer. Bytes after the data are accepted, as a killed
  // recording leaves some.
  if (wav.dataAt == 0 || wav.dataAt + wav.dataBytes > b.size()) {
    ADD_FAILURE() << "data chunk missing or longer than the file";
    return wav;
  }
  wav.samples.resize(static_cast<std::size_t>(wav.dataBytes / 2));
  for (std::size_t i = 0; i < wav.samples.size(); ++i) {
    // The cast brings the sign back: 0x8000 becomes -32768.
    wav.samples[i] = static_cast<std::int16_t>(U16(b, wav.dataAt + 2 * i));
  }
  return wav;
}

// Sawtooth over the full 16-bit range: from 0 it gives -32768, -32731, -32694 and so on. As 37 is
// odd, a value returns only after 65536 samples, so a shifted or lost stretch shows up. `from`
// must not be negative, or the remainder could fall below the range.
std::vector<std::int16_t> Ramp(std::size_t count, int from) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<std::int16_t>((from + static_cast<int>(i) * 37) % 65536 - 32768);
  }
  return samples;
}

class WavRecorderTest : public ::testing::Test {
 protected:
  test::TempDir temp_{"foxtone-wav"};
  // Initialised from temp_, so it must stay declared after it.
  fs::path dir_ = temp_.Path();
};

// Constructing and destroying the recorder without an Append must already leave a valid file. The
// RIFF size of 72 is the 80-byte header less the 8 bytes of its own tag and size.
TEST_F(WavRecorderTest, EmptyRecordingHasACompleteHeader) {
  const fs::path path = dir_ / "empty.wav";
  { WavRecorder recorder(path.string(), 48000, ExistingFile::Refuse); }
  const auto b = ReadBytes(path);
  ASSERT_EQ(b.size(), WavRecorder::kHeaderBytes);
  ASSERT_EQ(b.size(), 80u);
  EXPECT_EQ(Tag(b, 0), "RIFF");
  EXPECT_EQ(U32(b, 4), 72u);
  EXPECT_EQ(Tag(b, 8), "WAVE");
  // The room for ds64, first after WAVE as RF64 wants it.
  EXPECT_EQ(Tag(b, 12), "JUNK");
  // Exactly the size of a ds64 body, three 64-bit numbers and one 32-bit number, so the chunk can
  // later be turned into ds64 without moving anything.
  EXPECT_EQ(U32(b, 16), 28u);
  for (std::size_t at = 20; at < 48; ++at) EXPECT_EQ(b[at], 0) << "JUNK byte " << at;
  EXPECT_EQ(Tag(b, 48), "fmt ");
  EXPECT_EQ(U32(b, 52), 16u);
  EXPECT_EQ(U16(b, 56), 1u);      // PCM
  EXPECT_EQ(U16(b, 58), 1u);      // mono
  EXPECT_EQ(U32(b, 60), 48000u);  // rate
  EXPECT_EQ(U32(b, 64), 96000u);  // bytes per second
  EXPECT_EQ(U16(b, 68), 2u);      // bytes per frame
  EXPECT_EQ(U16(b, 70), 16u);     // bits
  EXPECT_EQ(Tag(b, 72), "data");
  EXPECT_EQ(U32(b, 76), 0u);
}

struct BlocksCase {
  const char* name;
  // Sizes in samples, in the order of the appends. An empty list makes no call to Append, while
  // {0} makes one with an empty block, which must succeed too.
  std::vector<std::size_t> blocks;
};

class WavRecorderBlocksTest : public WavRecorderTest,
                              public ::testing::WithParamInterface<BlocksCase> {};

TEST_P(WavRecorderBlocksTest, SizesAndSamplesFollowEveryAppend) {
  const fs::path path = dir_ / "blocks.wav";
  std::vector<std::int16_t> all;
  {
    WavRecorder recorder(path.string(), 48000, ExistingFile::Refuse);
    for (std::size_t count : GetParam().blocks) {
      // Starting from the running total gives blocks different first values, so swapped or
      // repeated blocks do not compare equal.
      const auto block = Ramp(count, static_cast<int>(all.size()));
      EXPECT_TRUE(recorder.Append(block));
      all.insert(all.end(), block.begin(), block.end());
    }
    EXPECT_EQ(recorder.SamplesWritten(), static_cast<std::int64_t>(all.size()));
    // The destructor finalizes.
  }
  const auto b = ReadBytes(path);
  // Fatal, since the reads at fixed offsets below need the whole header. One sample makes a file
  // of 82 bytes with a RIFF size of 74.
  ASSERT_EQ(b.size(), 80 + 2 * all.size());
  EXPECT_EQ(Tag(b, 0), "RIFF");
  EXPECT_EQ(U32(b, 4), 72 + 2 * all.size());
  EXPECT_EQ(Tag(b, 12), "JUNK");
  EXPECT_EQ(U32(b, 76), 2 * all.size());
  const Wav wav = Parse(b);
  EXPECT_EQ(wav.dataAt, 80u);
  EXPECT_EQ(wav.samples, all);
}

INSTANTIATE_TEST_SUITE_P(Blocks, WavRecorderBlocksTest,
                         ::testing::Values(BlocksCase{"None", {}}, BlocksCase{"EmptyBlock", {0}},
                                           BlocksCase{"OneSample", {1}},
                                           BlocksCase{"DeviceBlocks", {480, 480, 480}},
                                           BlocksCase{"OddBlocks", {1, 0, 479, 7, 4096, 3}},
                                           BlocksCase{"Second", {48000}}),
                         [](const auto& param) { return std::string(param.param.name); });

// A recording that outgrows a plain WAV: with the limit lowered, the header is checked after every
// update, the samples staying where they are.
struct GrowthCase {
  const char* name;
  // Largest data size in bytes, not samples, that still gets a plain header.
  std::uint64_t maxPlainDataBytes;
  std::vector<std::size_t> blocks;  // the header is updated after each
};

class WavRecorderGrowthTest : public WavRecorderTest,
                              public ::testing::WithParamInterface<GrowthCase> {};

// The recorder stays open while the file is read again after each block, so both the samples and
// the updated header must have reached the file when UpdateHeader returns.
TEST_P(WavRecorderGrowthTest, HeaderTurnsIntoRf64InPlacePastThePlainLimit) {
  const GrowthCase& param = GetParam();
  const fs::path path = dir_ / "growth.wav";
  std::vector<std::int16_t> all;
  WavRecorder recorder(path.string(), 48000, ExistingFile::Refuse, param.maxPlainDataBytes);
  for (std::size_t count : param.blocks) {
    const auto block = Ramp(count, static_cast<int>(all.size()));
    ASSERT_TRUE(recorder.Append(block));
    all.insert(all.end(), block.begin(), block.end());
    recorder.UpdateHeader();

    const auto b = ReadBytes(path);
    const std::uint64_t dataBytes = 2 * all.size();
    // Strictly greater: with a limit of 1000, 500 samples are 1000 bytes and stay RIFF, and the
    // 501st makes 1002 bytes and RF64.
    const bool rf64 = dataBytes > param.maxPlainDataBytes;
    SCOPED_TRACE(std::to_string(dataBytes) + " data bytes");
    ASSERT_EQ(b.size(), 80 + dataBytes);
    if (rf64) {
      EXPECT_EQ(Tag(b, 0), "RF64");
      EXPECT_EQ(U32(b, 4), kSeeDs64);
      EXPECT_EQ(Tag(b, 12), "ds64");
      EXPECT_EQ(U32(b, 16), 28u);
      EXPECT_EQ(U64(b, 20), 72 + dataBytes);  // RIFF size
      EXPECT_EQ(U64(b, 28), dataBytes);
      EXPECT_EQ(U64(b, 36), all.size());  // frames
      EXPECT_EQ(U32(b, 44), 0u);          // no table
      EXPECT_EQ(U32(b, 76), kSeeDs64);
    } else {
      EXPECT_EQ(Tag(b, 0), "RIFF");
      EXPECT_EQ(U32(b, 4), 72 + dataBytes);
      EXPECT_EQ(Tag(b, 12), "JUNK");
      // The chunk keeps its 28 bytes in both forms; only the tag and the contents change, which is
      // what holds fmt at 48 and the samples at 80.
      EXPECT_EQ(U32(b, 16), 28u);
      EXPECT_EQ(U32(b, 76), dataBytes);
    }
    // Everything from fmt on is the same in both forms.
    EXPECT_EQ(Tag(b, 48), "fmt ");
    EXPECT_EQ(U32(b, 60), 48000u);
    EXPECT_EQ(Tag(b, 72), "data");

    const Wav wav = Parse(b);
    EXPECT_EQ(wav.form, rf64 ? "RF64" : "RIFF");
    // The RIFF size leaves out the 8 bytes of the form tag and of the size field itself.
    EXPECT_EQ(wav.riffBytes, b.size() - 8);
    EXPECT_EQ(wav.dataAt, 80u);
    EXPECT_EQ(wav.samples, all);
  }
  recorder.Finalize();
  EXPECT_EQ(Parse(ReadBytes(path)).samples, all);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, WavRecorderGrowthTest,
    ::testing::Values(
        // Exactly at the limit is still plain; one sample more is RF64.
        GrowthCase{"AtTheLimitThenPast", 1000, {500, 1}},
        GrowthCase{"AcrossInOneBlock", 1000, {100, 4096, 7}},
        GrowthCase{"Rf64FromTheFirstSamples", 0, {1, 480}},
        GrowthCase{"DefaultLimitStaysPlain", WavRecorder::kMaxPlainDataBytes, {480, 48000}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(WavRecorderTest, FinalizeIsIdempotentAndEndsTheRecording) {
  const fs::path path = dir_ / "final.wav";
  WavRecorder recorder(path.string(), 48000, ExistingFile::Refuse);
  const auto block = Ramp(100, 5);
  ASSERT_TRUE(recorder.Append(block));
  recorder.Finalize();
  recorder.Finalize();
  // A finalized recorder refuses the block and counts it as dropped, in samples: 100, not 200
  // bytes.
  EXPECT_FALSE(recorder.Append(block));
  EXPECT_EQ(recorder.DroppedSamples(), 100);
  // Read while the recorder still exists, so the complete header comes from Finalize and not from
  // the destructor. The data size of 200 bytes shows that the refused block left no trace.
  const auto b = ReadBytes(path);
  EXPECT_EQ(U32(b, 76), 200u);
  EXPECT_EQ(Parse(b).samples, block);
}

TEST_F(WavRecorderTest, UncreatableFileThrowsNamingIt) {
  const std::string path = (dir_ / "missing" / "x.wav").string();
  try {
    WavRecorder recorder(path, 48000, ExistingFile::Refuse);
    // FAIL records the failure and returns from the test; it does not throw, so the handler below
    // sees only what the constructor threw.
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos)
        << error.what();
  }
}

// A recording never overwrites a file unless told to: a regular file under the name, or behind
// a symlink there, is refused before a byte of it changes; a dangling link gets its target.
struct ExistingCase {
  const char* name;
  bool link;         // the name is a symlink to "target.wav"
  bool targetThere;  // "target.wav" (or the name itself) holds an earlier recording
  ExistingFile existing;
  // Whether the constructor is expected to throw FileExistsError.
  bool refused;
};

class WavRecorderExistingTest : public WavRecorderTest,
                                public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(WavRecorderExistingTest, OverwritesOnlyWhenAllowed) {
  const ExistingCase& c = GetParam();
  const fs::path name = dir_ / "hunt.wav";
  // Where the bytes must end up, whether the recorder is given the file's own name or a link to
  // it.
  const fs::path target = c.link ? dir_ / "target.wav" : name;
  // The link text is relative, so it resolves against the link's own directory, dir_.
  if (c.link) fs::create_symlink("target.wav", name);
  const std::string earlier = "an earlier recording";
  if (c.targetThere) test::WriteBytes(target, earlier);
  const auto block = Ramp(100, 1);
  try {
    WavRecorder recorder(name.string(), 48000, c.existing);
    // Reached only if the constructor did not throw. Together with the check in the handler it
    // catches both a missing refusal and an unwanted one.
    EXPECT_FALSE(c.refused) << "opened";
    // The recorder goes out of scope at the end of the try block, which completes the header
    // before the file is read below.
    ASSERT_TRUE(recorder.Append(block));
  } catch (const FileExistsError& error) {
    EXPECT_TRUE(c.refused) << error.what();
    EXPECT_EQ(std::string(error.what()),
              "'" + name.string() + "' exists: give --force to overwrite it");
  }
  if (c.link) {
    EXPECT_TRUE(fs::is_symlink(name)) << "the link was replaced";
  }
  const auto bytes = ReadBytes(target);
  if (c.refused) {
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), earlier);
  } else {
    EXPECT_EQ(Parse(bytes).samples, block);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WavRecorderExistingTest,
    ::testing::Values(
        ExistingCase{"NewFile", false, false, ExistingFile::Refuse, false},
        ExistingCase{"FileRefused", false, true, ExistingFile::Refuse, true},
        ExistingCase{"FileOverwritten", false, true, ExistingFile::Overwrite, false},
        ExistingCase{"LinkedFileRefused", true, true, ExistingFile::Refuse, true},
        ExistingCase{"LinkedFileOverwritten", true, true, ExistingFile::Overwrite, false},
        ExistingCase{"DanglingLinkGetsItsTarget", true, false, ExistingFile::Refuse, false}),
    [](const auto& param) { return std::string(param.param.name); });

// A target that is no regular file is refused at once: a FIFO with no reader would otherwise
// hold the open for good (a signal only restarts it), and one with a reader or a device cannot
// have its header rewritten. In a child, so that a hang ends in SIGALRM, not in a stuck suite.
struct NotRegularCase {
  const char* name;
  bool fifo;         // else /dev/null
  bool readerOpen;   // someone reads the FIFO
  const char* says;  // in the reason
};
// gtest finds this by argument-dependent lookup when it prints a parameter, so it must stay in the
// namespace of the struct. Without it the raw bytes of the struct would be printed.
void PrintTo(const NotRegularCase& c, std::ostream* out) { *out << c.name; }

class WavRecorderTargetTest : public WavRecorderTest,
                              public ::testing::WithParamInterface<NotRegularCase> {};

TEST_P(WavRecorderTargetTest, NoRegularFileIsRefusedAtOnce) {
  const NotRegularCase& c = GetParam();
  const std::string path = c.fifo ? (dir_ / "pipe.wav").string() : "/dev/null";
  if (c.fifo) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
  }
  // O_NONBLOCK lets the read end open at once; without it the open would wait for a writer, and
  // this process is not one.
  const int reader = c.readerOpen ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
  if (c.readerOpen) {
    ASSERT_GE(reader, 0) << std::strerror(errno);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set in the child because fork does not pass a pending alarm on. The default action of
    // SIGALRM ends the child, so a blocked open shows up as a death by signal.
    alarm(10);
    try {
      WavRecorder recorder(path, 48000, ExistingFile::Refuse);
    } catch (const std::runtime_error& error) {
      const std::string what = error.what();
      // 42 means refused with both the path and the reason in the message, 3 a wrong message, 4 no
      // refusal. _exit skips destructors and exit handlers, so the child does not tear down its
      // copy of the fixture.
      _exit(what.find(path) != std::string::npos && what.find(c.says) != std::string::npos ? 42
                                                                                           : 3);
    }
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                              : "exit status " + std::to_string(WEXITSTATUS(status)));
  // Closed only after the child has ended, so that the FIFO has a reader during the whole attempt.
  if (reader >= 0) close(reader);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, WavRecorderTargetTest,
    ::testing::Values(NotRegularCase{"FifoWithNoReader", true, false, "it is a FIFO"},
                      NotRegularCase{"FifoWithAReader", true, true, "it is a FIFO"},
                      NotRegularCase{"Device", false, false, "it is not a regular file"}),
    [](const ::testing::TestParamInfo<NotRegularCase>& param) {
      return std::string(param.param.name);
    });

// A recording whose process dies: the samples covered by the last header update are readable
// after a SIGKILL; a crash signal's emergency action covers every sample written, turning the
// header into RF64 itself when those samples outgrow a plain WAV.
struct DeathCase {
  const char* name;
  int signal;
  // False for SIGKILL, which no handler can catch; the header then stays as the last update left
  // it.
  bool emergencyActionRuns;
  std::uint64_t maxPlainDataBytes;
};

class WavRecorderDeathTest : public WavRecorderTest,
                             public ::testing::WithParamInterface<DeathCase> {};

TEST_P(WavRecorderDeathTest, HeaderIsReadableAfterTheProcessDies) {
  const fs::path path = dir_ / "killed.wav";
  const auto updated = Ramp(4800, 1);
  const auto after = Ramp(960, 2);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Installed in the child only, so the test process keeps its own signal handling.
    InstallSignalHandlers();
    WavRecorder recorder(path.string(), 48000, ExistingFile::Refuse, GetParam().maxPlainDataBytes);
    recorder.Append(updated);
    // Placed between the two appends on purpose: the header now covers 4800 samples, and the next
    // 960 are in the file but not yet in the header.
    recorder.UpdateHeader();
    recorder.Append(after);
    raise(GetParam().signal);
    _exit(3);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Even when the emergency action runs, the process must still die of the original signal rather
  // than exit normally.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), GetParam().signal);

  const auto b = ReadBytes(path);
  // All 5760 samples are in the file, 11600 bytes, even after SIGKILL. Append must therefore have
  // handed them to the kernel before it returned; samples buffered in the process would be lost.
  ASSERT_EQ(b.size(), 80 + 2 * (updated.size() + after.size()));
  std::vector<std::int16_t> expected = updated;
  if (GetParam().emergencyActionRuns) expected.insert(expected.end(), after.begin(), after.end());
  const Wav wav = Parse(b);
  // The form follows from the samples the header covers. With a limit of 9602, a kill leaves 9600
  // bytes covered and RIFF, while the crash action covers 11520 and has to write RF64.
  EXPECT_EQ(wav.form, 2 * expected.size() > GetParam().maxPlainDataBytes ? "RF64" : "RIFF");
  // After a kill this is 72 + 9600 = 9672, less than the file really holds; the 1920 bytes behind
  // it are outside the recording.
  EXPECT_EQ(wav.riffBytes, 72 + 2 * expected.size());
  EXPECT_EQ(wav.ds64Frames, wav.form == "RF64" ? expected.size() : 0u);
  EXPECT_EQ(wav.samples, expected);
}

constexpr std::uint64_t kPlain = WavRecorder::kMaxPlainDataBytes;
// Between the updated samples and all of them: only the emergency action sees RF64 sizes.
constexpr std::uint64_t kCrossedAtTheEnd = 2 * 4800 + 2;

INSTANTIATE_TEST_SUITE_P(
    Signals, WavRecorderDeathTest,
    ::testing::Values(DeathCase{"Kill", SIGKILL, false, kPlain},
                      DeathCase{"Abort", SIGABRT, true, kPlain},
                      DeathCase{"Segfault", SIGSEGV, true, kPlain},
                      DeathCase{"KillAfterRf64", SIGKILL, false, 2 * 1000},
                      DeathCase{"KillBeforeRf64", SIGKILL, false, kCrossedAtTheEnd},
                      DeathCase{"AbortAfterRf64", SIGABRT, true, 2 * 1000},
                      DeathCase{"SegfaultCrossingIntoRf64", SIGSEGV, true, kCrossedAtTheEnd}),
    [](const auto& param) { return std::string(param.param.name); });

// Floats have full scale at 1.0, which corresponds to 32768 steps: 0.5 becomes 16384.
struct ConversionCase {
  float sample;
  std::int16_t expected;
};

class ToInt16SampleTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ToInt16SampleTest, RoundsToNearestEvenAndClamps) {
  EXPECT_EQ(ToInt16Sample(GetParam().sample), GetParam().expected) << GetParam().sample;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToInt16SampleTest,
    ::testing::Values(ConversionCase{0.0f, 0}, ConversionCase{-0.0f, 0},
                      ConversionCase{0.5f, 16384}, ConversionCase{-0.5f, -16384},
                      ConversionCase{0.75f, 24576}, ConversionCase{-0.75f, -24576},
                      // Halves of the last place go to the even neighbour.
                      ConversionCase{0.5f / 32768, 0}, ConversionCase{1.5f / 32768, 2},
                      ConversionCase{2.5f / 32768, 2}, ConversionCase{-1.5f / 32768, -2},
                      ConversionCase{0.49f / 32768, 0}, ConversionCase{0.51f / 32768, 1},
                      // Full scale and beyond clamp.
                      ConversionCase{32766.5f / 32768, 32766}, ConversionCase{1.0f, 32767},
                      ConversionCase{-1.0f, -32768}, ConversionCase{7.0f, 32767},
                      ConversionCase{-7.0f, -32768},
                      ConversionCase{std::numeric_limits<float>::infinity(), 32767},
                      ConversionCase{-std::numeric_limits<float>::infinity(), -32768},
                      ConversionCase{std::numeric_limits<float>::quiet_NaN(), 0}));

}  // namespace
}  // namespace foxtone
