// The six record logs: their bytes on disk, their playback, what the writers
// refuse, and what a damaged file does to a reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "base/log_folder.h"
#include "records/record_format.h"
#include "support/support.h"
#include "vqlog.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#endif

namespace vqlog {
namespace {

using test::DebugCapture;
using test::RecordingViewer;
using test::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The session name the fixture's helpers use by default. It is also the name of the session's
// folder on disk.
constexpr char kGuid[] = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

// Takes the year and month as people write them and shifts them to what std::tm holds: years since
// 1900 and months from zero, so 2024 and 3 become 124 and 2. Fields not set here stay zero.
std::tm Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The years show that two digits come from the year modulo 100 and not from tm_year itself: 1999
// gives 99, and 2107, whose tm_year is 207, gives 07.
TEST(RecordFormatTest, TheTimeStampPrefixHasTwoDigitsEverywhere) {
  struct {
    std::tm local;
    const char* prefix;
  } cases[] = {
      {Local(2000, 1, 1, 0, 0, 0), "[01/01/00 00:00:00] "},
      {Local(2023, 12, 31, 23, 59, 59), "[12/31/23 23:59:59] "},
      {Local(1999, 7, 4, 9, 5, 3), "[07/04/99 09:05:03] "},
      {Local(2107, 2, 8, 12, 0, 0), "[02/08/07 12:00:00] "},
  };
  for (const auto& c : cases) EXPECT_EQ(records::TimeStampPrefix(c.local), c.prefix);
}

TEST(RecordFormatTest, RecordsHaveTheirLengthFieldsAndCodes) {
  std::tm t = Local(2024, 3, 9, 8, 7, 6);
  using std::string_literals::operator""s;
  // The expected values need the s suffix. It keeps the zero bytes inside a literal, where a
  // conversion from a plain character pointer would stop at the first one.
  EXPECT_EQ(records::EncodePlainText(""), "\0\0"s);
  EXPECT_EQ(records::EncodePlainText("Hello"), "\x05\0Hello"s);
  // A stamped length counts the stamp, the text and one closing zero: 20 + 2 + 1 = 23, which is
  // 0x17, stored low byte first.
  EXPECT_EQ(records::EncodeStampedText(t, "Hi"), "\x17\0[03/09/24 08:07:06] Hi\0"s);
  EXPECT_EQ(records::EncodeStampedText(t, ""), "\x15\0[03/09/24 08:07:06] \0"s);
  // The code follows the closing zero and is not counted, so the length stays 0x15, as for the
  // same empty text without a code.
  EXPECT_EQ(records::EncodeStampedTextWithCode(t, "", 0xFFFF),
            "\x15\0[03/09/24 08:07:06] \0\xFF\xFF"s);
  // The system block has a header of four bytes, low byte first, where the other records have a
  // length of two.
  EXPECT_EQ(records::EncodeBlockHeader(0x01020304), "\x04\x03\x02\x01"s);
}

// Fixture that points the library at a temporary folder and wraps its write and read calls. gtest
// builds a new fixture for each test, so no test sees the files or viewer records of another. The
// members are destroyed in reverse order, so the folder outlives the debug capture and the viewer.
class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { dlVQLogInitData(root_.path().c_str()); }

  std::string SessionDir(const char* guid = kGuid) const {
    return root_ / "VQLog" + test::Sep() + guid;
  }
  std::string FileOf(const char* name, const char* guid = kGuid) const {
    return SessionDir(guid) + test::Sep() + name;
  }

  // Writes the index record, which also creates the session folder that the system, message,
  // transfer and history writers need. The ASSERT leaves just this helper when it fails; the
  // calling test goes on.
  void StartSession(const char* guid = kGuid) {
    SessionRecord r = {};
    r.guid = guid;
    ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1);
  }

  // What value means depends on the type. For LOG_SYSTEM it is the number of bytes in text, for
  // LOG_TRANS and LOG_DEBUG a code of which the low 16 bits are stored. For the text records the
  // first zero byte ends the text.
  int32_t Write(int32_t type, const char* text, int32_t value = 0, const char* guid = kGuid) {
    LogEntry e = {guid, text, value, 0};
    return dlVQLogWrite(type, &e);
  }

  // Returns the number of records delivered to viewer_, or -1 when there is no file or no whole
  // record in it. For LOG_DEBUG, data may also be the path of a folder.
  int32_t PlayBack(int32_t type, const char* data = kGuid) {
    return dlVQLogRead(type, data, viewer_.window());
  }

  TempFolder root_;
  DebugCapture debug_;
  RecordingViewer viewer_;
};

