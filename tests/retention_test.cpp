// Retention: the cutoff and the verdicts without a folder, then what
// dlVQLogClear and the start-up pass of dlVQLogInitData leave on the disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log_folder.h"
#include "housekeeping/retention.h"
#include "index/index_format.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "support/support.h"
#include "support/time_zone.h"
#include "vqlog.h"

namespace vqlog {
namespace {

using test::DebugCapture;
using test::ScopedTimeZone;
using test::Sep;
using test::TempFolder;
using test::Tree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A day of 24 hours. Where daylight saving time starts or ends between two dates, the same clock
// time lies an hour nearer or further than a multiple of this, so the cases below correct it by
// kHour.
constexpr int64_t kDay = 86400;
constexpr int64_t kHour = 3600;

// A failed computation fails the test without ending it. The caller then goes on with 0, since
// ComputeCutoff leaves its output alone when it fails.
int64_t Cutoff(int64_t now, int32_t days) {
  int64_t cutoff = 0;
  EXPECT_TRUE(ComputeCutoff(now, days, &cutoff)) << now << " " << days;
  return cutoff;
}

TEST(CutoffTest, IsTheSameClockTimeThatManyCalendarDaysEarlier) {
  ScopedTimeZone utc("UTC0");
  EXPECT_EQ(Cutoff(1711879200, 0), 1711879200);
  // 31 March of a leap year, 10:00, less 31 days: 29 February, 10:00.
  EXPECT_EQ(Cutoff(1711879200, 31), 1709200800);
  // 2024-01-01 00:00:05 less one day: 2023-12-31 00:00:05.
  EXPECT_EQ(Cutoff(1704067205, 1), 1703980805);
  // 2023 has 365 days and UTC has no clock changes, so this lands on 2023-01-01 00:00:05 and plain
  // subtraction gives the same value.
  EXPECT_EQ(Cutoff(1704067205, 365), 1704067205 - 365 * kDay);
}

TEST(CutoffTest, TakesDaylightSavingTimeAsItHoldsOnTheCutoffDay) {
  ScopedTimeZone eastern("EST5EDT");
  // Clocks in this zone went forward on 10 March 2024. Noon EDT on the 12th less 7 * 86400 seconds
  // is 11:00 EST on the 5th, so an hour is added to reach noon. Across the change of 3 November
  // the correction has the opposite sign.
  const struct {
    int64_t now;
    int32_t days;
    int64_t cutoff;
  } cases[] = {
      // 2024-03-12 12:00 EDT, a week back: 2024-03-05 12:00 EST.
      {1710259200, 7, 1710259200 - 7 * kDay + kHour},
      // 2024-11-05 12:00 EST, a week back: 2024-10-29 12:00 EDT.
      {1730826000, 7, 1730826000 - 7 * kDay - kHour},
      // 2024-03-31 10:00 EDT, 31 days back: 2024-02-29 10:00 EST.
      {1711893600, 31, 1709218800},
      // 2024-11-03 01:30 happens twice: each time, days 0 gives now itself.
      {1730611800, 0, 1730611800},
      {1730615400, 0, 1730615400},
      // 2024-11-04 01:30 EST, a day back: the 01:30 of standard time.
      {1730701800, 1, 1730615400},
  };
  for (const auto& c : cases) EXPECT_EQ(Cutoff(c.now, c.days), c.cutoff) << c.now << " " << c.days;
}

TEST(CutoffTest, FailsBefore1970EvenWhereTheCLibraryCouldGoThere) {
  // A marker that no computation here would give. The three failing calls share it, and the check
  // at the end shows that none of them wrote to it.
  int64_t cutoff = 77;
  {
    ScopedTimeZone utc("UTC0");
    // Second 0 is the earliest cutoff accepted. One second less, as in the next check, is a
    // failure and not a negative time.
    EXPECT_EQ(Cutoff(7 * kDay, 7), 0);
    EXPECT_FALSE(ComputeCutoff(7 * kDay - 1, 7, &cutoff));
    // Some 5.9 million years back: a day count of this size must be refused, not wrap round to a
    // plausible date.
    EXPECT_FALSE(ComputeCutoff(1711879200, INT32_MAX, &cutoff));
  }
  {
    // 1970-01-08 00:00 EST less 8 days is 1969-12-31 05:00 UTC.
    ScopedTimeZone eastern("EST5EDT");
    EXPECT_FALSE(ComputeCutoff(7 * kDay + 5 * kHour, 8, &cutoff));
  }
  EXPECT_EQ(cutoff, 77);
}

// Blanks and one sign may precede the digits, and reading stops at the first character that is no
// digit. The value is kept modulo 2^64 and taken as signed, so 2^64 - 1 gives -1 and 2^64 gives 0.
// Text without a number at that place also gives 0, which as a start time counts as 1970.
TEST(StartTimeTest, ConvertsAsTheIndexStoresIt) {
  const struct {
    const char* text;
    int64_t start;
  } cases[] = {
      {"1700000000", 1700000000},
      {" \t42", 42},
      {"+42", 42},
      {"-5", -5},
      {"12 34", 12},
      {"77seconds", 77},
      {"18446744073709551615", -1},  // the unsigned text of -1
      {"18446744073709551616", 0},   // modulo 2^64
      {"soon", 0},
      {"- 5", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIndexTime(c.text), c.start) << c.text;
}

// The time decides first: ".." with an empty start, or with a start at the cutoff, is kept
// although it can name no session folder. Only when the start is before the cutoff does the name
// choose between clearing the folder too and dropping the section alone. "soon" reads as 0 and so
// is expired, while an empty start never is.
TEST(VerdictTest, AnExpiredSessionGoesWithItsFolderWhenItsNameNamesOne) {
  const std::string log_folder = std::string("root") + Sep() + "VQLog";
  const int64_t cutoff = 1000;
  // The longest name that still names a folder; one character more and only the section goes.
  const std::string longest(127, 'g');
  const struct {
    std::string name;
    const char* start;
    Verdict verdict;
  } cases[] = {
      {"s", "999", Verdict::kClearSession},
      {"s", "1000", Verdict::kKeep},  // the cutoff itself stays
      {"s", "1001", Verdict::kKeep},
      {"s", "", Verdict::kKeep},
      {"s", "soon", Verdict::kClearSession},
      {"s", "18446744073709551615", Verdict::kClearSession},
      {longest, "1", Verdict::kClearSession},
      {longest + "g", "1", Verdict::kDropSection},
      {".", "1", Verdict::kDropSection},
      {"..", "1", Verdict::kDropSection},
      {"a/b", "1", Verdict::kDropSection},
      {"a\\b", "1", Verdict::kDropSection},
      {"abc.", "1", Verdict::kDropSection},  // "abc" on Windows
      {"CON", "1", Verdict::kDropSection},
      {"..", "", Verdict::kKeep},
      {"..", "1000", Verdict::kKeep},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeSection(c.name, c.start, cutoff, log_folder), c.verdict)
        << c.name << " " << c.start;
  }
  // The length of the whole path counts as well. 200 characters, a separator and "s" make 202 and
  // pass; with a name of 45 they make 246 and do not, though 45 is far below the 127 allowed for a
  // name alone.
  EXPECT_EQ(JudgeSection("s", "1", cutoff, std::string(200, 'f')), Verdict::kClearSession);
  EXPECT_EQ(JudgeSection(std::string(45, 's'), "1", cutoff, std::string(200, 'f')),
            Verdict::kDropSection);
}

// A section of a hand-written index; no start: no REMOTE_STIME line.
struct Section {
  std::string name;
  // No value leaves the line out, while an empty string writes the key with nothing after it.
  // Retention keeps both kinds, but they are different texts in the file.
  std::optional<std::string> start;
};

// Tests compare the index byte for byte with this text built from the surviving sections, so
// clearing must cut out whole sections and leave the others exactly as they were.
std::string IndexText(const std::vector<Section>& sections) {
  std::string text;
  for (const Section& s : sections) {
    text += "[" + s.name + "]\r\n";
    if (s.start) text += "REMOTE_STIME=" + *s.start + "\r\n";
    text += "STEP_TRACE=0\r\n";
  }
  return text;
}

// A fixed clock for ClearLog.
int64_t g_now = 0;
int64_t FixedNow() { return g_now; }

// Each test has a root folder of its own, in which SetUp leaves no VQLog folder. Some tests depend
// on that absence, so the helpers that write files make the folders they need first.
class RetentionTest : public ::testing::Test {
 protected:
  // Nothing is in the root yet, so the start-up pass has nothing to clear. A test of that pass
  // writes its files first and then calls dlVQLogInitData again.
  void SetUp() override { dlVQLogInitData(root_.path().c_str()); }

