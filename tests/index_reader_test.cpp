// The session index reader: which sessions of "VQIndex.db" reach the viewer,
// in what order, filled how, and what the read returns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "index/index_format.h"
#include "index/index_reader.h"
#include "platform/platform.h"
#include "profile/profile.h"
#include "support/support.h"
#include "support/time_zone.h"
#include "vqlog.h"

namespace vqlog {
namespace {

using test::DebugCapture;
using test::Delivered;
using test::RecordingViewer;
using test::ScopedTimeZone;
using test::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Plays index files through dlVQLogRead into a recording viewer and checks what arrived, what the
// call returned and which debug lines it left. The fixture points the library at a fresh temporary
// folder and fixes the zone to UTC. A test then writes the index, may set a callback that runs as
// a record arrives, and calls PlayBack, which leaves the lines of that one read in debug_. The
// tests at the end use no files: they check the time text, the index time parser and the day
// comparison directly.
constexpr char kNoStart[] = "SystemException: found not StartRemoteTime.";
// Left once for each session that a day filter passes over.
constexpr char kFiltered[] = "VQLoad_IndexLog, Filtered Data.";
// Left for a section whose name is too long to be a session GUID.
constexpr char kBadGuid[] = "SystemException: Invalid session GUID.";

using Keys = std::vector<std::pair<std::string, std::string>>;

// One section of an index file, as the writers lay it out.
std::string Section(const std::string& name, const Keys& keys) {
  // Keys go in as given, in order and unescaped, so a test can write an empty value, odd letter
  // case or a heading without keys. Section("a", {{"K", "1"}}) gives "[a]\r\nK=1\r\n".
  std::string text = "[" + name + "]\r\n";
  for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
  return text;
}

// What one read delivered and returned.
struct Playback {
  // The number of sessions delivered, or -1 if there were none or the window went away while
  // sessions were still to come.
  int32_t result = 0;
  std::vector<Delivered> records;
  // Keeps the order of arrival, so comparing with ElementsAre checks the choice of sessions and
  // their order at once.
  std::vector<std::string> Guids() const {
    std::vector<std::string> guids;
    for (const Delivered& d : records) guids.push_back(d.guid);
    return guids;
  }
};

class IndexReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log folder is made by hand after this call because the tests put the index there as a
    // plain file, before a writer of the library has run.
    dlVQLogInitData(root_.path().c_str());
    test::MakeFolder(LogDir());
  }

  std::string LogDir() const { return root_ / "VQLog"; }
  void WriteIndex(const std::string& bytes) {
    // Writes the whole file anew, so a caller that wants to add a session passes the earlier ones
    // again.
    test::WriteFile(LogDir() + test::Sep() + "VQIndex.db", bytes);
  }

  // Plays the index into a new viewer; debug_ then holds this read's lines.
  Playback PlayBack(const int32_t* day = nullptr) {
    // The callback is in place before the read starts, and the debug lines are cleared just before
    // it, so those of an earlier playback don't count. The records are taken out before the local
    // viewer goes.
    RecordingViewer viewer;
    if (on_record_) viewer.on_record = on_record_;
    debug_.Clear();
    Playback played;
    played.result = dlVQLogRead(LOG_INDEX, day, viewer.window());
    played.records = viewer.records();
    return played;
  }
  // The read takes its day by address, null meaning no filter. The parameter outlives the call, so
  // its address can be passed.
  Playback PlayBackDay(int32_t day) { return PlayBack(&day); }

  // Texts are checked in UTC unless a test sets another zone.
  ScopedTimeZone utc_{"UTC0"};
  TempFolder root_;
  DebugCapture debug_;
  // Empty unless a test sets it. It may refer to the test's locals, since it runs during PlayBack.
  std::function<void(RecordingViewer&)> on_record_;
};