// The stamp of a stored record: "[MM/DD/YY HH:MM:SS] ".
bool IsStamp(const std::string& s) {
  // Also keeps the loop below inside the string, since it reads the first 20 characters.
  if (s.size() < 20) return false;
  const char* shape = "[00/00/00 00:00:00] ";
  for (size_t i = 0; i < 20; ++i) {
    bool digit = s[i] >= '0' && s[i] <= '9';
    // A '0' in the shape stands for any digit, and the other characters must match exactly. Ranges
    // are not checked, so month 99 would pass: the tests cannot know the time of writing, just its
    // form.
    if (shape[i] == '0' ? !digit : s[i] != shape[i]) return false;
  }
  return true;
}

TEST_F(RecordsTest, EachKindStoresItsBytes) {
  StartSession();
  using std::string_literals::operator""s;
  ASSERT_EQ(Write(LOG_CONSULT, "Hello"), 1);
  ASSERT_EQ(Write(LOG_CONSULT, ""), 1);
  // The empty text still makes a record, a length of zero with nothing after it, which accounts
  // for the last two bytes.
  EXPECT_EQ(test::ReadFile(FileOf("VQConsult.log")), "\x05\0Hello\0\0"s);

  ASSERT_EQ(Write(LOG_MESSAGE, "Hi"), 1);
  std::string message = test::ReadFile(FileOf("VQMessage.log"));
  // 2 length bytes, 20 of stamp, 2 of text and the closing zero make 25.
  ASSERT_EQ(message.size(), 25u);
  EXPECT_EQ(message.substr(0, 2), "\x17\0"s);
  EXPECT_TRUE(IsStamp(message.substr(2)));
  EXPECT_EQ(message.substr(22), "Hi\0"s);

  ASSERT_EQ(Write(LOG_TRANS, "", -1), 1);
  ASSERT_EQ(Write(LOG_TRANS, "", 65536 + 5), 1);
  std::string trans = test::ReadFile(FileOf("VQTrans.log"));
  // Two records of 2 + 20 + 0 + 1 + 2 = 25 bytes. The code is the last two bytes of each, at
  // offsets 23 and 48.
  ASSERT_EQ(trans.size(), 50u);
  EXPECT_EQ(trans.substr(23, 2), "\xFF\xFF"s);
  // The code keeps the low 16 bits of the value: 65541 is stored as 5, and -1 above as FF FF.
  EXPECT_EQ(trans.substr(48, 2), "\x05\0"s);

  ASSERT_EQ(Write(LOG_HISTORY, "h"), 1);
  EXPECT_EQ(test::ReadFile(FileOf("VQHistory.log")).size(), 2u + 22u);
  EXPECT_THAT(debug_.lines(), IsEmpty());
}

TEST_F(RecordsTest, TheSystemBlockIsReplacedWhole) {
  StartSession();
  using std::string_literals::operator""s;
  ASSERT_EQ(Write(LOG_SYSTEM, "first block", 11), 1);
  // The block's length comes from the value, not from a terminator, so the zero in the middle is
  // stored. The block is shorter than the one before it, so any leftover of the old bytes would
  // show.
  ASSERT_EQ(Write(LOG_SYSTEM, "a\0b", 3), 1);
  EXPECT_EQ(test::ReadFile(FileOf("VQSystem.log")), "\x03\0\0\0a\0b"s);
  ASSERT_EQ(Write(LOG_SYSTEM, "", 0), 1);
  EXPECT_EQ(test::ReadFile(FileOf("VQSystem.log")), "\0\0\0\0"s);
  // Replacing the block leaves no helper file behind in the session folder.
  EXPECT_THAT(test::Entries(SessionDir()), ElementsAre("VQSystem.log"));
}

TEST_F(RecordsTest, OnlyConsultationAndDebugWritesMakeTheSessionFolder) {
  ASSERT_EQ(test::CreateLogFolder(), 1);
  // The log folder exists and the value 1 fits the text "x" as a system block, so the missing
  // session folder is what makes these writes fail.
  for (int32_t type : {LOG_SYSTEM, LOG_MESSAGE, LOG_TRANS, LOG_HISTORY}) {
    debug_.Clear();
    EXPECT_EQ(Write(type, "x", 1), 0) << type;
    EXPECT_THAT(debug_.lines(), ElementsAre("SystemException: Fail to WriteLog.")) << type;
  }
  EXPECT_FALSE(test::Exists(SessionDir()));
  EXPECT_EQ(Write(LOG_CONSULT, "x"), 1);
  EXPECT_TRUE(test::Exists(FileOf("VQConsult.log")));
}

TEST_F(RecordsTest, AFirstDebugLineEntersTheSessionInTheIndex) {
  // Neither the log folder nor the session exists yet, so this one write has to make both as well
  // as the index entry.
  ASSERT_EQ(Write(LOG_DEBUG, "trace", 7, "traced"), 1);
  std::string index = test::ReadFile(root_ / "VQLog" + test::Sep() + "VQIndex.db");
  EXPECT_EQ(index.find("[traced]\r\nREMOTE_STIME="), 0u);
  EXPECT_NE(index.find("\r\nSTEP_TRACE=1\r\n"), std::string::npos);
  // 2 length bytes, then 20 + 5 + 1 = 26 for the stamp, "trace" and its zero, then 2 for the code.
  EXPECT_EQ(test::ReadFile(FileOf("VQDbg.log", "traced")).size(), 2u + 26u + 2u);
}

