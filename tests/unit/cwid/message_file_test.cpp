/*
 * Runs loading, opening and saving of the message text against an in-memory file system and pins
 * down the resulting bytes, texts and failure reasons. A load turns the file's bytes into one text
 * by the item rule, or leaves the caller's string alone. A save writes a temporary file and
 * renames it over the old one, or writes in place where the directory refuses a temporary. The
 * tables feed shared test bodies: each row sets up a fresh MemoryFiles, and the body acts on it
 * and checks what is left.
 */
#include "cwid/message_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/sim/memory_files.h"

namespace foxtone {
namespace {

using namespace std::string_literals;
using Kind = MemoryFiles::Kind;
using Step = MemoryFiles::Step;

// Put in the target before a load. No row expects this text from a file, so finding it afterwards
// proves that the load assigned nothing, not even an empty string.
const std::string kUntouched = "previous text";
// A std::string, so that paths can be built from it, as in kName + "/inside".
const std::string kName{kMessageFileName};

// ---- The item rule, one table: a file's bytes and the text a load gives (or a failed load).

struct ItemCase {
  // Also the suffix of the generated test's name, so it has to be unique within its table and made
  // only of letters, digits and underscores, or GoogleTest rejects it.
  const char* name;
  std::string fileBytes;
  std::optional<std::string> expected;  // nullopt: the load fails
};

// GoogleTest finds this overload through the parameter's namespace and prints the row's name in
// place of a dump of the struct.
void PrintTo(const ItemCase& value, std::ostream* out) { *out << value.name; }

// The rows separate two ways an item ends. After optional blanks, an opening quote makes commas
// and line ends ordinary text, up to the next quote, Ctrl-Z or the end of the file. An unquoted
// item ends at a comma, a carriage return or Ctrl-Z and loses its trailing blanks, but not
// trailing tabs. A tab before the quote mixes the two: the comma still ends the item, so
// <tab>"FOX, HUNT" gives FOX, yet blanks after the quote are kept.
const std::vector<ItemCase>& ItemCases() {
  // Literals with embedded zeros need the s suffix, since a plain literal would stop at the first
  // zero. Ctrl-Z before FOX is a literal of its own because F would be read as another hex digit.
  // A carriage return directly after a line feed is dropped with it, so AB\n\rCD gives ABCD, while
  // a second one ends the item. The cut at 256 counts kept bytes only: 200 B, 500 dropped line
  // feeds and 100 D give 200 B and 56 D.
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
      // The editor's longest line comes back whole, with the blank the file adds; anything
      // longer is cut to as much, however it is written.
      {"EditorsLongestLineWhole", "\"" + std::string(255, 'A') + " \"\r\n",
       std::string(255, 'A') + " "},
      {"LongQuotedCut", "\"" + std::string(300, 'A') + " \"\r\n", std::string(256, 'A')},
      {"LongQuotedCutInsideTheBlanks", "\"" + std::string(250, 'A') + std::string(20, ' ') + "\"",
       std::string(250, 'A') + std::string(6, ' ')},
      {"LongUnquotedCut", std::string(400, 'B') + "\r\n", std::string(256, 'B')},
      // Trimmed as a whole item first: the blanks before its end are not part of it.
      {"LongUnquotedTrimmedThenCut", std::string(250, 'B') + std::string(100, ' ') + "\r\n",
       std::string(250, 'B')},
      {"LongUnquotedDroppedBytesDoNotCount",
       std::string(200, 'B') + std::string(500, '\n') + std::string(100, 'D'),
       std::string(200, 'B') + std::string(56, 'D')},
      {"HugeQuotedCut", "\"" + std::string(kMessageReadLimitBytes + 100, 'C'),
       std::string(256, 'C')},
      // Only the first MiB is read: an item that begins after it is never found.
      {"ReadCapOneMebibyte", std::string(kMessageReadLimitBytes, ' ') + "FOX\r\n", std::nullopt},
  };
  return cases;
}

class MessageItemTest : public testing::TestWithParam<ItemCase> {};

TEST_P(MessageItemTest, LoadGivesItemOrLeavesTargetUnchanged) {
  const ItemCase& item = GetParam();
  MemoryFiles files;
  files.Write(kName, item.fileBytes);

  // A fresh marker for the row, so an expected empty text differs from a load that failed.
  std::string target = kUntouched;
  LoadMessage(files, target);
  // For a row with nullopt the expected target is the marker itself, which covers both outcomes
  // with one check.
  EXPECT_EQ(target, item.expected.value_or(kUntouched));

  // The parser is also called directly, but only with bytes that one load would read whole.
  // HugeQuotedCut and ReadCapOneMebibyte exceed the limit; the second fails to load only because
  // the file is cut before its FOX.
  if (item.fileBytes.size() <= kMessageReadLimitBytes) {
    EXPECT_EQ(ReadMessageItem(item.fileBytes), item.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(ItemRule, MessageItemTest, testing::ValuesIn(ItemCases()),
                         [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

// ---- Loads that cannot read the file at all leave the target as it was, every time.

struct UnreadableCase {
  const char* name;
  // Puts the obstacle in place on an empty MemoryFiles; doing nothing is what makes the file
  // missing.
  std::function<void(MemoryFiles&)> arrange;
};

void PrintTo(const UnreadableCase& value, std::ostream* out) { *out << value.name; }

class LoadMessageUnreadableTest : public testing::TestWithParam<UnreadableCase> {};

// The obstacle stays between attempts, so the loop also shows that a failed load leaves nothing
// behind that would let a later one change the target.
TEST_P(LoadMessageUnreadableTest, TargetUnchangedEveryTime) {
  MemoryFiles files;
  GetParam().arrange(files);
  std::string target = kUntouched;
  for (int attempt = 0; attempt < 3; ++attempt) {
    LoadMessage(files, target);
    EXPECT_EQ(target, kUntouched) << "attempt " << attempt;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Unreadable, LoadMessageUnreadableTest,
    testing::Values(UnreadableCase{"Missing", [](MemoryFiles&) {}},
                    UnreadableCase{"Directory", [](MemoryFiles& f) { f.MakeDirectory(kName); }},
                    UnreadableCase{"DanglingLink",
                                   [](MemoryFiles& f) { f.MakeSymlink(kName, "nowhere"); }},
                    UnreadableCase{"LinkLoop", [](MemoryFiles& f) { f.MakeSymlink(kName, kName); }},
                    UnreadableCase{"NotReadable",
                                   [](MemoryFiles& f) {
                                     // The file holds a valid item, so the denied permission is
                                     // the only reason for the load to fail.
                                     f.Write(kName, "\"FOX \"\r\n");
                                     f.SetReadable(kName, false);
                                   }}),
    [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

TEST(LoadMessageTest, ReadFailureLeavesTargetAndTheNextLoadReads) {
  MemoryFiles files;
  files.Write(kName, "\"FOX \"\r\n");
  // The armed failure hits one read and is then used up, which is why the second load of the same
  // file succeeds.
  files.FailNext(Step::Read, std::errc::io_error);
  std::string target = kUntouched;
  LoadMessage(files, target);
  EXPECT_EQ(target, kUntouched);
  LoadMessage(files, target);
  EXPECT_EQ(target, "FOX ");
}

TEST(LoadMessageTest, LoadsThroughSymlink) {
  MemoryFiles files;
  files.MakeDirectory("real");
  files.Write("real/fox.dat", "\"FOX HUNT \"\r\n");
  // The name is only a link here, so the text can come only from the file in the other directory.
  files.MakeSymlink(kName, "real/fox.dat");
  std::string target;
  LoadMessage(files, target);
  EXPECT_EQ(target, "FOX HUNT ");
}

// No bytes means no item, just as in the EmptyFile row, so the target keeps its text where an
// empty line would have cleared it.
TEST(LoadMessageTest, FifoOrDeviceGivesAnEmptyFileWithoutItem) {
  for (const Kind kind : {Kind::Fifo, Kind::Device}) {
    MemoryFiles files;
    files.MakeSpecial(kName, kind);
    std::string target = kUntouched;
    LoadMessage(files, target);
    EXPECT_EQ(target, kUntouched);
  }
}

TEST(LoadMessageTest, StartUpLoadClearsWhatAKilledSaveLeft) {
  MemoryFiles files;
  files.Write(kName, "\"OLD \"\r\n");
  // The crash leaves SaveMessage as an exception at the sync of the new file, before the rename.
  // CW.DAT therefore still holds the old text, with the temporary file beside it.
  files.CrashAt(Step::SyncFile);
  EXPECT_THROW(SaveMessage(files, "NEW"), MemoryFiles::Crash);
  // ASSERT, because without a left-over file the checks below would prove nothing about clearing
  // it.
  ASSERT_EQ(files.Names().size(), 2u) << "the killed save left its temporary file";

  std::string target;
  // startUp defaults to false, so this load reads the text but must leave the temporary file where
  // it is.
  LoadMessage(files, target);
  EXPECT_EQ(files.Names().size(), 2u) << "only the start-up load clears it";
  LoadMessage(files, target, /*startUp=*/true);
  EXPECT_EQ(files.Names(), std::set<std::string>{kName});
  // Clearing the left-over must not bring its text in: the target is still OLD, not NEW.
  EXPECT_EQ(target, "OLD ");
}

struct SyncCase {
  const char* name;
  std::optional<std::string> fileBytes;  // nullopt: no CW.DAT
  bool startUp;
  // Syncs counted over the whole test. Setting up the file with Write adds none, as the 0 expected
  // by LaterFound shows.
  int expectedSyncs;
};

void PrintTo(const SyncCase& value, std::ostream* out) { *out << value.name; }

class LoadMessageSyncTest : public testing::TestWithParam<SyncCase> {};

TEST_P(LoadMessageSyncTest, SyncsOnlyWhenAskedWhetherOrNotATextWasFound) {
  MemoryFiles files;
  // An empty string still counts as a value here, so StartUpEmpty creates a file of no bytes,
  // while nullopt creates no file.
  if (GetParam().fileBytes) files.Write(kName, *GetParam().fileBytes);
  std::string target;
  LoadMessage(files, target, GetParam().startUp);
  EXPECT_EQ(files.Syncs(), GetParam().expectedSyncs);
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
  MemoryFiles files;
  // Opens before saving, so the save replaces the empty file that the open has just created.
  ASSERT_TRUE(OpenMessageForWrite(files).ok);
  const SaveResult result = SaveMessage(files, "FOX");
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_TRUE(result.reason.empty());
  // Spelled as byte values: quote, F, O, X, blank, quote, carriage return, line feed. The blank
  // before the closing quote is added by the save and comes back with the text on a load.
  EXPECT_EQ(files.Contents(kName), std::string({34, 70, 79, 88, 32, 34, 13, 10}));
  // A single name left means that the temporary file became CW.DAT and was not left next to it.
  EXPECT_EQ(files.Names(), std::set<std::string>{kName});
}

TEST(SaveMessageTest, ShortTextOverLongFileLeavesOnlyTheNewLine) {
  MemoryFiles files;
  // 200 bytes against the 8 of the new line, so any tail kept from the old file would show up in
  // the comparison.
  files.Write(kName, std::string(200, 'X'));
  ASSERT_TRUE(OpenMessageForWrite(files).ok);
  ASSERT_TRUE(SaveMessage(files, "ABC").ok);
  EXPECT_EQ(files.Contents(kName), "\"ABC \"\r\n");
}

TEST(SaveMessageTest, ThroughSymlinkTheTargetGetsTheTextAndTheLinkStays) {
  MemoryFiles files;
  files.MakeDirectory("real");
  files.Write("real/fox.dat", "\"OLD \"\r\n");
  files.MakeSymlink(kName, "real/fox.dat");
  ASSERT_TRUE(SaveMessage(files, "NEW").ok);
  // Renaming the new file onto the link itself would turn it into a regular file and leave the old
  // text in real/fox.dat. The save has to follow the link first and replace what it points to.
  EXPECT_EQ(files.KindOf(kName), Kind::Symlink);
  EXPECT_EQ(files.Contents("real/fox.dat"), "\"NEW \"\r\n");
  // The full list of names shows that no temporary file stays in either directory.
  EXPECT_EQ(files.Names(), (std::set<std::string>{kName, "real", "real/fox.dat"}));
}

TEST(SaveMessageTest, ReadOnlyDirectoryWritableFileIsWrittenInPlace) {
  MemoryFiles files;
  files.Write(kName, "\"OLD \"\r\n");
  // With no temporary file possible in this directory, the save falls back to writing CW.DAT
  // itself, which is still writable. The InPlace rows of the failure table use the same setting to
  // reach this path.
  files.SetWritable(".", false);
  const SaveResult result = SaveMessage(files, "NEW");
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(files.Contents(kName), "\"NEW \"\r\n");
}

struct RoundTripCase {
  const char* name;
  std::string text;
  // Differs from text by the blank that the save adds, and by whatever a quote inside the text
  // cuts off.
  std::string loaded;
};

void PrintTo(const RoundTripCase& value, std::ostream* out) { *out << value.name; }

class SaveLoadTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(SaveLoadTest, SavedTextLoadsBackByTheItemRule) {
  const RoundTripCase& trip = GetParam();
  MemoryFiles files;
  ASSERT_TRUE(OpenMessageForWrite(files).ok);
  ASSERT_TRUE(SaveMessage(files, trip.text).ok);
  // The 5 bytes are two quotes, the added blank, carriage return and line feed: FOX takes 3 + 5 =
  // 8. A missing file counts as size 0 and fails even for empty text, which needs 5.
  EXPECT_EQ(files.Contents(kName).value_or("").size(), trip.text.size() + 5);

  std::string target = kUntouched;
  LoadMessage(files, target);
  EXPECT_EQ(target, trip.loaded);
}

// Quotes in the text are not escaped: AB"CD is stored as "AB"CD " and the load stops at the second
// quote, giving AB. The longest row has 255 characters and the added blank, exactly the 256 bytes
// a load keeps, so nothing is cut.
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
  MemoryFiles files;
  const SaveResult result = OpenMessageForWrite(files);
  ASSERT_TRUE(result.ok) << result.reason;
  // Compares with an existing but empty file; a missing one would give no contents at all and
  // fail.
  EXPECT_EQ(files.Contents(kName), "");
}

TEST(OpenMessageForWriteTest, LeavesExistingFileUntouchedUntilTheSave) {
  // Opening must not truncate: the old text has to survive until a save succeeds. The second line
  // in the old bytes shows that the file is left whole, not just its first item.
  MemoryFiles files;
  const std::string old = "\"OLD TEXT \"\r\nmore lines\r\n";
  files.Write(kName, old);
  ASSERT_TRUE(OpenMessageForWrite(files).ok);
  EXPECT_EQ(files.Contents(kName), old);
  ASSERT_TRUE(SaveMessage(files, "NEW").ok);
  EXPECT_EQ(files.Contents(kName), "\"NEW \"\r\n");
}

TEST(OpenMessageForWriteTest, DanglingLinkGetsItsTargetCreated) {
  MemoryFiles files;
  files.MakeSymlink(kName, "fox.dat");
  ASSERT_TRUE(OpenMessageForWrite(files).ok);
  // The open creates the file that the link names and keeps the link, so later saves go to the
  // same target.
  EXPECT_EQ(files.KindOf(kName), Kind::Symlink);
  EXPECT_EQ(files.Contents("fox.dat"), "");
}

struct CreateFailureCase {
  const char* name;
  std::function<void(MemoryFiles&)> arrange;
  // The whole message: the action, the file's name and the system's wording for the error.
  std::string reason;
};

void PrintTo(const CreateFailureCase& value, std::ostream* out) { *out << value.name; }

class OpenMessageForWriteFailureTest : public testing::TestWithParam<CreateFailureCase> {};

TEST_P(OpenMessageForWriteFailureTest, ReasonReachesTheCallerAndNothingIsMade) {
  MemoryFiles files;
  GetParam().arrange(files);
  // Taken after arrange, as the links a row makes are part of the directory before the call.
  const std::set<std::string> before = files.Names();
  const SaveResult result = OpenMessageForWrite(files);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, GetParam().reason);
  EXPECT_EQ(files.Names(), before);
}

// NoInodeLeft injects its error at the create step; the other rows get theirs from the arranged
// directory and links alone. The messages say "create" where those of a failed save say "write".
INSTANTIATE_TEST_SUITE_P(
    Failures, OpenMessageForWriteFailureTest,
    testing::Values(
        CreateFailureCase{"ReadOnlyDirectory", [](MemoryFiles& f) { f.SetWritable(".", false); },
                          "cannot create CW.DAT: Permission denied"},
        CreateFailureCase{
            "NoInodeLeft",
            [](MemoryFiles& f) { f.FailNext(Step::Create, std::errc::no_space_on_device); },
            "cannot create CW.DAT: No space left on device"},
        CreateFailureCase{"LinkIntoMissingDirectory",
                          [](MemoryFiles& f) { f.MakeSymlink(kName, "gone/fox.dat"); },
                          "cannot create CW.DAT: No such file or directory"},
        CreateFailureCase{"LinkLoop", [](MemoryFiles& f) { f.MakeSymlink(kName, kName); },
                          "cannot create CW.DAT: Too many levels of symbolic links"}),
    [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

// ---- Every way a save can fail: the reason reaches the caller, the old file stays byte for
// byte, no temporary file is left.

const std::string kOld = "\"OLD TEXT \"\r\n";

struct SaveFailureCase {
  const char* name;
  std::function<void(MemoryFiles&)> arrange;  // on a directory holding CW.DAT with kOld
  std::string reason;
  // Rows that leave this out demand the old bytes back. ReadOnlyDirectoryNoFile passes nullopt
  // too, since its CW.DAT has been removed.
  std::optional<std::string> afterwards = kOld;  // CW.DAT's bytes; nullopt: not a regular file
};

void PrintTo(const SaveFailureCase& value, std::ostream* out) { *out << value.name; }

class SaveMessageFailureTest : public testing::TestWithParam<SaveFailureCase> {};

// One body serves both the temporary-file path and the in-place path, so a failed save has to look
// the same from outside whichever way it wrote.
TEST_P(SaveMessageFailureTest, ReasonReachesTheCallerAndNothingIsLeftBehind) {
  MemoryFiles files;
  files.Write(kName, kOld);
  GetParam().arrange(files);
  // The snapshot comes after arrange, which may remove CW.DAT or put something else in its place.
  // Comparing names then catches a temporary file left behind as well as an entry lost.
  const std::set<std::string> before = files.Names();
  const std::optional<Kind> kindBefore = files.KindOf(kName);

  const SaveResult result = SaveMessage(files, "A NEWER TEXT");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, GetParam().reason);
  EXPECT_EQ(files.Names(), before);
  // KindOf reports the link and not its target, so this also catches a link replaced by a regular
  // file.
  EXPECT_EQ(files.KindOf(kName), kindBefore);
  EXPECT_EQ(files.Contents(kName), GetParam().afterwards);
}

// Shortens the table's lambdas. The failure is armed after the old file has been written, so it is
// the save that meets it.
void Fail(MemoryFiles& files, Step step, std::errc error) { files.FailNext(step, error); }

// Once the new text is in place the save has succeeded, though a directory that cannot be
// flushed may lose it in a crash: the caller hears both.
TEST(SaveMessage, ADirectoryNotFlushedAfterTheRenameIsSavedButPerhapsNotYetOnDisk) {
  MemoryFiles files;
  files.Write(kName, kOld);
  Fail(files, Step::SyncDirectory, std::errc::io_error);
  const SaveResult result = SaveMessage(files, "A NEWER TEXT");
  // A plain success leaves reason empty, so this is success with a warning. Callers must decide by
  // ok alone and still show a reason that comes with it.
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.reason, "CW.DAT saved, but perhaps not yet on disk: Input/output error");
  EXPECT_EQ(files.Contents(kName), "\"A NEWER TEXT \"\r\n");
  EXPECT_EQ(files.Names(), std::set<std::string>{"CW.DAT"});
}

// The new line takes 12 + 5 = 17 bytes, so the 5 free bytes of DiskFull cannot hold the temporary
// file. NoInodeLeft fails outright, which shows that lack of space does not lead to the in-place
// fallback. ReadOnlyFile is refused although its directory would allow a rename over it: the
// file's own permission counts.
INSTANTIATE_TEST_SUITE_P(
    Failures, SaveMessageFailureTest,
    testing::Values(
        SaveFailureCase{"DiskFull", [](MemoryFiles& f) { f.SetFreeBytes(5); },
                        "cannot write CW.DAT: No space left on device"},
        SaveFailureCase{
            "NoInodeLeft",
            [](MemoryFiles& f) { Fail(f, Step::CreateTemporary, std::errc::no_space_on_device); },
            "cannot write CW.DAT: No space left on device"},
        SaveFailureCase{"ReadOnlyFile", [](MemoryFiles& f) { f.SetWritable(kName, false); },
                        "cannot write CW.DAT: Permission denied"},
        SaveFailureCase{"ReadOnlyDirectoryNoFile",
                        [](MemoryFiles& f) {
                          // Closes both ways at once: there is no file to write in place, and the
                          // directory accepts no new one.
                          f.Remove(kName);
                          f.SetWritable(".", false);
                        },
                        "cannot write CW.DAT: Permission denied", std::nullopt},
        SaveFailureCase{"WriteFails",
                        [](MemoryFiles& f) { Fail(f, Step::Write, std::errc::io_error); },
                        "cannot write CW.DAT: Input/output error"},
        SaveFailureCase{"FileTooLarge",
                        [](MemoryFiles& f) { Fail(f, Step::Write, std::errc::file_too_large); },
                        "cannot write CW.DAT: File too large"},
        SaveFailureCase{"FsyncFails",
                        [](MemoryFiles& f) { Fail(f, Step::SyncFile, std::errc::io_error); },
                        "cannot write CW.DAT: Input/output error"},
        SaveFailureCase{
            "RenameFails",
            [](MemoryFiles& f) { Fail(f, Step::Rename, std::errc::read_only_file_system); },
            "cannot write CW.DAT: Read-only file system"},
        SaveFailureCase{"InPlaceDiskFull",
                        [](MemoryFiles& f) {
                          // Forces the in-place path. The new line needs 17 bytes and the old one
                          // has 13, so with nothing free it cannot fit, and the old text must
                          // still be there afterwards.
                          f.SetWritable(".", false);
                          f.SetFreeBytes(0);
                        },
                        "cannot write CW.DAT: No space left on device"},
        SaveFailureCase{"InPlaceWriteFails",
                        [](MemoryFiles& f) {
                          // There is no temporary file to throw away on this path, so the old
                          // bytes of CW.DAT itself have to survive the failed write.
                          f.SetWritable(".", false);
                          Fail(f, Step::Write, std::errc::io_error);
                        },
                        "cannot write CW.DAT: Input/output error"},
        SaveFailureCase{"InPlaceFsyncFails",
                        [](MemoryFiles& f) {
                          // By the time the sync fails the new bytes have gone into CW.DAT, so the
                          // expected old text means that the save puts the earlier contents back.
                          f.SetWritable(".", false);
                          Fail(f, Step::SyncFile, std::errc::io_error);
                        },
                        "cannot write CW.DAT: Input/output error"},
        SaveFailureCase{"DirectoryNamedCwDat",
                        [](MemoryFiles& f) {
                          f.Remove(kName);
                          f.MakeDirectory(kName);
                          // Gives the directory an entry of its own, which the comparison of names
                          // would miss if the save removed or replaced the directory.
                          f.Write(kName + "/inside", "keep");
                        },
                        "cannot write CW.DAT: Is a directory", std::nullopt},
        SaveFailureCase{"Fifo",
                        [](MemoryFiles& f) {
                          f.Remove(kName);
                          // A load treats a fifo as an empty file, but a save must refuse it and
                          // leave it in place.
                          f.MakeSpecial(kName, Kind::Fifo);
                        },
                        "cannot write CW.DAT: not a regular file", std::nullopt},
        SaveFailureCase{"LinkToDevice",
                        [](MemoryFiles& f) {
                          f.Remove(kName);
                          f.MakeDirectory("dev");
                          f.MakeSpecial("dev/null", Kind::Device);
                          // CW.DAT itself is a link here, so the refusal depends on checking the
                          // kind of what it leads to.
                          f.MakeSymlink(kName, "dev/null");
                        },
                        "cannot write CW.DAT: not a regular file", std::nullopt},
        SaveFailureCase{"DanglingLinkIntoMissingDirectory",
                        [](MemoryFiles& f) {
                          f.Remove(kName);
                          // The link can be read but its target's directory does not exist, so
                          // there is nowhere to put either the temporary file or the text.
                          f.MakeSymlink(kName, "gone/fox.dat");
                        },
                        "cannot write CW.DAT: No such file or directory", std::nullopt},
        SaveFailureCase{"LinkLoop",
                        [](MemoryFiles& f) {
                          f.Remove(kName);
                          // A loop through two links, where the load and open tables use a link to
                          // itself.
                          f.MakeSymlink(kName, "other");
                          f.MakeSymlink("other", kName);
                        },
                        "cannot write CW.DAT: Too many levels of symbolic links", std::nullopt}),
    [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

TEST(SaveMessageTest, AFailedSaveDoesNotSpoilTheNext) {
  MemoryFiles files;
  files.Write(kName, kOld);
  // Fails at the rename, when the first text is already complete in its temporary file. That file
  // must be gone and the armed failure used up, so that the second save goes through and leaves
  // CW.DAT alone in the directory.
  files.FailNext(Step::Rename, std::errc::io_error);
  EXPECT_FALSE(SaveMessage(files, "FIRST").ok);
  const SaveResult result = SaveMessage(files, "SECOND");
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(files.Contents(kName), "\"SECOND \"\r\n");
  EXPECT_EQ(files.Names(), std::set<std::string>{kName});
}

}  // namespace
}  // namespace foxtone