TEST_F(IndexReaderTest, ThreeSessionsArriveInFileOrderAndTheResultCountsThem) {
  WriteIndex(
      Section("{A}", {{"REMOTE_STIME", "315626635"},
                      {"OWNER_ID", "owner"},
                      {"AGENT_PC", "PC-7"},
                      {"AGENT_IP", "10.0.0.7"},
                      {"AGENT_OS", "Windows 10"},
                      {"REMOTE_MODE", "control"},
                      {"REMOTE_TYPE", "support"},
                      {"STEP_TRACE", "1"},
                      {"REMOTE_FTIME", "315630000"}}) +
      Section("b", {{"REMOTE_STIME", "1709625600"}}) +
      // Keys are found by name, in any order and letter case.
      Section("c",
              {{"remote_ftime", "1709686800"}, {"Owner_Id", "x"}, {"remote_stime", "1709668800"}}));
  Playback played = PlayBack();
  EXPECT_EQ(played.result, 3);
  EXPECT_THAT(played.Guids(), ElementsAre("{A}", "b", "c"));
  EXPECT_THAT(debug_.lines(), IsEmpty());

  const Delivered& a = played.records[0];
  EXPECT_EQ(a.message, static_cast<unsigned int>(WM_LOG_RECORD));
  EXPECT_EQ(a.wparam, 0u);
  EXPECT_EQ(a.owner_id, "owner");
  EXPECT_EQ(a.agent_pc, "PC-7");
  EXPECT_EQ(a.agent_ip, "10.0.0.7");
  EXPECT_EQ(a.agent_os, "Windows 10");
  EXPECT_EQ(a.remote_mode, "control");
  EXPECT_EQ(a.remote_type, "support");
  EXPECT_EQ(a.session.stepTrace, 1);
  EXPECT_EQ(a.session.startTime, 315626635);
  EXPECT_EQ(a.session.finishTime, 315630000);
  // 315626635 is 02:03:55 on 1980-01-02 in UTC. The finish is 3365 seconds later, 56 minutes and 5
  // seconds, hence 03:00:00.
  EXPECT_EQ(a.start_text, "Wed Jan 02 02:03:55 1980\n");
  EXPECT_EQ(a.finish_text, "Wed Jan 02 03:00:00 1980\n");
  // Section c has its finish before its start and in lower case. The two lie 18000 seconds apart,
  // five hours, so the finish text falls on the next day.
  const Delivered& c = played.records[2];
  EXPECT_EQ(c.owner_id, "x");
  EXPECT_EQ(c.start_text, "Tue Mar 05 20:00:00 2024\n");
  EXPECT_EQ(c.finish_text, "Wed Mar 06 01:00:00 2024\n");
  for (const Delivered& d : played.records) {
    // Stays 0 even for {A}, which has a finish time: a finished session shows in finishTime, not
    // in this flag. The reserved fields must arrive as zeros too.
    EXPECT_EQ(d.session.finished, 0) << d.guid;
    EXPECT_EQ(d.session.reserved[0], 0) << d.guid;
    EXPECT_EQ(d.session.reserved[1], 0) << d.guid;
  }
}

TEST_F(IndexReaderTest, MissingKeysGiveEmptyTextsAndNoFinish) {
  WriteIndex(Section("bare", {{"REMOTE_STIME", "1709625600"}}));
  Playback played = PlayBack();
  ASSERT_EQ(played.result, 1);
  const Delivered& d = played.records[0];
  // Pointers to the six texts let one loop check them all.
  for (const std::string* text :
       {&d.owner_id, &d.agent_pc, &d.agent_ip, &d.agent_os, &d.remote_mode, &d.remote_type}) {
    EXPECT_EQ(*text, "");  // "<null>" for a null pointer
  }
  EXPECT_EQ(d.session.stepTrace, 0);
  EXPECT_EQ(d.session.finishTime, 0);
  // Without a finish there is no text at all, as the text of time 0 would show a date in 1970.
  EXPECT_FALSE(d.has_finish_text);
  EXPECT_EQ(d.start_text, "Tue Mar 05 08:00:00 2024\n");
}