TEST_F(RecordsTest, BadInputWritesNothing) {
  StartSession();
  ASSERT_EQ(Write(LOG_CONSULT, "kept"), 1);
  ASSERT_EQ(Write(LOG_MESSAGE, "kept"), 1);
  ASSERT_EQ(Write(LOG_SYSTEM, "kept", 4), 1);
  // Copies of all files before the refused writes. They are compared byte for byte at the end, so
  // a partial append or a rewritten index would be noticed.
  std::string consult = test::ReadFile(FileOf("VQConsult.log"));
  std::string message = test::ReadFile(FileOf("VQMessage.log"));
  std::string system = test::ReadFile(FileOf("VQSystem.log"));
  std::string index = test::ReadFile(root_ / "VQLog" + test::Sep() + "VQIndex.db");

  // Both are one byte over the limit of the two-byte length field: 65536 itself, and 20 + 65515 +
  // 1 = 65536 once the stamp and zero are added. Stored in 16 bits, either length would wrap to 0.
  std::string plain_too_long(65536, 'p'), stamped_too_long(65515, 's');
  // Missing texts and guids, a negative block size, guids that would not make a plain folder name
  // or an index section name, and texts that are too long. Device names such as CON are refused
  // with or without an extension, and on platforms other than Windows too.
  struct {
    int32_t type;
    const char* guid;
    const char* text;
    int32_t value;
  } cases[] = {
      {LOG_CONSULT, kGuid, nullptr, 0},
      {LOG_MESSAGE, kGuid, nullptr, 0},
      {LOG_SYSTEM, kGuid, nullptr, 4},
      {LOG_SYSTEM, kGuid, "x", -1},
      {LOG_CONSULT, nullptr, "x", 0},
      {LOG_DEBUG, nullptr, "x", 0},
      {LOG_CONSULT, "..", "x", 0},
      {LOG_CONSULT, "a/b", "x", 0},
      {LOG_CONSULT, "CON", "x", 0},
      {LOG_DEBUG, "bad]guid", "x", 0},
      {LOG_DEBUG, "nul.txt", "x", 0},
      {LOG_TRANS, "a\\b", "x", 0},
      {LOG_CONSULT, kGuid, plain_too_long.c_str(), 0},
      {LOG_MESSAGE, kGuid, stamped_too_long.c_str(), 0},
      {LOG_DEBUG, kGuid, stamped_too_long.c_str(), 0},
  };
  for (const auto& c : cases) {
    debug_.Clear();
    LogEntry e = {c.guid, c.text, c.value, 0};
    EXPECT_EQ(dlVQLogWrite(c.type, &e), 0) << c.type << " " << (c.guid ? c.guid : "null");
    EXPECT_THAT(debug_.lines(), ElementsAre("SystemException: Fail to WriteLog."));
  }
  EXPECT_EQ(test::ReadFile(FileOf("VQConsult.log")), consult);
  EXPECT_EQ(test::ReadFile(FileOf("VQMessage.log")), message);
  EXPECT_EQ(test::ReadFile(FileOf("VQSystem.log")), system);
  EXPECT_EQ(test::ReadFile(root_ / "VQLog" + test::Sep() + "VQIndex.db"), index);
  // Consultation and debug writers create session folders, so a refused guid must be caught before
  // that step. Just the index and the one real session may be here.
  EXPECT_THAT(test::Entries(root_ / "VQLog"), ElementsAre("VQIndex.db", kGuid));
}

TEST_F(RecordsTest, TheLongestTextsFit) {
  StartSession();
  // The largest lengths that fit the field: 65535 for a plain text, and 20 + 65514 + 1 = 65535 for
  // a stamped one.
  std::string plain(65535, 'p'), stamped(65514, 's');
  EXPECT_EQ(Write(LOG_CONSULT, plain.c_str()), 1);
  EXPECT_EQ(Write(LOG_HISTORY, stamped.c_str()), 1);
  EXPECT_EQ(PlayBack(LOG_CONSULT), 1);
  EXPECT_EQ(PlayBack(LOG_HISTORY), 1);
  ASSERT_EQ(viewer_.records().size(), 2u);
  // A plain text is stored without a zero and delivered with one, so the reader hands over 65536
  // bytes here, one more than the length field can express.
  EXPECT_EQ(viewer_.records()[0].text, plain + '\0');
  EXPECT_EQ(viewer_.records()[1].text.substr(20), stamped + '\0');
}

