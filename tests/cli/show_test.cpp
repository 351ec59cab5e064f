// vqlog show of a session longer than the merge holds at once: every record
// once, in time order, each log in its file order, -n the timeline's tail,
// and the same through --json. vqlog runs as a program, as its users run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "temp_folder.h"

namespace vqlog::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Writes session folders byte by byte, runs vqlog on them as a child process and checks what it
// prints. StampedRecord and Stamp make the framed records, Vqlog runs a command, and Lines and
// TextsByLog split its output for comparison. The ShowTest cases share one large session that is
// written once and only read afterwards; the other tests make folders of their own. For -n, the
// expected tail comes from a full run of the same command, so the two runs must agree line for
// line.
std::string Program() {
  std::string program = VQLOG_PROGRAM;
#ifdef _WIN32
  // The path may hold forward slashes; on Windows they become backslashes before it is used to
  // start the program.
  std::replace(program.begin(), program.end(), '/', '\\');
#endif
  return program;
}

// VQLOG_ROOT is taken out of the child's environment, so a value set in the developer's shell
// cannot stand in for the --root that the tests pass.
RunResult Vqlog(std::vector<std::string> args) {
  args.insert(args.begin(), Program());
  return Run(args, "", {{"VQLOG_ROOT", std::nullopt}});
}

// The lines of text, without the CR that ends them on Windows.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty entry, but empty lines inside the text are kept. The tests need
  // those: the first empty line marks the end of the header.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A record as the library lays it out: a 16-bit length, the text and its
// zero byte, and for transfers and debug lines a 16-bit code.
std::string StampedRecord(const std::string& text, bool with_code = false, int code = 0) {
  // The length counts the text and its zero byte, not itself or the code. A 20-character stamp
  // followed by "chat 0" makes 26 + 1 = 27, written low byte first as 1B 00.
  size_t length = text.size() + 1;
  std::string bytes = {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)};
  bytes += text;
  bytes += '\0';
  // The code follows the zero byte and lies outside the length, so a reader has to know from the
  // kind of log that two more bytes belong to the record. Code 5 is written as 05 00.
  if (with_code) bytes += {static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
  return bytes;
}

// "[11/15/23 00:13:30] " for a second of 2023-11-15.
std::string Stamp(int second) {
  // Second 3661 gives 01:01:01. The tests stay below one day, so the hour keeps its two digits and
  // the stamp its 20 characters.
  char text[32];
  std::snprintf(text, sizeof text, "[11/15/23 %02d:%02d:%02d] ", second / 3600, second / 60 % 60,
                second % 60);
  return text;
}

// The width of a record time with its offset: "2023-11-15 00:13:30+02:00".
constexpr size_t kTime = 25;

// The texts that a log's lines end with, in the order printed.
std::map<std::string, std::vector<std::string>> TextsByLog(const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<std::string>> texts;
  for (const std::string& line : lines) {
    // Lines too short to hold a time, two blanks and a nine-character log column have no text to
    // take; they are skipped so that substr cannot throw.
    if (line.size() < kTime + 11) continue;
    // The log name is padded to nine characters: "trans" with four blanks after it loses them on
    // the next line, and the text starts at column 36.
    std::string log = line.substr(kTime + 2, 9);
    log.erase(log.find_last_not_of(' ') + 1);
    texts[log].push_back(line.substr(kTime + 11));
  }
  return texts;
}