TEST_F(IndexReaderTest, StepTraceIsReadAsAnInteger) {
  // A missing flag and a stored 0 must look the same to the viewer. The start time 1 is enough to
  // make a section count as a session.
  WriteIndex(Section("none", {{"REMOTE_STIME", "1"}}) +
             Section("one", {{"REMOTE_STIME", "1"}, {"STEP_TRACE", "1"}}) +
             Section("zero", {{"REMOTE_STIME", "1"}, {"STEP_TRACE", "0"}}));
  Playback played = PlayBack();
  ASSERT_EQ(played.result, 3);
  EXPECT_EQ(played.records[0].session.stepTrace, 0);
  EXPECT_EQ(played.records[1].session.stepTrace, 1);
  EXPECT_EQ(played.records[2].session.stepTrace, 0);
}

TEST_F(IndexReaderTest, SectionsWithoutAUsableStartTimeAreSkippedAndTakeNoNumber) {
  WriteIndex(Section("first", {{"REMOTE_STIME", "1709625600"}}) +
             Section("finished-only",
                     {{"REMOTE_FTIME", "1709686800"}, {"OWNER_ID", "owner"}, {"STEP_TRACE", "0"}}) +
             Section("zero", {{"REMOTE_STIME", "0"}}) + Section("empty", {{"REMOTE_STIME", ""}}) +
             Section("letters", {{"REMOTE_STIME", "abc"}}) +
             Section("sign-only", {{"REMOTE_STIME", "-"}}) +
             // No platform has a local date for this one.
             Section("far", {{"REMOTE_STIME", "9223372036854775807"}}) +
             Section("last", {{"REMOTE_STIME", " +1709668800 s"}}));
  Playback played = PlayBack();
  // Skipped sections don't count: eight sections, two with a usable start, give 2. The other six
  // leave one line each.
  EXPECT_EQ(played.result, 2);
  EXPECT_THAT(played.Guids(), ElementsAre("first", "last"));
  // The leading blank and the plus sign are passed over, and reading stops at the blank before the
  // "s".
  EXPECT_EQ(played.records[1].session.startTime, 1709668800);
  EXPECT_EQ(debug_.lines(), std::vector<std::string>(6, kNoStart));
}

TEST_F(IndexReaderTest, LongValuesArriveCutToTheirBuffers) {
  const struct {
    // The limits are 127, 45 and 31 characters. Some rows store one character too many (128, 46,
    // 32) and lose just that one; others store exactly the limit (127, 31) and must arrive whole.
    const char* key;
    size_t stored;
    size_t delivered;
    std::string Delivered::*field;
  } cases[] = {
      {"OWNER_ID", 200, 127, &Delivered::owner_id},
      {"AGENT_PC", 128, 127, &Delivered::agent_pc},
      {"AGENT_IP", 46, 45, &Delivered::agent_ip},
      {"AGENT_OS", 127, 127, &Delivered::agent_os},
      {"REMOTE_MODE", 32, 31, &Delivered::remote_mode},
      {"REMOTE_TYPE", 31, 31, &Delivered::remote_type},
  };
  Keys keys = {{"REMOTE_STIME", "1709625600"}};
  std::string value;
  // Runs through the alphabet again and again, so a value that arrives shifted differs from the
  // expected one. A run of one letter would hide that.
  for (size_t i = 0; i < 200; ++i) value += static_cast<char>('a' + i % 26);
  for (const auto& c : cases) keys.emplace_back(c.key, value.substr(0, c.stored));
  // The longest section name that still passes, so a full name and full texts meet in one record.
  std::string guid(127, 'g');
  WriteIndex(Section(guid, keys));
  Playback played = PlayBack();
  ASSERT_EQ(played.result, 1);
  EXPECT_EQ(played.records[0].guid, guid);
  for (const auto& c : cases) {
    EXPECT_EQ(played.records[0].*c.field, value.substr(0, c.delivered)) << c.key;
  }
}