TEST_F(RecordsTest, PlaybackDeliversEveryRecordInFileOrder) {
  StartSession();
  for (const char* text : {"one", "two", "three"}) ASSERT_EQ(Write(LOG_MESSAGE, text), 1);
  EXPECT_EQ(PlayBack(LOG_MESSAGE), 3);
  ASSERT_EQ(viewer_.records().size(), 3u);
  const char* expected[] = {"one", "two", "three"};
  for (size_t i = 0; i < 3; ++i) {
    const test::Delivered& d = viewer_.records()[i];
    EXPECT_EQ(d.message, static_cast<unsigned>(WM_LOG_RECORD));
    // The high half of wparam carries the log type, here 3, and the low half is zero.
    EXPECT_EQ(d.wparam, 0x30000u);
    EXPECT_TRUE(IsStamp(d.text));
    EXPECT_EQ(d.text.substr(20), std::string(expected[i]) + '\0');
    EXPECT_EQ(d.entry.guid, nullptr);
    EXPECT_EQ(d.entry.value, 0);
    EXPECT_EQ(d.entry.reserved, 0);
  }
  EXPECT_THAT(debug_.lines(), IsEmpty());
}

TEST_F(RecordsTest, PlaybackGivesTextsTheirTerminatorAndCodesUnsigned) {
  StartSession();
  ASSERT_EQ(Write(LOG_CONSULT, ""), 1);
  ASSERT_EQ(Write(LOG_CONSULT, "12345"), 1);
  ASSERT_EQ(Write(LOG_TRANS, "file.txt", 0xFFFF), 1);
  ASSERT_EQ(Write(LOG_DEBUG, "dbg", 65536 + 42), 1);
  ASSERT_EQ(Write(LOG_SYSTEM, "ab\0cd", 5), 1);
  // A stamped text is its stored bytes, which end with their zero, and one
  // zero more; the records after it read as written.
  ASSERT_EQ(Write(LOG_MESSAGE, "one"), 1);
  ASSERT_EQ(Write(LOG_MESSAGE, "two"), 1);
  std::vector<bool> second_zero;
  // Looks through the entry's own pointer while the record is being delivered. The byte asked for
  // lies one past the recorded text, so the recorded copy cannot show it.
  viewer_.on_record = [&](RecordingViewer& v) {
    const auto& last = v.records().back();
    // System blocks and consultation texts are left out because their single zero is added by the
    // reader and is already part of the recorded text.
    if ((last.wparam >> 16) != LOG_SYSTEM && (last.wparam >> 16) != LOG_CONSULT) {
      second_zero.push_back(last.entry.text[last.text.size()] == '\0');
    }
  };
  EXPECT_EQ(PlayBack(LOG_CONSULT), 2);
  EXPECT_EQ(PlayBack(LOG_TRANS), 1);
  EXPECT_EQ(PlayBack(LOG_DEBUG), 1);
  EXPECT_EQ(PlayBack(LOG_SYSTEM), 1);
  EXPECT_EQ(PlayBack(LOG_MESSAGE), 2);
  const auto& r = viewer_.records();
  // The records stand in the order of the playbacks, not of the writes: two consultation texts,
  // then transfer, debug, system and two messages.
  ASSERT_EQ(r.size(), 7u);
  using std::string_literals::operator""s;
  EXPECT_EQ(r[0].text, "\0"s);
  EXPECT_EQ(r[1].text, "12345\0"s);
  // The code comes back unsigned: the stored FF FF reads as 65535, not -1.
  EXPECT_EQ(r[2].entry.value, 65535);
  EXPECT_EQ(r[2].wparam, 0x40000u);
  EXPECT_EQ(r[2].text.substr(20), "file.txt\0"s);
  EXPECT_EQ(r[3].entry.value, 42);
  EXPECT_EQ(r[3].wparam, 0x60000u);
  // For a system block the value is its size in bytes, which is how a viewer can tell the zero
  // inside the block from its end.
  EXPECT_EQ(r[4].entry.value, 5);
  EXPECT_EQ(r[4].text, "ab\0cd\0"s);
  EXPECT_EQ(r[4].wparam, 0x20000u);
  EXPECT_EQ(r[5].text.substr(20), "one\0"s);
  EXPECT_EQ(r[6].text.substr(20), "two\0"s);
  EXPECT_EQ(second_zero, (std::vector<bool>{true, true, true, true}));
}

