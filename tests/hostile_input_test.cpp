// Hostile session GUIDs and texts through every export: nothing is created
// or removed outside the log folder, no key or section is injected into the
// index, and every refusal is a failure result with a line that says why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/support.h"
#include "vqlog.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vqlog {
namespace {

using test::DebugCapture;
using test::IndexText;
using test::RecordingViewer;
using test::Sep;
using test::TempFolder;
using test::Tree;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr char kKept[] = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
constexpr char kBadGuid[] = "SystemException: Invalid session GUID.";
constexpr char kFailLine[] = "SystemException: Fail to WriteLog.";

const char* const kLogFiles[] = {nullptr,       "VQConsult.log", "VQSystem.log", "VQMessage.log",
                                 "VQTrans.log", "VQHistory.log", "VQDbg.log"};
const char* const kOpenFailures[] = {
    nullptr,
    nullptr,
    "FileException: VQLoad_SystemLog, fail to open logfile\n",
    "FileException: VQLoad_MessageLog, fail to open logfile\n",
    "FileException: VQLoad_TransFTPLog, fail to open logfile\n",
    "FileException: VQLoad_HistoryLog, fail to open logfile.\n",
    "FileException: VQLoad_DebugLog, fail to open logfile\n",
};

// GUIDs that would name another folder than one in the log folder, another
// index section than their own, or a device. outside: the absolute path of a
// folder outside the log folder.
std::vector<std::string> HostileGuids(const std::string& outside) {
  return {
      // Traversal and separators.
      "..",
      ".",
      "../x",
      "..\\x",
      "../../x",
      "..\\..\\x",
      "../../../x",
      "x/..",
      "x\\..",
      "a/../x",
      "/",
      "\\",
      "a/b",
      "a\\b",
      // Absolute paths.
      outside,
      "/x",
      "\\x",
      "C:\\x",
      "C:x",
      "c:",
      "\\\\server\\share\\x",
      "//server/share/x",
      "\\\\?\\C:\\x",
      "\\\\.\\NUL",
      // Devices, in any case, with extensions.
      "CON",
      "con",
      "cOn",
      "PRN",
      "AUX",
      "NUL",
      "nul",
      "COM1",
      "com1",
      "COM9",
      "LPT1",
      "lpt1",
      "LPT9",
      "CON.txt",
      "nul.log",
      "Com1.tar.gz",
      "LPT1.",
      "NUL .txt",
      "aux  .x",
      "COM\xB9",
      "LPT\xB2",
      "CON ",
      // Control characters.
      "\t",
      "a\tb",
      "a\nb",
      "a\rb",
      "a\r\nb",
      "\x01",
      "\x1f",
      "x\x7f",
      // Brackets and the other characters Windows keeps out of names; "~"
      // makes short names that can alias another session's folder.
      "[",
      "]",
      "[x]",
      "a[b",
      "a]b",
      "a:b",
      "a*b",
      "a?b",
      "a\"b",
      "a<b",
      "a>b",
      "a|b",
      "A-LONG~1",
      // Empty, and blanks or dots at the ends.
      "",
      " ",
      " x",
      "x ",
      "x.",
      "...",
      // Overlong.
      std::string(128, 'g'),
      std::string(300, 'g'),
      std::string(70000, 'g'),
  };
}

// What the index reader hands on of a stored text: line breaks became blanks,
// blanks at the ends go, and at most size - 1 characters arrive.
std::string AsDelivered(const std::string& text, size_t size) {
  std::string value = text;
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  size_t begin = value.find_first_not_of(" \t\v");
  if (begin == std::string::npos) return "";
  value = value.substr(begin, value.find_last_not_of(" \t\v") - begin + 1);
  return value.substr(0, size - 1);
}

class HostileInputTest : public ::testing::Test {
 protected:
  // The root lies two folders deep in base_, so that traversal has
  // somewhere to go that the test can watch.
  void SetUp() override {
    root_ = base_ / "a" + Sep() + "b";
    outside_ = base_ / "outside";
    for (const std::string& folder : {root_ + Sep() + "x", base_ / "a" + Sep() + "x", outside_}) {
      test::MakeFolder(folder);
      test::WriteFile(folder + Sep() + "keep.txt", "keep");
    }
    dlVQLogInitData(root_.c_str());
    SessionRecord r = {};
    r.guid = kKept;
    ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1);
    ASSERT_EQ(Write(LOG_MESSAGE, kKept, "kept"), 1);
    debug_.Clear();
  }