TEST_F(IndexReaderTest, ASectionNameOf128CharactersOrMoreIsSkippedWithALine) {
  // The good name stands between two refused ones, so the walk must go on after a refusal. The
  // name of 1000 characters must not be cut down to one that passes.
  WriteIndex(Section(std::string(128, 'h'), {{"REMOTE_STIME", "1709625600"}}) +
             Section(std::string(127, 'g'), {{"REMOTE_STIME", "1709625600"}}) +
             Section(std::string(1000, 'i'), {{"REMOTE_STIME", "1709625600"}}));
  Playback played = PlayBack();
  EXPECT_EQ(played.result, 1);
  EXPECT_THAT(played.Guids(), ElementsAre(std::string(127, 'g')));
  EXPECT_THAT(debug_.lines(), ElementsAre(kBadGuid, kBadGuid));
}

// Starts on 2024-03-05 08:00, 2024-03-06 01:00 and 2024-03-05 20:00 UTC.
std::string ThreeSessionsOnTwoDays() {
  // The session of March 6 stands between the two of March 5, so a filter that stopped at the
  // first other day would miss the evening one.
  return Section("mar5-morning", {{"REMOTE_STIME", "1709625600"}}) +
         Section("mar6", {{"REMOTE_STIME", "1709686800"}}) +
         Section("mar5-evening", {{"REMOTE_STIME", "1709668800"}});
}

// The filter value may be any second of the day. Noon lies after one of the two matching starts
// and before the other, and equals neither.
TEST_F(IndexReaderTest, ADayFilterListsTheSessionsThatStartedOnThatDay) {
  WriteIndex(ThreeSessionsOnTwoDays());
  Playback played = PlayBackDay(1709640000);  // 2024-03-05 12:00
  EXPECT_EQ(played.result, 2);
  EXPECT_THAT(played.Guids(), ElementsAre("mar5-morning", "mar5-evening"));
  EXPECT_THAT(debug_.lines(), ElementsAre(kFiltered));
}

TEST_F(IndexReaderTest, ADayFilterThatMatchesNoneReturnsMinusOne) {
  WriteIndex(ThreeSessionsOnTwoDays());
  Playback played = PlayBackDay(315626635);  // 1980-01-02
  // With all three sessions filtered out the result is -1, not a count of 0.
  EXPECT_EQ(played.result, -1);
  EXPECT_THAT(played.records, IsEmpty());
  EXPECT_EQ(debug_.lines(), std::vector<std::string>(3, kFiltered));
}

// 1704119400 is 14:30 UTC on January 1, which is 23:30 nine hours further east. An hour later the
// local date has changed but the UTC date has not, so comparing UTC dates would deliver both
// sessions.
TEST_F(IndexReaderTest, TheDayFilterFollowsTheLocalCalendarAcrossMidnight) {
  // Two sessions, at 23:30 and at 00:30 local time on consecutive days, that
  // both lie on one UTC date.
  const struct {
    // In a POSIX zone text the number counts hours west of UTC: JST-9 is nine hours ahead, and
    // EST5EDT is five hours behind in winter.
    const char* zone;
    int32_t late, early;
    const char* late_text;
    const char* early_text;
  } cases[] = {
      {"JST-9", 1704119400, 1704123000, "Mon Jan 01 23:30:00 2024\n", "Tue Jan 02 00:30:00 2024\n"},
      // In winter: under Wine, once the C runtime has taken the system's zone
      // (TZ unset, as between tests), a later TZ loses its daylight saving.
      {"EST5EDT", 1704169800, 1704173400, "Mon Jan 01 23:30:00 2024\n",
       "Tue Jan 02 00:30:00 2024\n"},
  };
  for (const auto& c : cases) {
    // Replaces the fixture's UTC for this pass of the loop and must be set before the reads that
    // depend on it.
    ScopedTimeZone zone(c.zone);
    WriteIndex(Section("late", {{"REMOTE_STIME", std::to_string(c.late)}}) +
               Section("early", {{"REMOTE_STIME", std::to_string(c.early)}}));
    // Each session's own start serves as the filter once, so one session matches and the other
    // leaves the line.
    for (int32_t day : {c.late, c.early}) {
      Playback played = PlayBackDay(day);
      // Stops here on a wrong count, because the checks below use records[0].
      ASSERT_EQ(played.result, 1) << c.zone << " " << day;
      EXPECT_EQ(played.records[0].guid, day == c.late ? "late" : "early") << c.zone;
      EXPECT_EQ(played.records[0].start_text, day == c.late ? c.late_text : c.early_text) << c.zone;
      EXPECT_THAT(debug_.lines(), ElementsAre(kFiltered)) << c.zone;
    }
  }
}