TEST_F(RecordsTest, AMissingFileIsReportedWithItsPath) {
  StartSession();
  // The exact lines are pinned, differences included: the consultation reader reports just the
  // path, and the history line alone has a full stop before its newline.
  struct {
    int32_t type;
    const char* file;
    const char* line;
  } cases[] = {
      {LOG_CONSULT, "VQConsult.log", nullptr},
      {LOG_SYSTEM, "VQSystem.log", "FileException: VQLoad_SystemLog, fail to open logfile\n"},
      {LOG_MESSAGE, "VQMessage.log", "FileException: VQLoad_MessageLog, fail to open logfile\n"},
      {LOG_TRANS, "VQTrans.log", "FileException: VQLoad_TransFTPLog, fail to open logfile\n"},
      {LOG_HISTORY, "VQHistory.log", "FileException: VQLoad_HistoryLog, fail to open logfile.\n"},
      {LOG_DEBUG, "VQDbg.log", "FileException: VQLoad_DebugLog, fail to open logfile\n"},
  };
  for (const auto& c : cases) {
    debug_.Clear();
    EXPECT_EQ(PlayBack(c.type), -1) << c.file;
    std::vector<std::string> expected;
    if (c.line != nullptr) expected.push_back(c.line);
    expected.push_back(FileOf(c.file));
    EXPECT_EQ(debug_.lines(), expected);
  }
  EXPECT_TRUE(viewer_.records().empty());
}

TEST_F(RecordsTest, ARefusedGuidFailsLikeAMissingFile) {
  ASSERT_EQ(test::CreateLogFolder(), 1);
  for (const char* guid : {"..", "a/b", "CON", "x]"}) {
    debug_.Clear();
    EXPECT_EQ(PlayBack(LOG_CONSULT, guid), -1);
    // One line, as for a missing consultation file. The message reader below gives two, and its
    // path holds the refused guid unchanged.
    EXPECT_EQ(debug_.lines().size(), 1u) << guid;
    debug_.Clear();
    EXPECT_EQ(PlayBack(LOG_MESSAGE, guid), -1);
    EXPECT_THAT(debug_.lines(),
                ElementsAre("FileException: VQLoad_MessageLog, fail to open logfile\n",
                            root_ / "VQLog" + test::Sep() + guid + test::Sep() + "VQMessage.log"));
  }
}

TEST_F(RecordsTest, AnEmptyFileDeliversNothingSilently) {
  StartSession();
  test::WriteFile(FileOf("VQHistory.log"), "");
  test::WriteFile(FileOf("VQSystem.log"), "\x01\x02\x03");  // shorter than a length field
  // A file without a whole record gives -1, not 0, just like a missing one. The silence in the
  // debug output is what tells the two apart.
  EXPECT_EQ(PlayBack(LOG_HISTORY), -1);
  EXPECT_EQ(PlayBack(LOG_SYSTEM), -1);
  EXPECT_THAT(debug_.lines(), IsEmpty());
  EXPECT_TRUE(viewer_.records().empty());
}

TEST_F(RecordsTest, AViewerThatGoesAwayStopsThePlayback) {
  StartSession();
  // Five records leave two undelivered when the viewer goes after the third. The types in the next
  // loop get exactly three, so nothing is left over for them.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Write(LOG_TRANS, "t", i), 1);
    ASSERT_EQ(Write(LOG_MESSAGE, "m"), 1);
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Write(LOG_CONSULT, "c"), 1);
    ASSERT_EQ(Write(LOG_HISTORY, "h"), 1);
    ASSERT_EQ(Write(LOG_DEBUG, "d"), 1);
  }
  // With records still to come, the transfer reader returns the 3 it delivered while the message
  // reader returns -1. When the third record is also the last, the result is 3 for the types
  // tested.
  struct {
    int32_t type;
    int32_t result;
  } cases[] = {{LOG_TRANS, 3},
               {LOG_MESSAGE, -1},
               // the third record is the last: nothing was lost
               {LOG_CONSULT, 3},
               {LOG_HISTORY, 3},
               {LOG_DEBUG, 3}};
  for (const auto& c : cases) {
    // A viewer of its own for each case, because the window is destroyed during the playback and
    // cannot serve the next one.
    RecordingViewer viewer;
    viewer.on_record = [](RecordingViewer& v) {
      if (v.records().size() == 3) v.Destroy();
    };
    EXPECT_EQ(dlVQLogRead(c.type, kGuid, viewer.window()), c.result) << c.type;
    EXPECT_EQ(viewer.records().size(), 3u) << c.type;
  }
}

TEST_F(RecordsTest, TheDebugReaderAlsoTakesAFolderPath) {
  StartSession();
  ASSERT_EQ(Write(LOG_DEBUG, "in session", 1), 1);
  std::string elsewhere = root_ / "elsewhere";
  test::MakeFolder(elsewhere);
  std::string record = test::ReadFile(FileOf("VQDbg.log"));
  // The same record twice, so the count shows which file was read: 2 from this folder, 1 from the
  // session.
  test::WriteFile(elsewhere + test::Sep() + "VQDbg.log", record + record);
  EXPECT_EQ(PlayBack(LOG_DEBUG, elsewhere.c_str()), 2);
  EXPECT_EQ(PlayBack(LOG_DEBUG, kGuid), 1);

  std::string file = root_ / "a-file";
  test::WriteFile(file, "x");
  debug_.Clear();
  // A path that names a file and not a folder fails like a missing log, and the log's name is
  // still joined to it in the report.
  EXPECT_EQ(PlayBack(LOG_DEBUG, file.c_str()), -1);
  EXPECT_THAT(debug_.lines(), ElementsAre("FileException: VQLoad_DebugLog, fail to open logfile\n",
                                          file + test::Sep() + "VQDbg.log"));
}

