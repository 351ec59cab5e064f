// The session index writers: what a start, a finish and a debug line leave
// in "VQIndex.db", and what they refuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "base/log_folder.h"
#include "base/session_guid.h"
#include "index/index_format.h"
#include "index/index_writer.h"
#include "platform/platform.h"
#include "support/support.h"
#include "vqlog.h"

namespace vqlog {
namespace {

using test::DebugCapture;
using test::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Sends start, finish and first-debug-line entries to an index in a temporary folder and compares
// the file's bytes, the record handed back, the debug lines and the folders made. A start writes a
// section that ends in the reserve, a comment line of blanks. A finish can turn it into its own
// line of equal length without moving another byte, and the expected texts here are built on that.
// The fixture just names the base folder; some tests create the log folder themselves first. Tests
// outside the fixture check the GUID rules and the number text without an index.
constexpr char kGuid[] = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

// The reserve that ends a running session's section, and the line a finish
// makes of it.
const std::string kReserve = ";" + std::string(32, ' ') + "\r\n";
std::string FinishLine(int64_t time) {
  std::string line = "REMOTE_FTIME=" + std::to_string(time);
  // Pads to the reserve's 33 characters, the semicolon and 32 blanks. The key and its equals sign
  // take 13, which leaves 20, as many digits as an unsigned 64-bit number can have. A time of ten
  // digits is followed by ten blanks.
  line.resize(33, ' ');
  return line + "\r\n";
}

class IndexWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { dlVQLogInitData(root_.path().c_str()); }

  std::string LogDir() const { return root_ / "VQLog"; }
  std::string IndexPath() const { return LogDir() + test::Sep() + "VQIndex.db"; }
  std::string Index() const { return test::ReadFile(IndexPath()); }

  // Takes a copy, so the time the writer hands back is lost; tests that need it call dlVQLogWrite
  // themselves. A record with finished set is written as a finish, despite the name.
  int32_t Start(SessionRecord r) { return dlVQLogWrite(LOG_INDEX, &r); }

  TempFolder root_;
  DebugCapture debug_;
};

TEST_F(IndexWriterTest, AStartRecordWritesItsSectionAndHandsBackTheTime) {
  SessionRecord r = test::SessionWithTexts(kGuid, 0, 1);
  // A value that a start must leave alone, checked below.
  r.finishTime = 77;
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1);
  std::string t = std::to_string(r.startTime);
  EXPECT_EQ(Index(), std::string("[") + kGuid + "]\r\nREMOTE_STIME=" + t +
                         "\r\nOWNER_ID=owner\r\nAGENT_PC=PC-7\r\nAGENT_IP=10.0.0.7\r\n"
                         "AGENT_OS=Windows 10\r\nREMOTE_MODE=control\r\nREMOTE_TYPE=support\r\n"
                         "STEP_TRACE=1\r\n" +
                         kReserve);
  EXPECT_EQ(r.finishTime, 77);
  // The time comes from the clock during the write, so the test allows two seconds of difference.
  EXPECT_NEAR(static_cast<double>(r.startTime), static_cast<double>(CurrentTime64()), 2);
  EXPECT_TRUE(test::IsFolder(LogDir() + test::Sep() + kGuid));
  EXPECT_THAT(debug_.lines(), IsEmpty());
}

TEST_F(IndexWriterTest, AFinishRecordAddsTheFinishTimeAndRewritesTheFlag) {
  ASSERT_EQ(Start(test::SessionWithTexts(kGuid, 0, 1)), 1);
  std::string started = Index();
  SessionRecord finish = {};
  finish.guid = kGuid;
  finish.finished = 1;
  // The counterpart for a finish: it hands back finishTime and must not touch startTime.
  finish.startTime = 55;
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &finish), 1);
  EXPECT_EQ(finish.startTime, 55);
  // Built from the file as the start left it, so a change to any other byte fails the comparison.
  // The flag's line keeps its 12 characters.
  std::string expected = started;
  expected.replace(expected.find("STEP_TRACE=1"), 12, "STEP_TRACE=0");
  expected.replace(expected.find(kReserve), kReserve.size(), FinishLine(finish.finishTime));
  EXPECT_EQ(Index(), expected);
}