// One time read again under another zone, and back: each text is that
// zone's local time, however often the same second was asked for before.
TEST_F(IndexReaderTest, OneTimeReadUnderEachZoneInTurnGivesThatZonesText) {
  WriteIndex(Section("one", {{"REMOTE_STIME", "1704119400"}}));
  const struct {
    const char* zone;
    const char* text;
  } cases[] = {
      {"UTC0", "Mon Jan 01 14:30:00 2024\n"},
      {"JST-9", "Mon Jan 01 23:30:00 2024\n"},
      {"UTC0", "Mon Jan 01 14:30:00 2024\n"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.zone);
    // The second pass asks for the same second in the same zone, so a text kept from the first is
    // checked as well. The return to UTC in the last row would show one kept from the other zone.
    for (int pass = 0; pass < 2; ++pass) {
      Playback played = PlayBack();
      ASSERT_EQ(played.result, 1) << c.zone;
      EXPECT_EQ(played.records[0].start_text, c.text) << c.zone;
    }
  }
}

TEST_F(IndexReaderTest, SessionsAfter2038KeepTheirDates) {
  // 2147483648 is one more than a signed 32-bit number can hold and would turn negative in one.
  // The later pair must also keep its hour between start and finish.
  WriteIndex(Section("2038", {{"REMOTE_STIME", "2147483648"}}) +
             Section("2100", {{"REMOTE_STIME", "4102444800"}, {"REMOTE_FTIME", "4102448400"}}));
  Playback played = PlayBack();
  ASSERT_EQ(played.result, 2);
  EXPECT_EQ(played.records[0].session.startTime, 2147483648);
  EXPECT_EQ(played.records[0].start_text, "Tue Jan 19 03:14:08 2038\n");
  EXPECT_EQ(played.records[1].session.startTime, 4102444800);
  EXPECT_EQ(played.records[1].session.finishTime, 4102448400);
  EXPECT_EQ(played.records[1].start_text, "Fri Jan 01 00:00:00 2100\n");
  EXPECT_EQ(played.records[1].finish_text, "Fri Jan 01 01:00:00 2100\n");
  EXPECT_THAT(debug_.lines(), IsEmpty());
}

TEST_F(IndexReaderTest, AViewerThatDestroysItsWindowStopsTheRead) {
  // The section without a start is skipped before any window test.
  WriteIndex(Section("a", {{"REMOTE_STIME", "1"}}) + Section("b", {{"REMOTE_STIME", "2"}}) +
             Section("c", {{"REMOTE_STIME", "3"}}) + Section("no-start", {}));
  const struct {
    size_t destroy_at;
    int32_t result;
  } cases[] = {{3, 3}, {2, -1}, {1, -1}};
  // Losing the window on the third record still gives 3, since no session with a start is left to
  // deliver. After the first or second, another would need the window, and the read returns -1 in
  // place of the count so far.
  for (const auto& c : cases) {
    on_record_ = [&](RecordingViewer& v) {
      // The record is already in the list when the callback runs, so the size is its number,
      // counted from 1.
      if (v.records().size() == c.destroy_at) v.Destroy();
    };
    Playback played = PlayBack();
    EXPECT_EQ(played.result, c.result) << c.destroy_at;
    EXPECT_EQ(played.records.size(), c.destroy_at);
    // The section without a start comes last, so its line is expected when the walk gets to the
    // end.
    if (c.destroy_at == 3) {
      EXPECT_THAT(debug_.lines(), ElementsAre(kNoStart));
    }
  }
}