TEST_F(RecordsTest, ADamagedFileDeliversOnlyItsWholeRecords) {
  StartSession();
  using std::string_literals::operator""s;
  // A length that runs past the end after a whole record; a block that the
  // file cannot hold; records too short for a stamp; one byte of a length.
  test::WriteFile(FileOf("VQConsult.log"), "\x02\0ab\xFF\xFFxyz"s);
  // The header claims 0xFFFFFFFF bytes and two follow. The length must be compared with the file's
  // size before it is used.
  test::WriteFile(FileOf("VQSystem.log"), "\xFF\xFF\xFF\xFFhi"s);
  test::WriteFile(FileOf("VQTrans.log"), "\x02\0a\0\x07"s);
  test::WriteFile(FileOf("VQMessage.log"), "\x01\0z\x05"s);
  EXPECT_EQ(PlayBack(LOG_CONSULT), 1);
  EXPECT_EQ(PlayBack(LOG_SYSTEM), -1);
  EXPECT_EQ(PlayBack(LOG_TRANS), -1);
  EXPECT_EQ(PlayBack(LOG_MESSAGE), -1);
  const auto& r = viewer_.records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].text, "ab\0"s);
  EXPECT_THAT(debug_.lines(), ElementsAre());
}

// A stamped record with the code 7, as the writers store it.
std::string TransRecord(const std::string& text) {
  // The time is fixed at 03/09/24 08:07:06, so equal texts give equal bytes and the tests can
  // compare whole files.
  std::tm t = {};
  t.tm_year = 124, t.tm_mon = 2, t.tm_mday = 9, t.tm_hour = 8, t.tm_min = 7, t.tm_sec = 6;
  return records::EncodeStampedTextWithCode(t, text, 7);
}

