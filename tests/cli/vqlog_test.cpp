// vqlog as its users run it, a separate program, against logs that its demo
// and this test wrote through the library: exit codes, output, JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "temp_folder.h"
#include "vqlog.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vqlog::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// Path of the program under test, taken from the VQLOG_PROGRAM macro, which must be defined as a
// string when this test is compiled. On Windows its forward slashes become backslashes, the
// separator that kSep uses there. Vqlog goes through here, and so do the tests that start a
// ChildProcess, a shell or a terminal themselves.
std::string Program() {
  std::string program = VQLOG_PROGRAM;
#ifdef _WIN32
  std::replace(program.begin(), program.end(), '/', '\\');
#endif
  return program;
}

using cli::ReadFile;
using cli::TempFolder;

// Splits at line feeds. A final line feed adds no empty line, so "a\nb\n" and "a\nb" both give two
// lines and the size can be compared with a count of sessions or records. An empty line in the
// middle is kept, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every line of text as a JSON value; a line that does not parse fails.
std::vector<Json> JsonLines(const std::string& text) {
  std::vector<Json> values;
  for (const std::string& line : Lines(text)) {
    // The third argument turns exceptions off: text that is not JSON comes back as a discarded
    // value, which the check below reports together with the line, instead of a throw that would
    // end the test without naming it.
    Json value = Json::parse(line, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << "not JSON: " << line;
    // The checks are EXPECTs because gtest's ASSERT macros return without a value and so need a
    // void function. The value is pushed even after a failure, which keeps one entry for each
    // output line.
    EXPECT_TRUE(value.is_object()) << line;
    values.push_back(value);
  }
  return values;
}

// vqlog with args; VQLOG_ROOT is unset unless env sets it. Text output has
// CR LF line ends on Windows (platform_test checks them): the cases here
// compare its lines.
RunResult Vqlog(std::vector<std::string> args, const std::string& folder = "",
                EnvChanges env = {{"VQLOG_ROOT", std::nullopt}}) {
  // A caller's env replaces the default as a whole, so a case that passes its own has to name
  // VQLOG_ROOT again, or a root set in the surrounding environment would reach the program. The
  // folder is the one that the program runs in, which decides the root when neither the option nor
  // the environment does.
  args.insert(args.begin(), Program());
  RunResult result = Run(args, folder, env);
#ifdef _WIN32
  // Erasing one character at the position found drops the carriage return and keeps the line feed:
  // "a\r\nb" becomes "a\nb". Standard error is left as it came.
  for (size_t at; (at = result.out.find("\r\n")) != std::string::npos;) result.out.erase(at, 1);
#endif
  return result;
}

// The local calendar day of a calendar time, as "YYYY-MM-DD".
std::string DayOf(int64_t time) {
  std::time_t t = static_cast<std::time_t>(time);
  // localtime returns a pointer to a buffer that later calls reuse, so the value is copied at
  // once. The day is that of this process's time zone, so it agrees with vqlog's only where a case
  // leaves TZ alone.
  std::tm local = *std::localtime(&t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// Appends one record to a session's log through the library. The library keeps the root as state
// of the process, so dlVQLogInitData must have been called for the wanted root first. A failed
// ASSERT here leaves only this helper: the failure is recorded and the calling test goes on.
void WriteEntry(int type, const char* guid, const char* text, int32_t value = 0) {
  LogEntry entry = {guid, text, value, 0};
  ASSERT_EQ(dlVQLogWrite(type, &entry), 1);
}

void WriteBytes(const std::string& path, const std::string& bytes,
                std::ios::openmode mode = std::ios::trunc) {
  // Binary mode keeps zero bytes and "\r\n" as they were given, on Windows too. The default mode
  // replaces the file; std::ios::app adds to it. The stream closes on return, so a program started
  // afterwards finds the bytes there, but the folder has to exist already.
  std::ofstream file(path, std::ios::binary | std::ios::out | mode);
  file << bytes;
}

// One record of a time-stamped log as the library lays it out: a 16-bit
// length, the stamped text and its zero byte, and for transfers and debug
// lines a 16-bit code.
std::string StampedRecord(const std::string& stamped, bool with_code = false, int code = 0) {
  // The length counts the closing zero byte but not its own two bytes, and goes out low byte
  // first. "[01/02/26 11:00:00] anew" has 24 characters, so the length is 25, written as 0x19
  // 0x00, and the whole record takes 27 bytes.
  size_t length = stamped.size() + 1;
  std::string bytes;
  bytes += static_cast<char>(length & 0xFF);
  bytes += static_cast<char>(length >> 8);
  bytes += stamped;
  bytes += '\0';
  if (with_code) {
    bytes += static_cast<char>(code & 0xFF);
    bytes += static_cast<char>(code >> 8);
  }
  return bytes;
}

// An index section written by hand, for times that the library would stamp
// with the present.
void AppendSection(const std::string& root, const std::string& guid, long long start,
                   long long finish, const std::string& keys = "") {
  // The keys are whole "NAME=value\r\n" lines, since REMOTE_FTIME is appended straight after them.
  // A finish of 0 leaves that line out, which is how the tests make a session that has not
  // finished.
  std::string section =
      "[" + guid + "]\r\nREMOTE_STIME=" + std::to_string(start) + "\r\nSTEP_TRACE=0\r\n" + keys;
  if (finish != 0) section += "REMOTE_FTIME=" + std::to_string(finish) + "\r\n";
  // Makes the session's folder and the VQLog folder above it. An ofstream creates no folders, so
  // this has to come before the index is written, and it lets callers write to the paths that
  // SessionFile gives right afterwards.
  fs::create_directories(root + kSep + "VQLog" + kSep + guid);
  WriteBytes(root + kSep + "VQLog" + kSep + "VQIndex.db", section, std::ios::app);
}

// Only builds the path, in the layout root, VQLog, session, log name. Neither the folder nor the
// file needs to exist.
std::string SessionFile(const std::string& root, const std::string& guid, const char* name) {
  return root + kSep + "VQLog" + kSep + guid + kSep + name;
}

// Whether text holds a control character other than the line feed: C0, DEL,
// or C1 in UTF-8.
bool HasControl(const std::string& text) {
  // Goes byte by byte. A tab and a carriage return count as control characters, so text must have
  // had its Windows line ends reduced first, as Vqlog does.
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return true;
    // The C1 characters U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F in UTF-8. 0xC2 0x85 is
    // therefore reported, while 0xC2 0xA0, the no-break space, passes.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      return true;
    }
  }
  return false;
}

// The table of invocations spells both names out as literals, so a change here has to be made
// there as well.
constexpr char kHostSession[] = "{TEST-0002}";
constexpr char kOldSession[] = "OLD-SESSION";

// A root with three sessions: the demo's, finished; one that this test
// starts through the library and leaves running, with Latin-1 and UTF-8
// texts; and one that started on 2020-03-04 at 09:30 local time, whose index
// section is written by hand since the library stamps the present.
void MakeLogs(const std::string& root, std::string* demo_guid) {
  // The demo chooses its own GUID, so it is read back from the JSON listing. That works because
  // the root is fresh: the listing must hold exactly one session at this point, before the other
  // two are added.
  RunResult demo = Vqlog({"--root", root, "demo"});
  ASSERT_EQ(demo.code, 0) << demo.err;
  RunResult listed = Vqlog({"--root", root, "sessions", "--json"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  std::vector<Json> sessions = JsonLines(listed.out);
  ASSERT_EQ(sessions.size(), 1u);
  *demo_guid = sessions[0]["guid"];

  // The demo ran in a process of its own, so the library in this process still has to be pointed
  // at the root. The setting holds until the next call: a test that writes through the library
  // calls this for its own root first.
  dlVQLogInitData(root.c_str());
  // The empty initializer leaves finished at 0, so this write opens the session. No record with
  // finished set follows, and the session stays running, as the tests of --running, --finished and
  // the null finish need.
  SessionRecord start = {};
  start.guid = kHostSession;
  start.ownerId = "Jos\xE9";  // Latin-1
  start.agentPc = "KASSE-03";
  start.agentIp = "192.168.1.23";
  start.agentOs = "Windows 11 Pro";
  start.remoteMode = "view";
  start.remoteType = "unattended";
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);
  WriteEntry(LOG_MESSAGE, kHostSession, "Gr\xC3\xBC\xC3\x9F Gott");  // UTF-8
  // The line break is part of the record's text. JSON must give it back as it is, while the plain
  // listing must show it as the escapes \r\n so that one record stays on one line.
  WriteEntry(LOG_MESSAGE, kHostSession, "line one\r\nline two");

  std::tm old = {};
  // tm counts years from 1900 and months from 0, so 2 is March. With tm_isdst at -1 mktime works
  // out itself whether daylight saving time applied, and 09:30 stays 09:30 in the time zone of
  // whatever machine runs the test.
  old.tm_year = 2020 - 1900;
  old.tm_mon = 2;
  old.tm_mday = 4;
  old.tm_hour = 9;
  old.tm_min = 30;
  old.tm_isdst = -1;
  // The finish written below is this plus 600 seconds, which is where the expected 09:40:00, the
  // duration 600 in JSON and 0:10:00 in the table come from.
  long long old_start = static_cast<long long>(std::mktime(&old));
  std::ofstream index(root + kSep + "VQLog" + kSep + "VQIndex.db",
                      std::ios::binary | std::ios::app);
  index << "[" << kOldSession << "]\r\nREMOTE_STIME=" << old_start
        << "\r\nOWNER_ID=archive\r\nSTEP_TRACE=0\r\nREMOTE_FTIME=" << old_start + 600 << "\r\n";
  // Closing flushes the section to the index before the library adds a record to the same session,
  // so that the write below works on a log whose index names it.
  index.close();
  WriteEntry(LOG_CONSULT, kOldSession, "printer jam, floor 2");
}

// The suite shares one root with three sessions, made once, and one folder without logs. Tests
// only read the shared root or give it commands that are refused, because the numbers of sessions
// and records that they compare are fixed; a test that writes or clears logs makes a TempFolder of
// its own.
class VqlogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempFolder;
    empty_ = new TempFolder;
    demo_guid_ = new std::string;
    // MakeLogs needs both folders' owners and the string to exist already. The three objects are
    // plain pointers that live from here to TearDownTestSuite, across all tests of the suite.
    MakeLogs(root_->path(), demo_guid_);
  }
  static void TearDownTestSuite() {
    delete root_;
    delete empty_;
    delete demo_guid_;
  }

  // text with $ROOT, $EMPTY, $MISSING and $DEMO replaced.
  static std::string Expand(std::string text) {
    // $MISSING is a path below the empty folder that no test creates, so it stands for a root that
    // does not exist. $EMPTY exists and has to hold no VQLog folder.
    const std::pair<const char*, std::string> names[] = {{"$ROOT", root_->path()},
                                                         {"$EMPTY", empty_->path()},
                                                         {"$MISSING", *empty_ / "missing"},
                                                         {"$DEMO", *demo_guid_}};
    for (const auto& [name, value] : names) {
      // The search starts from the beginning after each replacement, so a text may name the same
      // placeholder several times. It also means that a value must not contain its own
      // placeholder, or the loop would not end.
      for (size_t at; (at = text.find(name)) != std::string::npos;) {
        text.replace(at, std::strlen(name), value);
      }
    }
    return text;
  }

  static TempFolder* root_;
  static TempFolder* empty_;
  static std::string* demo_guid_;
};

TempFolder* VqlogTest::root_ = nullptr;
TempFolder* VqlogTest::empty_ = nullptr;
std::string* VqlogTest::demo_guid_ = nullptr;

// One invocation and what it must give.
struct Case {
  // Placeholders of Expand may stand in args and in every expected text. A field left out keeps
  // its default: exit code 0 and no demand on the output. Designated initializers must follow the
  // order of these members, so a new field's place matters to the cases that set it.
  std::vector<std::string> args;
  int code = 0;
  std::vector<std::string> out = {};      // in standard output
  std::vector<std::string> err = {};      // in standard error
  std::vector<std::string> not_out = {};  // not in standard output
  bool json = false;                      // every output line is a JSON object
};

