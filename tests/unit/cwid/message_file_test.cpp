#include "cwid/message_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/posix/posix_files.h"
#include "support/temp_dir.h"

namespace foxtone {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

const std::string kUntouched = "previous text";

// ---- The item rule, one table: a file's bytes and the text a load gives (or a failed load).

struct ItemCase {
  const char* name;
  std::string fileBytes;
  std::optional<std::string> expected;  // nullopt: the load fails
};

void PrintTo(const ItemCase& value, std::ostream* out) { *out << value.name; }

const std::vector<ItemCase>& ItemCases() {
  static const std::vector<ItemCase> cases = {
      {"EmptyFile", "", std::nullopt},
      {"FirstByteCtrlZ", "\x1A\"FOX \"\r\n", std::nullopt},
      {"CtrlZEndsUnquotedItem",
       "FOX\x1A"
       "HUNT\r\n",
       "FOX"},
      {"CtrlZEndsQuotedItem",
       "\"FOX\x1A"
       "HUNT \"\r\n",
       "FOX"},
      {"CtrlZAfterBlanks",
       "   \x1A"
       "FOX\r\n",
       std::nullopt},
      {"BlanksOnlyWithoutLineEnd", "     ", std::nullopt},
      {"BlanksThenCrLf", "   \r\n", ""},
      {"LineEndOnly", "\r\n", ""},
      {"LineFeedOnly", "\n", ""},
      {"EmptyQuotes", "\"\"\r\n", ""},
      {"SavedFox", "\"FOX \"\r\n", "FOX "},
      {"SavedEmptyText", "\" \"\r\n", " "},
      {"QuotedCommaDoesNotEnd", "\"FOX, HUNT \"\r\n", "FOX, HUNT "},
      {"QuotedEndsAtSecondQuote", "\"AB\"CD \"\r\n", "AB"},
      {"QuotedWithoutClosingQuote", "\"FOX HUNT\r\n", "FOX HUNT\r\n"},
      {"QuotedAfterBlanks", "   \"FOX\"\r\n", "FOX"},
      {"QuotedKeepsTabsAndBlanks", "\"\t FOX \t\"", "\t FOX \t"},
      {"QuotedOverThreeLines", "\"AB\r\nCD\r\nEF\"\r\nGH\r\n", "AB\r\nCD\r\nEF"},
      {"QuotedDropsZeros", "\"F\0OX\0 \"\r\n"s, "FOX "},
      {"UnquotedTrailingBlanksTrimmed", "FOX HUNT   \r\n", "FOX HUNT"},
      {"UnquotedToEndOfFile", "FOX HUNT   ", "FOX HUNT"},
      {"UnquotedTrailingTabKept", "FOX\t  \r\n", "FOX\t"},
      {"UnquotedLeadingTabsAndBlanksTrimmed", "\t \tFOX HUNT\r\n", "FOX HUNT"},
      {"UnquotedEndsAtComma", "FOX, HUNT\r\n", "FOX"},
      {"UnquotedLeadingComma", ",FOX\r\n", ""},
      {"UnquotedEndsAtCarriageReturnAlone", "FOX\rHUNT\r\n", "FOX"},
      {"QuotesInsideUnquotedAreOrdinary", "AB \"CD\" EF\r\n", "AB \"CD\" EF"},
      {"SeveralLinesFirstOnly", "FOX\r\nHUNT\r\nTHIRD\r\n", "FOX"},
      {"SeveralQuotedLinesFirstOnly", "\"FOX \"\r\n\"HUNT \"\r\n", "FOX "},
      {"UnquotedDropsZeros", "F\0O\0X\0\r\n"s, "FOX"},
      {"ZeroFirstByte", "\0FOX\r\n"s, "FOX"},
      {"UnquotedDropsLineFeeds", "AB\nCD\r\n", "ABCD"},
      {"CarriageReturnAfterLineFeedKeptIn", "AB\n\rCD\r\nEF", "ABCD"},
      {"CarriageReturnAfterSecondLineFeed", "AB\n\n\rCD\r", "ABCD"},
      {"SecondCarriageReturnEnds", "AB\n\r\rCD\r\n", "AB"},
      {"ZeroBetweenLineFeedAndCarriageReturn", "AB\n\0\rCD\r\n"s, "AB"},
      {"LineFeedsThenBlanksTrimmed", "\n  FOX\r\n", "FOX"},
      {"TrailingBlanksAcrossLineFeed", "FOX \n \r\n", "FOX"},
      {"TabsOnly", "\t\t", ""},
      {"TabThenQuote", "\t\"FOX HUNT \"\r\n", "FOX HUNT "},
      {"TabBlankThenQuoteToItemEndUntrimmed", "\t \"FOX  \r\n", "FOX  "},
      {"TabThenQuoteCommaEndsItem", "\t\"FOX, HUNT\"\r\n", "FOX"},
      {"TabThenQuoteStopsAtSecondQuote", "\t\"AB\"CD\r\n", "AB"},
      {"ZeroThenQuote", "\0\"FOX \"\r\n"s, "FOX "},
      {"LongQuotedReadWhole", "\"" + std::string(300, 'A') + " \"\r\n",
       std::string(300, 'A') + " "},
      {"LongUnquotedReadWhole", std::string(400, 'B') + "\r\n", std::string(400, 'B')},
      // Only the first MiB is read: an unclosed quote then runs to the end of what was read.
      {"ReadCapOneMebibyte", "\"" + std::string(kMessageReadLimitBytes + 100, 'C'),
       std::string(kMessageReadLimitBytes - 1, 'C')},
  };
  return cases;
}

class MessageItemTest : public testing::TestWithParam<ItemCase> {};

TEST_P(MessageItemTest, LoadGivesItemOrLeavesTargetUnchanged) {
  const ItemCase& item = GetParam();
  TempDir dir;
  WriteBytes(dir.File(), item.fileBytes);
  PosixFiles files(dir.Path().string());

  std::string target = kUntouched;
  LoadMessage(files, target);
  EXPECT_EQ(target, item.expected.value_or(kUntouched));

  if (item.fileBytes.size() <= kMessageReadLimitBytes) {
    EXPECT_EQ(ReadMessageItem(item.fileBytes), item.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(ItemRule, MessageItemTest, testing::ValuesIn(ItemCases()),
                         [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

// ---- Loads that cannot read the file at all.

TEST(LoadMessageTest, UnreadableFileLeavesTargetUnchangedEveryTime) {
  TempDir dir;
  PosixFiles files(dir.Path().string());
  std::string target = kUntouched;

  for (int attempt = 0; attempt < 3; ++attempt) LoadMessage(files, target);  // no CW.DAT
  EXPECT_EQ(target, kUntouched);

  fs::create_directory(dir.File());  // a directory under the file's name
  LoadMessage(files, target);
  EXPECT_EQ(target, kUntouched);
  fs::remove(dir.File());

  fs::create_symlink("nowhere.dat", dir.File());  // a dangling link
  LoadMessage(files, target);
  EXPECT_EQ(target, kUntouched);
}

TEST(LoadMessageTest, LoadsThroughSymlink) {
  TempDir dir;
  WriteBytes(dir.Path() / "real.dat", "\"FOX HUNT \"\r\n");
  fs::create_symlink("real.dat", dir.File());
  PosixFiles files(dir.Path().string());
  std::string target;
  LoadMessage(files, target);
  EXPECT_EQ(target, "FOX HUNT ");
}

// Counts the disk-buffer flushes a load asks for.
class SyncCountingFiles : public Files {
 public:
  explicit SyncCountingFiles(Files& inner) : inner_(inner) {}
  std::optional<std::string> ReadFile(std::string_view name, std::size_t maxBytes) override {
    return inner_.ReadFile(name, maxBytes);
  }
  SaveResult CreateIfMissing(std::string_view name) override {
    return inner_.CreateIfMissing(name);
  }
  SaveResult ReplaceFile(std::string_view name, std::string_view bytes) override {
    return inner_.ReplaceFile(name, bytes);
  }
  void SyncAll() override { ++syncs; }

  int syncs = 0;

 private:
  Files& inner_;
};

struct SyncCase {
  const char* name;
  std::optional<std::string> fileBytes;  // nullopt: no CW.DAT
  bool syncAfter;
  int expectedSyncs;
};

void PrintTo(const SyncCase& value, std::ostream* out) { *out << value.name; }

class LoadMessageSyncTest : public testing::TestWithParam<SyncCase> {};

TEST_P(LoadMessageSyncTest, SyncsOnlyWhenAskedWhetherOrNotATextWasFound) {
  TempDir dir;
  if (GetParam().fileBytes) WriteBytes(dir.File(), *GetParam().fileBytes);
  PosixFiles posix(dir.Path().string());
  SyncCountingFiles files(posix);
  std::string target;
  LoadMessage(files, target, GetParam().syncAfter);
  EXPECT_EQ(files.syncs, GetParam().expectedSyncs);
}

INSTANTIATE_TEST_SUITE_P(Sync, LoadMessageSyncTest,
                         testing::Values(SyncCase{"StartUpFound", "\"FOX \"\r\n", true, 1},
                                         SyncCase{"StartUpMissing", std::nullopt, true, 1},
                                         SyncCase{"StartUpEmpty", "", true, 1},
                                         SyncCase{"LaterFound", "\"FOX \"\r\n", false, 0},
                                         SyncCase{"LaterMissing", std::nullopt, false, 0}),
                         [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

// ---- Saving.

TEST(SaveMessageTest, WritesTheFoxLineByteForByte) {
  TempDir dir;
  PosixFiles files(dir.Path().string());
  ASSERT_TRUE(OpenMessageForWrite(files).ok);
  const SaveResult result = SaveMessage(files, "FOX");
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_TRUE(result.reason.empty());
  EXPECT_EQ(ReadBytes(dir.File()), std::string({34, 70, 79, 88, 32, 34, 13, 10}));
}

TEST(SaveMessageTest, ShortTextOverLongFileLeavesOnlyTheNewLine) {
  TempDir dir;
  WriteBytes(dir.File(), std::string(200, 'X'));
  PosixFiles files(dir.Path().string());
  ASSERT_TRUE(OpenMessageForWrite(files).ok);
  ASSERT_TRUE(SaveMessage(files, "ABC").ok);
  EXPECT_EQ(ReadBytes(dir.File()), "\"ABC \"\r\n");
}

struct RoundTripCase {
  const char* name;
  std::string text;
  std::string loaded;
};

void PrintTo(const RoundTripCase& value, std::ostream* out) { *out << value.name; }

class SaveLoadTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(SaveLoadTest, SavedTextLoadsBackByTheItemRule) {
  const RoundTripCase& trip = GetParam();
  TempDir dir;
  PosixFiles files(dir.Path().string());
  ASSERT_TRUE(OpenMessageForWrite(files).ok);
  ASSERT_TRUE(SaveMessage(files, trip.text).ok);
  EXPECT_EQ(fs::file_size(dir.File()), trip.text.size() + 5);

  std::string target = kUntouched;
  LoadMessage(files, target);
  EXPECT_EQ(target, trip.loaded);
}

INSTANTIATE_TEST_SUITE_P(
    RoundTrip, SaveLoadTest,
    testing::Values(RoundTripCase{"Fox", "FOX", "FOX "}, RoundTripCase{"EmptyText", "", " "},
                    RoundTripCase{"CommaAndBlanks", " FOX, HUNT ", " FOX, HUNT  "},
                    RoundTripCase{"QuoteCutsText", "AB\"CD", "AB"},
                    RoundTripCase{"CodePage437Bytes", "\xC4\xB3\xDB\x01", "\xC4\xB3\xDB\x01 "},
                    RoundTripCase{"LongestTypedText", std::string(255, 'Z'),
                                  std::string(255, 'Z') + " "}),
    [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

TEST(OpenMessageForWriteTest, CreatesMissingFileEmptyAtOnce) {
  TempDir dir;
  PosixFiles files(dir.Path().string());
  const SaveResult result = OpenMessageForWrite(files);
  ASSERT_TRUE(result.ok) << result.reason;
  ASSERT_TRUE(fs::is_regular_file(dir.File()));
  EXPECT_EQ(fs::file_size(dir.File()), 0u);
}

TEST(OpenMessageForWriteTest, LeavesExistingFileUntouchedUntilTheSave) {
  TempDir dir;
  const std::string old = "\"OLD TEXT \"\r\nmore lines\r\n";
  WriteBytes(dir.File(), old);
  PosixFiles files(dir.Path().string());
  ASSERT_TRUE(OpenMessageForWrite(files).ok);
  EXPECT_EQ(ReadBytes(dir.File()), old);
  ASSERT_TRUE(SaveMessage(files, "NEW").ok);
  EXPECT_EQ(ReadBytes(dir.File()), "\"NEW \"\r\n");
}

TEST(SaveMessageTest, FailureIsReturnedWithReasonAndOldTextStays) {
  TempDir dir;
  fs::create_directory(dir.File());  // nothing can replace a directory by rename
  PosixFiles files(dir.Path().string());
  const SaveResult result = SaveMessage(files, "FOX");
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.reason.starts_with("cannot write CW.DAT: ")) << result.reason;
  EXPECT_TRUE(fs::is_directory(dir.File()));
}

}  // namespace
}  // namespace foxtone