#ifndef _WIN32
// True once a process waits for an flock of the file at path: /proc/locks
// lists the waiter with "->" before its lock.
bool SomeoneWaitsToLock(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  // Built by appends: GCC 12 takes ":" + text for an overlapping copy.
  std::string inode(1, ':');
  // The colon before and the space after make the match cover the whole inode field: 12 must not
  // be found in 123 or 412.
  inode += std::to_string(st.st_ino);
  inode += ' ';
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
        line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// An append looks at the file's tail as it is once it holds the lock,
// whatever others appended or cut while it waited: a torn record they left
// goes, whole ones stay, and its own record follows them.
TEST_F(RecordsTest, AnAppendSeesWhatOthersDidWhileItWaitedForTheLock) {
  using std::string_literals::operator""s;
  StartSession();
  std::string whole = TransRecord("whole");
  // The first 50 of 2 + 20 + 100 + 1 + 2 = 125 bytes: the length and stamp are complete, but the
  // text breaks off.
  std::string torn = TransRecord(std::string(100, 't')).substr(0, 50);
  std::string many;  // more than the first look at the tail takes in
  for (int i = 0; i < 400; ++i) many += TransRecord("appended while the writer waited");
  // at_open is in the file when the writer opens it, meanwhile replaces all of it while the writer
  // waits, and kept is what must stand before the new record afterwards. A writer that trusted the
  // size it saw at opening would cut or append at the wrong place.
  const struct {
    const char* what;
    std::string at_open, meanwhile, kept;
  } cases[] = {
      {"a torn record appended", whole, whole + torn, whole},
      {"much appended, then a torn record", whole, whole + many + torn, whole + many},
      {"cut back to a torn record alone", whole + many, torn, ""},
      {"cut back to a whole record", whole + many + whole, whole, whole},
  };
  std::string log = FileOf("VQTrans.log");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFile(log, c.at_open);
    // An flock belongs to the open file description, not to the process, so the lock taken through
    // this descriptor also holds back the writer thread.
    int fd = ::open(log.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::atomic<int32_t> result{-1};
    std::thread writer([&] { result = Write(LOG_TRANS, "ours", 7); });
    // The deadline turns a writer that never waits for the lock into a failed test instead of an
    // endless loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!SomeoneWaitsToLock(log) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Noted while the lock is still held, but asserted after the join. A failing ASSERT returns
    // from the test, and destroying a thread that has not been joined ends the whole process.
    bool waited = SomeoneWaitsToLock(log);
    // The same file changed in place, as other writers change it.
    EXPECT_EQ(::ftruncate(fd, 0), 0);
    EXPECT_EQ(::pwrite(fd, c.meanwhile.data(), c.meanwhile.size(), 0),
              static_cast<ssize_t>(c.meanwhile.size()));
    ::flock(fd, LOCK_UN);
    ::close(fd);
    writer.join();
    ASSERT_TRUE(waited);
    ASSERT_EQ(result, 1);
    std::string file = test::ReadFile(log);
    ASSERT_EQ(file.substr(0, c.kept.size()), c.kept);
    std::string ours = file.substr(c.kept.size());
    // Length, stamp, "ours" with its zero, and code: 29 bytes. Anything left of the torn record
    // would make the rest longer.
    EXPECT_EQ(ours.size(), 2 + 20 + 5 + 2u);
    EXPECT_EQ(ours.substr(22), "ours\0\x07\0"s);
  }
}
#endif

// A writer killed part way leaves the first bytes of its record. Every cut
// of a record at the end plays back the whole records alone, and the next
// writer cuts it off before it appends: whole records never follow it.
TEST_F(RecordsTest, ATornRecordIsCutByTheNextWriterAndEveryWholeOnePlaysBack) {
  StartSession();
  std::string before = TransRecord("written before");
  std::string torn = TransRecord(std::string(300, 'x') + "the torn one");
  using std::string_literals::operator""s;
  // Runs from one byte to one less than the whole record, so the cut falls once at every place
  // inside it: in the length, the stamp, the text, the zero and the code.
  for (size_t cut = 1; cut < torn.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    test::WriteFile(FileOf("VQTrans.log"), before + torn.substr(0, cut));
    viewer_.Clear();
    EXPECT_EQ(PlayBack(LOG_TRANS), 1);
    ASSERT_EQ(Write(LOG_TRANS, std::string(280, 'y').c_str(), 7), 1);
    ASSERT_EQ(Write(LOG_TRANS, "written after", 7), 1);
    std::string file = test::ReadFile(FileOf("VQTrans.log"));
    ASSERT_EQ(file.substr(0, before.size()), before);
    // The two new records cost 25 bytes each besides their texts of 280 and 13. The torn bytes
    // must add nothing.
    EXPECT_EQ(file.size(), before.size() + 2 * 25 + 280 + 13);
    viewer_.Clear();
    EXPECT_EQ(PlayBack(LOG_TRANS), 3);
    std::vector<std::string> texts;
    for (const auto& d : viewer_.records()) texts.push_back(d.text.substr(20));
    EXPECT_THAT(texts, ElementsAre("written before\0"s, std::string(280, 'y') + "\0"s,
                                   "written after\0"s));
  }
}

// A text that holds a whole record of its own, its length bytes and stamp
// included, reads back as written with the stamp the library gave it: only
// the record the writer framed is delivered.
TEST_F(RecordsTest, TextsThatImitateRecordsReadBackAsWritten) {
  StartSession();
  // lead, then the length bytes lo hi, then an inner record of that length
  // that ends where the text ends (the writer's zero is its terminator).
  auto forged = [](const std::string& lead, unsigned char lo, unsigned char hi) {
    // The forged length counts a closing zero that the text itself leaves out, hence the minus
    // one. For 0x15 and 0x01 the length is 277, so 276 bytes follow the two length bytes and the
    // writer's zero completes the inner record.
    size_t inner = static_cast<size_t>(lo | hi << 8) - 1;
    std::string text = lead + static_cast<char>(lo) + static_cast<char>(hi) +
                       "[01/01/20 00:00:00] forged";
    // Fills the inner record up to its claimed length. The high byte is at least 1 in the calls
    // below, so the length is at least 257 and the 26 bytes of stamp and word are not cut.
    text.resize(lead.size() + 2 + inner, 'f');
    return text;
  };
  std::vector<std::string> texts = {
      forged("lead text ", 0x20, 0x20),  // two blanks: 8 KB a person can paste
      forged("", 0x15, 0x01),
      forged("x", 0xFF, 0x01),
      forged("a longer lead of forty characters here..", 0x7F, 0x7F),
      forged("", 0x80, 0x10),
      "ends in a stamp [01/02/03 04:05:06] ",
      "[12/31/99 23:59:59] ",
      std::string("\x15\x01[01/01/20 00:00:00] "),
      "x",
      std::string(records::kMaxStampedText, '['),
      std::string(records::kMaxStampedText - 26, 'z') + "\x15\x01[01/01/20 00:00:00] ",
  };
  // Samples 7 low and 5 high bytes, 35 more texts. Neither byte is zero, since a zero would end
  // the text when it is passed as a C string. The largest length, 0xF5DF, still leaves the text
  // within the limit.
  for (size_t lo = 1; lo < 256; lo += 37) {
    for (size_t hi = 1; hi < 0xFF; hi += 61) {
      texts.push_back(forged("", static_cast<unsigned char>(lo), static_cast<unsigned char>(hi)));
    }
  }
  for (int32_t type : {LOG_MESSAGE, LOG_TRANS, LOG_HISTORY, LOG_DEBUG}) {
    SCOPED_TRACE("log type " + std::to_string(type));
    for (const std::string& text : texts) {
      ASSERT_LE(text.size(), records::kMaxStampedText);
      // The code is stored as two blanks, 0x20 0x20, bytes that could themselves be taken for a
      // length of 8224 by a reader that loses its place.
      ASSERT_EQ(Write(type, text.c_str(), 0x2020), 1);
    }
    viewer_.Clear();
    // An exact count: a delivered inner record would raise it, and a text swallowed by a forged
    // length would lower it.
    ASSERT_EQ(PlayBack(type), static_cast<int32_t>(texts.size()));
    const auto& r = viewer_.records();
    ASSERT_EQ(r.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_TRUE(IsStamp(r[i].text)) << i;
      EXPECT_EQ(r[i].text.substr(20), texts[i] + '\0') << i;
      bool coded = type == LOG_TRANS || type == LOG_DEBUG;
      EXPECT_EQ(r[i].entry.value, coded ? 0x2020 : 0) << i;
    }
  }
}

// A consultation record has no stamp to find again: the next writer cuts a
// torn one off the end before it appends.
TEST_F(RecordsTest, AConsultationWriterCutsATornRecordOffFirst) {
  StartSession();
  ASSERT_EQ(Write(LOG_CONSULT, "whole"), 1);
  std::string whole = test::ReadFile(FileOf("VQConsult.log"));
  // Five bytes are the length field, which promises 11, and the three letters "tor".
  test::WriteFile(FileOf("VQConsult.log"),
                  whole + records::EncodePlainText("torn text").substr(0, 5));
  ASSERT_EQ(Write(LOG_CONSULT, "after"), 1);
  EXPECT_EQ(test::ReadFile(FileOf("VQConsult.log")), whole + records::EncodePlainText("after"));
  EXPECT_EQ(PlayBack(LOG_CONSULT), 2);
}

// Threads that write the first records of the same fresh logs at once: one
// of them creates each file, and no record goes with that.
TEST_F(RecordsTest, ThreadsWritingTheFirstRecordsOfALogLoseNone) {
  const int kThreads = 4, kSessions = 200;
  ASSERT_EQ(test::CreateLogFolder(), 1);
  std::atomic<int> returned_one = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // The threads walk through the sessions in the same order, so they tend to meet at the same
      // file while it does not exist yet.
      for (int i = 0; i < kSessions; ++i) {
        std::string guid = "fresh-" + std::to_string(i);
        if (Write(LOG_CONSULT, "first line", 0, guid.c_str()) == 1) ++returned_one;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(returned_one, kThreads * kSessions);
  int read_back = 0;
  for (int i = 0; i < kSessions; ++i) {
    // A failed playback returns -1. Counting it as 0 keeps the sum equal to the number of records
    // really read.
    read_back += std::max(0, PlayBack(LOG_CONSULT, ("fresh-" + std::to_string(i)).c_str()));
  }
  EXPECT_EQ(read_back, returned_one);
}

#ifndef _WIN32
// A file-size limit makes the kernel cut writes short, as a full disk does.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, because SIGXFSZ ends the process by default;
  // ignored, it leaves the write to fail with an error. Just the soft limit is lowered, which lets
  // the destructor raise it again without privileges.
  explicit FileSizeLimit(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undoes the steps in reverse, so the signal has its default action again only after the old
  // limit is back.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, SIG_DFL);
  }

 private:
  rlimit old_;
};

TEST_F(RecordsTest, AWriteCutShortLeavesTheFileAsItWas) {
  StartSession();
  ASSERT_EQ(Write(LOG_MESSAGE, "kept"), 1);
  ASSERT_EQ(Write(LOG_SYSTEM, "old block", 9), 1);
  std::string message = test::ReadFile(FileOf("VQMessage.log"));
  std::string system = test::ReadFile(FileOf("VQSystem.log"));
  {
    // The message file has 27 bytes, so the limit is 37. The new record needs 47 more and can be
    // written just in part, and the system block needs 4 + 38 = 42. The limit covers the whole
    // process, so the scope holds nothing but the two writes.
    FileSizeLimit limit(message.size() + 10);
    EXPECT_EQ(Write(LOG_MESSAGE, "this record does not fit"), 0);
    EXPECT_EQ(Write(LOG_SYSTEM, "a block that is too long for the limit", 38), 0);
  }
  EXPECT_EQ(test::ReadFile(FileOf("VQMessage.log")), message);
  EXPECT_EQ(test::ReadFile(FileOf("VQSystem.log")), system);
  // The failed replacement of the system block must not leave a partly written file beside the old
  // one.
  EXPECT_THAT(test::Entries(SessionDir()), ElementsAre("VQMessage.log", "VQSystem.log"));
  EXPECT_EQ(PlayBack(LOG_MESSAGE), 1);
}
#endif

}  // namespace
}  // namespace vqlog