  std::string LogDir() const { return root_ / "VQLog"; }
  std::string In(const std::string& name) const { return LogDir() + Sep() + name; }
  std::string IndexPath() const { return In("VQIndex.db"); }
  // A missing index reads as an empty string, which lets tests compare it without asking whether
  // the file exists.
  std::string Index() const { return test::ReadFile(IndexPath()); }

  void WriteIndex(const std::vector<Section>& sections) {
    test::MakeFolder(LogDir());
    test::WriteFile(IndexPath(), IndexText(sections));
  }
  // A session folder holding a record log.
  void MakeSession(const std::string& guid) {
    test::MakeFolder(In(guid));
    test::WriteFile(In(guid) + Sep() + "VQMessage.log", "record");
  }
  void WriteConfig(const std::string& text) {
    test::MakeFolder(LogDir());
    test::WriteFile(In("VQCfg.dat"), text);
  }
  // Goes through the unsigned type because the index holds times as unsigned text: -1 becomes
  // 18446744073709551615, which ParseIndexTime turns back into -1.
  static std::string Time(int64_t t) { return std::to_string(static_cast<uint64_t>(t)); }

  TempFolder root_;
  DebugCapture debug_;
};

TEST_F(RetentionTest, ClearingEverythingRemovesTheLogFolder) {
  // 4102444800 is the start of the year 2100. With -1 the start times play no part, so a session
  // from the future goes too.
  WriteIndex({{"one", "1000"}, {"two", "4102444800"}});
  WriteConfig("[Setup]\r\nLifeCycle=7\r\n");
  MakeSession("one");
  MakeSession("two");
  test::MakeFolder(In("two") + Sep() + "sub" + Sep() + "deeper");
  test::WriteFile(In("two") + Sep() + "sub" + Sep() + "deeper" + Sep() + "f", "x");
  test::WriteFile(In(".hidden"), "a dot file is a file");
  // Clearing everything reports 0 on success, not the number of sessions removed.
  EXPECT_EQ(dlVQLogClear(-1), 0);
  EXPECT_FALSE(test::Exists(LogDir()));
  EXPECT_THAT(test::Entries(root_.path()), IsEmpty());
  EXPECT_THAT(debug_.lines(), IsEmpty());
}

TEST_F(RetentionTest, ClearingEverythingKeepsDotFoldersAndWhatHoldsThem) {
  WriteIndex({{"one", "1000"}});
  MakeSession("one");
  // Only folders are spared for a leading dot; the test above shows a dot file being deleted. A
  // spared folder also keeps its parent, so "one" survives without its record log, and the call
  // still returns 0.
  test::MakeFolder(In("one") + Sep() + ".svn");
  test::WriteFile(In("one") + Sep() + ".svn" + Sep() + "entries", "kept");
  test::MakeFolder(In(".keep"));
  test::WriteFile(In(".keep") + Sep() + "note", "kept");
  EXPECT_EQ(dlVQLogClear(-1), 0);
  EXPECT_THAT(test::Entries(LogDir()), ElementsAre(".keep", "one"));
  EXPECT_THAT(test::Entries(In(".keep")), ElementsAre("note"));
  EXPECT_THAT(test::Entries(In("one")), ElementsAre(".svn"));
  EXPECT_EQ(test::ReadFile(In("one") + Sep() + ".svn" + Sep() + "entries"), "kept");
}

TEST_F(RetentionTest, AMissingLogFolderIsNoErrorAndStaysMissing) {
  EXPECT_EQ(dlVQLogClear(-1), 0);
  // A number of days needs an index to walk, so here the missing folder gives -1, whereas clearing
  // everything has nothing left to do and succeeds.
  EXPECT_EQ(dlVQLogClear(3), -1);
  EXPECT_FALSE(test::Exists(LogDir()));
  EXPECT_THAT(debug_.lines(), IsEmpty());
}

TEST_F(RetentionTest, AMissingEmptyOrSectionlessIndexGivesMinusOne) {
  MakeSession("one");
  // The null case has to come first: it stands for no index at all, and no later turn removes the
  // file once written. The cast gives the list one element type, const char*.
  for (const char* index : {static_cast<const char*>(nullptr), "", "; no session yet\r\n"}) {
    if (index != nullptr) test::WriteFile(IndexPath(), index);
    EXPECT_EQ(dlVQLogClear(0), -1);
    // A call that returns -1 neither creates an index nor changes the one it found.
    EXPECT_EQ(Index(), index != nullptr ? index : "");
  }
  EXPECT_THAT(test::Entries(In("one")), ElementsAre("VQMessage.log"));
  EXPECT_THAT(debug_.lines(), IsEmpty());
}

TEST_F(RetentionTest, TheWalkClearsExpiredSessionsAndCountsTheirFolders) {
  WriteIndex({{"old", "1000"},
              {"future", "4102444800"},
              {"no-start", std::nullopt},
              {"empty-start", ""},
              {"not-a-number", "soon"},
              {"minus-one", "18446744073709551615"},
              {"no-folder", "1000"},
              {".", "1000"},
              {"..", "1000"},
              {"a/b", "1000"},
              {"a\\b", "1000"},
              {"abc.", "1000"},
              {"abc", "4102444800"}});
  for (const char* guid :
       {"old", "future", "no-start", "empty-start", "not-a-number", "minus-one", "abc", "stray"}) {
    MakeSession(guid);
  }
  // A real folder at the path that the section "a/b" would spell. It must survive, which shows
  // that such a name is never used as a path.
  test::MakeFolder(In("a") + Sep() + "b");
  test::WriteFile(In("a") + Sep() + "b" + Sep() + "f", "kept");
  test::WriteFile(In("old") + Sep() + ".hidden", "x");
  std::string read_only = In("old") + Sep() + "read-only.log";
  test::WriteFile(read_only, "x");
  // On Windows a file marked read-only cannot be deleted until the mark is taken off, so this one
  // would hold up the removal of its session folder.
  std::filesystem::permissions(read_only, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);

  // The three are "old", "not-a-number" (read as 0) and "minus-one" (read as -1). "no-folder"
  // loses its section but had no folder to count, and the five names that cannot name a session
  // folder lose their sections only.
  EXPECT_EQ(dlVQLogClear(1), 3);
  EXPECT_EQ(Index(), IndexText({{"future", "4102444800"},
                                {"no-start", std::nullopt},
                                {"empty-start", ""},
                                {"abc", "4102444800"}}));
  // "stray" has a folder but no section, and the walk goes by the index, so it stays. "abc" stays
  // although "abc." was expired: on Windows both spell the same folder.
  EXPECT_THAT(test::Entries(LogDir()),
              ElementsAre("VQIndex.db", "a", "abc", "empty-start", "future", "no-start", "stray"));
  EXPECT_THAT(test::Entries(In("a") + Sep() + "b"), ElementsAre("f"));
  EXPECT_THAT(test::Entries(In("abc")), ElementsAre("VQMessage.log"));
  EXPECT_THAT(test::Entries(root_.path()), ElementsAre("VQLog"));
  EXPECT_THAT(debug_.lines(), IsEmpty());
}

TEST_F(RetentionTest, ASessionStartedAtTheCutoffStaysAndOneSecondEarlierGoes) {
  g_now = 1711879200;
  // Taken from ComputeCutoff and not as g_now - kDay, because the test runs in the machine's own
  // time zone. In much of Europe the clocks went forward on that 31 March, which makes this day 23
  // hours long.
  int64_t cutoff = Cutoff(g_now, 1);
  WriteIndex({{"at-cutoff", Time(cutoff)}, {"second-before", Time(cutoff - 1)}});
  MakeSession("at-cutoff");
  MakeSession("second-before");
  // Everything but the clock stays the real thing, so index and folders are truly changed on the
  // disk.
  ClearLogServices services = DefaultClearLogServices();
  services.now = FixedNow;
  EXPECT_EQ(ClearLog(1, services), 1);
  EXPECT_EQ(Index(), IndexText({{"at-cutoff", Time(cutoff)}}));
  EXPECT_FALSE(test::Exists(In("second-before")));
}

TEST_F(RetentionTest, ClearingZeroDaysTakesWhatStartedBeforeThisSecond) {
  // Read before the call, so the cutoff that dlVQLogClear takes from its own clock is this second
  // or a later one, and now - 1 is before it in either case. The hour of the other session leaves
  // room for a slow run.
  int64_t now = CurrentTime64();
  WriteIndex({{"a-second-ago", Time(now - 1)}, {"in-an-hour", Time(now + kHour)}});
  MakeSession("a-second-ago");
  MakeSession("in-an-hour");
  EXPECT_EQ(dlVQLogClear(0), 1);
  EXPECT_EQ(Index(), IndexText({{"in-an-hour", Time(now + kHour)}}));
}

TEST_F(RetentionTest, APeriodReachingBefore1970ClearsNothing) {
  WriteIndex({{"old", "1000"}, {"older", "1"}});
  MakeSession("old");
  MakeSession("older");
  std::string index = Index();
  // One day more than the days since 1970 would already reach before it, but by less than a day.
  // The second day keeps the result there even if the zone's offset from UTC has changed since.
  int32_t days = static_cast<int32_t>(CurrentTime64() / kDay) + 2;
  // A cutoff that cannot be computed gives 0 and a debug line, not -1. There is one line for two
  // sections, so the walk ends at the first failure.
  EXPECT_EQ(dlVQLogClear(days), 0);
  EXPECT_THAT(debug_.lines(), ElementsAre("SystemException: ClearLog, mktime failed"));
  EXPECT_EQ(Index(), index);
  EXPECT_THAT(test::Entries(LogDir()), ElementsAre("VQIndex.db", "old", "older"));
}

// A clock that falls back to 1970 after its first reading.
int g_readings = 0;
// The first reading is an ordinary time in 2024. Each later one is 0, from which one day back lies
// before 1970 and gives no cutoff.
int64_t ClockThatFallsBack() { return g_readings++ == 0 ? 1711879200 : 0; }

TEST_F(RetentionTest, ACutoffFailingMidWalkKeepsWhatWasClearedBefore) {
  WriteIndex({{"first", "1000"}, {"second", "1000"}, {"third", "1000"}});
  for (const char* guid : {"first", "second", "third"}) MakeSession(guid);
  // Set again here so that the test also holds when it is repeated within one process.
  g_readings = 0;
  ClearLogServices services = DefaultClearLogServices();
  services.now = ClockThatFallsBack;
  // The cutoff is computed afresh during the walk: the first reading clears "first", the next one
  // fails and ends the walk. The count so far is returned, and the index has already lost the
  // cleared section.
  EXPECT_EQ(ClearLog(1, services), 1);
  EXPECT_THAT(debug_.lines(), ElementsAre("SystemException: ClearLog, mktime failed"));
  EXPECT_EQ(Index(), IndexText({{"second", "1000"}, {"third", "1000"}}));
  EXPECT_THAT(test::Entries(LogDir()), ElementsAre("VQIndex.db", "second", "third"));
}

// The reader and retention walk one list of sessions, whatever the index
// holds: sections whose names hold a zero byte (no session: they stay), and
// on Linux a UTF-16 index whose names convert to more text than the file.
TEST_F(RetentionTest, TheReaderListsAndRetentionClearsEverySessionOfTheIndex) {
  using namespace std::string_literals;
  struct Case {
    const char* id;
    std::string bytes;
    std::vector<std::string> sessions;  // each expired, with a folder
    std::string left;                   // the index afterwards
  };
  std::vector<Case> cases;
  {
    Case c{"zero bytes in names", "", {"s1", "s2", "s3", "s4", "s5"}, ""};
    // The s suffix keeps the zero bytes, at which a plain literal would end. Cut at its zero,
    // "s3\0x" would read as "s3" and pass for a real session.
    const std::string zero_named[] = {"\0s2"s, "s3\0x"s, "\0"s};
    for (size_t i = 0; i < c.sessions.size(); ++i) {
      c.bytes += "[" + c.sessions[i] + "]\r\nREMOTE_STIME=1000\r\n";
      // The strays stand between the sessions and are just as old, so only their names can be what
      // keeps them. Added in file order, they make up the exact text expected afterwards.
      if (i < 3) {
        std::string stray = "[" + zero_named[i] + "]\r\nREMOTE_STIME=1000\r\n";
        c.bytes += stray;
        c.left += stray;
      }
    }
    cases.push_back(c);
  }
#ifndef _WIN32
  {
    // 126 bytes of UTF-8 from 84 in the file: the list of names outgrows it.
    auto utf16 = [](const std::u16string& text) {
      std::string bytes = "\xFF\xFE";
      for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
      }
      return bytes;
    };
    // Each of these characters takes 2 bytes in the file and 3 as UTF-8, so 80 bytes become 120.
    const std::u16string wide(40, u'\u4E00');
    const std::string narrow = platform::WideToText(wide);
    std::u16string text;
    for (int i = 0; i < 20; ++i) text += u"[" + wide + u"-" + char16_t(u'a' + i) + u"]\r\n";
    // The expected rest is taken now, while text holds only the sections without a start time,
    // which retention keeps. The expired ones are appended below.
    Case c{"UTF-16 names longer as text", "", {}, utf16(text)};
    for (int i = 0; i < 20; ++i) {
      std::u16string tag = u"+";
      tag += char16_t(u'a' + i);
      text += u"[" + wide + tag + u"]\r\nREMOTE_STIME=1000\r\n";
      c.sessions.push_back(narrow + "+" + static_cast<char>('a' + i));
    }
    c.bytes = utf16(text);
    cases.push_back(c);
  }
#endif
  for (const Case& c : cases) {
    test::MakeFolder(LogDir());
    test::WriteFile(IndexPath(), c.bytes);
    for (const std::string& guid : c.sessions) MakeSession(guid);
    // A new viewer for each case, so that its records are those of this one read.
    test::RecordingViewer viewer;
    EXPECT_EQ(dlVQLogRead(LOG_INDEX, nullptr, viewer.window()),
              static_cast<int32_t>(c.sessions.size()))
        << c.id;
    std::vector<std::string> listed;
    for (const test::Delivered& d : viewer.records()) listed.push_back(d.guid);
    // The reader must deliver the sessions in the order of the index, not merely the same set.
    EXPECT_EQ(listed, c.sessions) << c.id;
    EXPECT_EQ(dlVQLogClear(1), static_cast<int32_t>(c.sessions.size())) << c.id;
    EXPECT_EQ(Index(), c.left) << c.id;
    EXPECT_THAT(test::Entries(LogDir()), ElementsAre("VQIndex.db")) << c.id;
  }
}

TEST_F(RetentionTest, InitDataClearsSessionsOlderThanTheLifeCycle) {
  int64_t now = CurrentTime64();
  // Each start is a whole day away from the seven-day limit, so neither a clock change of an hour
  // nor the time the test takes can move it across.
  const std::vector<Section> sessions = {{"eight-days-old", Time(now - 8 * kDay)},
                                         {"six-days-old", Time(now - 6 * kDay)}};
  // Only a positive LifeCycle under [Setup] starts a clearing. Zero, a negative number, a missing
  // key, another section and a missing file each leave the sessions alone.
  const struct {
    const char* config;  // null: no file
    bool clears;
  } cases[] = {
      {"[Setup]\r\nLifeCycle=7\r\n", true},   {"[Setup]\r\nLifeCycle=0\r\n", false},
      {"[Setup]\r\nLifeCycle=-3\r\n", false}, {"[Setup]\r\nOther=7\r\n", false},
      {"[Other]\r\nLifeCycle=7\r\n", false},  {nullptr, false},
  };
  for (const auto& c : cases) {
    // The case before may have left a config file and a shortened index. The last case in
    // particular needs a folder without VQCfg.dat.
    test::RemoveTree(LogDir());
    WriteIndex(sessions);
    MakeSession("eight-days-old");
    MakeSession("six-days-old");
    if (c.config != nullptr) WriteConfig(c.config);
    dlVQLogInitData(root_.path().c_str());
    std::string label = c.config != nullptr ? c.config : "no file";
    EXPECT_EQ(Index(), IndexText(c.clears ? std::vector<Section>{sessions[1]} : sessions)) << label;
    EXPECT_EQ(test::Exists(In("eight-days-old")), !c.clears) << label;
    EXPECT_TRUE(test::Exists(In("six-days-old"))) << label;
  }
  EXPECT_THAT(debug_.lines(), IsEmpty());
}

TEST_F(RetentionTest, InitDataWithAMissingRootRunsNoPass) {
  WriteIndex({{"old", "1000"}});
  MakeSession("old");
  WriteConfig("[Setup]\r\nLifeCycle=7\r\n");
  dlVQLogInitData((root_ / "missing").c_str());
  // A root that does not exist is not taken over: the log folder set in SetUp stays in force. The
  // pass is not run on that folder either, although its config would clear "old".
  EXPECT_EQ(LogFolder(), LogDir());
  EXPECT_EQ(Index(), IndexText({{"old", "1000"}}));
  EXPECT_FALSE(test::Exists(root_ / "missing"));
}

TEST_F(RetentionTest, TheLifeCycleIsReadAsASignedNumber) {
  // Without a config file the life cycle is 0, which means no clearing. Section and key are found
  // in any letter case.
  EXPECT_EQ(ReadLifeCycle(LogDir()), 0);
  WriteConfig("[setup]\r\nlifecycle=30\r\n");
  EXPECT_EQ(ReadLifeCycle(LogDir()), 30);
  WriteConfig("[Setup]\r\nLifeCycle=-3\r\n");
  EXPECT_EQ(ReadLifeCycle(LogDir()), -3);
}

TEST_F(RetentionTest, DeleteTreeTellsWhetherTheFolderWasThere) {
  EXPECT_EQ(DeleteTree(In("missing")), 0);
  test::MakeFolder(LogDir());
  test::WriteFile(In("file"), "not a folder");
  // A plain file of that name counts as no folder: the result is 0 and the file stays.
  EXPECT_EQ(DeleteTree(In("file")), 0);
  EXPECT_EQ(test::ReadFile(In("file")), "not a folder");
  MakeSession("s");
  EXPECT_EQ(DeleteTree(In("s")), 1);
  EXPECT_FALSE(test::Exists(In("s")));
}

// Links are tested where the system makes them. Under Wine, a Windows program
// can create none (CreateSymbolicLinkA creates nothing), and the links that
// Linux makes behave as Windows links do not (DeleteFileA on a link to a file
// deletes the file it points to).
#ifndef _WIN32
TEST_F(RetentionTest, LinksAreRemovedAndWhatTheyPointToStays) {
  namespace fs = std::filesystem;
  // Beside VQLog and not inside it, so the only way to it from the cleared tree is through a link.
  std::string target = root_ / "target";
  test::MakeFolder(target);
  test::WriteFile(target + Sep() + "precious", "kept");
  std::string target_file = root_ / "precious-file";
  test::WriteFile(target_file, "kept");
  WriteIndex({{"old", "1000"}, {"linked", "1000"}});
  MakeSession("old");
  fs::create_directory_symlink(target, In("old") + Sep() + "to-folder");
  fs::create_symlink(target_file, In("old") + Sep() + "to-file");
  // The leading dot spares real folders only. A link with such a name goes, or "old" could not be
  // removed.
  fs::create_directory_symlink(target, In("old") + Sep() + ".dot-link");
  // Here the session folder is itself a link. Removing it counts like removing a folder, hence the
  // 2 below.
  fs::create_directory_symlink(target, In("linked"));

  EXPECT_EQ(dlVQLogClear(1), 2);
  EXPECT_FALSE(test::Exists(In("old")));
  EXPECT_FALSE(test::Exists(In("linked")));
  EXPECT_THAT(test::Entries(target), ElementsAre("precious"));
  EXPECT_EQ(test::ReadFile(target_file), "kept");

  fs::create_directory_symlink(target, In("to-folder"));
  EXPECT_EQ(dlVQLogClear(-1), 0);
  EXPECT_FALSE(test::Exists(LogDir()));
  EXPECT_THAT(test::Entries(target), ElementsAre("precious"));
}

TEST_F(RetentionTest, ALinkAsTheLogFolderLosesOnlyTheLink) {
  std::string target = root_ / "elsewhere";
  test::MakeFolder(target);
  test::WriteFile(target + Sep() + "precious", "kept");
  // This can be created only because SetUp left no folder at that path.
  std::filesystem::create_directory_symlink(target, LogDir());
  EXPECT_EQ(dlVQLogClear(-1), 0);
  EXPECT_FALSE(test::Exists(LogDir()));
  EXPECT_THAT(test::Entries(target), ElementsAre("precious"));
}
#endif

// Start and finish times in an index, as a text the tests can age.
std::string Aged(std::string index) {
  // Each value, up to its CR LF, becomes 1000, a start in 1970 that any clearing by days takes.
  // The search resumes one character past the match, so the loop moves on even though the key
  // stays in place.
  for (size_t at = index.find("REMOTE_STIME="); at != std::string::npos;
       at = index.find("REMOTE_STIME=", at + 1)) {
    size_t begin = at + std::strlen("REMOTE_STIME=");
    index.replace(begin, index.find("\r\n", begin) - begin, "1000");
  }
  return index;
}

TEST_F(RetentionTest, GuidsThatDifferOnlyInLetterCaseAreOneSession) {
  const char* upper = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
  const char* lower = "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}";
  test::RecordingViewer viewer;
  // The second turn restarts the same session under the other spelling, so one section remains and
  // it carries the lower-case name.
  for (const char* guid : {upper, lower}) {
    SessionRecord r = test::SessionWithTexts(guid);
    ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1);
    LogEntry e = {guid, guid, 0, 0};
    ASSERT_EQ(dlVQLogWrite(LOG_MESSAGE, &e), 1);
  }
  // One section (the restart's spelling), one folder and one chat log. Where
  // names keep their letter case the folder follows the section; elsewhere
  // every spelling names the folder the first start made.
  EXPECT_THAT(test::Entries(LogDir()),
              ElementsAre("VQIndex.db", platform::kNamesKeepLetterCase ? lower : upper));
  EXPECT_EQ(dlVQLogRead(LOG_INDEX, nullptr, viewer.window()), 1);
  ASSERT_EQ(viewer.records().size(), 1u);
  EXPECT_EQ(viewer.records()[0].guid, lower);
  // Either spelling reaches the one chat log, which holds one record from each turn.
  for (const char* guid : {upper, lower})
    EXPECT_EQ(dlVQLogRead(LOG_MESSAGE, guid, viewer.window()), 2);