TEST_F(VqlogTest, InvocationsGiveTheirExitCodesAndOutput) {
  // The cases share one root, so none may change it: the clear commands on $ROOT are all refused.
  // A valid question that finds nothing gives 1, as --day 2001-01-01 does, while a command line
  // that cannot be taken gives 2, as --day 2021-02-29 does, since 2021 had no 29 February.
  const Case cases[] = {
      {.args = {"--version"}, .out = {"vqlog " DEVEZIVA_VERSION "\n"}},
      {.args = {"-V"}, .out = {"vqlog " DEVEZIVA_VERSION "\n"}},
      {.args = {"--help"}, .out = {"sessions", "show", "export", "clear", "demo", "--root"}},
      {.args = {"show", "--help"},
       .out = {"--log", "--follow", "--json"},
       .not_out = {"stop-after"}},
      {.args = {}, .code = 2, .err = {"vqlog: "}},
      {.args = {"frobnicate"}, .code = 2, .err = {"frobnicate"}},
      {.args = {"--root", "$ROOT", "sessions"},
       .out = {"GUID", "DURATION", "$DEMO", "support.alice", "ACCT-PC-0142", "10.20.30.142",
               "attended", "{TEST-0002}", "running", "OLD-SESSION", "archive", "0:10:00"}},
      {.args = {"--root", "$ROOT", "sessions", "--json"},
       .out = {"\"guid\":\"$DEMO\"", "\"running\":true", "\"duration\":600"},
       .json = true},
      {.args = {"--root", "$ROOT", "sessions", "--day", "2020-03-04"},
       .out = {"OLD-SESSION", "2020-03-04 09:30:00", "2020-03-04 09:40:00"},
       .not_out = {"$DEMO", "{TEST-0002}"}},
      {.args = {"--root", "$ROOT", "sessions", "--day", "2001-01-01"},
       .code = 1,
       .err = {"no sessions of 2001-01-01"}},
      {.args = {"--root", "$ROOT", "sessions", "--day", "2021-02-29"}, .code = 2, .err = {"--day"}},
      {.args = {"--root", "$ROOT", "sessions", "--day", "tomorrow"}, .code = 2, .err = {"--day"}},
      {.args = {"--root", "$ROOT", "show", "$DEMO"},
       .out = {"Session   $DEMO\n", "Operator  support.alice\n",
               "Agent     ACCT-PC-0142  10.20.30.142  Windows 10 Pro 22H2\n", "Start     ",
               "Finish    ", "local clock", "consult  Bob (accounting) reports",
               "system block, 188 bytes:\n", "    RAM=16384 MB, 9120 MB free\n",
               "  message  alice: Hello Bob", "bob: It works!", "  trans    sent ",
               "pdf-preview-update-2.4.1.msi (2418688 bytes)  (code 1)", "  (code 2)",
               "  history  remote control ended", "  debug    ", "switched to relay  (code 17)"}},
      {.args = {"--root", "$ROOT", "show", "$DEMO", "--log", "system"},
       .out = {"system   ", "188 bytes\n", "         CPU=Intel(R)"}},
      {.args = {"--root", "$ROOT", "show", "$DEMO", "--log", "trans", "--json"},
       .out = {"\"log\":\"trans\"", "\"code\":1", "\"code\":2", "\"seq\":2"},
       .not_out = {"\"log\":\"message\""},
       .json = true},
      {.args = {"--root", "$ROOT", "show", "$DEMO", "--log", "system", "--json"},
       .out = {"\"size\":", "\"hex\":\"5651534901000500"},
       .json = true},
      {.args = {"--root", "$ROOT", "show", "{TEST-0002}", "--log", "message"},
       .out = {"line one\\r\\nline two"}},
      {.args = {"--root", "$ROOT", "show", "{TEST-0002}", "--log", "trans"},
       .code = 1,
       .err = {"session {TEST-0002} has no trans records"}},
      {.args = {"--root", "$ROOT", "show", "{NO-SUCH}"},
       .code = 1,
       .err = {"no session {NO-SUCH}"}},
      {.args = {"--root", "$ROOT", "show", "$DEMO", "--log", "chit"}, .code = 2, .err = {"chit"}},
      {.args = {"--root", "$ROOT", "show", "$DEMO", "--log", "chat"},
       .out = {"alice: Hello Bob"},
       .not_out = {"remote control"}},
      {.args = {"--root", "$ROOT", "show", "../VQLog"}, .code = 2, .err = {"not a session GUID"}},
      {.args = {"--root", "$ROOT", "show"}, .code = 2, .err = {"show needs GUID"}},
      {.args = {"--root", "$ROOT", "export"},
       .out = {"\"log\":\"session\"", "\"log\":\"consult\"", "\"log\":\"debug\"", "OLD-SESSION"},
       .json = true},
      {.args = {"--root", "$ROOT", "export", "--day", "2020-03-04"},
       .out = {"printer jam, floor 2"},
       .not_out = {"$DEMO"},
       .json = true},
      {.args = {"--root", "$ROOT", "export", "--day", "2001-01-01"},
       .code = 1,
       .err = {"no sessions"}},
      {.args = {"--root", "$ROOT", "clear"},
       .code = 2,
       .err = {"--older-than DAYS or --all --yes"}},
      {.args = {"--root", "$ROOT", "clear", "--all"}, .code = 2, .err = {"add --yes"}},
      {.args = {"--root", "$ROOT", "clear", "--older-than", "-5"},
       .code = 2,
       .err = {"vqlog: --older-than: not a number of days (0 to 999999999): -5\n"}},
      {.args = {"--root", "$ROOT", "sessions", "--day", ""},
       .code = 2,
       .err = {"--day: not a day (YYYY-MM-DD, today or yesterday): \"\""}},
      {.args = {"--root", "$ROOT" + std::string(1, kSep) + "VQLog", "sessions"},
       .code = 2,
       .err = {"is the log folder itself: the root is the folder above it (--root $ROOT)"}},
      {.args = {"--root",
                "$ROOT" + std::string(1, kSep) + "VQLog" + std::string(1, kSep) + "VQIndex.db",
                "sessions"},
       .code = 2,
       .err = {"not a folder: "}},
      {.args = {"--root", "$ROOT", "clear", "--older-than", "3", "--all", "--yes"}, .code = 2},
      {.args = {"--root", "$EMPTY", "clear", "--older-than", "1"},
       .code = 1,
       .err = {"no sessions to clear"}},
      {.args = {"--debug", "--root", "$ROOT", "sessions", "--day", "2020-03-04"},
       .out = {"OLD-SESSION"},
       .err = {"DEVezIva: VQLoad_IndexLog, Filtered Data.\n"}},
      {.args = {"--root", "$MISSING", "sessions"}, .code = 2, .err = {"no such folder"}},
      {.args = {"sessions", "--root", "$EMPTY"}, .code = 2, .err = {"no sessions in"}},
      {.args = {"--root", "$EMPTY", "show", "$DEMO"}, .code = 1, .err = {"no session"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    std::string line = "vqlog";
    for (const std::string& arg : c.args) {
      args.push_back(Expand(arg));
      line += " " + args.back();
    }
    // Puts the expanded command line into every failure message of this round; without it a
    // failure would not say which case it belongs to.
    SCOPED_TRACE(line);
    RunResult result = Vqlog(args);
    EXPECT_EQ(result.code, c.code) << result.err;
    for (const std::string& text : c.out) {
      // The expected text is expanded too, since it may hold the demo's GUID or the path of the
      // root, which differ from run to run.
      EXPECT_NE(result.out.find(Expand(text)), std::string::npos) << text << "\n" << result.out;
    }
    for (const std::string& text : c.not_out) {
      EXPECT_EQ(result.out.find(Expand(text)), std::string::npos) << text;
    }
    for (const std::string& text : c.err) {
      EXPECT_NE(result.err.find(Expand(text)), std::string::npos) << text << "\n" << result.err;
    }
    // With --debug standard error also carries the library's trace, such as "DEVezIva:
    // VQLoad_IndexLog, Filtered Data.", so a failing run with that option is not held to one line.
    bool debug = std::find(c.args.begin(), c.args.end(), "--debug") != c.args.end();
    // rfind from position 0 can match only at position 0, so it tests for a prefix. With exactly
    // one line feed counted after it, a failure is a single, finished line that begins with the
    // program's name.
    if (c.code != 0 && !debug) {
      // One line, ours.
      EXPECT_EQ(result.err.rfind("vqlog: ", 0), 0u) << result.err;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    // A success is silent on standard error unless the case names a text that belongs there.
    if (c.code == 0 && c.err.empty()) {
      EXPECT_EQ(result.err, "");
    }
    if (c.json) {
      // JsonLines already fails on a line that is not an object; this catches the run that prints
      // nothing at all, which would otherwise pass.
      EXPECT_FALSE(JsonLines(result.out).empty());
    }
  }
}

TEST_F(VqlogTest, TheRootComesFromTheOptionElseTheEnvironmentElseTheCurrentFolder) {
  const std::string& root = root_->path();
  const std::string& empty = empty_->path();
  // At most one of the option, the environment and the current folder names the root with logs in
  // each call, so the exit code shows which of them was used. Here the environment wins over a
  // current folder without logs.
  EXPECT_EQ(Vqlog({"sessions"}, empty, {{"VQLOG_ROOT", root}}).code, 0);
  EXPECT_EQ(Vqlog({"sessions"}, root, {{"VQLOG_ROOT", std::nullopt}}).code, 0);
  // An empty VQLOG_ROOT counts as one that is not set: the current folder is used.
  EXPECT_EQ(Vqlog({"sessions"}, root, {{"VQLOG_ROOT", ""}}).code, 0);
  EXPECT_EQ(Vqlog({"--root", root, "sessions"}, empty, {{"VQLOG_ROOT", empty}}).code, 0);
  // The first source that is set decides, even when it has no logs. The current folder holds some,
  // yet the command fails with 2 and does not fall back to it.
  EXPECT_EQ(Vqlog({"sessions"}, root, {{"VQLOG_ROOT", empty}}).code, 2);
  EXPECT_EQ(Vqlog({"sessions"}, empty, {{"VQLOG_ROOT", std::nullopt}}).code, 2);
}

TEST_F(VqlogTest, SessionsAsJsonCarryEveryField) {
  RunResult result = Vqlog({"--root", root_->path(), "sessions", "--json"});
  ASSERT_EQ(result.code, 0) << result.err;
  std::vector<Json> sessions = JsonLines(result.out);
  // The index holds the demo first and the old session last, so finding the old one in front shows
  // that the listing orders by start and not by place in the index.
  ASSERT_EQ(sessions.size(), 3u);
  // In the order of their start.
  EXPECT_EQ(sessions[0]["guid"], kOldSession);
  // The first 19 characters are the date and the time of day down to the second. Local time is
  // expected, as MakeLogs built the start with mktime.
  EXPECT_EQ(sessions[0]["start"].get<std::string>().substr(0, 19), "2020-03-04T09:30:00");
  const Json& demo = sessions[1];
  EXPECT_EQ(demo["guid"], *demo_guid_);
  EXPECT_EQ(demo["ownerId"], "support.alice");
  EXPECT_EQ(demo["agentPc"], "ACCT-PC-0142");
  EXPECT_EQ(demo["agentIp"], "10.20.30.142");
  EXPECT_EQ(demo["agentOs"], "Windows 10 Pro 22H2");
  EXPECT_EQ(demo["remoteMode"], "control");
  EXPECT_EQ(demo["remoteType"], "attended");
  EXPECT_EQ(demo["stepTrace"], true);
  EXPECT_EQ(demo["running"], false);
  // The demo is stamped with the present and its length is not fixed here, so the duration is
  // checked against its own numeric times, in seconds.
  EXPECT_EQ(demo["duration"], demo["finishTime"].get<int64_t>() - demo["startTime"].get<int64_t>());
  EXPECT_EQ(demo["start"].get<std::string>().substr(0, 10), DayOf(demo["startTime"]));

  const Json& host = sessions[2];
  EXPECT_EQ(host["guid"], kHostSession);
  EXPECT_EQ(host["ownerId"], "Jos\u00e9");  // Latin-1 on Linux, code page 1252 on Windows
  EXPECT_EQ(host["running"], true);
  // A running session has null in place of a finish and a duration, not 0 or an empty text that a
  // consumer could take for a value.
  EXPECT_TRUE(host["finish"].is_null());
  EXPECT_TRUE(host["duration"].is_null());
  EXPECT_EQ(host["stepTrace"], false);
  EXPECT_EQ(host["state"], "running");
  EXPECT_EQ(sessions[0]["state"], "finished");
}

#ifdef _WIN32
// A reader that stops early (head, Select-Object -First) is no error: vqlog
// ends as it would have, without a complaint about its output. (On Linux the
// closed pipe's SIGPIPE ends it, as it does every program.)
TEST_F(VqlogTest, AReaderThatStopsEarlyIsNoError) {
  for (const char* command : {"sessions", "export"}) {
    SCOPED_TRACE(command);
    // Started directly and not with Vqlog, which collects the whole output: here the test has to
    // hold the reading end itself so that it can close it early.
    ChildProcess child({Program(), "--root", root_->path(), command}, "",
                       {{"VQLOG_ROOT", std::nullopt}});
    ASSERT_TRUE(child.started());
    child.CloseOutput();
    EXPECT_EQ(child.Wait(), 0) << child.err();
    EXPECT_EQ(child.err(), "");
  }
}
#endif

TEST_F(VqlogTest, RecordTextsAreDecodedAsTheSystemEncodesThem) {
  RunResult result = Vqlog({"--root", root_->path(), "show", kHostSession, "--json"});
  ASSERT_EQ(result.code, 0) << result.err;
  std::vector<Json> records = JsonLines(result.out);
  ASSERT_EQ(records.size(), 2u);
#ifdef _WIN32
  // The bytes read in the ANSI code page, 1252 under Wine here.
  ASSERT_EQ(GetACP(), 1252u);
  // The UTF-8 bytes of the text, read one by one in code page 1252: 0xC3 is U+00C3, 0xBC is U+00BC
  // and 0x9F is U+0178, so each two-byte letter becomes two characters.
  EXPECT_EQ(records[0]["text"], "Gr\u00c3\u00bc\u00c3\u0178 Gott");
#else
  // Read as UTF-8 the pairs 0xC3 0xBC and 0xC3 0x9F are the single letters U+00FC and U+00DF.
  EXPECT_EQ(records[0]["text"], "Gr\u00fc\u00df Gott");
#endif
  EXPECT_EQ(records[1]["text"], "line one\r\nline two");
  EXPECT_EQ(records[1]["log"], "message");
  // Records are numbered from 1 within their log, so the second one written is 2.
  EXPECT_EQ(records[1]["seq"], 2);
  EXPECT_EQ(records[1]["guid"], kHostSession);
  std::string stamp = records[1]["stamp"];
  ASSERT_EQ(stamp.size(), 17u);  // MM/DD/YY HH:MM:SS
  std::string time = records[1]["time"];
  // The stamp has the month at 0, the day at 3, the two-digit year at 6 and the time of day at 9;
  // the ISO text has the year's last two digits at 2, the month at 5 and the time at 11. "03/04/20
  // 09:30:00" corresponds to "2020-03-04T09:30:00". Comparing up to the end also shows that no
  // offset is attached to this field.
  EXPECT_EQ(time.substr(2, 2), stamp.substr(6, 2));  // year
  EXPECT_EQ(time.substr(5, 2), stamp.substr(0, 2));  // month
  EXPECT_EQ(time.substr(11), stamp.substr(9));
}

TEST_F(VqlogTest, ExportGivesEverySessionAndRecordOnceWithTheSessionsFields) {
  RunResult result = Vqlog({"--root", root_->path(), "export"});
  ASSERT_EQ(result.code, 0) << result.err;
  std::vector<Json> lines = JsonLines(result.out);
  std::map<std::string, int> by_log;
  for (const Json& line : lines) {
    by_log[line["log"]]++;
    // The session's fields once, on its own line; its records name it.
    EXPECT_TRUE(line.contains("guid")) << line;
    // Both directions are tested at once: a session line must have the field, and a record line
    // must not.
    EXPECT_EQ(line.contains("ownerId"), line["log"] == "session") << line;
  }
  // Three sessions; the demo's 16 records, the host session's 2, the old one's 1.
  EXPECT_EQ(by_log["session"], 3);
  // The demo gives 1 consult, 1 system, 6 message, 2 trans, 4 history and 2 debug records. The
  // running session adds 2 messages and the old one 1 consult record, so a record added to
  // MakeLogs changes these numbers and the totals below.
  EXPECT_EQ(by_log["consult"], 2);
  EXPECT_EQ(by_log["system"], 1);
  EXPECT_EQ(by_log["message"], 8);
  EXPECT_EQ(by_log["trans"], 2);
  EXPECT_EQ(by_log["history"], 4);
  EXPECT_EQ(by_log["debug"], 2);
  // 3 session lines and 19 records; the summary of the export to a file names the same two
  // numbers.
  EXPECT_EQ(lines.size(), 22u);

  // The file is written into the folder that other tests use as one without logs, so it is removed
  // again after each export.
  std::string file = *empty_ / "export.jsonl";
  RunResult to_file = Vqlog({"--root", root_->path(), "export", "--out", file});
  ASSERT_EQ(to_file.code, 0) << to_file.err;
  // With --out the records go to the file and the summary to standard error, so standard output
  // has to stay empty.
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(ReadFile(file), result.out);
  EXPECT_EQ(to_file.err, "vqlog: exported 3 sessions and 19 records to " + file + "\n");
  std::error_code error;
  // The overload with an error code does not throw, so a failed removal cannot end the test here.
  // The file has to be gone before the quiet export writes the same name.
  fs::remove(file, error);

  RunResult quiet = Vqlog({"--root", root_->path(), "export", "--out", file, "--quiet"});
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  fs::remove(file, error);

  // Some logs alone, and the session's fields on every record.
  RunResult some = Vqlog({"--root", root_->path(), "export", "--log", "message,trans", "--fields"});
  ASSERT_EQ(some.code, 0) << some.err;
  std::map<std::string, int> some_logs;
  for (const Json& line : JsonLines(some.out)) {
    some_logs[line["log"]]++;
    EXPECT_TRUE(line.contains("ownerId")) << line;
  }
  // --log chooses among the records only: the three session lines stay, also that of the old
  // session, which has neither messages nor transfers.
  EXPECT_EQ(some_logs, (std::map<std::string, int>{{"session", 3}, {"message", 8}, {"trans", 2}}));
}

TEST_F(VqlogTest, ALongExportReportsNoProgressWhereNoOneWatches) {
  TempFolder root;
  dlVQLogInitData(root.path().c_str());
  for (int i = 0; i < 150; ++i) {
    std::string guid = "{BULK-" + std::to_string(i) + "}";
    // The record only points at the GUID's characters, so the string is declared in the same round
    // of the loop and outlives the write. Nothing else is set: a GUID is enough to open a session.
    SessionRecord start = {};
    start.guid = guid.c_str();
    ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);
  }
  std::string file = root / "all.jsonl";
  RunResult result = Vqlog({"--root", root.path(), "export", "--out", file});
  ASSERT_EQ(result.code, 0) << result.err;
  // Standard error is a pipe here: the summary alone.
  EXPECT_EQ(result.err, "vqlog: exported 150 sessions and 0 records to " + file + "\n");
  // One line for each session and none for records, since no log was written: the 150 that the
  // summary reports.
  EXPECT_EQ(JsonLines(ReadFile(file)).size(), 150u);
}

TEST_F(VqlogTest, TheDayFilterOfTodayFindsTheSessionsStartedToday) {
  // A run across midnight sees two days; the second try sees one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string before = DayOf(std::time(nullptr));
    RunResult result = Vqlog({"--root", root_->path(), "sessions", "--day", "today"});
    RunResult by_date = Vqlog({"--root", root_->path(), "sessions", "--day", before});
    // The day is read before both commands and again after them. Only when it did not change is it
    // certain that "today" meant the same day to vqlog as the date passed to the second command.
    if (DayOf(std::time(nullptr)) != before) continue;
    EXPECT_EQ(result.code, by_date.code);
    EXPECT_EQ(result.out, by_date.out);
    return;
  }
}

TEST_F(VqlogTest, DemoMakesItsRootAndRecordsAFinishedTracedSession) {
  TempFolder parent;
  // Two levels that do not exist yet, which the demo has to create. The / binds tighter than the
  // +, so TempFolder's operator joins the first name and the rest is appended as text; other paths
  // in these tests are built the same way.
  std::string root = parent / "new" + kSep + "root";
  RunResult demo = Vqlog({"--root", root, "demo"});
  ASSERT_EQ(demo.code, 0) << demo.err;
  EXPECT_EQ(demo.err, "");
  for (const char* text : {"Recorded the support session {", "$ vqlog --root ", " sessions\n",
                           " show ", "support.alice", "alice: Hello Bob", "(code 17)"}) {
    EXPECT_NE(demo.out.find(text), std::string::npos) << text;
  }
  // Its show reads as the session happened.
  size_t at = 0;
  for (const char* text :
       {"remote control started", "alice: Hello Bob", "received C:", "I'll update it now",
        "sent C:", "add-in PdfPreview 2.3.0 disabled", "It works!", "remote control ended"}) {
    // Each search starts where the last text was found, so the texts have to appear in this order.
    // When one is missing the position stays, and the later ones are still checked from the last
    // place that matched.
    size_t next = demo.out.find(text, at);
    EXPECT_NE(next, std::string::npos) << text << " after byte " << at << ":\n" << demo.out;
    if (next != std::string::npos) at = next;
  }
  RunResult listed = Vqlog({"--root", root, "sessions", "--json"});
  std::vector<Json> sessions = JsonLines(listed.out);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["stepTrace"], true);
  EXPECT_EQ(sessions[0]["running"], false);
  // The demo prints the GUID of the session it recorded, and it must be the one that the index
  // holds.
  EXPECT_NE(demo.out.find(sessions[0]["guid"].get<std::string>()), std::string::npos);
}