// The viewer writes to the index from inside the read. {B} moves behind {C} in the file, yet the
// walk keeps its first order and delivers {B} once, with the new owner.
TEST_F(IndexReaderTest, AViewerThatRestartsALaterSessionMidWalkGetsItsNewTexts) {
  WriteIndex(Section("{A}", {{"REMOTE_STIME", "315626635"}, {"OWNER_ID", "a"}}) +
             Section("{B}", {{"REMOTE_STIME", "315626636"}, {"OWNER_ID", "old"}}) +
             Section("{C}", {{"REMOTE_STIME", "315626637"}, {"OWNER_ID", "c"}}));
  on_record_ = [](RecordingViewer& viewer) {
    // Restarts {B} on the first record alone; the later deliveries leave the index as it is.
    if (viewer.records().size() != 1) return;
    SessionRecord restart = {};
    restart.guid = "{B}";
    restart.ownerId = "new";
    // A failing ASSERT_EQ returns from the lambda, not from the test, and compiles there because
    // the lambda returns void.
    ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &restart), 1);  // moves {B} to the end
  };
  Playback played = PlayBack();
  EXPECT_EQ(played.result, 3);
  EXPECT_THAT(played.Guids(), ElementsAre("{A}", "{B}", "{C}"));
  ASSERT_EQ(played.records.size(), 3u);
  EXPECT_EQ(played.records[1].owner_id, "new");
}

// Another process starts a session after every record the viewer receives:
// the walk reads its snapshot through and takes the index in anew at most
// once per walk's worth of reads, not once per record (the reader looks at
// the file every 10 ms, so each record waits that long).
TEST_F(IndexReaderTest, AnIndexThatAnotherWriterKeepsChangingIsReadAboutOnce) {
  constexpr int kSessions = 20;
  std::string bytes;
  std::vector<std::string> guids;
  for (int i = 0; i < kSessions; ++i) {
    guids.push_back("{S" + std::to_string(i) + "}");
    bytes += Section(guids.back(), {{"REMOTE_STIME", std::to_string(315626635 + i)}});
  }
  WriteIndex(bytes);
  on_record_ = [&](RecordingViewer& viewer) {
    // The viewer's count numbers the new sessions {N1}, {N2} and so on, so none shares a name with
    // an {S...} session.
    bytes += Section("{N" + std::to_string(viewer.records().size()) + "}",
                     {{"REMOTE_STIME", "315626635"}});
    WriteIndex(bytes);
    // Longer than the 10 ms between two looks at the file, so the reader gets the chance to see a
    // change before each next record.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  };
  // The counter keeps running, so the test compares the difference and not the value.
  uint64_t loads = profile::FileLoads();
  Playback played = PlayBack();
  EXPECT_EQ(played.result, kSessions);
  // The sessions added during the walk are not delivered by it.
  EXPECT_EQ(played.Guids(), guids);
  EXPECT_LE(profile::FileLoads() - loads, 2u) << "its first read and at most one more";
}

// Sessions that the index names but that have no folder (an index copied
// without them, or written by another program, so no writer has counted
// its versions): each log read looks the session up in the index, which
// is read once for them all, not once per read.
TEST_F(IndexReaderTest, LogReadsOfSessionsWithoutFoldersReadTheIndexOnce) {
  constexpr int kSessions = 2000;
  std::string bytes;
  for (int i = 0; i < kSessions; ++i) {
    bytes += Section("{S" + std::to_string(i) + "}", {{"REMOTE_STIME", "315626635"}});
  }
  WriteIndex(bytes);
  // Older than the file system's step, as an index copied in is.
  std::filesystem::path index = LogDir() + test::Sep() + "VQIndex.db";
  // A file as fresh as that step could change again without a new time, which would be a reason to
  // read it again. An hour back rules that out.
  std::filesystem::last_write_time(index,
                                   std::filesystem::last_write_time(index) - std::chrono::hours(1));
  RecordingViewer viewer;
  uint64_t loads = profile::FileLoads();
  for (int i = 0; i < kSessions; ++i) {
    std::string guid = "{S" + std::to_string(i) + "}";
    // For this kind of read the second argument is the session's GUID, not a day. The -1 says
    // there was nothing to deliver.
    ASSERT_EQ(dlVQLogRead(LOG_MESSAGE, guid.c_str(), viewer.window()), -1) << guid;
  }
  EXPECT_LE(profile::FileLoads() - loads, 1u);
}

TEST_F(IndexReaderTest, AMissingOrEmptyIndexOrOneWithoutSectionsGivesMinusOneSilently) {
  // No index has been written yet, so this read finds no file. The loop then tries an empty file
  // and one whose lines stand under no heading.
  Playback played = PlayBack();
  EXPECT_EQ(played.result, -1);
  for (const char* bytes : {"", "no section\r\n;REMOTE_STIME=1\r\n"}) {
    WriteIndex(bytes);
    played = PlayBack();
    EXPECT_EQ(played.result, -1) << bytes;
    EXPECT_THAT(played.records, IsEmpty());
    EXPECT_THAT(debug_.lines(), IsEmpty());
  }
}

TEST_F(IndexReaderTest, SessionsOfTheWritersReadBackAsWritten) {
  SessionRecord start = {};
  start.guid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
  start.ownerId = "owner";
  start.agentIp = "10.0.0.7";
  start.stepTrace = 1;
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);
  SessionRecord finish = {};
  finish.guid = start.guid;
  finish.finished = 1;
  finish.stepTrace = 1;
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &finish), 1);
  Playback played = PlayBack();
  ASSERT_EQ(played.result, 1);
  const Delivered& d = played.records[0];
  EXPECT_EQ(d.guid, start.guid);
  EXPECT_EQ(d.owner_id, "owner");
  EXPECT_EQ(d.agent_ip, "10.0.0.7");
  // agentPc was null in the start record, so the index has no such key and the viewer gets an
  // empty text.
  EXPECT_EQ(d.agent_pc, "");
  EXPECT_EQ(d.session.stepTrace, 1);
  // The writers put the times they used into the records, so these can be compared exactly.
  EXPECT_EQ(d.session.startTime, start.startTime);
  EXPECT_EQ(d.session.finishTime, finish.finishTime);
  std::tm local = {};
  ASSERT_TRUE(platform::LocalTimeOf(start.startTime, &local));
  // The start is the current time, so the expected text is worked out from it here.
  EXPECT_EQ(d.start_text, FormatTimeText(local));
  EXPECT_TRUE(d.has_finish_text);
}