  test::WriteFile(IndexPath(), Aged(Index()));
  EXPECT_EQ(dlVQLogClear(0), 1);
  EXPECT_THAT(test::Entries(LogDir()), ElementsAre("VQIndex.db"));
  // Once its last section is gone, the index file is still there but counts as having no sessions,
  // so reading and clearing both give -1.
  EXPECT_EQ(dlVQLogRead(LOG_INDEX, nullptr, viewer.window()), -1);
  EXPECT_EQ(dlVQLogClear(0), -1);
}

TEST_F(RetentionTest, AnExpiredSessionLosesTheFoldersOfEverySpellingThatNamesIt) {
  if (!platform::kNamesKeepLetterCase) GTEST_SKIP() << "every spelling names one folder here";
  // As a version that kept each caller's spelling left them.
  WriteIndex({{"{0f1e-ab}", "1000"}, {"kept", "4102444800"}});
  for (const char* folder : {"{0f1e-ab}", "{0F1E-AB}", "kept"}) MakeSession(folder);
  // The result counts sessions and not folders: two folders go here for the one expired section.
  EXPECT_EQ(dlVQLogClear(0), 1);
  EXPECT_THAT(test::Entries(LogDir()), ElementsAre("VQIndex.db", "kept"));
}

TEST_F(RetentionTest, AnIndexThatCannotBeWrittenClearsNothingAndFails) {
  WriteIndex({{"old", "1000"}, {"new", "4102444800"}});
  MakeSession("old");
  MakeSession("new");
  // The whole folder is compared, so the check covers session files and leftovers as well as the
  // index.
  Tree before = test::Snapshot(LogDir());
  {
    platform::ArmWriteFault(platform::WriteFault::kFail, 1);
    // The index must be written before any folder is deleted. In the other order a failed write
    // would leave a section whose records are gone.
    EXPECT_EQ(dlVQLogClear(0), -1);
    platform::ClearWriteFault();
  }
  EXPECT_EQ(test::Snapshot(LogDir()), before);
  // With the fault gone the same call succeeds, so the failed attempt left nothing behind that
  // blocks the next one.
  EXPECT_EQ(dlVQLogClear(0), 1);
  EXPECT_THAT(test::Entries(LogDir()), ElementsAre("VQIndex.db", "new"));
}

TEST_F(RetentionTest, AReadOnlyIndexClearsNothingAndFails) {
  WriteIndex({{"old", "1000"}});
  MakeSession("old");
  // Some users, such as root on Linux, can write a file in spite of its mode, and then there is no
  // failure to test.
  if (!test::MakeReadOnly(IndexPath())) GTEST_SKIP() << "this user writes read-only files";
  Tree before = test::Snapshot(LogDir());
  EXPECT_EQ(dlVQLogClear(0), -1);
  EXPECT_EQ(test::Snapshot(LogDir()), before);
  test::RecordingViewer viewer;
  // The failed clearing does not get in the way of reading: the session is still delivered.
  EXPECT_EQ(dlVQLogRead(LOG_INDEX, nullptr, viewer.window()), 1);
}

}  // namespace
}  // namespace vqlog