  std::string LogDir() const { return root_ + Sep() + "VQLog"; }
  // The name in a snapshot of base_ of a path in the log folder.
  static std::string InLog(const std::string& name) {
    return Sep() + "a" + Sep() + "b" + Sep() + "VQLog" + Sep() + name;
  }
  std::string Index() const { return test::ReadFile(LogDir() + Sep() + "VQIndex.db"); }

  static int32_t Write(int32_t type, const std::string& guid, const std::string& text,
                       int32_t value = 0) {
    LogEntry e = {guid.c_str(), text.c_str(),
                  type == LOG_SYSTEM ? static_cast<int32_t>(text.size()) : value, 0};
    return dlVQLogWrite(type, &e);
  }

  TempFolder base_;
  std::string root_, outside_;
  DebugCapture debug_;
  RecordingViewer viewer_;
};

TEST_F(HostileInputTest, EveryWriterRefusesAHostileGuidAndSaysSo) {
  Tree before = test::Snapshot(base_.path());
  std::vector<std::string> here = test::Entries(".");
  for (const std::string& guid : HostileGuids(outside_)) {
    SCOPED_TRACE(guid.substr(0, 40));
    for (int32_t finished : {0, 1}) {
      SessionRecord r = {};
      r.guid = guid.c_str();
      r.ownerId = "owner";
      r.finished = finished;
      debug_.Clear();
      EXPECT_EQ(dlVQLogWrite(LOG_INDEX, &r), 0);
      EXPECT_THAT(debug_.lines(), ElementsAre(kBadGuid, kFailLine));
      EXPECT_EQ(r.startTime + r.finishTime, 0);
    }
    for (int32_t type = LOG_CONSULT; type <= LOG_DEBUG; ++type) {
      debug_.Clear();
      EXPECT_EQ(Write(type, guid, "text", 1), 0) << type;
      // The record writers add no line of their own, as for any failure.
      EXPECT_THAT(debug_.lines(), ElementsAre(kFailLine)) << type;
    }
  }
  EXPECT_EQ(test::Snapshot(base_.path()), before);
  EXPECT_EQ(test::Entries("."), here);
}

TEST_F(HostileInputTest, EveryReaderRefusesAHostileGuidAndSaysSo) {
  Tree before = test::Snapshot(base_.path());
  std::vector<std::string> here = test::Entries(".");
  for (const std::string& guid : HostileGuids(outside_)) {
    SCOPED_TRACE(guid.substr(0, 40));
    for (int32_t type = LOG_CONSULT; type <= LOG_DEBUG; ++type) {
      debug_.Clear();
      EXPECT_EQ(dlVQLogRead(type, guid.c_str(), viewer_.window()), -1) << type;
      // The reader's line, if it has one, then the file it could not read.
      const std::vector<std::string>& lines = debug_.lines();
      ASSERT_EQ(lines.size(), kOpenFailures[type] != nullptr ? 2u : 1u) << type;
      if (kOpenFailures[type] != nullptr) {
        EXPECT_EQ(lines[0], kOpenFailures[type]);
      }
      std::string file = Sep() + kLogFiles[type];
      EXPECT_EQ(lines.back().substr(lines.back().size() - file.size()), file);
    }
  }
  EXPECT_THAT(viewer_.records(), IsEmpty());
  EXPECT_EQ(test::Snapshot(base_.path()), before);
  EXPECT_EQ(test::Entries("."), here);
}

TEST_F(HostileInputTest, ADayFarFromEverySessionListsNothing) {
  for (int32_t day : {INT_MIN, -1, 0, INT_MAX}) {
    debug_.Clear();
    EXPECT_EQ(dlVQLogRead(LOG_INDEX, &day, viewer_.window()), -1) << day;
    EXPECT_THAT(debug_.lines(), ElementsAre("VQLoad_IndexLog, Filtered Data.")) << day;
  }
  EXPECT_THAT(viewer_.records(), IsEmpty());
}