// The session is built once for the suite because it holds 2802 timed records. Its tests must
// leave the folder as it is, since they share it and may run in any order.
class ShowTest : public ::testing::Test {
 protected:
  // A session of 2023-11-15, from 00:00:00 to 04:00:00 on a clock at
  // UTC+02:00: a thousand and more chat lines, transfers and debug lines
  // interleaved, consultations and two system blocks.
  static void SetUpTestSuite() {
    root_ = new cli::TempFolder;
    fs::path folder = fs::path(root_->path()) / "VQLog" / "{LONG}";
    fs::create_directories(folder);
    // 1700000000 is 22:13:20 UTC; taking off 13 minutes and 20 seconds gives 22:00:00, which is
    // midnight on a clock two hours ahead. The stamps below count from that midnight.
    const long long start = 1700000000 - 13 * 60 - 20;  // 2023-11-14 22:00:00 UTC
    std::ofstream(fs::path(root_->path()) / "VQLog" / "VQIndex.db", std::ios::binary)
        << "[{LONG}]\r\nREMOTE_STIME=" << start << "\r\nREMOTE_FTIME=" << start + 4 * 3600
        << "\r\nSTEP_TRACE=1\r\n";
    std::string message, trans, debug, history, consult, system;
    // The three series start at seconds 60, 61 and 62 and step by 9, 31 and 14, so the merge has
    // to switch between the logs all the way through. The last chat line falls at second 60 + 1499
    // * 9 = 13551, 03:45:51, before the session ends.
    for (int i = 0; i < 1500; ++i) {
      message += StampedRecord(Stamp(60 + i * 9) + "chat " + std::to_string(i));
    }
    for (int i = 0; i < 400; ++i) {
      trans += StampedRecord(Stamp(61 + i * 31) + "file " + std::to_string(i), true, i % 3);
    }
    for (int i = 0; i < 900; ++i) {
      debug += StampedRecord(Stamp(62 + i * 14) + "step " + std::to_string(i), true, 5);
    }
    // One record at second 30 and one at 14399 put history lines at both ends of the timeline,
    // where the order test looks for them.
    history = StampedRecord(Stamp(30) + "remote control started") +
              StampedRecord(Stamp(4 * 3600 - 1) + "remote control ended");
    for (std::string text : {"first question", "second question", "third"}) {
      consult += std::string{static_cast<char>(text.size()), 0} + text;  // no zero byte
    }
    // System blocks are framed by a four-byte length, low byte first, and carry no time. There are
    // two because show prints the last one alone while export gives both.
    for (const char* block : {"SCREEN=1024x768\r\n", "SCREEN=1920x1080\r\n"}) {
      size_t size = std::strlen(block);
      system += std::string{static_cast<char>(size), 0, 0, 0} + block;
    }
    const std::pair<const char*, const std::string*> files[] = {
        {"VQMessage.log", &message}, {"VQTrans.log", &trans},     {"VQDbg.log", &debug},
        {"VQHistory.log", &history}, {"VQConsult.log", &consult}, {"VQSystem.log", &system}};
    for (const auto& [name, bytes] : files) {
      // Binary mode keeps Windows from turning the line ends inside the records into two bytes,
      // which would put the lengths out of step. The temporary stream closes at the end of the
      // statement, before vqlog reads the file.
      std::ofstream(folder / name, std::ios::binary) << *bytes;
    }
  }
  static void TearDownTestSuite() { delete root_; }

  static cli::TempFolder* root_;
};

cli::TempFolder* ShowTest::root_ = nullptr;

TEST_F(ShowTest, EveryRecordOnceInTimeOrderEachLogInFileOrder) {
  RunResult all = Vqlog({"--root", root_->path(), "show", "{LONG}"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.err, "");
  std::vector<std::string> lines = Lines(all.out);
  // The header, the consultations, the system log's last block, then the
  // timed records.
  auto records = std::find(lines.begin(), lines.end(), "") + 1;
  // Five lines come before the timeline: three consultations, the system block's heading and its
  // one line of content.
  ASSERT_LE(records + 5, lines.end()) << all.out;
  // A consultation has no time, so 25 blanks stand in the time column and the log names stay
  // aligned.
  EXPECT_EQ(records[0], std::string(kTime, ' ') + "  consult  first question");
  EXPECT_EQ(records[2], std::string(kTime, ' ') + "  consult  third");
  // The size counts the line end: 16 characters of SCREEN=1920x1080 and CR LF make 18. The first
  // block, 17 bytes long, must not appear.
  EXPECT_EQ(records[3], "system block, 18 bytes:");
  EXPECT_EQ(records[4], "    SCREEN=1920x1080");
  std::vector<std::string> timeline(records + 5, lines.end());
  ASSERT_EQ(timeline.size(), 1500u + 400 + 900 + 2);
  std::string last;
  for (const std::string& line : timeline) {
    // The times have one width and one offset, so comparing them as text compares them as times.
    // Equal times are allowed.
    EXPECT_LE(last, line.substr(0, kTime)) << line;
    last = line.substr(0, kTime);
  }
  auto texts = TextsByLog(timeline);
  ASSERT_EQ(texts["message"].size(), 1500u);
  // Fatal inside the loop, so one lost record gives one failure and not one for each line after
  // it.
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(texts["message"][i], "chat " + std::to_string(i));
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(texts["trans"][i], "file " + std::to_string(i) + "  (code " +
                                     std::to_string(i % 3) + ")");
  }
  for (int i = 0; i < 900; ++i) {
    ASSERT_EQ(texts["debug"][i], "step " + std::to_string(i) + "  (code 5)");
  }
  EXPECT_EQ(timeline.front(), "2023-11-15 00:00:30+02:00  history  remote control started");
  EXPECT_EQ(timeline.back(), "2023-11-15 03:59:59+02:00  history  remote control ended");
}