TEST_F(VqlogTest, ClearRemovesTheOldSessionsOrWithYesTheWholeLog) {
  TempFolder root;
  std::string demo_guid;
  MakeLogs(root.path(), &demo_guid);
  // Takes the arguments by value and puts the root and the command in front, so each call below
  // names only what differs.
  auto clear = [&root](std::vector<std::string> args) {
    args.insert(args.begin(), {"--root", root.path(), "clear"});
    return Vqlog(args);
  };
  auto sessions = [&root] { return Vqlog({"--root", root.path(), "sessions"}); };

  RunResult old = clear({"--older-than", "30"});
  EXPECT_EQ(old.code, 0) << old.err;
  // Only the session of 2020 is older than 30 days; the other two were started moments ago by
  // MakeLogs.
  EXPECT_EQ(old.out, "cleared 1 session older than 30 days\n");
  EXPECT_EQ(sessions().out.find(kOldSession), std::string::npos);
  EXPECT_FALSE(fs::exists(root / "VQLog" + kSep + kOldSession));
  // Finding nothing old enough gives a message with 0, also in the plural form, where a listing
  // without matches would fail.
  EXPECT_EQ(clear({"--older-than", "30"}).out, "cleared 0 sessions older than 30 days\n");

  EXPECT_EQ(clear({"--all"}).code, 2);
  // The refusal without --yes has to come before anything is removed, so the demo's session must
  // still be listed.
  EXPECT_NE(sessions().out.find(demo_guid), std::string::npos);

  RunResult all = clear({"--all", "--yes"});
  EXPECT_EQ(all.code, 0) << all.err;
  // Two sessions are left of the three, since the old one was cleared above. The count is followed
  // by the folder that went with them.
  EXPECT_EQ(all.out, "cleared 2 sessions: the whole log " + (root / "VQLog") + "\n");
  EXPECT_FALSE(fs::exists(root / "VQLog"));
  EXPECT_EQ(sessions().code, 2);
}

TEST_F(VqlogTest, FollowPrintsTheRecordsAppendedWhileItRuns) {
  TempFolder root;
  dlVQLogInitData(root.path().c_str());
  SessionRecord start = {};
  start.guid = "{FOLLOWED}";
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);
  WriteEntry(LOG_MESSAGE, "{FOLLOWED}", "first");

  // --stop-after bounds the follow: after the third record the program ends by itself, which lets
  // the test wait for it and see the end of its output.
  ChildProcess child({Program(), "--root", root.path(), "show", "{FOLLOWED}", "--log", "message",
                      "--json", "--follow", "--stop-after", "3"},
                     "", {{"VQLOG_ROOT", std::nullopt}});
  ASSERT_TRUE(child.started());
  std::string line;
  // Reading the first line before writing the next record fixes the order: the second record is
  // then appended while the program runs and is not part of what it found at its start.
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ(Json::parse(line)["text"], "first");
  // vqlog has shown what was there and now watches the log.
  WriteEntry(LOG_MESSAGE, "{FOLLOWED}", "second");
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ(Json::parse(line)["text"], "second");
  WriteEntry(LOG_MESSAGE, "{FOLLOWED}", "third");
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ(Json::parse(line)["text"], "third");
  EXPECT_EQ(Json::parse(line)["seq"], 3);
  // The end of the output, reached without a fourth line, shows that no record was printed twice.
  EXPECT_FALSE(child.ReadLine(&line));
  EXPECT_EQ(child.Wait(), 0) << child.err();
}

TEST_F(VqlogTest, ReadCommandsNeverClearWhatTheLifeCycleWouldAndClearSaysWhatItCleared) {
  TempFolder root;
  std::string demo_guid;
  MakeLogs(root.path(), &demo_guid);
  std::string index = root / "VQLog" + kSep + "VQIndex.db";
  // From here on the logs hold a session that the configured 7 days would clear, the one of 2020.
  // A command that lets the library's retention run on this folder would remove it.
  WriteBytes(root / "VQLog" + kSep + "VQCfg.dat", "[Setup]\r\nLifeCycle=7\r\n");
  // The index is kept byte for byte, so that rewriting it with the same sessions would be noticed
  // too.
  std::string before = ReadFile(index);
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"sessions"},
                                             {"show", kOldSession},
                                             {"export"},
                                             {"sessions", "--json", "--day", "2020-03-04"},
                                             {"clear", "--older-than", "30", "--dry-run"}}) {
    // The root takes the first two places, so args[2] is the command's name, which the checks
    // below use.
    args.insert(args.begin(), {"--root", root.path()});
    RunResult result = Vqlog(args);
    SCOPED_TRACE(args[2]);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find(args[2] == "clear" ? "would clear " + std::string(kOldSession)
                                                 : std::string(kOldSession)),
              std::string::npos)
        << result.out;
    EXPECT_EQ(ReadFile(index), before);
    EXPECT_TRUE(fs::exists(root / "VQLog" + kSep + kOldSession));
  }
  // A dry run of the whole log names all three sessions and, as the configuration has a LifeCycle,
  // also what a real command would let the retention remove.
  RunResult dry = Vqlog({"--root", root.path(), "clear", "--all", "--dry-run"});
  EXPECT_NE(dry.out.find("would clear 3 sessions with everything in "), std::string::npos);
  EXPECT_NE(dry.out.find("nothing was changed"), std::string::npos);
  EXPECT_NE(dry.out.find("start-up retention would clear the sessions started more than 7 days"),
            std::string::npos)
      << dry.out;

  // A command that changes the logs lets the retention run, and says so.
  RunResult clear = Vqlog({"--root", root.path(), "clear", "--older-than", "30"});
  EXPECT_EQ(clear.code, 0) << clear.err;
  EXPECT_NE(clear.err.find("vqlog: the library's start-up retention cleared 1 session: "
                           "LifeCycle=7 in "),
            std::string::npos)
      << clear.err;
  EXPECT_NE(clear.err.find("vqlog: cleared OLD-SESSION, started 2020-03-04 09:30:00\n"),
            std::string::npos)
      << clear.err;
  // The retention runs before the command's own work. It has already taken the session of 2020,
  // which is older than 7 days, so nothing older than 30 days is left to count here.
  EXPECT_EQ(clear.out, "cleared 0 sessions older than 30 days\n");
  EXPECT_FALSE(fs::exists(root / "VQLog" + kSep + kOldSession));
}

// The configuration is read once, by the library's profile engine, for the
// library's retention and for what vqlog says of it: a LifeCycle in hex is
// the same number of days to both.
TEST(VqlogFormatsTest, TheLibraryAndVqlogReadTheSameLifeCycle) {
  const struct {
    // The days follow from the digits: 0x1E is 1 * 16 + 14 and 0o36 is 3 * 8 + 6, both 30. The
    // capital X is not taken as a hexadecimal prefix, so that value reads as 0, and 0 means that
    // no retention runs.
    std::string value;
    int days;  // as the profile engine reads it
  } cases[] = {{"0x1E", 30}, {"0o36", 30}, {"30", 30}, {"0X1E", 0}};
  const long long now = static_cast<long long>(std::time(nullptr));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TempFolder root;
    AppendSection(root.path(), "{FORTY-DAYS}", now - 40 * 86400, now - 40 * 86400 + 600);
    // The two sessions lie on either side of 30 days: the one of 40 days has to go when the
    // retention runs, and the one of 20 has to stay in every case.
    AppendSection(root.path(), "{TWENTY-DAYS}", now - 20 * 86400, now - 20 * 86400 + 600);
    WriteBytes(root / "VQLog" + kSep + "VQCfg.dat", "[Setup]\r\nLifeCycle=" + c.value + "\r\n");
    const std::string said = "more than " + std::to_string(c.days) + " days ago";

    // 100 days is beyond both sessions, so the command itself has nothing to clear. Whatever
    // disappears was removed by the library's retention.
    RunResult dry = Vqlog({"--root", root.path(), "clear", "--older-than", "100", "--dry-run"});
    EXPECT_EQ(dry.code, 0) << dry.err;
    // Compares two truths: the sentence has to be there when the value gives a number of days and
    // has to be absent when it reads as 0.
    EXPECT_EQ(dry.out.find("start-up retention would clear the sessions started " + said) !=
                  std::string::npos,
              c.days > 0)
        << dry.out;

    // The library's retention runs on the real folder: it clears what vqlog says.
    RunResult clear = Vqlog({"--root", root.path(), "clear", "--older-than", "100"});
    EXPECT_EQ(clear.code, 0) << clear.err;
    // The folder that is gone or still there shows what the library did, independently of what
    // vqlog says about it.
    EXPECT_EQ(fs::exists(root / "VQLog" + kSep + "{FORTY-DAYS}"), c.days == 0);
    EXPECT_TRUE(fs::exists(root / "VQLog" + kSep + "{TWENTY-DAYS}"));
    if (c.days > 0) {
      EXPECT_NE(clear.err.find("LifeCycle=" + std::to_string(c.days) + " in "), std::string::npos)
          << clear.err;
      EXPECT_NE(clear.err.find("clears the sessions started " + said), std::string::npos)
          << clear.err;
    } else {
      EXPECT_EQ(clear.err, "");
    }
  }
}

TEST_F(VqlogTest, WhatCannotBeReadIsSaidSoNotShownAsEmpty) {
  TempFolder root;
  dlVQLogInitData(root.path().c_str());
  SessionRecord start = {};
  start.guid = "{UNREADABLE}";
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);
  WriteEntry(LOG_HISTORY, "{UNREADABLE}", "remote control started");
  // A name that no file can be read from, whoever runs the test.
  fs::create_directory(SessionFile(root.path(), "{UNREADABLE}", "VQMessage.log"));

  // When the unreadable log is the only one asked for, the command fails with 2. Showing the whole
  // session below succeeds with what it can read, and the failure goes to standard error.
  RunResult message = Vqlog({"--root", root.path(), "show", "{UNREADABLE}", "--log", "message"});
  EXPECT_EQ(message.code, 2);
  EXPECT_EQ(message.err, "vqlog: cannot read " +
                             SessionFile(root.path(), "{UNREADABLE}", "VQMessage.log") +
                             ": it is a folder\n");
  // The other logs still show, with the failure said.
  RunResult all = Vqlog({"--root", root.path(), "show", "{UNREADABLE}"});
  EXPECT_EQ(all.code, 0) << all.err;
  EXPECT_NE(all.out.find("remote control started"), std::string::npos);
  EXPECT_NE(all.err.find("cannot read "), std::string::npos);

  std::string index = root / "VQLog" + kSep + "VQIndex.db";
  // The index is set aside and a folder takes its name, so that the listing meets something that
  // exists but cannot be read. Both steps are undone afterwards, as the check of the permissions
  // needs the real index.
  fs::rename(index, root / "index.saved");
  fs::create_directory(index);
  RunResult sessions = Vqlog({"--root", root.path(), "sessions"});
  EXPECT_EQ(sessions.code, 2);
  EXPECT_EQ(sessions.err, "vqlog: cannot read " + index + ": it is a folder\n");
  fs::remove(index);
  fs::rename(root / "index.saved", index);
#ifndef _WIN32
  // Root reads files whatever their permission bits say, so the refusal can only be provoked as
  // another user.
  if (geteuid() != 0) {
    fs::permissions(index, fs::perms::none);
    RunResult denied = Vqlog({"--root", root.path(), "sessions"});
    // An index that exists but may not be opened gives 1, unlike the folder in its place, which
    // gives 2.
    EXPECT_EQ(denied.code, 1);
    EXPECT_EQ(denied.err, "vqlog: cannot read " + index + ": Permission denied\n");
    fs::permissions(index, fs::perms::owner_all);
  }
#endif
}