TEST_F(HostileInputTest, RetentionClearsNothingThatAHostileSectionNames) {
  // Sections that a hand-made index can hold, each expired since 1970, and
  // what they would name beside and above the log folder.
  const std::vector<std::string> names = {
      "..",  ".",   "../x",    "..\\x",   "../../x",  "..\\..\\x", outside_,
      "a/b", "CON", "nul.log", "COM\xB9", "A-LONG~1", "x.",        std::string(128, 'g'),
  };
  std::string index = Index();
  for (const std::string& name : names) {
    index += "[" + name + "]\r\nREMOTE_STIME=1\r\nSTEP_TRACE=0\r\n";
  }
  test::WriteFile(LogDir() + Sep() + "VQIndex.db", index);
  test::MakeFolder(LogDir() + Sep() + "a");  // what "a/b" would reach into
  Tree before = test::Snapshot(base_.path());

  EXPECT_EQ(dlVQLogClear(1), 0);
  Tree after = test::Snapshot(base_.path());
  after.erase(InLog("VQIndex.db"));
  before.erase(InLog("VQIndex.db"));
  EXPECT_EQ(after, before);
  // The sections go; the session that is not expired stays.
  IndexText left = test::ParseIndexText(Index());
  ASSERT_EQ(left.sections.size(), 1u);
  EXPECT_EQ(left.sections[0].name, kKept);
}

TEST_F(HostileInputTest, OddButHarmlessGuidsStayInTheirOwnFolderAndSection) {
  const std::vector<std::string> guids = {"x=y",
                                          ";x",
                                          "#x",
                                          "a b",
                                          "CONSOLE",
                                          "COM0",
                                          "LPT10",
                                          "NULL",
                                          "con1",
                                          "x..y",
                                          ".x",
                                          "...x",
                                          std::string(127, 'g')};
  Tree before = test::Snapshot(base_.path());
  for (const std::string& guid : guids) {
    SessionRecord r = {};
    r.guid = guid.c_str();
    EXPECT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1) << guid;
    EXPECT_EQ(Write(LOG_MESSAGE, guid, "hello"), 1) << guid;
    EXPECT_EQ(dlVQLogRead(LOG_MESSAGE, guid.c_str(), viewer_.window()), 1) << guid;
  }
  EXPECT_THAT(debug_.lines(), IsEmpty());

  // Each has its own folder with its own file, and nothing else appeared.
  Tree after = test::Snapshot(base_.path());
  for (const std::string& guid : guids) {
    std::string folder = InLog(guid);
    EXPECT_EQ(after[folder], "<folder>") << guid;
    EXPECT_EQ(after[folder + Sep() + "VQMessage.log"].size(), 2u + 20u + 6u) << guid;
    after.erase(folder);
    after.erase(folder + Sep() + "VQMessage.log");
  }
  after.erase(InLog("VQIndex.db"));
  before.erase(InLog("VQIndex.db"));
  EXPECT_EQ(after, before);

  // And its own section, listed under its own name.
  IndexText index = test::ParseIndexText(Index());
  EXPECT_TRUE(index.whole);
  std::vector<std::string> names = {kKept};
  names.insert(names.end(), guids.begin(), guids.end());
  std::vector<std::string> sections;
  for (const auto& s : index.sections) sections.push_back(s.name);
  EXPECT_EQ(sections, names);
  RecordingViewer viewer;
  EXPECT_EQ(dlVQLogRead(LOG_INDEX, nullptr, viewer.window()), static_cast<int32_t>(names.size()));
  std::vector<std::string> listed;
  for (const auto& d : viewer.records()) listed.push_back(d.guid);
  EXPECT_EQ(listed, names);
}

#ifdef _WIN32
TEST_F(HostileInputTest, AShortNameCannotReachAnotherSessionsFolder) {
  const std::string guid = "a-long-session-name";
  SessionRecord r = {};
  r.guid = guid.c_str();
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1);
  ASSERT_EQ(Write(LOG_CONSULT, guid, "mine"), 1);
  char short_path[MAX_PATH];
  std::string folder = LogDir() + Sep() + guid;
  ASSERT_GT(GetShortPathNameA(folder.c_str(), short_path, MAX_PATH), 0u);
  std::string alias = std::string(short_path).substr(std::string(short_path).rfind('\\') + 1);
  ASSERT_NE(alias, guid);
  std::string file = test::ReadFile(folder + Sep() + "VQConsult.log");

  debug_.Clear();
  EXPECT_EQ(Write(LOG_CONSULT, alias, "not mine"), 0) << alias;
  EXPECT_THAT(debug_.lines(), ElementsAre(kFailLine));
  EXPECT_EQ(dlVQLogRead(LOG_CONSULT, alias.c_str(), viewer_.window()), -1);
  EXPECT_EQ(test::ReadFile(folder + Sep() + "VQConsult.log"), file);
  EXPECT_THAT(viewer_.records(), IsEmpty());
}
#endif