TEST_F(ShowTest, TheLastLinesAreTheTimelinesTailInTextAndJson) {
  RunResult all = Vqlog({"--root", root_->path(), "show", "{LONG}"});
  RunResult json = Vqlog({"--root", root_->path(), "show", "{LONG}", "--json"});
  ASSERT_EQ(all.code, 0) << all.err;
  ASSERT_EQ(json.code, 0) << json.err;
  std::vector<std::string> text_lines = Lines(all.out), json_lines = Lines(json.out);
  // 2806 objects: JSON has no header line, and the system log contributes its last block alone.
  ASSERT_EQ(json_lines.size(), 1u + 3 + 1500 + 400 + 900 + 2);
  // Each log's seq counts its records from 1 in file order; the clock's
  // offset is known from the session's start and finish.
  std::map<std::string, int> seq;
  for (const std::string& line : json_lines) {
    Json record = Json::parse(line);
    EXPECT_EQ(record["guid"], "{LONG}");
    // The map starts each log at 0, so the first record met must carry 1 and the numbers may not
    // skip or repeat.
    EXPECT_EQ(record["seq"], ++seq[record["log"]]) << line;
    if (record["log"] != "system" && record["log"] != "consult") {
      EXPECT_EQ(record["utcOffset"], "+02:00") << line;
    }
  }
  EXPECT_EQ(seq["system"], 1);  // its last block alone
  // 0 must print the header and no record. Even 1000 stays within the 2802 timed lines, so the
  // untimed ones before them never belong to an expected tail.
  for (int n : {0, 1, 25, 1000}) {
    SCOPED_TRACE(n);
    RunResult tail = Vqlog({"--root", root_->path(), "show", "{LONG}", "-n", std::to_string(n)});
    ASSERT_EQ(tail.code, 0) << tail.err;
    std::vector<std::string> lines = Lines(tail.out);
    // Counts the lines up to and including the empty one; what follows is compared with the tail,
    // what precedes with the full run's header, which -n must not change.
    size_t header = std::find(lines.begin(), lines.end(), "") - lines.begin() + 1;
    ASSERT_LE(header, lines.size());
    std::vector<std::string> expected(text_lines.end() - n, text_lines.end());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + header, lines.end()), expected);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + header),
              std::vector<std::string>(text_lines.begin(), text_lines.begin() + header));
    RunResult json_tail =
        Vqlog({"--root", root_->path(), "show", "{LONG}", "--json", "-n", std::to_string(n)});
    ASSERT_EQ(json_tail.code, 0) << json_tail.err;
    EXPECT_EQ(Lines(json_tail.out),
              std::vector<std::string>(json_lines.end() - n, json_lines.end()));
  }
}