// A finish that changes nothing but the finish time turns the reserve into
// its line in place, whichever session it is: the file keeps its identity
// and size, every other byte stays, and the stamp tells the change.
TEST_F(IndexWriterTest, AFinishFillsTheReserveInPlace) {
  for (const char* guid : {"a", "b", "c"}) ASSERT_EQ(Start(test::SessionWithTexts(guid, 0, 1)), 1);
  // Finishes the middle session first, then the first and the last, so the place in the file must
  // not matter. The flag stays 1, which leaves the finish time as the one change.
  for (const char* guid : {"b", "a", "c"}) {
    SCOPED_TRACE(guid);
    std::string before = Index();
    platform::FileStamp old_stamp, new_stamp;
    ASSERT_TRUE(platform::StampOf(IndexPath(), &old_stamp));
    SessionRecord finish = test::SessionWithTexts(guid, 1, 1);
    ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &finish), 1);
    ASSERT_TRUE(platform::StampOf(IndexPath(), &new_stamp));
    // The same file number shows that the file was not replaced. With the size equal too, the
    // stamp must differ in some other part, or a reader that kept a copy would miss the change.
    EXPECT_EQ(new_stamp.file, old_stamp.file);
    EXPECT_EQ(new_stamp.size, old_stamp.size);
    EXPECT_NE(new_stamp, old_stamp);
    std::string expected = before;
    // The search starts at the session's own heading, because an earlier section may still have
    // its reserve: when b finishes, a is still running.
    size_t section = expected.find(std::string("[") + guid + "]");
    expected.replace(expected.find(kReserve, section), kReserve.size(),
                     FinishLine(finish.finishTime));
    EXPECT_EQ(Index(), expected);
  }
  // A second finish replaces the time as the profile functions do.
  SessionRecord again = test::SessionWithTexts("b", 1, 1);
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &again), 1);
  std::string index = Index();
  test::IndexText parsed = test::ParseIndexText(index);
  EXPECT_TRUE(parsed.whole);
  EXPECT_EQ(parsed.Find("b")->lines.back(), "REMOTE_FTIME=" + std::to_string(again.finishTime));
  // All three sessions are finished, so no reserve is left in the file.
  EXPECT_EQ(index.find(kReserve), std::string::npos);
}

// A restart and retention take a running session's reserve with its
// section; a hand-written index without reserves finishes as the profile
// functions would finish it.
TEST_F(IndexWriterTest, ReservesGoWithTheirSectionAndAreNeverNeeded) {
  ASSERT_EQ(Start(test::SessionWithTexts("a", 0, 0)), 1);
  ASSERT_EQ(Start(test::SessionWithTexts("b", 0, 0)), 1);
  ASSERT_EQ(Start(test::SessionWithTexts("a", 0, 0)), 1);
  std::string index = Index();
  // The restart leaves b first and a last. The first reserve ends where [a] begins, so it is b's;
  // the last one ends the file, and the next check shows there is none between them.
  EXPECT_EQ(index.find(kReserve), index.find("[a]") - kReserve.size()) << index;
  EXPECT_EQ(index.rfind(kReserve), index.size() - kReserve.size()) << index;
  EXPECT_EQ(index.find(kReserve, index.find(kReserve) + 1), index.rfind(kReserve)) << index;

  std::string hand =
      "[h]\r\n  REMOTE_STIME = 5 \r\nSTEP_TRACE=0\r\n; note\r\n\r\n[i]\nSTEP_TRACE=0\n";
  test::WriteFile(IndexPath(), hand);
  SessionRecord finish = {};
  finish.guid = "h";
  finish.finished = 1;
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &finish), 1);
  // The new key goes after the last key of [h], ahead of the comment and the blank line, without
  // padding. The spacing and the LF line ends stay.
  EXPECT_EQ(Index(), "[h]\r\n  REMOTE_STIME = 5 \r\nSTEP_TRACE=0\r\nREMOTE_FTIME=" +
                         std::to_string(finish.finishTime) +
                         "\r\n; note\r\n\r\n[i]\nSTEP_TRACE=0\n");
}