// Texts that would make a line, a key or a section of their own if they
// were stored as they are, and texts longer than anything that is read back.
std::vector<std::string> HostileTexts() {
  return {"\r",
          "\n",
          "\r\n",
          "a\rb",
          "x\r\n[Evil]\r\nadmin=1",
          std::string("\n[") + kKept + "]\nREMOTE_FTIME=1",
          "[Evil]",
          "[",
          "]",
          "=",
          "a=b",
          "==",
          "REMOTE_STIME=1",
          ";x",
          std::string(1000, 'o'),
          std::string(65535, 'o'),
          std::string(65536, 'o'),
          std::string(70000, 'o')};
}

TEST_F(HostileInputTest, HostileTextsInjectNoKeyOrSectionIntoTheIndex) {
  const std::vector<std::string> keys = {"REMOTE_STIME", "OWNER_ID",   "AGENT_PC",
                                         "AGENT_IP",     "AGENT_OS",   "REMOTE_MODE",
                                         "REMOTE_TYPE",  "STEP_TRACE", "REMOTE_FTIME"};
  for (const std::string& text : HostileTexts()) {
    SCOPED_TRACE(text.substr(0, 30));
    for (int32_t finished : {0, 1}) {
      SessionRecord r = {};
      r.guid = "target";
      r.ownerId = r.agentPc = r.agentIp = r.agentOs = r.remoteMode = r.remoteType = text.c_str();
      r.finished = finished;
      EXPECT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1);
    }
    EXPECT_THAT(debug_.lines(), IsEmpty());
    IndexText index = test::ParseIndexText(Index());
    EXPECT_TRUE(index.whole);
    ASSERT_EQ(index.sections.size(), 2u);
    EXPECT_EQ(index.sections[0].name, kKept);
    EXPECT_EQ(index.sections[1].name, "target");
    EXPECT_THAT(index.Keys("target"), ElementsAreArray(keys));

    RecordingViewer viewer;
    ASSERT_EQ(dlVQLogRead(LOG_INDEX, nullptr, viewer.window()), 2);
    const test::Delivered& d = viewer.records()[1];
    EXPECT_EQ(d.owner_id, AsDelivered(text, 128));
    EXPECT_EQ(d.agent_pc, AsDelivered(text, 128));
    EXPECT_EQ(d.agent_ip, AsDelivered(text, 46));
    EXPECT_EQ(d.agent_os, AsDelivered(text, 128));
    EXPECT_EQ(d.remote_mode, AsDelivered(text, 32));
    EXPECT_EQ(d.remote_type, AsDelivered(text, 32));
    EXPECT_NE(d.session.finishTime, 1);
  }
}

TEST_F(HostileInputTest, RecordsKeepHostileTextsAsTheyAreAndRefuseOverlongOnes) {
  std::string index = Index();
  for (const std::string& text : HostileTexts()) {
    SCOPED_TRACE(text.substr(0, 30));
    for (int32_t type = LOG_CONSULT; type <= LOG_DEBUG; ++type) {
      size_t limit = type == LOG_SYSTEM ? SIZE_MAX : type == LOG_CONSULT ? 65535 : 65514;
      debug_.Clear();
      RecordingViewer viewer;
      if (text.size() > limit) {
        std::string file = test::ReadFile(LogDir() + Sep() + kKept + Sep() + kLogFiles[type]);
        EXPECT_EQ(Write(type, kKept, text, 9), 0) << type;
        EXPECT_THAT(debug_.lines(), ElementsAre(kFailLine)) << type;
        EXPECT_EQ(test::ReadFile(LogDir() + Sep() + kKept + Sep() + kLogFiles[type]), file);
        continue;
      }
      ASSERT_EQ(Write(type, kKept, text, 9), 1) << type;
      ASSERT_GE(dlVQLogRead(type, kKept, viewer.window()), 1) << type;
      const test::Delivered& last = viewer.records().back();
      std::string stored = type == LOG_CONSULT || type == LOG_SYSTEM
                               ? last.text
                               : last.text.substr(20);  // after the time stamp
      EXPECT_EQ(stored, text + '\0') << type;
    }
  }
  EXPECT_EQ(Index(), index);
}

}  // namespace
}  // namespace vqlog