#ifndef _WIN32
// A UTF-16 index converts to UTF-8 text here, which can be longer than the
// file: the list of its section names must still arrive whole.
TEST_F(IndexReaderTest, AUtf16IndexWhoseNamesOutgrowTheFileIsReadWhole) {
  // Puts the low byte of each unit first, matching the FF FE mark written in front.
  auto utf16 = [](const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
  };
  const std::u16string name(42, u'\u4E00');  // 126 bytes of UTF-8 each
  std::u16string text;
  // The tag brings each name to 127 bytes, the longest that passes. Five names with a zero after
  // each need 640 bytes, and "z" two more, while the UTF-16 file has only 532: a buffer of the
  // file's size would be too small.
  for (char16_t tag : {u'1', u'2', u'3', u'4', u'5'}) text += u"[" + name + tag + u"]\r\n";
  // Stands last, so a list cut short would lose the one session that has a start.
  text += u"[z]\r\nREMOTE_STIME=1709625600\r\n";
  WriteIndex("\xFF\xFE" + utf16(text));
  Playback played = PlayBack();
  EXPECT_EQ(played.result, 1);
  EXPECT_THAT(played.Guids(), ElementsAre("z"));
  // Five lines about the start, and none about the GUID, show that the long names passed the
  // length check.
  EXPECT_EQ(debug_.lines(), std::vector<std::string>(5, kNoStart));
}
#endif