TEST_F(VqlogTest, ADamagedLengthFieldIsReportedWithTheBytesItHides) {
  TempFolder root;
  dlVQLogInitData(root.path().c_str());
  SessionRecord start = {};
  start.guid = "{DAMAGED}";
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);
  for (int i = 1; i <= 30; ++i) {
    WriteEntry(LOG_MESSAGE, "{DAMAGED}", ("line " + std::to_string(i)).c_str());
  }
  std::string file = SessionFile(root.path(), "{DAMAGED}", "VQMessage.log");
  std::string bytes = ReadFile(file);
  ASSERT_EQ(bytes.size(), 9u * 29 + 21 * 30);  // "line 1" to "line 30"
  // The first length now spans every record.
  size_t spans = bytes.size() - 2;
  // The length becomes 891 - 2 = 889, written low byte first as 0x79 0x03, so the first record
  // claims everything up to the end of the file.
  bytes[0] = static_cast<char>(spans & 0xFF);
  bytes[1] = static_cast<char>(spans >> 8);
  // One byte cannot hold a 16-bit length, so it belongs to no record. It sits at offset 891, right
  // behind what the first record claims.
  bytes += 'x';  // and a stray byte at the end
  WriteBytes(file, bytes);

  RunResult result = Vqlog({"--root", root.path(), "show", "{DAMAGED}", "--log", "message"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_NE(result.out.find("line 1"), std::string::npos);
  // The first text still ends at its zero byte, after 27 bytes. Of the 889 claimed that leaves 862
  // that are not shown, and the warning has to give all three numbers. The command succeeds all
  // the same, since it showed a record.
  EXPECT_EQ(result.err, "vqlog: warning: " + file + ": damaged at byte 0: record 1 claims " +
                            std::to_string(spans) + " bytes, its text holds 27 bytes; " +
                            std::to_string(spans - 27) +
                            " bytes after it are not shown\n"
                            "vqlog: warning: " +
                            file + ": 1 stray byte at its end, from byte 891\n");
}

#ifndef _WIN32
TEST_F(VqlogTest, AFullDiskFailsTheCommandThatWritesToIt) {
  for (const char* command : {"sessions --json", "show {TEST-0002}", "export"}) {
    // The qualified name is needed: inside a test body a plain Run would find the member function
    // of testing::Test first. The shell is there for the redirection to /dev/full, a device on
    // which every write fails for lack of space.
    RunResult result = vqlog::test::Run(
        {"/bin/sh", "-c",
         Program() + " --root '" + root_->path() + "' " + command + " > /dev/full"});
    EXPECT_EQ(result.code, 2) << command;
    EXPECT_EQ(result.err.rfind("vqlog: cannot write standard output: No space left on device\n", 0),
              0u)
        << command << ": " << result.err;
  }
}
#endif

TEST_F(VqlogTest, TheDebugLogIsReadFromTheSessionFolderNeverFromTheCurrentFolder) {
  TempFolder elsewhere;
  // Builds a folder with the session's own name in another place, holding a well-formed debug log.
  // Run from there, a program that opened the path relative to the current folder would find it.
  fs::create_directory(elsewhere / kHostSession);
  WriteBytes(elsewhere / kHostSession + kSep + "VQDbg.log",
             StampedRecord("[01/01/24 00:00:00] not this session's", true, 9));
  RunResult result =
      Vqlog({"--root", root_->path(), "show", kHostSession, "--log", "debug"}, elsewhere.path());
  // The running session has no debug log of its own, so the only correct answer is that there are
  // no records.
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out.find("not this session's"), std::string::npos);
  EXPECT_NE(result.err.find("has no debug records"), std::string::npos);
}