TEST_F(ShowTest, ExportGivesTheTimelineWithATimestampOnEveryLine) {
  for (bool utc : {false, true}) {
    SCOPED_TRACE(utc);
    std::vector<std::string> args = {"--root", root_->path(), "export"};
    if (utc) args.push_back("--utc");
    RunResult exported = Vqlog(args);
    ASSERT_EQ(exported.code, 0) << exported.err;
    std::vector<std::string> lines = Lines(exported.out);
    // Every system block, unlike show.
    ASSERT_EQ(lines.size(), 1u + 3 + 2 + 1500 + 400 + 900 + 2);
    const std::string start = utc ? "2023-11-14T22:00:00Z" : "";
    std::string last;
    std::map<std::string, int> seq;
    for (const std::string& line : lines) {
      Json record = Json::parse(line);
      std::string log = record["log"], timestamp = record["timestamp"];
      if (log == "session") {
        EXPECT_EQ(timestamp, record["start"]);
        if (utc) {
          EXPECT_EQ(timestamp, start);
        }
      } else if (log == "consult" || log == "system") {
        // Records without a time of their own take the session's start, read from the first line,
        // so that a consumer finds a timestamp on them too.
        EXPECT_EQ(timestamp, Json::parse(lines[0])["start"]) << line;
      } else if (utc) {
        EXPECT_EQ(timestamp, record["utc"]) << line;
      } else {
        // The local time is printed without an offset; the timestamp is that same time with the
        // offset added.
        EXPECT_EQ(timestamp, record["time"].get<std::string>() + "+02:00") << line;
      }
      if (log != "session") {
        EXPECT_EQ(record["seq"], ++seq[log]) << line;
      }
      // Order is checked for timed records only, since the others all carry the start. The log
      // decides the seq, so counting and ordering are checked apart.
      if (log != "session" && log != "consult" && log != "system") {
        EXPECT_LE(last, timestamp) << line;
        last = timestamp;
      }
    }
  }
}

TEST(ShowColourTest, DebugLinesThatReportErrorsAreRedTheOthersDim) {
  cli::TempFolder root;
  fs::path folder = fs::path(root.path()) / "VQLog" / "{DEBUG}";
  fs::create_directories(folder);
  std::ofstream(fs::path(root.path()) / "VQLog" / "VQIndex.db", std::ios::binary)
      << "[{DEBUG}]\r\nREMOTE_STIME=1700000000\r\nSTEP_TRACE=1\r\n";
  const std::pair<const char*, bool> lines[] = {
      {"relay chosen", false},
      {"capture: mirror driver not available, using GDI", false},
      {"connect failed, error 10060", true},
      {"network: direct connection timed out, switched to relay", true},
      {"open C:\\x.dmp: Access DENIED", true},
      {"FileException: VQLoad_SystemLog", true},
  };
  std::string debug;
  // The lines share one stamp and one code, so nothing but the text can decide the colour.
  for (const auto& [text, error] : lines) debug += StampedRecord(Stamp(10) + text, true, 3);
  std::ofstream(folder / "VQDbg.log", std::ios::binary) << debug;
  for (const char* log : {"all", "debug"}) {
    SCOPED_TRACE(log);
    RunResult shown =
        Vqlog({"--root", root.path(), "--color=always", "show", "{DEBUG}", "--log", log});
    ASSERT_EQ(shown.code, 0) << shown.err;
    for (const auto& [text, error] : lines) {
      size_t at = shown.out.find(text);
      ASSERT_NE(at, std::string::npos) << text;
      // Cuts out the whole printed line around the text. For the first line rfind finds nothing,
      // and npos + 1 wraps to 0, the start of the output.
      size_t begin = shown.out.rfind('\n', at) + 1;
      std::string line = shown.out.substr(begin, shown.out.find('\n', at) - begin);
      // Red must be present exactly where the row expects an error: a driver that is "not
      // available" stays dim, while "DENIED" counts in capitals too.
      EXPECT_EQ(line.find("\x1b[31m") != std::string::npos, error) << line;
      if (std::string(log) == "all" && !error) {
        EXPECT_NE(line.find("\x1b[2mdebug"), std::string::npos) << line;
      }
    }
  }
}