TEST_F(IndexWriterTest, ARestartReplacesTheWholeSectionAtTheEnd) {
  ASSERT_EQ(Start(test::SessionWithTexts(kGuid, 0, 0)), 1);
  ASSERT_EQ(Start(test::SessionWithTexts(kGuid, 1, 0)), 1);
  ASSERT_EQ(Start(test::SessionWithTexts("other", 0, 0)), 1);
  SessionRecord again = {};
  // Has just one text, so an owner or a finish time left over from the old section would show up.
  again.guid = kGuid;
  again.agentPc = "PC-8";
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &again), 1);
  std::string index = Index();
  EXPECT_EQ(index.find("[other]"), 0u);
  // Compares up to the end of the file, so nothing may follow the new section.
  EXPECT_EQ(index.substr(index.find(std::string("[") + kGuid)),
            std::string("[") + kGuid + "]\r\nREMOTE_STIME=" + std::to_string(again.startTime) +
                "\r\nAGENT_PC=PC-8\r\nSTEP_TRACE=0\r\n" + kReserve);
}

TEST_F(IndexWriterTest, AnEmptyTextWritesAnEmptyValueAndLineBreaksBecomeBlanks) {
  SessionRecord r = {};
  r.guid = "g";
  r.ownerId = "";
  // A line break in a value would start a new line in the index, here even a heading. Each CR and
  // each LF becomes one blank, so "\r\n" gives two. A null text, unlike an empty one, writes no
  // key.
  r.agentOs = "x\r\n[Evil]\r\nadmin=1\ny";
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1);
  EXPECT_EQ(Index(), "[g]\r\nREMOTE_STIME=" + std::to_string(r.startTime) +
                         "\r\nOWNER_ID=\r\nAGENT_OS=x  [Evil]  admin=1 y\r\nSTEP_TRACE=0\r\n" +
                         kReserve);
}

TEST_F(IndexWriterTest, ANullGuidIsRefusedAndTouchesNothing) {
  SessionRecord r = test::SessionWithTexts(nullptr, 0, 0);
  EXPECT_EQ(dlVQLogWrite(LOG_INDEX, &r), 0);
  // The cause comes first, then the general line of a failed write.
  EXPECT_THAT(debug_.lines(),
              ElementsAre("User's GUID must be setup.", "SystemException: Fail to WriteLog."));
  EXPECT_EQ(r.startTime, 0);
  EXPECT_FALSE(test::Exists(IndexPath()));
}

// GUIDs that would name another folder or another section than they say.
const char* const kRefusedGuids[] = {
    "",        ".",         "..",          " lead",    "trail ",  "dot.", "a\\b",     "a/b",
    "a:b",     "a*b",       "a?b",         "a\"b",     "a<b",     "a>b",  "a|b",      "a[b",
    "a]b",     "tab\there", "line\nbreak", "\x1f",     "CON",     "con",  "Prn",      "AUX",
    "NUL",     "nul.txt",   "COM1",        "com9.log", "LPT1",    "lpt9", "NUL .txt", "con  .log",
    "COM\xB9", "lpt\xB3.x", "A-LONG~1",    "~",        "del\x7f",
};

TEST_F(IndexWriterTest, AnInvalidGuidIsRefusedAndNothingIsCreated) {
  // A valid session goes in first, so there is an index whose bytes must survive each refusal.
  SessionRecord first = test::SessionWithTexts(kGuid, 0, 0);
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &first), 1);
  std::string index = Index();
  for (const char* guid : kRefusedGuids) {
    debug_.Clear();
    SessionRecord r = test::SessionWithTexts(guid, 0, 1);
    EXPECT_EQ(dlVQLogWrite(LOG_INDEX, &r), 0) << guid;
    EXPECT_THAT(debug_.lines(), ElementsAre("SystemException: Invalid session GUID.",
                                            "SystemException: Fail to WriteLog."))
        << guid;
    EXPECT_EQ(r.startTime, 0) << guid;
    EXPECT_EQ(Index(), index) << guid;
  }
  // One character more than the longest GUID allowed.
  std::string too_long(128, 'g');
  SessionRecord r = test::SessionWithTexts(too_long.c_str(), 0, 0);
  EXPECT_EQ(dlVQLogWrite(LOG_INDEX, &r), 0);
  EXPECT_EQ(Index(), index);
  EXPECT_THAT(test::Entries(LogDir()), ::testing::UnorderedElementsAre("VQIndex.db", kGuid));
}