TEST_F(VqlogTest, TextIsDecodedPerCharacterAndNoControlCharacterIsShown) {
  TempFolder root;
  dlVQLogInitData(root.path().c_str());
  SessionRecord start = {};
  start.guid = "{TEXTS}";
  // The longest way to write an address. The JSON and the table both have to give it whole.
  start.agentIp = "0000:0000:0000:0000:0000:ffff:192.168.100.228";  // 45 characters
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);
  // The last byte, 0xC3, begins a two-byte character whose second byte is missing, as in a text
  // cut at a fixed size.
  WriteEntry(LOG_MESSAGE, "{TEXTS}", "Gr\xC3\xBC\xC3");  // cut inside a character
  // 0x07 is a control character in ASCII. 0x85 alone is not valid UTF-8, and as Latin-1 it is
  // U+0085, again a control character, so it has to be escaped after the decoding and not before.
  WriteEntry(LOG_MESSAGE, "{TEXTS}", "bell\x07 and next\x85line");

  RunResult json = Vqlog({"--root", root.path(), "sessions", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(JsonLines(json.out)[0]["agentIp"], start.agentIp);
  RunResult table = Vqlog({"--root", root.path(), "sessions"});
  EXPECT_NE(table.out.find(start.agentIp), std::string::npos);

  RunResult text = Vqlog({"--root", root.path(), "show", "{TEXTS}", "--log", "message"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_FALSE(HasControl(text.out)) << text.out;
  EXPECT_NE(text.out.find("bell\\x07 and next"), std::string::npos) << text.out;
#ifndef _WIN32
  // On Linux the letter that is complete stays and the one that was cut becomes U+FFFD, the bytes
  // 0xEF 0xBF 0xBD. The lone 0x85 in the other record is taken as Latin-1 and shown as an escape.
  EXPECT_NE(text.out.find("Gr\xC3\xBC\xEF\xBF\xBD\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("next\\u0085line"), std::string::npos) << text.out;
#endif
  // A named encoding: the text of a Windows machine with code page 1251.
  WriteEntry(LOG_MESSAGE, "{TEXTS}", "\xcf\xf0\xe8\xe2\xe5\xf2");
  RunResult cyrillic =
      Vqlog({"--root", root.path(), "show", "{TEXTS}", "--log", "message", "--json"}, "",
            {{"VQLOG_ROOT", std::nullopt}, {"VQLOG_ENCODING", "cp1251"}});
  ASSERT_EQ(cyrillic.code, 0) << cyrillic.err;
  EXPECT_EQ(JsonLines(cyrillic.out)[2]["text"], "\u041f\u0440\u0438\u0432\u0435\u0442");
  RunResult bad = Vqlog({"--root", root.path(), "--encoding", "no-such-code", "sessions"});
  // An encoding that cannot be used is a mistake in the command line, reported with 2 before
  // anything is listed.
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err.rfind("vqlog: --encoding: cannot decode no-such-code", 0), 0u) << bad.err;
}

TEST_F(VqlogTest, FiltersSelectTheSessionsOfEveryListingCommand) {
  const std::string demo = *demo_guid_;
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> guids;  // in the order listed
  } cases[] = {
      {{}, {kOldSession, demo, kHostSession}},
      {{"--since", "2020-03-04", "--until", "2020-03-04"}, {kOldSession}},
      {{"--since", "2020-03-04 09:30", "--until", "2020-03-04T09:31:00"}, {kOldSession}},
      {{"--since", "2020-03-04 09:31"}, {demo, kHostSession}},
      {{"--since", "-7d"}, {demo, kHostSession}},
      {{"--since", "yesterday"}, {demo, kHostSession}},
      {{"--until", "yesterday"}, {kOldSession}},
      {{"--owner", "ALICE"}, {demo}},
      {{"--pc", "kasse-*"}, {kHostSession}},
      {{"--ip", "10.20.30.142"}, {demo}},
      {{"--ip", "10.20.30.14"}, {}},
      {{"--ip", "192.168.*"}, {kHostSession}},
      {{"--running"}, {kHostSession}},
      {{"--finished"}, {kOldSession, demo}},
      {{"-n", "1"}, {kHostSession}},
      {{"--reverse"}, {kHostSession, demo, kOldSession}},
      {{"-n", "2", "-r"}, {kHostSession, demo}},
      {{"--day", "2020-03-04", "--finished"}, {kOldSession}},
  };
  for (const auto& c : cases) {
    for (const char* command : {"sessions", "export"}) {
      std::vector<std::string> args = {"--root", root_->path(), command, "--json"};
      // export writes JSON without being asked, so only sessions gets the option.
      if (std::string(command) == "export") args.pop_back();
      args.insert(args.end(), c.args.begin(), c.args.end());
      SCOPED_TRACE(::testing::PrintToString(args));
      RunResult result = Vqlog(args);
      std::vector<std::string> listed;
      for (const Json& line : JsonLines(result.out)) {
        // The lines of sessions have no "log" field, and export marks its session lines with
        // "session". Records are skipped, so both commands come down to one GUID for each session.
        if (!line.contains("log") || line["log"] == "session") listed.push_back(line["guid"]);
      }
      EXPECT_EQ(listed, c.guids);
      EXPECT_EQ(result.code, c.guids.empty() ? 1 : 0) << result.err;
      if (c.guids.empty()) {
        EXPECT_EQ(result.err.rfind("vqlog: no sessions match", 0), 0u);
      }
    }
  }
  // Each is refused for another reason: an unknown phrase, a month 13, a range that ends before it
  // begins, and two filters that exclude each other.
  for (std::vector<std::string> bad :
       std::vector<std::vector<std::string>>{{"--since", "next week"},
                                             {"--until", "2020-13-01"},
                                             {"--since", "today", "--until", "yesterday"},
                                             {"--running", "--finished"}}) {
    bad.insert(bad.begin(), {"--root", root_->path(), "sessions"});
    RunResult result = Vqlog(bad);
    EXPECT_EQ(result.code, 2) << ::testing::PrintToString(bad);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

TEST_F(VqlogTest, GuidsAreTakenAsPeopleTypeThem) {
  std::string demo = *demo_guid_;  // {XXXXXXXX-...}
  std::string bare = demo.substr(1, demo.size() - 2);
  std::string lower;
  // tolower is defined only for values of an unsigned char and for EOF, so the character is
  // converted before the call.
  for (char c : bare) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Braces and case may differ, and a beginning is enough as long as one session alone has it.
  // Here 8 and even 4 characters have to find the demo's session.
  for (const std::string& typed :
       {demo, bare, lower, "{" + lower + "}", bare.substr(0, 8), lower.substr(0, 4)}) {
    RunResult result = Vqlog({"--root", root_->path(), "show", typed, "--log", "message"});
    EXPECT_EQ(result.code, 0) << typed << ": " << result.err;
    EXPECT_NE(result.out.find("alice: Hello Bob"), std::string::npos) << typed;
  }
  TempFolder root;
  dlVQLogInitData(root.path().c_str());
  for (const char* guid : {"{AB12-1}", "{AB12-2}", "{CD34}"}) {
    SessionRecord start = {};
    start.guid = guid;
    ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);
  }
  // Two of the three GUIDs begin with AB12, so the command must not pick one: it fails with 2 and
  // names both, to let the user type more.
  RunResult ambiguous = Vqlog({"--root", root.path(), "show", "ab12"});
  EXPECT_EQ(ambiguous.code, 2);
  EXPECT_EQ(ambiguous.err, "vqlog: ab12 names 2 sessions: {AB12-1}, {AB12-2}\n");
  RunResult none = Vqlog({"--root", root.path(), "show", "EF"});
  EXPECT_EQ(none.err, "vqlog: no session EF in " + (root / "VQLog") + "\n");
}

TEST_F(VqlogTest, ShowMergesTheLogsInTimeOrderUnderAHeaderWithTheClocksOffset) {
  TempFolder root;
  // Started 2023-11-14 22:13:20 UTC, ten minutes long; the recording
  // machine's clock ran at UTC+02:00.
  const long long start = 1700000000;
  // The index holds the session's times as seconds since 1970, which need no time zone, while the
  // stamps in the logs hold the recording machine's clock and no offset. Both are needed to find
  // how far that clock was from UTC.
  AppendSection(root.path(), "{STORY}", start, start + 600,
                "OWNER_ID=support.bea\r\nAGENT_PC=LAB-7\r\nAGENT_IP=10.1.2.3\r\n");
  const std::string g = "{STORY}";
  // 00:13:30 on the 15th less two hours is 22:13:30 UTC on the 14th, ten seconds after the start.
  // All six stamps fall between the start and the finish with this offset.
  WriteBytes(SessionFile(root.path(), g, "VQHistory.log"),
             StampedRecord("[11/15/23 00:13:30] remote control started") +
                 StampedRecord("[11/15/23 00:20:00] remote control ended"));
  WriteBytes(SessionFile(root.path(), g, "VQMessage.log"),
             StampedRecord("[11/15/23 00:14:00] bea: hello") +
                 StampedRecord("[11/15/23 00:19:00] bea: bye"));
  WriteBytes(SessionFile(root.path(), g, "VQTrans.log"),
             StampedRecord("[11/15/23 00:15:00] sent fix.msi", true, 1));
  WriteBytes(SessionFile(root.path(), g, "VQDbg.log"),
             StampedRecord("[11/15/23 00:13:40] relay chosen", true, 17));

  RunResult text = Vqlog({"--root", root.path(), "show", "story"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("Operator  support.bea\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Agent     LAB-7  10.1.2.3  -\n"), std::string::npos);
  EXPECT_NE(text.out.find("(0:10:00)"), std::string::npos);
  EXPECT_NE(text.out.find("local clock"), std::string::npos);
  EXPECT_NE(text.out.find("UTC+02:00"), std::string::npos);
  std::vector<std::string> order;
  for (const std::string& line : Lines(text.out)) {
    // Only the lines of records begin with the date; the header's lines begin with words.
    // Positions 11 to 18 are the time of day, and the rest carries the offset, the log and the
    // text, so the date is dropped from what is compared.
    if (line.rfind("2023-11-15 ", 0) == 0) order.push_back(line.substr(11, 8) + line.substr(19));
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       "00:13:30+02:00  history  remote control started",
                       "00:13:40+02:00  debug    relay chosen  (code 17)",
                       "00:14:00+02:00  message  bea: hello",
                       "00:15:00+02:00  trans    sent fix.msi  (code 1)",
                       "00:19:00+02:00  message  bea: bye",
                       "00:20:00+02:00  history  remote control ended",
                   }));
  // With --utc every time is UTC, the records' by the clock's offset.
  RunResult utc = Vqlog({"--root", root.path(), "show", "story", "--utc"});
  ASSERT_EQ(utc.code, 0) << utc.err;
  EXPECT_NE(utc.out.find("Start     2023-11-14 22:13:20Z\n"), std::string::npos) << utc.out;
  EXPECT_NE(utc.out.find("Times     UTC\n"), std::string::npos) << utc.out;
  EXPECT_NE(utc.out.find("\n2023-11-14 22:13:30Z  history  remote control started\n"),
            std::string::npos);

  RunResult json = Vqlog({"--root", root.path(), "show", "story", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  std::vector<Json> records = JsonLines(json.out);
  // Two history, two message, one trans and one debug record.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0]["time"], "2023-11-15T00:13:30");
  EXPECT_EQ(records[0]["utcOffset"], "+02:00");
  EXPECT_EQ(records[0]["utc"], "2023-11-14T22:13:30Z");
  EXPECT_EQ(records[1]["log"], "debug");

  // One log alone keeps its file order.
  RunResult one = Vqlog({"--root", root.path(), "show", "story", "--log", "history"});
  // Two lines are the two records alone: with a single log chosen no header is printed.
  EXPECT_EQ(Lines(one.out).size(), 2u);

  // A session without a finish that started days ago is no longer running.
  AppendSection(root.path(), "{STALE}", start, 0);
  // --running still selects a session without a finish, but one that began in 2023 is shown as
  // "unfinished", and the word "running" must not occur anywhere in the table.
  RunResult table = Vqlog({"--root", root.path(), "sessions", "--running"});
  EXPECT_NE(table.out.find("{STALE}"), std::string::npos);
  EXPECT_NE(table.out.find("unfinished"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find("running"), std::string::npos) << table.out;
}

TEST_F(VqlogTest, FollowShowsTheLastLinesFirstAndEndsWhenTheSessionFinishes) {
  TempFolder root;
  dlVQLogInitData(root.path().c_str());
  SessionRecord start = {};
  start.guid = "{ENDING}";
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);
  for (int i = 1; i <= 5; ++i) {
    WriteEntry(LOG_MESSAGE, "{ENDING}", ("old " + std::to_string(i)).c_str());
  }
  // No --stop-after here: the follow has to notice by itself that the session has finished. -n 2
  // limits what is shown of the five records that exist already to "old 4" and "old 5".
  ChildProcess child(
      {Program(), "--root", root.path(), "show", "{ENDING}", "--log", "message", "-f", "-n", "2"},
      "", {{"VQLOG_ROOT", std::nullopt}});
  ASSERT_TRUE(child.started());
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_NE(line.find("old 4"), std::string::npos) << line;
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_NE(line.find("old 5"), std::string::npos) << line;
  WriteEntry(LOG_MESSAGE, "{ENDING}", "new");
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_NE(line.find("new"), std::string::npos) << line;
  // A second index record with the same GUID and finished set to 1 closes the session.
  SessionRecord finish = {};
  finish.guid = "{ENDING}";
  finish.finished = 1;
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &finish), 1);
  ASSERT_TRUE(child.ReadLine(&line));
  // The follow says why it ends with a last line of its own, in the output and after all the
  // records.
  EXPECT_EQ(line.rfind("session {ENDING} finished at ", 0), 0u) << line;
  EXPECT_FALSE(child.ReadLine(&line));
  EXPECT_EQ(child.Wait(), 0) << child.err();
}

TEST_F(VqlogTest, SearchFindsEveryMatchingRecordWithItsSessionAndTime) {
  // Each case that finds something is meant to match exactly one record in all three sessions,
  // which the number of lines below checks. The last one matches a text but not the time: the
  // session with the printer is of 2020.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> found;  // a text of each line, in order
  } cases[] = {
      {{"Hello Bob"}, {"$DEMO  ", "  message  alice: Hello Bob"}},
      {{"-i", "HELLO BOB"}, {"alice: Hello Bob"}},
      {{"--regex", "exit code [0-9]+$"}, {"  history  installer pdf-preview-update"}},
      {{"msi", "--log", "trans"}, {"  trans    sent C:\\Support\\pdf-preview-update-2.4.1.msi"}},
      {{"printer", "--owner", "archive"}, {"OLD-SESSION  ", "consult  printer jam, floor 2"}},
      {{"printer", "--since", "-7d"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--root", root_->path(), "search"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult result = Vqlog(args);
    EXPECT_EQ(result.code, c.found.empty() ? 1 : 0) << result.err;
    for (const std::string& text : c.found) {
      EXPECT_NE(result.out.find(Expand(text)), std::string::npos) << text << "\n" << result.out;
    }
    if (c.found.empty()) {
      EXPECT_EQ(result.err.rfind("vqlog: no records match printer", 0), 0u) << result.err;
    } else {
      EXPECT_EQ(Lines(result.out).size(), 1u) << result.out;
    }
  }
  RunResult json = Vqlog({"--root", root_->path(), "search", "It works", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  std::vector<Json> found = JsonLines(json.out);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["guid"], *demo_guid_);
  EXPECT_EQ(found[0]["log"], "message");
  // An expression that cannot be compiled is a mistake in the command line, so 2 and not the 1 of
  // a search without a match.
  EXPECT_EQ(Vqlog({"--root", root_->path(), "search", "--regex", "(unclosed"}).code, 2);
}

// search --json gives each record's UTC time and offset as show --json does,
// from every time-stamped log of its session, also when it searched one.
TEST_F(VqlogTest, SearchAsJsonGivesTheTimesInUtcAsShowDoes) {
  TempFolder root;
  const long long start = 1700000000;  // 2023-11-14 22:13:20 UTC; the clock ran at UTC+02:00
  AppendSection(root.path(), "{CLOCK}", start, start + 600);
  WriteBytes(SessionFile(root.path(), "{CLOCK}", "VQHistory.log"),
             StampedRecord("[11/15/23 00:13:30] remote control started") +
                 StampedRecord("[11/15/23 00:20:00] remote control ended"));
  WriteBytes(SessionFile(root.path(), "{CLOCK}", "VQMessage.log"),
             StampedRecord("[11/15/23 00:19:00] bea: bye"));
  RunResult show = Vqlog({"--root", root.path(), "show", "{CLOCK}", "--json"});
  ASSERT_EQ(show.code, 0) << show.err;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"bye"}, std::vector<std::string>{"bye", "--log", "message"}}) {
    // The first round searches all logs and the second only the message log, which has a single
    // stamp. Both have to reach the same offset.
    args.insert(args.begin(), {"--root", root.path(), "search", "--json"});
    RunResult found = Vqlog(args);
    ASSERT_EQ(found.code, 0) << found.err;
    std::vector<Json> hits = JsonLines(found.out);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["utcOffset"], "+02:00");
    // 00:19:00 on the 15th less the two hours of the offset.
    EXPECT_EQ(hits[0]["utc"], "2023-11-14T22:19:00Z");
    size_t compared = 0;
    for (const Json& record : JsonLines(show.out)) {
      // A log's name and the number within it identify a record of a session. The whole objects
      // are then compared, so search may neither add a field to what show gives nor leave one out.
      if (record["log"] != hits[0]["log"] || record["seq"] != hits[0]["seq"]) continue;
      EXPECT_EQ(hits[0], record);
      ++compared;
    }
    // Without this count the loop could skip every record and the comparison would pass without
    // having run.
    EXPECT_EQ(compared, 1u);
  }
}

// Sessions searched on several threads give the lines that one thread gives,
// in the same order.
TEST_F(VqlogTest, SearchOnThreadsKeepsTheOrderOfOneThread) {
  TempFolder root;
  for (int i = 0; i < 40; ++i) {
    std::string guid = "S";
    guid += std::to_string(100 + i);
    // The starts lie a minute apart and rise with the number, so the order of the sessions is
    // known: S100 comes first.
    AppendSection(root.path(), guid, 1700000000 + i * 60, 1700000000 + i * 60 + 30);
    std::string chat;
    // Sessions have 1, 2, 3 or 4 records in turn, and the needle is in those with an even k. That
    // gives 1, 1, 2 and 2 hits for each four sessions, 6 in all, and 60 for the 40 sessions.
    for (int k = 0; k < 1 + i % 4; ++k) {
      char text[80];
      std::snprintf(text, sizeof text, "[11/14/23 22:13:%02d] line %d%s", 10 + k, k,
                    k % 2 == 0 ? " with the needle" : "");
      chat += StampedRecord(text);
    }
    WriteBytes(SessionFile(root.path(), guid, "VQMessage.log"), chat);
  }
  RunResult one = Vqlog({"--root", root.path(), "search", "needle", "--threads", "1"});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(Lines(one.out).size(), 60u);
  EXPECT_EQ(one.out.rfind("S100  ", 0), 0u) << one.out;
  // 7 does not divide the 40 sessions evenly, and 64 is more threads than there are sessions. The
  // output must be the same to the byte in each case.
  for (const char* threads : {"2", "7", "64"}) {
    RunResult many = Vqlog({"--root", root.path(), "search", "needle", "--threads", threads});
    EXPECT_EQ(many.out, one.out) << threads;
    EXPECT_EQ(many.err, "");
  }
}

// search reads a session's logs itself, through one handle of its folder:
// it finds the records that show's playback through the library finds, at
// the same places, with the same warnings, in logs damaged every way a
// reader meets.
TEST_F(VqlogTest, SearchFindsTheRecordsAndDamageThatShowFinds) {
  // A consult record has neither a stamp nor a zero byte: its length counts the text alone. "two"
  // becomes 0x03 0x00 and three letters.
  auto plain = [](const std::string& text) {
    std::string bytes;
    bytes += static_cast<char>(text.size() & 0xFF);
    bytes += static_cast<char>(text.size() >> 8);
    return bytes + text;
  };
  const std::string a = StampedRecord("[11/14/23 22:13:20] a needle");
  const std::string b = StampedRecord("[11/14/23 22:13:21] b [needle] b");
  // The first two bytes claim 240 bytes, more than this text and the two records put after it
  // amount to, so the length reaches beyond the end of the file. The explicit size keeps the zero
  // byte, at which a plain literal would end.
  const std::string spans = std::string("\xF0\0", 2) + "[11/14/23 22:13:22] c needle";
  // After the intact logs come stray bytes before, between and after records, a length that is too
  // large, text without a length between two records, a stray byte between transfers, zero bytes
  // inside a text, a record cut after five of its letters, and half a length field at the end.
  const struct {
    const char* name;
    const char* log;
    std::string bytes;
  } cases[] = {
      {"VQMessage.log", "message", a + b},
      {"VQMessage.log", "message", "xx[yy" + a + std::string("\x05\0[z", 4) + b + a.substr(0, 9)},
      {"VQMessage.log", "message", spans + b + a},
      {"VQHistory.log", "history", a + "needle" + b},
      {"VQTrans.log", "trans",
       StampedRecord("[11/14/23 22:13:20] sent needle.msi", true, 7) + "\x01" +
           StampedRecord("[11/14/23 22:13:21] got needle.txt", true, 1)},
      {"VQConsult.log", "consult", plain("needle one") + plain("two") + plain("needle three")},
      {"VQConsult.log", "consult", plain("needle") + plain(std::string("nee\0dle needle", 15))},
      {"VQConsult.log", "consult", plain("needle") + plain("needle torn").substr(0, 7)},
      {"VQConsult.log", "consult", plain("needle") + "\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    TempFolder root;
    AppendSection(root.path(), "{SEEN}", 1700000000, 1700000600);
    WriteBytes(SessionFile(root.path(), "{SEEN}", c.name), c.bytes);
    RunResult show = Vqlog({"--root", root.path(), "show", "{SEEN}", "--json"});
    RunResult found = Vqlog({"--root", root.path(), "search", "needle", "--json", "--log", c.log});
    std::vector<Json> expected;
    for (const Json& record : JsonLines(show.out)) {
      // A record without a text is passed over, as the system log's JSON carries a size and hex
      // digits. What is left is what a search for the same word has to find.
      if (record.contains("text") &&
          record["text"].get<std::string>().find("needle") != std::string::npos) {
        expected.push_back(record);
      }
    }
    // Each log has to hold at least one hit that show can read, or two empty results would be
    // compared.
    ASSERT_FALSE(expected.empty()) << show.out << show.err;
    std::vector<Json> hits = JsonLines(found.out);
    EXPECT_EQ(hits, expected) << found.out;
    // The session has only this one log, so show, which reads all, and search, which reads one,
    // must give the same warnings.
    EXPECT_EQ(found.err, show.err);
  }
}

// sessions --grep: the sessions that have a record that matches, listed as
// sessions are.
TEST_F(VqlogTest, SessionsGrepListsTheSessionsWhoseRecordsMatch) {
  const std::string demo = *demo_guid_;
  // The pattern for "Gr...Gott" leaves the letters between open, since they are decoded
  // differently on Windows and Linux. The letter "e" occurs in all three sessions, so with -r -n 2
  // the two latest remain, newest first. "printer" is in a consult record and is therefore not
  // found with --log message.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> guids;  // listed, in order; none: exit code 1
  } cases[] = {
      {{"--grep", "Hello Bob"}, {demo}},
      {{"--grep", "PRINTER", "-i"}, {kOldSession}},
      {{"--grep", "printer"}, {kOldSession}},
      {{"--grep", "printer", "--log", "message"}, {}},
      {{"--grep", "^Gr.*Gott$", "--regex"}, {kHostSession}},
      {{"--grep", "line", "--owner", "jos"}, {kHostSession}},
      {{"--grep", "e", "-r", "-n", "2"}, {kHostSession, demo}},
      {{"--grep", "no such text anywhere"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--root", root_->path(), "sessions", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult result = Vqlog(args);
    std::vector<std::string> listed;
    for (const Json& line : JsonLines(result.out)) listed.push_back(line["guid"]);
    EXPECT_EQ(listed, c.guids);
    EXPECT_EQ(result.code, c.guids.empty() ? 1 : 0) << result.err;
    if (c.guids.empty()) {
      EXPECT_EQ(result.err.rfind("vqlog: no sessions have records", 0), 0u) << result.err;
    }
  }
  RunResult table = Vqlog({"--root", root_->path(), "sessions", "--grep", "It works"});
  // The heading and the one session that matches.
  EXPECT_EQ(Lines(table.out).size(), 2u) << table.out;
  EXPECT_EQ(table.out.rfind("GUID ", 0), 0u) << table.out;
  // These options only say how to match, so without --grep they are refused and not silently
  // ignored.
  for (const char* alone : {"--regex", "-i"}) {
    RunResult bad = Vqlog({"--root", root_->path(), "sessions", alone});
    EXPECT_EQ(bad.code, 2) << alone;
    EXPECT_EQ(bad.err, "vqlog: --regex, -i and --log go with --grep TEXT\n");
  }
}

// Filters as people type them: any spelling of an address and CIDR ranges,
// a filter given twice means either, times as phrases, -n 0 lists nothing.
TEST_F(VqlogTest, FiltersTakeAddressesRepeatsAndTimePhrases) {
  TempFolder root;
  const long long now = static_cast<long long>(std::time(nullptr));
  std::tm noon = *std::localtime(reinterpret_cast<const std::time_t*>(&now));
  // On the first of a month this gives day 0, which mktime turns into the last day of the month
  // before. Noon keeps the session well away from both ends of the day.
  noon.tm_mday -= 1;
  noon.tm_hour = 12;
  noon.tm_min = noon.tm_sec = 0;
  noon.tm_isdst = -1;
  const long long yesterday = static_cast<long long>(std::mktime(&noon));
  // Listed from the oldest to the latest, which is the order the sections get in the index and the
  // order the listing must have.
  const struct {
    const char* guid;
    long long start;
    const char* owner;
    const char* ip;
  } sessions[] = {
      {"S-40D", now - 40 * 86400, "dave", "10.20.31.9"},
      {"S-10D", now - 10 * 86400, "carol", "2001:db8::1"},
      {"S-3D", now - 3 * 86400, "bob", "10.20.30.7"},
      {"S-YDAY", yesterday, "erin", "::ffff:192.0.2.1"},
      {"S-NOW", now - 60, "alice", "fe80:0000:0000:0000:0202:b3ff:fe1e:bab7"},
  };
  std::vector<std::string> on_yesterday;
  for (const auto& s : sessions) {
    AppendSection(root.path(), s.guid, s.start, s.start + 60,
                  std::string("OWNER_ID=") + s.owner + "\r\nAGENT_IP=" + s.ip + "\r\n");
    // The expected sessions are worked out, not fixed: in the first minute after midnight the one
    // that started 60 seconds ago is also one of yesterday.
    if (DayOf(s.start) == DayOf(yesterday)) on_yesterday.push_back(s.guid);
  }
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> guids;  // in the order listed; none: exit code 1
  } cases[] = {
      {{"--ip", "fe80::202:b3ff:fe1e:bab7"}, {"S-NOW"}},
      {{"--ip", "FE80:0:0:0:202:B3FF:FE1E:BAB7"}, {"S-NOW"}},
      {{"--ip", "fe80::/10"}, {"S-NOW"}},
      {{"--ip", "2001:db8:0:0:0:0:0:1"}, {"S-10D"}},
      {{"--ip", "10.20.30.0/24"}, {"S-3D"}},
      {{"--ip", "10.20.0.0/16"}, {"S-40D", "S-3D"}},
      {{"--ip", "192.0.2.1"}, {"S-YDAY"}},
      {{"--ip", "10.20.30.*"}, {"S-3D"}},
      {{"--ip", "10.20.30.7", "--ip", "2001:db8::1"}, {"S-10D", "S-3D"}},
      {{"--ip", "10.20.30.70"}, {}},
      {{"--owner", "alice", "--owner", "bob"}, {"S-3D", "S-NOW"}},
      {{"--owner", "alice", "--owner", "bob", "--ip", "fe80::/16"}, {"S-NOW"}},
      {{"--since", "2 days ago"}, {"S-YDAY", "S-NOW"}},
      {{"--since", "last week"}, {"S-3D", "S-YDAY", "S-NOW"}},
      {{"--since", "a month ago"}, {"S-10D", "S-3D", "S-YDAY", "S-NOW"}},
      {{"--since", "2 Months Ago", "--until", "3 weeks ago"}, {"S-40D"}},
      {{"--since", "-4d", "--until", "-2d"}, {"S-3D"}},
      {{"--day", "yesterday"}, on_yesterday},
      {{"-n", "0"}, {}},
  };
  for (const auto& c : cases) {
    // With this format each line is just a GUID, so the lines can be compared with the expected
    // list directly.
    std::vector<std::string> args = {"--root", root.path(), "sessions", "--format", "{guid}"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult result = Vqlog(args);
    EXPECT_EQ(Lines(result.out), c.guids);
    bool none = c.args[0] == "-n";  // -n 0 asks for nothing and gets it
    EXPECT_EQ(result.code, c.guids.empty() && !none ? 1 : 0) << result.err;
  }
  // One bit more than an address has: 32 for IPv4 and 128 for IPv6.
  for (const char* bad : {"10.0.0.0/33", "fe80::/129"}) {
    RunResult result = Vqlog({"--root", root.path(), "sessions", "--ip", bad});
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.err,
              std::string("vqlog: --ip: not an address range (ADDR/BITS): ") + bad + "\n");
  }
  // Piped, the table is written as the index is read (two passes over an
  // index in start order, a ring with -n) and reads as the one that holds
  // every session to order it (-r).
  RunResult streamed = Vqlog({"--root", root.path(), "sessions"});
  RunResult ring = Vqlog({"--root", root.path(), "sessions", "-n", "100"});
  RunResult held = Vqlog({"--root", root.path(), "sessions", "-r"});
  std::vector<std::string> reversed = Lines(held.out);
  ASSERT_EQ(reversed.size(), 6u) << held.out;
  // The heading stays in front and the five sessions are turned round, which makes the listing of
  // -r comparable with the forward ones.
  std::reverse(reversed.begin() + 1, reversed.end());
  EXPECT_EQ(Lines(streamed.out), reversed) << streamed.out;
  EXPECT_EQ(ring.out, streamed.out);
  EXPECT_NE(streamed.out.find("fe80:0000:0000:0000:0202:b3ff:fe1e:bab7  "), std::string::npos);

  // The help names every time form that a filter takes.
  RunResult help = Vqlog({"sessions", "--help"});
  for (const char* form : {"YYYY-MM-DD", "HH:MM", "now", "today", "yesterday", "-7d", "days ago",
                           "last week", "ADDR/BITS"}) {
    EXPECT_NE(help.out.find(form), std::string::npos) << form;
  }
}

// --columns chooses the table's columns, --format a line of one's own.
TEST_F(VqlogTest, SessionsShowTheColumnsAndFormatAsked) {
  RunResult columns =
      Vqlog({"--root", root_->path(), "sessions", "--columns", "start,owner,state", "--running"});
  ASSERT_EQ(columns.code, 0) << columns.err;
  std::vector<std::string> lines = Lines(columns.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "START                OWNER  STATE");
  // The column is as wide as its heading, OWNER, with two blanks after it. The name has 4
  // characters, so it is followed by one blank of padding and those two. Counted in bytes it would
  // be 5 and only two blanks would follow, so this checks that characters are counted.
  EXPECT_NE(lines[1].find("  Jos\xC3\xA9   running"), std::string::npos) << lines[1];
  RunResult format = Vqlog({"--root", root_->path(), "sessions", "--day", "2020-03-04", "--format",
                            "{guid}\\t{owner} {{{duration}}}"});
  // vqlog itself turns the two characters \t into a tab. Doubled braces stand for one brace, so
  // "{{{duration}}}" is a brace, the field and a brace.
  EXPECT_EQ(format.out, std::string(kOldSession) + "\tarchive {0:10:00}\n");
  // A column that does not exist, a field that does not exist, a field that is not closed, and two
  // forms of output asked for at once.
  for (std::vector<std::string> bad :
       std::vector<std::vector<std::string>>{{"--columns", "start,colour"},
                                             {"--format", "{colour}"},
                                             {"--format", "{start"},
                                             {"--format", "{guid}", "--json"}}) {
    bad.insert(bad.begin(), {"--root", root_->path(), "sessions"});
    RunResult result = Vqlog(bad);
    EXPECT_EQ(result.code, 2) << ::testing::PrintToString(bad);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

// Piped, a listing is written as the index is read, holding no more than a
// few megabytes of it (the rest waits in a temporary file); its bytes are
// those of the listing that holds every session to order them, which
// --reverse takes, read backwards.
TEST(VqlogSessionsTest, PipedListingsOfManySessionsMatchTheHeldOnesByteForByte) {
  TempFolder root;
  fs::create_directories(root.path() + kSep + "VQLog");
  const std::string index = root.path() + kSep + "VQLog" + kSep + "VQIndex.db";
  // Enough sessions, with long enough texts, for every output to outgrow the
  // memory it is held in.
  constexpr int kSessions = 14000;
  std::string sections;
  for (int i = 0; i < kSessions; ++i) {
    char guid[48];
    // The product is unsigned and wraps at 32 bits. The factor is odd, so different numbers give
    // different first groups, and these do not rise with the start. For i = 1 the GUID begins with
    // 9E3779B1 and ends in 000000000001.
    std::snprintf(guid, sizeof guid, "{%08X-0000-4000-8000-%012X}", i * 2654435761u, i);
    // Starts 37 seconds apart in rising order, so the index is in the order of the listing until
    // the early session is added.
    long long start = 1700000000LL + 37LL * i;
    sections += std::string("[") + guid + "]\r\nREMOTE_STIME=" + std::to_string(start) +
                "\r\nSTEP_TRACE=" + (i % 2 ? "1" : "0") + "\r\n";
    // Every seventh session has no finish, so that both kinds of rows occur all through the
    // listing.
    if (i % 7 != 0) sections += "REMOTE_FTIME=" + std::to_string(start + 600 + i % 5000) + "\r\n";
    // The values vary in what a listing has to handle: every third operator has a letter of two
    // bytes, every eleventh PC name holds a tab, and the lengths differ from row to row. With the
    // fillers a section is more than 300 bytes, and the index more than 4 MB.
    sections += "OWNER_ID=" + std::string(i % 3 ? "op" : "Jos\xC3\xA9-") + std::to_string(i % 97) +
                "\r\nAGENT_PC=PC-" + std::to_string(i) + (i % 11 ? "" : "\tB") +
                std::string(100, 'x') + "\r\nAGENT_IP=10.0." + std::to_string(i % 250) + "." +
                std::to_string(i % 199) + "\r\nAGENT_OS=" + std::string(115 + i % 9, 'W') + "\r\n";
  }
  WriteBytes(index, sections);
  // Reverses all lines but the first keep_first. Applied to the output of --reverse it gives the
  // text that the forward listing must have, with the table's heading still on top.
  auto backwards = [](const std::string& text, size_t keep_first) {
    std::vector<std::string> lines = Lines(text);
    std::reverse(lines.begin() + static_cast<long>(keep_first), lines.end());
    std::string joined;
    for (const std::string& line : lines) joined += line + "\n";
    return joined;
  };
  const std::vector<std::pair<std::vector<std::string>, size_t>> cases = {
      {{"sessions"}, 1},  // the table's heading stays first
      {{"sessions", "--json"}, 0},
  };
  // The first round has the index in the order of the starts; the second adds one section that
  // breaks it, after the results of the first were checked.
  for (int disorder = 0; disorder < 2; ++disorder) {
    if (disorder == 1) {
      // A session that started before the others, written last: the
      // listing orders them all the same.
      WriteBytes(index, "[{EARLY}]\r\nREMOTE_STIME=1600000000\r\nOWNER_ID=early\r\n",
                 std::ios::app);
    }
    for (const auto& [args, keep_first] : cases) {
      std::vector<std::string> forward = {"--root", root.path()}, reverse;
      forward.insert(forward.end(), args.begin(), args.end());
      reverse = forward;
      reverse.push_back("--reverse");
      RunResult streamed = Vqlog(forward), held = Vqlog(reverse);
      ASSERT_EQ(streamed.code, 0) << streamed.err;
      ASSERT_EQ(held.code, 0) << held.err;
      // 14000 sessions, one more in the second round, and one line for the heading where there is
      // one: 14001 lines for the first table and 14002 for the second.
      EXPECT_EQ(Lines(streamed.out).size(), kSessions + disorder + keep_first);
      // The texts are compared inside EXPECT_TRUE because EXPECT_EQ would print both of them,
      // megabytes each, when they differ.
      EXPECT_TRUE(streamed.out == backwards(held.out, keep_first))
          << ::testing::PrintToString(args) << " disorder " << disorder;
      if (disorder == 1) {
        EXPECT_NE(Lines(streamed.out)[keep_first].find(args.size() == 1 ? "{EARLY}" : "early"),
                  std::string::npos);
      }
    }
  }
}

// The names a --help lists under heading: each line's first word ("-f,--follow"
// as "-f" and "--follow"), up to the next heading.
std::vector<std::string> HelpNames(const std::string& help, const std::string& heading) {
  std::vector<std::string> names;
  bool in = false;
  for (const std::string& line : Lines(help)) {
    // A line that begins at the margin is a heading: it opens the wanted part or closes it.
    if (!line.empty() && line[0] != ' ') {
      in = line == heading;
      continue;
    }
    // Names stand after exactly two blanks. A line with a blank in the third place too continues a
    // description and is passed over.
    if (!in || line.size() < 3 || line[2] == ' ') continue;
    // Takes the word up to the next blank. Where a line has no blank after the name, find gives
    // npos and the count is so large that substr takes the rest of the line.
    std::string first = line.substr(2, line.find(' ', 2) - 2);
    std::istringstream parts(first);
    for (std::string name; std::getline(parts, name, ',');) names.push_back(name);
  }
  return names;
}

// The part of text from the first begin to the following end.
std::string Between(const std::string& text, const std::string& begin, const std::string& end) {
  // The result begins with the begin text itself and leaves the end text out. A missing begin
  // gives an empty string and a missing end everything to the end of the text. The end is looked
  // for only behind the begin, so the two may share characters.
  size_t from = text.find(begin);
  if (from == std::string::npos) return "";
  size_t to = text.find(end, from + begin.size());
  return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The words of a shell script: what lies between blanks, quotes, | and ).
std::vector<std::string> ShellWords(const std::string& text) {
  // Starts with one empty word, and a separator opens another only when the last has letters, so a
  // run of separators makes no empty words in between. The last word can be empty, which does not
  // matter to a search for a name.
  std::vector<std::string> words(1);
  for (char c : text) {
    if (std::strchr(" \n'\"|()", c) != nullptr) {
      if (!words.back().empty()) words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  return words;
}

// Text as the manual page's roff spells it.
std::string Roff(const std::string& text) {
  // roff gives the hyphen and the backslash meanings of their own, so "--log" appears in the page
  // as "\-\-log" and a backslash as "\e".
  std::string out;
  for (char c : text)
    out += c == '-' ? std::string("\\-") : c == '\\' ? std::string("\\e") : std::string(1, c);
  return out;
}

// Every command and option that --help lists is in the manual page and in each
// shell's completion, and the manual page has the README's everyday tasks.
TEST(VqlogDocsTest, TheManualPageAndTheCompletionsHaveEveryCommandAndOption) {
  TempFolder docs;
  RunResult written = Vqlog({"docs", docs.path()});
  ASSERT_EQ(written.code, 0) << written.err;
  const std::string man = ReadFile(docs / "vqlog.1"), bash = ReadFile(docs / "vqlog.bash"),
                    zsh = ReadFile(docs / "_vqlog"), fish = ReadFile(docs / "vqlog.fish");
  for (const auto& [shell, text] : {std::pair{"bash", bash}, {"zsh", zsh}, {"fish", fish}}) {
    // The file that docs writes and the text that completion prints have to be the same, so the
    // checks below on the files hold for both.
    EXPECT_EQ(Vqlog({"completion", shell}).out, text) << shell;
  }
  RunResult help = Vqlog({"--help"});
  std::vector<std::string> commands = HelpNames(help.out, "Subcommands:");
  // Guards the loops below: if the layout of the help changed and HelpNames found nothing, they
  // would pass without checking a single command.
  ASSERT_GE(commands.size(), 9u) << help.out;
  // The global options, then each command's: in its section or block of each.
  std::vector<std::pair<std::string, std::vector<std::string>>> owners = {
      {"", HelpNames(help.out, "Options:")}};
  // The options come from each command's own help, so a new command or option is checked here
  // without a change to this test. The four searches after it look for the place where each
  // document starts the command's part.
  for (const std::string& command : commands) {
    owners.emplace_back(command, HelpNames(Vqlog({command, "--help"}).out, "Options:"));
    EXPECT_NE(man.find(".SS " + command + "\n"), std::string::npos) << command;
    EXPECT_NE(bash.find("    " + command + ")\n"), std::string::npos) << command;
    EXPECT_NE(zsh.find("'" + command + ":"), std::string::npos) << command;
    EXPECT_NE(fish.find("__fish_use_subcommand -a " + command + " "), std::string::npos) << command;
  }
  for (const auto& [command, names] : owners) {
    SCOPED_TRACE(command.empty() ? "global" : command);
    // A command's part of the manual begins at its .SS line and ends at the next ".S", which is
    // either the next command's .SS or a .SH. Looking only there keeps an option of one command
    // from being found under another.
    const std::string man_part = command.empty() ? Between(man, ".SH OPTIONS", ".SH COMMANDS")
                                                 : Between(man, ".SS " + command + "\n", ".S");
    const std::vector<std::string> bash_words =
        ShellWords(command.empty() ? Between(bash, "local opts=", "\n")
                                   : Between(bash, "    " + command + ")\n", "\" ;;\n"));
    const std::string zsh_part = command.empty() ? Between(zsh, "globals=(", ")\n")
                                                 : Between(zsh, "  " + command + ")\n", " ;;\n");
    const std::string fish_when =
        command.empty() ? "complete -c vqlog -" : "__fish_seen_subcommand_from " + command + "'";
    for (const std::string& name : names) {
      // Every command lists -h and --help, but the documents are asked for them only once, among
      // the global options.
      if ((name == "-h" || name == "--help") && !command.empty()) continue;  // said once
      EXPECT_NE(man_part.find("\\fB" + Roff(name) + "\\fR"), std::string::npos) << name;
      EXPECT_NE(std::find(bash_words.begin(), bash_words.end(), name), bash_words.end()) << name;
      EXPECT_NE(zsh_part.find("'" + name + "["), std::string::npos) << name;
      // fish declares a short option as "-s f" and a long one as "-l follow", without the dashes.
      // A name of two characters is a short one.
      std::string fish_name = name.size() == 2 ? " -s " + name.substr(1) : " -l " + name.substr(2);
      bool found = false;
      for (const std::string& line : Lines(fish)) {
        // The line has to belong to the command and name the option as a whole word. The blank
        // added on both sides lets a name at the end of the line match and keeps "log" from
        // matching a longer name that begins with it.
        if (line.find(fish_when) != std::string::npos &&
            (line + " ").find(fish_name + " ") != std::string::npos) {
          found = true;
        }
      }
      EXPECT_TRUE(found) << name;
    }
  }
  std::string readme = ReadFile(VQLOG_README);
  std::string tasks = Between(readme, "The everyday tasks:\n\n```sh\n", "```");
  ASSERT_FALSE(tasks.empty());
  std::string examples = Between(man, ".SH EXAMPLES", ".SH ENVIRONMENT");
  // Between keeps the text it begins with, so tasks still starts with the sentence above the code
  // block. The second call goes on to the first command in it.
  for (std::string line : Lines(Between(tasks, "vqlog", "```"))) {
    // Cuts the remark after a command. A line without one is taken whole, since find then gives
    // npos. The blanks that lined the remarks up are removed next, because the manual page has the
    // bare command.
    line = line.substr(0, line.find("  #"));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    EXPECT_NE(examples.find("\n" + Roff(line) + "\n"), std::string::npos) << line;
  }
}

#ifndef _WIN32
// The bash completion at work: bash completes a command, then its options
// and their values.
TEST(VqlogDocsTest, BashCompletesCommandsOptionsAndValues) {
  std::string script = Vqlog({"completion", "bash"}).out;
  const struct {
    std::string words;
    std::string expected;
  } cases[] = {{"vqlog sh", "show ship"},
               {"vqlog show --l", "--log --lines"},
               {"vqlog show x --log h", "history"},
               {"vqlog --color a", "auto always"},
               {"vqlog completion ", "bash zsh fish"},
               {"vqlog sessions --ru", "--running"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    // Does what bash does at a press of Tab: it fills COMP_WORDS and COMP_CWORD, calls the
    // function and reads COMPREPLY. "vqlog sh" makes two words with the index 1 on the last. A
    // trailing blank means that a new word has begun, so an empty one is added for it.
    RunResult run = vqlog::test::Run({"/bin/bash", "-c",
                                      script + "\nCOMP_WORDS=(" + c.words +
                                          (c.words.back() == ' ' ? "''" : "") +
                                          "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vqlog; "
                                          "echo \"${COMPREPLY[*]}\""});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, c.expected + "\n");
  }
}
#endif

#ifndef _WIN32
// vqlog run on a pseudo-terminal of cols columns, as a user at a terminal
// runs it: standard output and error both go to the terminal, whose line
// ends come back as "\r\n" and are given back as "\n".
RunResult RunOnTerminal(const std::vector<std::string>& args, const EnvChanges& env,
                        int cols = 200) {
  RunResult result;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  // If no pseudo-terminal can be had, the result goes back as it was initialized, with no output.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
  // ptsname returns a buffer that may be reused, so the name is copied, and that before the fork,
  // so that the child has it.
  std::string slave_name = ptsname(master);
  struct winsize size = {};
  size.ws_row = 50;
  size.ws_col = static_cast<unsigned short>(cols);
  // The size is set before the child exists, so the program finds the right width at its very
  // first look.
  ioctl(master, TIOCSWINSZ, &size);
  std::vector<std::string> command = {Program()};
  command.insert(command.end(), args.begin(), args.end());
  pid_t child = fork();
  if (child == 0) {
    // The child needs a session of its own, without a controlling terminal, before TIOCSCTTY can
    // make the new terminal the one it is controlled by.
    setsid();
    int slave = open(slave_name.c_str(), O_RDWR);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    // Applied in order, so when a name occurs twice the later entry holds. An entry without a
    // value removes the variable.
    for (const auto& [name, value] : env) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    // execv takes an array of pointers that ends with a null pointer. The strings in command stay
    // alive behind them until the program replaces this process.
    std::vector<char*> argv;
    for (std::string& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when the program could not be started. _exit leaves without running the test
    // process's exit handlers in the copy, and 127 is what a shell reports for a command it cannot
    // run.
    _exit(127);
  }
  char buffer[4096];
  // All output is read before the wait: a terminal holds only a limited amount, and a child that
  // fills it would stop while the parent waits for its end. The loop ends when nothing has the
  // terminal open any more, as read then gives an error or 0.
  for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;)
    result.out.append(buffer, got);
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal has no exit code and is reported as -1.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string plain;
  for (char c : result.out) {
    if (c != '\r') plain += c;
  }
  result.out = plain;
  return result;
}

TEST_F(VqlogTest, OnATerminalOutputIsPagedInColourAndFitsItsWidth) {
  // The pager puts a mark in front of each line, which shows that the output went through it.
  // NO_COLOR is removed, since a value from outside would switch off the colours that are
  // expected.
  const EnvChanges base = {{"VQLOG_ROOT", root_->path()},
                           {"PAGER", "sed s/^/paged:/"},
                           {"NO_COLOR", std::nullopt},
                           {"TERM", "xterm"}};
  // The additions go behind the base, where they override an entry of the same name, as NO_COLOR
  // does below.
  auto with = [&base](const EnvChanges& more) {
    EnvChanges env = base;
    env.insert(env.end(), more.begin(), more.end());
    return env;
  };
  RunResult paged = RunOnTerminal({"sessions"}, base);
  EXPECT_EQ(paged.code, 0) << paged.out;
  // The mark, then the code for bold, then the heading: colour is kept although the program writes
  // to the pager and not to the terminal itself.
  EXPECT_EQ(paged.out.rfind("paged:\x1b[1mGUID", 0), 0u) << paged.out;
  EXPECT_NE(paged.out.find("\x1b[32mrunning\x1b[m"), std::string::npos) << paged.out;

  RunResult plain = RunOnTerminal({"sessions", "--no-pager", "--color=never"}, base);
  EXPECT_EQ(plain.out.rfind("GUID ", 0), 0u) << plain.out;
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
  RunResult no_color = RunOnTerminal({"show", "{TEST-0002}"}, with({{"NO_COLOR", "1"}}));
  EXPECT_EQ(no_color.out.find('\x1b'), std::string::npos) << no_color.out;
  EXPECT_NE(no_color.out.find("paged:Session   {TEST-0002}"), std::string::npos) << no_color.out;

  // 80 columns: every line of the table fits.
  RunResult narrow = RunOnTerminal({"sessions", "--no-pager", "--color=never"}, base, 80);
  for (const std::string& line : Lines(narrow.out)) {
    // Counts characters: every byte of the form 10xxxxxx continues a UTF-8 character and is
    // subtracted from the number of bytes.
    EXPECT_LE(line.size() - std::count_if(line.begin(), line.end(),
                                          [](char c) {
                                            return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
                                          }),
              80u)
        << line;
  }

  // Piped, the same commands give plain text, unless colour is asked for.
  RunResult piped = Vqlog({"sessions"}, "", base);
  // PAGER is still set in this environment, so the missing mark shows that a pipe turns paging off
  // as well as colour.
  EXPECT_EQ(piped.out.rfind("GUID ", 0), 0u) << piped.out;
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
  RunResult always = Vqlog({"sessions", "--color=always"}, "", base);
  EXPECT_EQ(always.out.rfind("\x1b[1mGUID", 0), 0u) << always.out;
}

// The width of a line as a terminal shows it: UTF-8 characters, no colour.
size_t Columns(const std::string& line) {
  size_t width = 0;
  // An escape sequence is skipped up to its final m, so "\x1b[32mrunning\x1b[m" has a width of 7.
  // Continuation bytes of UTF-8 add nothing, and every other character counts as one column.
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      while (i < line.size() && line[i] != 'm') ++i;
    } else if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) {
      ++width;
    }
  }
  return width;
}

// At 80, 100 and 160 columns the table fits, and what people read is whole:
// the start, the operator, the PC, a running session's state, and a GUID short
// enough to fit that every command takes back. Search lines name their session
// the same way, with the matches highlighted.
TEST_F(VqlogTest, OnATerminalTheTableKeepsWhatPeopleReadAtEveryWidth) {
  TempFolder root;
  const long long now = static_cast<long long>(std::time(nullptr));
  // The first two GUIDs share their first eight digits, so their short forms need the dash and one
  // digit more; the third is unique with eight. A finish of 0 makes the third session the running
  // one.
  const struct {
    const char* guid;
    const char* short_guid;
    long long finish;
  } sessions[] = {
      {"{1A2B3C4D-1111-4000-8000-000000000001}", "1A2B3C4D-1", now - 3000},
      {"{1A2B3C4D-2222-4000-8000-000000000002}", "1A2B3C4D-2", now - 1000},
      {"{9F8E7D6C-3333-4000-8000-000000000003}", "9F8E7D6C", 0},
  };
  for (const auto& s : sessions) {
    AppendSection(root.path(), s.guid, now - 3600, s.finish,
                  "OWNER_ID=support.alice\r\nAGENT_PC=ACCT-PC-0142\r\n"
                  "AGENT_IP=fe80:0000:0000:0000:0202:b3ff:fe1e:bab7\r\n"
                  "AGENT_OS=Windows 10 Pro 22H2 (build 19045.3693)\r\n"
                  "REMOTE_MODE=control\r\nREMOTE_TYPE=attended\r\n");
    WriteBytes(SessionFile(root.path(), s.guid, "VQMessage.log"),
               StampedRecord("[01/02/24 10:00:00] alice: the printer queue is stuck"));
  }
  // The start as the table writes it, in local time, worked out from the same second that goes
  // into the index.
  std::time_t started = static_cast<std::time_t>(now - 3600);
  char start[32];
  std::strftime(start, sizeof start, "%Y-%m-%d %H:%M:%S", std::localtime(&started));
  const EnvChanges env = {
      {"VQLOG_ROOT", root.path()}, {"NO_COLOR", std::nullopt}, {"TERM", "xterm"}};
  for (int width : {80, 100, 160}) {
    SCOPED_TRACE(width);
    RunResult table = RunOnTerminal({"sessions", "--no-pager", "--color=always"}, env, width);
    ASSERT_EQ(table.code, 0) << table.out;
    std::vector<std::string> lines = Lines(table.out);
    ASSERT_EQ(lines.size(), 4u) << table.out;
    for (const std::string& line : lines)
      EXPECT_LE(Columns(line), static_cast<size_t>(width)) << line;
    // Row k + 1 belongs to session k, as the heading is the first line.
    for (size_t k = 0; k < 3; ++k) {
      const std::string& row = lines[k + 1];
      EXPECT_EQ(row.rfind(std::string(sessions[k].short_guid) + "  ", 0), 0u) << row;
      // The two blanks on each side are part of the search: they show that the cell is complete
      // and was not cut to make the row fit.
      for (const std::string& whole :
           {std::string(start), std::string("support.alice"), std::string("ACCT-PC-0142")}) {
        EXPECT_NE(row.find("  " + whole + "  "), std::string::npos) << whole << "\n" << row;
      }
    }
    EXPECT_NE(lines[3].find("\x1b[32mrunning\x1b[m"), std::string::npos) << lines[3];
    // Only at the widest size are the finish, the address and the system demanded too, with the
    // address in its full 39 characters.
    if (width == 160) {
      for (const char* heading : {"FINISH", "IP", "OS"}) {
        EXPECT_NE(lines[0].find(heading), std::string::npos) << heading;
      }
      EXPECT_NE(table.out.find("fe80:0000:0000:0000:0202:b3ff:fe1e:bab7"), std::string::npos);
    }
    RunResult search =
        RunOnTerminal({"search", "--no-pager", "--color=always", "printer"}, env, width);
    std::vector<std::string> found = Lines(search.out);
    ASSERT_EQ(found.size(), 3u) << search.out;
    for (size_t k = 0; k < 3; ++k) {
      // The short GUID is in bold, and it is the same one that the table gives. The match in the
      // text has a code of its own, bold red, on the matched word alone.
      EXPECT_EQ(found[k].rfind(std::string("\x1b[1m") + sessions[k].short_guid + "\x1b[m  ", 0), 0u)
          << found[k];
      EXPECT_NE(found[k].find("alice: the \x1b[1;31mprinter\x1b[m queue"), std::string::npos)
          << found[k];
    }
  }
  // Every command takes the short GUID back.
  for (const auto& s : sessions) {
    // The root comes from VQLOG_ROOT in env, which is why no --root is given here.
    RunResult show = Vqlog({"show", s.short_guid, "--log", "message"}, "", env);
    EXPECT_EQ(show.code, 0) << s.short_guid << ": " << show.err;
  }
  // Piped, every cell and GUID is whole.
  RunResult piped = Vqlog({"sessions"}, "", env);
  EXPECT_NE(piped.out.find(std::string(sessions[0].guid) + "  "), std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find("(build 19045.3693)"), std::string::npos) << piped.out;
  // The three bytes are the ellipsis, U+2026, which marks a shortened cell. In piped output none
  // may occur, since nothing is shortened there.
  EXPECT_EQ(piped.out.find("\xE2\x80\xA6"), std::string::npos) << piped.out;
  RunResult search = Vqlog({"search", "printer"}, "", env);
  EXPECT_EQ(search.out.rfind(std::string(sessions[0].guid) + "  ", 0), 0u) << search.out;
}
#endif

// Seconds since 1970 of a UTC calendar time.
long long UtcSeconds(int year, int month, int day, int hour, int minute) {
  // Counts years from March, so that a leap day is the last day of its year: January and February
  // belong to the year before. Worked out by hand and not with mktime, whose answer would depend
  // on the time zone of the test.
  int y = year - (month <= 2 ? 1 : 0);
  int era = (y >= 0 ? y : y - 399) / 400;
  int year_of_era = y - era * 400;
  // 153 days in every five months from March on give the days before the month. 1 January is month
  // 10 of that count: (153 * 10 + 2) / 5 = 306.
  int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 400 years have 146097 days, and 719468 days lie between 1 March of year 0 and 1970. For 1
  // January 1970 the era is 4 and the day of the era 135080, so 584388 + 135080 - 719468 gives 0,
  // as it must.
  long long days = era * 146097LL + day_of_era - 719468;
  return days * 86400 + hour * 3600 + minute * 60;
}

// Records at the edges of the calendar and of the clock, as show --json and
// export give their times: a stamp's two-digit year takes its century from
// the session (12/31/99 in a session of 2099 is 2099, 01/01/69 in one of
// 2069 is 2069), and a session across a change of daylight saving time ran
// at two offsets, so its records get none rather than one that never
// existed (-04:30 in New York, +01:30 in Berlin); the others keep theirs.
TEST_F(VqlogTest, TimesAtTheEdgesOfTheCalendarAndOfTheClock) {
  // A case runs one session in one time zone. The stamps are what its log holds, and times has one
  // entry for each of them, in the same order; an offset of nullptr expects null for both the
  // offset and the UTC time.
  struct Case {
    const char* zone;
    long long start, finish;  // UTC
    std::vector<std::string> stamps;
    std::vector<std::string> times;  // the records' clock times, as ISO text
    const char* offset;              // nullptr: none
  };
  // In the POSIX form of TZ the number is what has to be added to local time to get UTC, so EST5
  // lies five hours west and JST-9 nine hours east.
  const char* kEst = "EST5EDT";
  const char* kJapan = "JST-9";
  // The session runs from 23:50 to 00:20 by the local clock. UTC is the clock less the offset, so
  // five hours west adds 18000 seconds.
  auto new_year = [](int year, int hours_east) {
    return std::make_pair(UtcSeconds(year, 12, 31, 23, 50) - hours_east * 3600LL,
                          UtcSeconds(year + 1, 1, 1, 0, 20) - hours_east * 3600LL);
  };
  // Only the last two digits of the year are stamped: 1999 gives 99 and then 00, and so does 2099.
  // The two cases have the same stamps, and only the session's times tell them apart.
  auto stamps = [](int year) {
    char first[32], second[32];
    std::snprintf(first, sizeof first, "[12/31/%02d 23:55:00]", year % 100);
    std::snprintf(second, sizeof second, "[01/01/%02d 00:10:00]", (year + 1) % 100);
    return std::vector<std::string>{first, second};
  };
  auto times = [](int year) {
    return std::vector<std::string>{std::to_string(year) + "-12-31T23:55:00",
                                    std::to_string(year + 1) + "-01-01T00:10:00"};
  };
  std::vector<Case> cases;
  // 2068 runs into 2069, where the usual reading of a two-digit year changes the century: strptime
  // takes 68 as 2068 but 69 as 1969.
  for (int year : {2024, 1999, 2068, 2099}) {
    auto [est_start, est_finish] = new_year(year, -5);
    cases.push_back({kEst, est_start, est_finish, stamps(year), times(year), "-05:00"});
    auto [jst_start, jst_finish] = new_year(year, 9);
    cases.push_back({kJapan, jst_start, jst_finish, stamps(year), times(year), "+09:00"});
  }
  // New York: the spring change at 07:00 UTC, the autumn one at 06:00 UTC.
  cases.push_back({kEst, UtcSeconds(2024, 3, 10, 6, 20), UtcSeconds(2024, 3, 10, 7, 40),
                   {"[03/10/24 01:55:00]", "[03/10/24 03:05:00]"},
                   {"2024-03-10T01:55:00", "2024-03-10T03:05:00"}, nullptr});
  // The clock goes back at 06:00 UTC: 01:25 was 05:25 UTC at four hours and 01:35 was 06:35 UTC at
  // five. A single offset of -04:30 would also put both stamps inside the session, at 05:55 and
  // 06:05, so fitting the session is not enough to accept one.
  cases.push_back({kEst, UtcSeconds(2024, 11, 3, 5, 20), UtcSeconds(2024, 11, 3, 6, 40),
                   {"[11/03/24 01:25:00]", "[11/03/24 01:35:00]"},
                   {"2024-11-03T01:25:00", "2024-11-03T01:35:00"}, nullptr});
  // The same hours on a day without a change, as the counterpart: 02:21 and 03:39 are 06:21 and
  // 07:39 UTC at -04:00.
  cases.push_back({kEst, UtcSeconds(2024, 7, 10, 6, 20), UtcSeconds(2024, 7, 10, 7, 40),
                   {"[07/10/24 02:21:00]", "[07/10/24 03:39:00]"},
                   {"2024-07-10T02:21:00", "2024-07-10T03:39:00"}, "-04:00"});
#ifndef _WIN32
  // Berlin (the Windows C runtime knows only the United States' rules): both
  // changes at 01:00 UTC.
  const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
  // The TZ text gives the changes as rules: the last Sunday of March and, at 3 o'clock, the last
  // Sunday of October. 01:50 is 00:50 UTC before the change and 03:20 is 01:20 UTC after it.
  cases.push_back({kBerlin, UtcSeconds(2024, 3, 31, 0, 40), UtcSeconds(2024, 3, 31, 1, 40),
                   {"[03/31/24 01:50:00]", "[03/31/24 03:20:00]"},
                   {"2024-03-31T01:50:00", "2024-03-31T03:20:00"}, nullptr});
  // The clock goes back between the records, so the later one has the earlier time: 02:50 is 00:50
  // UTC and 02:20 is 01:20 UTC. The records must stay in the order of the file and not be sorted
  // by their stamps.
  cases.push_back({kBerlin, UtcSeconds(2024, 10, 27, 0, 40), UtcSeconds(2024, 10, 27, 1, 40),
                   {"[10/27/24 02:50:00]", "[10/27/24 02:20:00]"},
                   {"2024-10-27T02:50:00", "2024-10-27T02:20:00"}, nullptr});
  cases.push_back({kBerlin, UtcSeconds(2099, 7, 10, 10, 0), UtcSeconds(2099, 7, 10, 11, 0),
                   {"[07/10/99 12:10:00]", "[07/10/99 12:50:00]"},
                   {"2099-07-10T12:10:00", "2099-07-10T12:50:00"}, "+02:00"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.times[0]);
    TempFolder root;
    AppendSection(root.path(), "edge", c.start, c.finish);
    std::string bytes;
    for (size_t i = 0; i < c.stamps.size(); ++i) bytes += StampedRecord(c.stamps[i] + " line");
    WriteBytes(SessionFile(root.path(), "edge", "VQMessage.log"), bytes);
    EnvChanges env = {{"VQLOG_ROOT", std::nullopt}, {"TZ", c.zone}};
    RunResult show = Vqlog({"--root", root.path(), "show", "edge", "--json"}, "", env);
    ASSERT_EQ(show.code, 0) << show.err;
    RunResult exported = Vqlog({"--root", root.path(), "export", "--log", "message"}, "", env);
    ASSERT_EQ(exported.code, 0) << exported.err;
    std::vector<Json> from_show = JsonLines(show.out), from_export;
    for (const Json& line : JsonLines(exported.out)) {
      // An export also has the session's own line, which has no stamp and is left out here.
      if (line["log"] == "message") from_export.push_back(line);
    }
    // Both commands are held to the same expectations, so they cannot come to different times for
    // one record.
    for (const std::vector<Json>* records : {&from_show, &from_export}) {
      ASSERT_EQ(records->size(), c.times.size());
      for (size_t i = 0; i < c.times.size(); ++i) {
        const Json& record = (*records)[i];
        EXPECT_EQ(record["time"], c.times[i]) << record.dump();
        if (c.offset == nullptr) {
          EXPECT_TRUE(record["utcOffset"].is_null()) << record.dump();
          EXPECT_TRUE(record["utc"].is_null()) << record.dump();
          continue;
        }
        EXPECT_EQ(record["utcOffset"], c.offset) << record.dump();
        // The clock time less the offset lies within the session.
        long long hours = (c.offset[1] - '0') * 10 + (c.offset[2] - '0');
        // Only the hours are read from the offset, which is enough because each one given in the
        // cases is a whole number of hours.
        long long offset = (c.offset[0] == '-' ? -1 : 1) * hours * 3600;
        int year = std::stoi(c.times[i].substr(0, 4)), month = std::stoi(c.times[i].substr(5, 2));
        int day = std::stoi(c.times[i].substr(8, 2)), hour = std::stoi(c.times[i].substr(11, 2));
        int minute = std::stoi(c.times[i].substr(14, 2));
        long long utc = UtcSeconds(year, month, day, hour, minute) - offset;
        // For instance 23:55 on 31 December 2024 at -05:00 is 04:55 UTC on 1 January, between the
        // start at 04:50 and the finish at 05:20.
        EXPECT_GE(utc, c.start);
        EXPECT_LE(utc, c.finish);
      }
    }
  }
}

// The log folder's files are read as the library reads them, whether vqlog
// reads them in place or copies them first (when VQCfg.dat exists): a planted
// link, a FIFO, a device or a file that another name reaches is neither shown,
// copied nor waited on, and nothing is left in the temporary folder.
#ifndef _WIN32
TEST_F(VqlogTest, PlantedFilesInTheLogFolderAreNeitherFollowedNorWaitedOn) {
  for (bool config : {false, true}) {
    SCOPED_TRACE(config ? "with VQCfg.dat" : "without VQCfg.dat");
    TempFolder root;
    dlVQLogInitData(root.path().c_str());
    SessionRecord start = {};
    start.guid = "{PLANTED}";
    ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);
    WriteEntry(LOG_HISTORY, "{PLANTED}", "remote control started");
    if (config) WriteBytes(root / "VQLog" + kSep + "VQCfg.dat", "[Setup]\r\nLifeCycle=7\r\n");
    std::string secret = root / "secret.txt", other = root / "other.txt";
    // A well-formed consult record: the length 10, a zero byte and ten letters. A program that
    // followed the link would therefore print it, so its absence from the output means something.
    WriteBytes(secret, std::string("\x0a\0TOP SECRET", 12));
    WriteBytes(other, std::string("\x0b\0HARD SECRET", 13));
    fs::create_symlink(secret, SessionFile(root.path(), "{PLANTED}", "VQConsult.log"));
    // Opening a FIFO to read waits until something opens it to write, and nothing here does.
    // /dev/zero, linked below, never ends. A command that returns at all has therefore done
    // neither.
    ASSERT_EQ(mkfifo(SessionFile(root.path(), "{PLANTED}", "VQMessage.log").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", SessionFile(root.path(), "{PLANTED}", "VQTrans.log"));
    // A hard link is a regular file like any other; what tells it apart is that the file has a
    // second name.
    fs::create_hard_link(other, SessionFile(root.path(), "{PLANTED}", "VQDbg.log"));
    std::string temporary = root / "tmp";
    fs::create_directory(temporary);
    // A temporary folder of the test's own, so that anything the program leaves behind can be seen
    // at the end.
    EnvChanges env = {{"VQLOG_ROOT", std::nullopt}, {"TMPDIR", temporary}};

    RunResult all = Vqlog({"--root", root.path(), "show", "{PLANTED}"}, "", env);
    EXPECT_EQ(all.code, 0) << all.err;
    EXPECT_NE(all.out.find("remote control started"), std::string::npos) << all.out;
    RunResult consult =
        Vqlog({"--root", root.path(), "show", "{PLANTED}", "--log", "consult"}, "", env);
    // The linked log alone cannot be shown, so the command fails, while the whole session above
    // still succeeds with its history.
    EXPECT_EQ(consult.code, 2);
    for (const RunResult* run : {&all, &consult}) {
      EXPECT_EQ(run->out.find("SECRET"), std::string::npos) << run->out;
      EXPECT_EQ(run->err.find("SECRET"), std::string::npos) << run->err;
    }
    EXPECT_NE(consult.err.find("not a plain file of its own"), std::string::npos) << consult.err;
    EXPECT_EQ(Vqlog({"--root", root.path(), "export"}, "", env).out.find("SECRET"),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(temporary));
  }
}

// A follow prints each record once, whole, as it is appended, with VQCfg.dat
// (a private copy of what is new) and without: a record still being written
// waits for its last byte, and a log written anew shows from its start.
TEST_F(VqlogTest, FollowPrintsEachAppendedRecordOnceAndWhole) {
  for (bool config : {false, true}) {
    SCOPED_TRACE(config ? "with VQCfg.dat" : "without VQCfg.dat");
    TempFolder root;
    dlVQLogInitData(root.path().c_str());
    SessionRecord start = {};
    start.guid = "{APPENDED}";
    ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);
    WriteEntry(LOG_MESSAGE, "{APPENDED}", "first");
    if (config) WriteBytes(root / "VQLog" + kSep + "VQCfg.dat", "[Setup]\r\nLifeCycle=7\r\n");
    std::string temporary = root / "tmp";
    fs::create_directory(temporary);
    // The four records are the one that exists, the one written in halves, the third and the one
    // after the log was written anew. After that the program ends by itself.
    ChildProcess child({Program(), "--root", root.path(), "show", "{APPENDED}", "--log",
                        "message", "--json", "--follow", "--stop-after", "4"},
                       "", {{"VQLOG_ROOT", std::nullopt}, {"TMPDIR", temporary}});
    ASSERT_TRUE(child.started());
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line));
    EXPECT_EQ(Json::parse(line)["text"], "first");
    std::string log = SessionFile(root.path(), "{APPENDED}", "VQMessage.log");
    // 33 characters, a zero byte and 2 bytes of length make 36 bytes. The first write stops after
    // 20 of them, in the middle of the stamp, with a length that promises more than the file
    // holds.
    std::string record = StampedRecord("[01/02/26 10:00:00] in two halves");
    WriteBytes(log, record.substr(0, 20), std::ios::app);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // vqlog looks meanwhile
    WriteBytes(log, record.substr(20), std::ios::app);
    ASSERT_TRUE(child.ReadLine(&line));
    EXPECT_EQ(Json::parse(line)["text"], "in two halves");
    WriteEntry(LOG_MESSAGE, "{APPENDED}", "third");
    ASSERT_TRUE(child.ReadLine(&line));
    EXPECT_EQ(Json::parse(line)["text"], "third");
    // Counted as the third record, so the half that was seen in between was not taken for a record
    // of its own.
    EXPECT_EQ(Json::parse(line)["seq"], 3);
    // Cleared and written anew: shorter than what was read.
    WriteBytes(log, StampedRecord("[01/02/26 11:00:00] anew"));
    // The new log is a single record and shorter than the place that was reached, so the program
    // has to start again from its beginning to see it.
    ASSERT_TRUE(child.ReadLine(&line));
    EXPECT_EQ(Json::parse(line)["text"], "anew");
    EXPECT_FALSE(child.ReadLine(&line));
    EXPECT_EQ(child.Wait(), 0) << child.err();
    // Checked after the wait, when the program has ended and had its chance to remove its private
    // copy.
    EXPECT_TRUE(fs::is_empty(temporary));
  }
}

// What runs that were killed or hung up on left in the temporary folder is
// removed by the next run, and only that: a live run's folder, another
// user's, and other names stay. A follow that is hung up on leaves nothing.
TEST_F(VqlogTest, PrivateCopiesOfEndedRunsAreSweptAndAHangUpLeavesNone) {
  TempFolder root;
  dlVQLogInitData(root.path().c_str());
  SessionRecord start = {};
  start.guid = "{SWEPT}";
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);
  WriteEntry(LOG_MESSAGE, "{SWEPT}", "line");
  WriteBytes(root / "VQLog" + kSep + "VQCfg.dat", "[Setup]\r\nLifeCycle=7\r\n");
  std::string temporary = root / "tmp";
  fs::create_directory(temporary);
  EnvChanges env = {{"VQLOG_ROOT", std::nullopt}, {"TMPDIR", temporary}};
  // A process that has ended, and one that runs (this test).
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  // Waiting for the child also removes its entry from the process table; until then its number
  // would still belong to a process.
  waitpid(ended, nullptr, 0);
  // The number in the name is that of the process that made the folder, which is how a later run
  // can tell an ended owner from a living one. The third folder has no number in that place and is
  // none of vqlog's.
  std::string gone = temporary + "/vqlog-" + std::to_string(ended) + "-Ab3dE9";
  std::string live = temporary + "/vqlog-" + std::to_string(getpid()) + "-Zz9yX8";
  std::string other = temporary + "/vqlog-notes";
  for (const std::string& folder : {gone, live, other}) {
    // The folders are not empty, so removing one means removing what is in it as well.
    fs::create_directories(folder + "/VQLog");
    WriteBytes(folder + "/VQLog/VQIndex.db", "[x]\r\n");
  }
  RunResult run = Vqlog({"--root", root.path(), "sessions"}, "", env);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other));

  ChildProcess child({Program(), "--root", root.path(), "show", "{SWEPT}", "-f"}, "", env);
  ASSERT_TRUE(child.started());
  std::string line;
  // Reads past the header until the record appears. From then on the program is following, and
  // with VQCfg.dat present it works on a private copy that it has to clean up.
  while (child.ReadLine(&line) && line.find("line") == std::string::npos) {
  }
  child.HangUp();
  // The wait has to come before the folder is listed, or the listing could still find the copy
  // that the ending program is about to remove.
  child.Wait();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(temporary)) {
    left.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order, so the names are sorted for the comparison. The
  // digits of the process number sort before the n of "notes".
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"vqlog-" + std::to_string(getpid()) + "-Zz9yX8",
                                            "vqlog-notes"}));
}
#endif

}  // namespace
}  // namespace vqlog::test