// -n of logs whose last records cannot be told from their framing alone
// gives the same as the tail of the whole timeline: a record torn in the
// middle of a log, a clock that goes back, stray bytes at a log's end, a
// system block larger than a read of the file.
TEST(ShowTailTest, TheLastRecordsOfEveryKindOfLogAreTheWholeTimelinesTail) {
  cli::TempFolder root;
  std::string index;
  // Writes one session's files and adds its entry to the index text. The index file itself is
  // written once, after the last session, so vqlog must not run before that.
  auto session = [&](const std::string& guid, const std::map<std::string, std::string>& files) {
    fs::path folder = fs::path(root.path()) / "VQLog" / guid;
    fs::create_directories(folder);
    for (const auto& [name, bytes] : files) std::ofstream(folder / name, std::ios::binary) << bytes;
    index += "[" + guid + "]\r\nREMOTE_STIME=1699999200\r\nREMOTE_FTIME=1700013600\r\n";
  };
  std::string chat, back, history;
  for (int i = 0; i < 300; ++i) {
    chat += StampedRecord(Stamp(60 + i * 9) + "chat " + std::to_string(i));
    back += StampedRecord(Stamp(i < 150 ? 3600 + i : 60 + i) + "line " + std::to_string(i));
  }
  for (int i = 0; i < 40; ++i)
    history += StampedRecord(Stamp(65 + i * 70) + "step " + std::to_string(i));
  std::string torn = chat.substr(0, chat.size() / 2);
  // The length announces 0x30, 48 bytes, but just 12 follow.
  torn += std::string("\x30\x00", 2) + Stamp(2000).substr(0, 12);  // a writer killed part way
  torn += chat.substr(chat.size() / 2);
  std::string large(3 << 20, 'x');
  // 3 << 20 is 0x300000, written low byte first as 00 00 30 00. The second block's 0x0F is the 15
  // bytes of its text with the newline.
  std::string blocks = std::string("\x00\x00\x30\x00", 4) + large +
                       std::string("\x0F\x00\x00\x00", 4) + "SCREEN=800x600\n";
  session("{TORN}", {{"VQMessage.log", torn}, {"VQHistory.log", history}});
  session("{BACK}", {{"VQMessage.log", back}, {"VQHistory.log", history}});
  session("{STRAY}", {{"VQMessage.log", chat + "\x07"}, {"VQHistory.log", history}});
  session("{BLOCKS}", {{"VQMessage.log", chat}, {"VQSystem.log", blocks}});
  std::ofstream(fs::path(root.path()) / "VQLog" / "VQIndex.db", std::ios::binary) << index;
  for (const char* guid : {"{TORN}", "{BACK}", "{STRAY}", "{BLOCKS}"}) {
    // Both forms print records without a header, so the output's last n lines are exactly what -n
    // must give.
    for (std::vector<std::string> form :
         {std::vector<std::string>{"--json"}, {"--log", "message"}}) {
      std::vector<std::string> args = {"--root", root.path(), "show", guid};
      args.insert(args.end(), form.begin(), form.end());
      RunResult all = Vqlog(args);
      ASSERT_EQ(all.code, 0) << all.err;
      std::vector<std::string> lines = Lines(all.out);
      for (size_t n : {1, 7, 200}) {
        SCOPED_TRACE(std::string(guid) + " " + form[0] + " -n " + std::to_string(n));
        std::vector<std::string> tail_args = args;
        tail_args.insert(tail_args.end(), {"-n", std::to_string(n)});
        RunResult tail = Vqlog(tail_args);
        ASSERT_EQ(tail.code, 0) << tail.err;
        // Whatever the full run says on stderr, the short one must say as well, even if it reads
        // less of the files.
        EXPECT_EQ(tail.err, all.err);
        // Fatal, because stepping back n lines from the end is defined only when there are that
        // many.
        ASSERT_GE(lines.size(), n);
        EXPECT_EQ(Lines(tail.out),
                  std::vector<std::string>(lines.end() - static_cast<long>(n), lines.end()));
      }
    }
  }
}

}  // namespace
}  // namespace vqlog::test