TEST(SessionGuidTest, RealAndUnusualButHarmlessGuidsPass) {
  std::string longest(127, 'g');
  // Several come close to refused names: COM0, LPT10 and CONSOLE only resemble device names, and a
  // dot may stand first but not last. Bytes above 0x7F, as in UTF-8, pass too.
  for (const char* guid :
       {"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", "a", "my session", "x.y", "CONSOLE", "COM0",
        "LPT10", "con1", ".hidden", "caf\xC3\xA9", longest.c_str()}) {
    EXPECT_TRUE(IsValidSessionGuid(guid)) << guid;
  }
  for (const char* guid : kRefusedGuids) EXPECT_FALSE(IsValidSessionGuid(guid)) << guid;
  EXPECT_FALSE(IsValidSessionGuid(std::string(128, 'g').c_str()));
}

TEST_F(IndexWriterTest, AGuidOf127CharactersWorksWhileThePathsFit) {
  std::string guid(127, 'g');
  SessionRecord r = test::SessionWithTexts(guid.c_str(), 0, 0);
  // Whether 127 characters fit depends on where the temporary folder lies, so a base path that is
  // too long stops the test here.
  ASSERT_LE(LogFolder().size() + guid.size(), kMaxFolderAndGuidLength);
  EXPECT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1);
  EXPECT_TRUE(test::IsFolder(LogDir() + test::Sep() + guid));
}

TEST(SessionGuidTest, TheLogFolderAndTheGuidTogetherHaveAtMost244Characters) {
  std::string folder(200, 'f');
  // 200 and 44 make the 244 allowed; one more character is refused, though the GUID alone is far
  // below its own limit.
  EXPECT_TRUE(IsUsableSessionGuid(std::string(44, 'g').c_str(), folder));
  EXPECT_FALSE(IsUsableSessionGuid(std::string(45, 'g').c_str(), folder));
}

TEST_F(IndexWriterTest, ASessionFolderThatCannotBeHadFailsTheWrite) {
  ASSERT_EQ(test::CreateLogFolder(), 1);
  // A file has the name that the session's folder needs. The write fails before the index is
  // touched, so no index appears.
  test::WriteFile(LogDir() + test::Sep() + "taken", "a file, not a folder");
  SessionRecord r = test::SessionWithTexts("taken", 0, 0);
  EXPECT_EQ(dlVQLogWrite(LOG_INDEX, &r), 0);
  EXPECT_THAT(debug_.lines(), ElementsAre("SystemException: Fail to WriteLog."));
  EXPECT_FALSE(test::Exists(IndexPath()));
}

TEST_F(IndexWriterTest, AnIndexThatCannotBeWrittenFailsTheWrite) {
  test::MakeFolder(IndexPath());  // a folder where the index should be
  SessionRecord r = test::SessionWithTexts(kGuid, 0, 0);
  EXPECT_EQ(dlVQLogWrite(LOG_INDEX, &r), 0);
  EXPECT_THAT(debug_.lines(), ElementsAre("SystemException: Fail to WriteLog."));
}

TEST_F(IndexWriterTest, ARecordReachesTheIndexWithOneWriteAppendedOrReplacingIt) {
  SessionRecord a = test::SessionWithTexts("a", 0, 0);
  ASSERT_EQ(Start(a), 1);
  platform::FileStamp first;
  ASSERT_TRUE(platform::StampOf(IndexPath(), &first));
  ASSERT_EQ(Start(test::SessionWithTexts("b", 0, 0)), 1);
  ASSERT_EQ(Start(test::SessionWithTexts("b", 1, 0)), 1);
  platform::FileStamp appended;
  ASSERT_TRUE(platform::StampOf(IndexPath(), &appended));
  EXPECT_EQ(appended.file, first.file) << "a new session and the finish of the last one append";
  // The finish changes the flag from 0 to 1 in a section that is not the last, so filling the
  // reserve is not enough and the file is replaced.
  ASSERT_EQ(Start(test::SessionWithTexts("a", 1, 1)), 1);
  platform::FileStamp replaced;
  ASSERT_TRUE(platform::StampOf(IndexPath(), &replaced));
  EXPECT_NE(replaced.file, first.file) << "the finish of an earlier one replaces the file";
  // The replacement leaves no helper file behind in the log folder.
  EXPECT_THAT(test::Entries(LogDir()), UnorderedElementsAre("VQIndex.db", "a", "b"));
  std::string index = Index();
  EXPECT_NE(index.find("[a]\r\nREMOTE_STIME="), std::string::npos);
  EXPECT_NE(index.find("STEP_TRACE=1\r\nREMOTE_FTIME="), std::string::npos);
  // A finish keeps the section in its place, where a restart would move it to the end.
  EXPECT_EQ(index.find("[a]"), 0u);
}