TEST(TimeTextTest, IsTheWeekdayMonthDayTimeAndYearWithLeadingZeros) {
  const struct {
    // Together the rows use each month and each weekday name at least once. Other rows check
    // leading zeros, a leap day and a year of five digits.
    int year, month, day, hour, minute, second, weekday;
    const char* text;
  } cases[] = {
      {1980, 1, 2, 2, 3, 55, 3, "Wed Jan 02 02:03:55 1980\n"},
      {2024, 2, 29, 0, 0, 0, 4, "Thu Feb 29 00:00:00 2024\n"},
      {2038, 1, 19, 3, 14, 8, 2, "Tue Jan 19 03:14:08 2038\n"},
      {2100, 12, 31, 23, 59, 59, 5, "Fri Dec 31 23:59:59 2100\n"},
      {1999, 5, 9, 9, 9, 9, 0, "Sun May 09 09:09:09 1999\n"},
      {2001, 6, 30, 10, 0, 0, 6, "Sat Jun 30 10:00:00 2001\n"},
      {2002, 7, 1, 0, 0, 0, 1, "Mon Jul 01 00:00:00 2002\n"},
      {2003, 8, 1, 0, 0, 0, 5, "Fri Aug 01 00:00:00 2003\n"},
      {2004, 9, 1, 0, 0, 0, 3, "Wed Sep 01 00:00:00 2004\n"},
      {2005, 10, 1, 0, 0, 0, 6, "Sat Oct 01 00:00:00 2005\n"},
      {2006, 11, 1, 0, 0, 0, 3, "Wed Nov 01 00:00:00 2006\n"},
      {2007, 3, 1, 0, 0, 0, 4, "Thu Mar 01 00:00:00 2007\n"},
      {2008, 4, 1, 0, 0, 0, 2, "Tue Apr 01 00:00:00 2008\n"},
      {12024, 1, 1, 0, 0, 0, 1, "Mon Jan 01 00:00:00 12024\n"},
  };
  for (const auto& c : cases) {
    std::tm local = {};
    // tm_year counts from 1900 and tm_mon from 0, so January 1980 is stored as 80 and 0.
    local.tm_year = c.year - 1900;
    local.tm_mon = c.month - 1;
    local.tm_mday = c.day;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_sec = c.second;
    // Filled in by hand, with Sunday as 0, since nothing here works it out from the date.
    local.tm_wday = c.weekday;
    EXPECT_EQ(FormatTimeText(local), c.text);
  }
}

TEST(IndexTimeTest, IsReadAsASignedDecimalNumber) {
  const struct {
    // Leading blanks and one sign are accepted, and reading stops at the first character that is
    // not a digit. Without digits the value is 0, which the reader treats as no start.
    // 18446744073709551615 is 2^64 - 1, which wraps to -1.
    const char* text;
    int64_t value;
  } cases[] = {
      {"1709625600", 1709625600},
      {" \t1709625600", 1709625600},
      {"+42", 42},
      {"-42", -42},
      {"12abc", 12},
      {"1 2", 1},
      {"4102444800", 4102444800},
      {"9223372036854775807", INT64_MAX},
      // The index's unsigned text of a negative time reads back as that time.
      {"18446744073709551615", -1},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"+-1", 0},
      {"0", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIndexTime(c.text), c.value) << c.text;
}

TEST(SameDayTest, ComparesYearMonthAndDayOnly) {
  std::tm a = {};
  // 2024-03-05, as years count from 1900 and months from 0. The copy differs in hour, minute and
  // weekday, which must not matter.
  a.tm_year = 124;
  a.tm_mon = 2;
  a.tm_mday = 5;
  a.tm_hour = 0;
  std::tm b = a;
  b.tm_hour = 23;
  b.tm_min = 59;
  b.tm_wday = 4;
  EXPECT_TRUE(IsSameDay(a, b));
  // Each pass raises one field by one: the year, then the month, then the day. The same day number
  // in another month or year is thus not the same day.
  for (int field = 0; field < 3; ++field) {
    std::tm c = a;
    (field == 0 ? c.tm_year : field == 1 ? c.tm_mon : c.tm_mday) += 1;
    EXPECT_FALSE(IsSameDay(a, c)) << field;
  }
}

}  // namespace
}  // namespace vqlog