// Shares the fixture unchanged and gives these tests a suite name of their own.
class EnsureSessionStartTest : public IndexWriterTest {};

TEST_F(EnsureSessionStartTest, TheFirstDebugLineEntersTheSessionOnce) {
  ASSERT_EQ(test::CreateLogFolder(), 1);
  EnsureSessionStart(kGuid);
  std::string index = Index();
  const std::string head = std::string("[") + kGuid + "]\r\nREMOTE_STIME=";
  ASSERT_EQ(index.compare(0, head.size(), head), 0) << index;
  // EnsureSessionStart hands back no time, so the test looks for the end of the digits and
  // compares what follows. Such an entry has the flag set to 1 and no texts.
  size_t digits = index.find_first_not_of("0123456789", head.size());
  EXPECT_GT(digits, head.size());
  EXPECT_EQ(index.substr(digits), "\r\nSTEP_TRACE=1\r\n" + kReserve);
  EXPECT_TRUE(test::IsFolder(LogDir() + test::Sep() + kGuid));
  EnsureSessionStart(kGuid);
  EXPECT_EQ(Index(), index);
  EXPECT_THAT(debug_.lines(), IsEmpty());
}

TEST_F(EnsureSessionStartTest, ASessionThatHasAFlagIsLeftAlone) {
  ASSERT_EQ(Start(test::SessionWithTexts("started", 0, 0)), 1);
  // A finish without a start still writes a flag, and that is enough for the session to be left
  // alone, though it has no start time.
  ASSERT_EQ(Start(test::SessionWithTexts("finished-only", 1, 0)), 1);
  std::string index = Index();
  EnsureSessionStart("started");
  EnsureSessionStart("finished-only");
  EXPECT_EQ(Index(), index);
}

TEST_F(EnsureSessionStartTest, ALaterStartRecordReplacesTheImplicitStart) {
  ASSERT_EQ(test::CreateLogFolder(), 1);
  EnsureSessionStart("g");
  SessionRecord r = test::SessionWithTexts("g", 0, 0);
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1);
  // The owner follows the time directly and the section stands at the very front, so nothing of
  // the implicit entry is left before it.
  EXPECT_EQ(
      Index().find("[g]\r\nREMOTE_STIME=" + std::to_string(r.startTime) + "\r\nOWNER_ID=owner"),
      0u);
}

TEST_F(EnsureSessionStartTest, AnUnusableGuidDoesNothing) {
  ASSERT_EQ(test::CreateLogFolder(), 1);
  EnsureSessionStart(nullptr);
  for (const char* guid : kRefusedGuids) EnsureSessionStart(guid);
  EXPECT_FALSE(test::Exists(IndexPath()));
  // Unlike dlVQLogWrite, it refuses a GUID without a debug line.
  EXPECT_THAT(debug_.lines(), IsEmpty());
}

TEST(IndexTextTest, TimesAreUnsignedDecimalDigits) {
  EXPECT_EQ(FormatIndexTime(0), "0");
  EXPECT_EQ(FormatIndexTime(4102444800), "4102444800");  // 2100-01-01, past 2038
  // -1 is written as 2^64 - 1, which ParseIndexTime turns back into -1.
  EXPECT_EQ(FormatIndexTime(-1), "18446744073709551615");
}

}  // namespace
}  // namespace vqlog
