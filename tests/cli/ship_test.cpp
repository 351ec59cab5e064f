// vqlog ship against real ClickHouse servers that the test starts on free
// loopback ports, with their data in the test's own folder: the store must
// hold exactly what vqlog export shows of the same folder, once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clickhouse_test_server.h"
#include "support/child_process.h"
#include "temp_folder.h"
#include "vqlog.h"

namespace vqlog::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The HTTPS test searches its runs' output, the state file and the server's log for this exact
// text, so it must be distinctive enough that a hit cannot be chance.
constexpr char kPassword[] = "s3cr3t-Pa55word-in-env";

using cli::ClickHouseQuery;
using cli::FreePort;
using cli::ReadFile;
using cli::WaitForClickHouse;

// A new empty folder inside the build folder, removed at the end.
class TempFolder : public cli::TempFolder {
 public:
  TempFolder() : cli::TempFolder(fs::path(SHIP_TEST_FOLDER)) {}
};

// A plain HTTP server of the test's own on a loopback port that the system
// picks: it answers every request as a web server's default page does
// ("It works!"), takes connections and never answers, or passes them on to
// another port (a ClickHouse server) and back. The mode can change at any
// time; it holds for the connections accepted after.
class TestServer {
 public:
  // kItWorks stands for a web server that says 200 without being ClickHouse, kSilent for one that
  // hangs, and kForward lets the same URL reach a real server once the hang is over.
  enum Mode { kItWorks, kSilent, kForward };

  // The socket listens before the accept thread starts, so url() is good as soon as the
  // constructor returns. forward_port matters only to connections accepted in kForward.
  explicit TestServer(Mode mode, int forward_port = 0) : mode_(mode), forward_port_(forward_port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 from the zero initialisation, which asks the system for a free port;
    // getsockname below reads back which one it gave.
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_, 64), 0);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }
  ~TestServer() {
    // The order matters: stop_ ends the loops, the accepter is joined before connections_ is
    // walked so that no thread can be added meanwhile, and the listener is closed only when nobody
    // polls it any more. Each loop looks at stop_ again after at most one 50 ms poll.
    stop_ = true;
    accepter_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    // Joining while mutex_ is held cannot deadlock, since the connection threads do not take it.
    for (std::thread& t : connections_) t.join();
    close(listener_);
  }

  void set_mode(Mode mode) { mode_ = mode; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/default"; }
  // Counts connections, not requests: a client that keeps its connection open for several requests
  // adds one.
  int accepted() const { return accepted_; }

 private:
  // Whether fd has bytes (or its end) within 50 ms; false once stopping.
  bool Ready(int fd) {
    pollfd p = {fd, POLLIN, 0};
    // poll also reports a hang-up or an error as ready, so the caller's recv returns 0 or less and
    // its loop ends instead of waiting for bytes that will not come.
    return !stop_ && poll(&p, 1, 50) > 0;
  }

  void Accept() {
    while (!stop_) {
      // Polling instead of blocking in accept4 lets the thread see stop_ within 50 ms even when no
      // client connects.
      if (!Ready(listener_) && !stop_) continue;
      // Ready says nothing about the listener once stop_ is set. Without this check accept4 could
      // block with no client waiting, and the destructor's join would hang.
      if (stop_) break;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept, such as for a client that has already gone, costs only that connection;
      // the loop goes on.
      if (fd < 0) continue;
      ++accepted_;
      // The mode is copied once per connection, so a later set_mode does not change how a
      // connection already being served behaves.
      Mode mode = mode_;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.emplace_back([this, fd, mode] {
        if (mode == kItWorks) AnswerItWorks(fd);
        if (mode == kSilent) Hold(fd);
        if (mode == kForward) Forward(fd);
        // The handlers return without closing fd; it is closed once, here, whichever way they
        // ended.
        close(fd);
      });
    }
  }

  // Gathers bytes until one whole request is there, answers it, removes it and looks at what is
  // left, so several requests on one connection, even arriving together, each get their answer.
  void AnswerItWorks(int fd) {
    std::string request;
    char buffer[65536];
    while (!stop_) {
      size_t head = request.find("\r\n\r\n");
      if (head != std::string::npos) {
        size_t length = 0;
        size_t at = request.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the carriage return after the
        // digits. The test against head keeps the same words inside a body from being taken for
        // the header; without the header the body counts as empty.
        if (at != std::string::npos && at < head) length = std::stoul(request.substr(at + 16));
        // The 4 is the blank line that ends the header. With head at 100 and a body of 5 bytes the
        // request is whole at 109 bytes; until then the loop goes back to reading.
        if (request.size() >= head + 4 + length) {
          request.erase(0, head + 4 + length);
          static const char kAnswer[] =
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\nIt works!";
          // The array's closing NUL is left out, so the body is the 9 bytes that Content-Length
          // announces. MSG_NOSIGNAL turns a client that has gone into an error return; a SIGPIPE
          // would end the whole test program.
          if (send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) < 0) return;
          continue;
        }
      }
      if (!Ready(fd)) continue;
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<size_t>(n));
    }
  }

  // Reads what comes and never answers, until the client gives up.
  void Hold(int fd) {
    char buffer[65536];
    while (!stop_) {
      // Draining the input keeps the client's sending from stalling on full socket buffers, so
      // what it waits for is the answer alone.
      if (Ready(fd) && recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
  }

  // Relays bytes both ways without looking at them, one upstream connection for each client
  // connection. If the upstream cannot be reached, returning lets the caller close fd, and the
  // client sees its connection end.
  void Forward(int fd) {
    int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(forward_port_));
    if (connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(upstream);
      return;
    }
    char buffer[65536];
    while (!stop_) {
      // The client is entry 0 and the upstream entry 1, so p[1 - i] below is the other side of
      // whichever has bytes.
      pollfd p[2] = {{fd, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      bool ended = false;
      for (int i = 0; i < 2 && !ended; ++i) {
        if (p[i].revents == 0) continue;
        ssize_t n = recv(p[i].fd, buffer, sizeof buffer, 0);
        // A send that takes fewer bytes than were read also ends the relay, since the rest would
        // be lost and the stream damaged. The end of either side ends both; half-closed
        // connections are not kept.
        ended = n <= 0 || send(p[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n;
      }
      if (ended) break;
    }
    close(upstream);
  }

  // Atomic because the test's thread sets it while the accepter reads it.
  std::atomic<Mode> mode_;
  int forward_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread accepter_;
  std::mutex mutex_;
  // Threads that have finished stay here until the destructor joins them: destroying a std::thread
  // that is still joinable would terminate the program.
  std::vector<std::thread> connections_;
};

// A ClickHouse server of the test's own, in folder, until it is destroyed.
class ClickHouse {
 public:
  // What Start passes on to the server script; an empty password or an empty port list leaves the
  // matching option out.
  struct Config {
    std::string password;
    bool https = false;
    std::vector<int> shard_tcp_ports;  // for a cluster "fleet"
  };

  // The ports are chosen here and not in Start. So two servers can learn each other's tcp_port()
  // before either runs, and a server stopped and started again answers at the same URL.
  ClickHouse(const std::string& folder, Config config)
      : folder_(folder), config_(config), http_port_(FreePort()), tcp_port_(FreePort()) {
    if (config_.https) {
      https_port_ = FreePort();
      // The certificate is self-signed, so the same file can be given to vqlog as --ca-file. It
      // names localhost, the host in https_url(), and -nodes leaves the key without a passphrase,
      // which nobody would be there to type.
      RunResult made =
          Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
               folder_ + "/key.pem", "-out", cert(), "-days", "2", "-subj", "/CN=localhost",
               "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
      EXPECT_EQ(made.code, 0) << made.err;
    }
  }
  ~ClickHouse() { Stop(); }

  // Takes effect at the next Start, where the command line is built; a running server does not
  // notice.
  void set_shards(std::vector<int> tcp_ports) { config_.shard_tcp_ports = std::move(tcp_ports); }
  int http_port() const { return http_port_; }
  int tcp_port() const { return tcp_port_; }
  // The file is there only when the server was configured with https, as the constructor makes it.
  std::string cert() const { return folder_ + "/cert.pem"; }
  std::string url(const std::string& database = "default") const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + "/" + database;
  }
  std::string https_url() const { return "https://localhost:" + std::to_string(https_port_); }
  std::string log() const { return ReadFile(folder_ + "/log/server.log"); }

  // Starts the server and waits until it answers.
  void Start() {
    // The script takes folder, HTTP port and TCP port by position; the options follow in the order
    // they are appended.
    std::vector<std::string> command = {SHIP_SERVER_SCRIPT, folder_, std::to_string(http_port_),
                                        std::to_string(tcp_port_)};
    if (!config_.password.empty()) command.insert(command.end(), {"--password", config_.password});
    if (config_.https) {
      command.insert(command.end(),
                     {"--https", std::to_string(https_port_), cert(), folder_ + "/key.pem"});
    }
    if (!config_.shard_tcp_ports.empty()) {
      std::string ports;
      // Builds a comma-separated list: ports 9001 and 9002 become "9001,9002".
      for (int port : config_.shard_tcp_ports) {
        if (!ports.empty()) ports += ',';
        ports += std::to_string(port);
      }
      command.insert(command.end(), {"--shards", ports});
    }
    // The new process is created before the assignment lets go of an old one, so a running server
    // must be stopped first, or two would compete for the same ports and folder.
    process_ = std::make_unique<ChildProcess>(command, "", EnvChanges{});
    // A failed ASSERT or FAIL leaves only this function; the calling test records the failure and
    // goes on with its next line.
    ASSERT_TRUE(process_->started());
    if (WaitForClickHouse(http_port_, folder_, config_.password)) return;
    FAIL() << "ClickHouse did not answer from " << folder_ << " on port " << http_port_ << ": "
           << log();
  }

  // Stops the server (SIGTERM) and waits for its end.
  void Stop() { process_.reset(); }

  // The answer to sql, as text.
  std::string Query(const std::string& sql) const {
    // Goes over the plain HTTP port even when https is configured, so what a test reads back does
    // not depend on the certificate.
    return ClickHouseQuery(http_port_, sql, config_.password);
  }

  // sql must not bring a FORMAT of its own. JSONEachRow puts one object on each line and escapes
  // line breaks inside texts, so splitting at newlines cannot cut a row in two.
  std::vector<Json> Rows(const std::string& sql) const {
    std::vector<Json> rows;
    std::istringstream in(Query(sql + " FORMAT JSONEachRow"));
    for (std::string line; std::getline(in, line);) {
      // Parsing without exceptions turns an answer that is not JSON into a failed expectation that
      // shows the line, where a throw would hide what the server said.
      Json row = Json::parse(line, nullptr, false);
      EXPECT_TRUE(row.is_object()) << line;
      rows.push_back(row);
    }
    return rows;
  }

 private:
  std::string folder_;
  Config config_;
  int http_port_, tcp_port_, https_port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// Both variables are taken out of the inherited environment first, so a developer's own settings
// cannot change a result. The test's changes come after the removals, so that a password passed in
// env can still take effect.
RunResult Vqlog(std::vector<std::string> args, const EnvChanges& env = {}) {
  args.insert(args.begin(), VQLOG_PROGRAM);
  EnvChanges changes = {{"VQLOG_ROOT", std::nullopt}, {"VQLOG_SHIP_PASSWORD", std::nullopt}};
  changes.insert(changes.end(), env.begin(), env.end());
  return Run(args, "", changes);
}

// What value means depends on the log: WriteRecords passes a code for LOG_TRANS and LOG_DEBUG, and
// the byte count for LOG_SYSTEM, whose block holds a NUL that would cut the text short. The entry
// only points into the two strings, which outlive the call.
void WriteEntry(int type, const std::string& guid, const std::string& text, int32_t value = 0) {
  LogEntry entry = {guid.c_str(), text.c_str(), value, 0};
  ASSERT_EQ(dlVQLogWrite(type, &entry), 1);
}

// The zero initialisation leaves finished at 0, so this record opens the session; FinishSession
// later writes one with the same guid and finished set to 1.
void StartSession(const std::string& guid, const std::string& owner) {
  SessionRecord start = {};
  start.guid = guid.c_str();
  start.ownerId = owner.c_str();
  start.agentPc = "PC-7";
  start.agentIp = "10.0.0.7";
  start.agentOs = "Windows 11";
  start.remoteMode = "control";
  start.remoteType = "attended";
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);
}

void FinishSession(const std::string& guid) {
  // Only the guid and the mark are set; the other pointers stay null, so the owner and machine
  // details come from the start record alone.
  SessionRecord finish = {};
  finish.guid = guid.c_str();
  finish.finished = 1;
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &finish), 1);
}

// A few records in every log of a session, texts that SQL and JSON must
// carry as they are.
void WriteRecords(const std::string& guid, int n) {
  // The counter runs on through the whole test program, so each round of texts is different and a
  // lost, swapped or repeated record cannot hide behind an equal one.
  static int counter = 0;
  // Each round writes five records and the call ends with one system block, so a call makes 5n + 1
  // rows: 6 for n = 1 and 11 for n = 2. Tests below check these numbers.
  for (int i = 0; i < n; ++i) {
    std::string tag = std::to_string(++counter);
    // The quote and bracket would close a string in an INSERT that pasted texts in unescaped.
    WriteEntry(LOG_CONSULT, guid, "consult " + tag + " '); DROP TABLE vqlog_records; --");
    // Quotes, a backslash and a two-byte UTF-8 character, each of which breaks when JSON is
    // escaped twice or not at all.
    WriteEntry(LOG_MESSAGE, guid, "[01/02/24 03:04:05] alice: \"hi\" \\ \xC3\xA9 " + tag);
    WriteEntry(LOG_TRANS, guid, "report-" + tag + ".pdf (100 bytes)", 1 + i % 3);
    // The tab and the line break must come through escaped, or one record would spread over two
    // JSON lines.
    WriteEntry(LOG_HISTORY, guid, "step\t" + tag + "\r\nnext");
    WriteEntry(LOG_DEBUG, guid, "debug " + tag, 17);
  }
  // The NUL is added as a string of length 1, because one written in the literal would end the
  // conversion from a C string. With the counter at 7 the block has 5 + 1 + 7 = 13 bytes, and 13
  // is passed as its value.
  std::string block = "VQSI\x01" + std::string(1, '\0') + "block " + std::to_string(counter);
  WriteEntry(LOG_SYSTEM, guid, block, static_cast<int32_t>(block.size()));
}

// A canonical line per session and per record of vqlog export's JSON Lines.
std::vector<std::string> Exported(const std::string& root) {
  // Runs the real export command and flattens its JSON, so the store is compared with what a user
  // would see. The log's name comes first in each line, followed by guid and the fields that
  // identify and fill the row.
  RunResult exported = Vqlog({"--root", root, "export"});
  EXPECT_EQ(exported.code, 0) << exported.err;
  std::vector<std::string> lines;
  std::istringstream in(exported.out);
  for (std::string line; std::getline(in, line);) {
    Json j = Json::parse(line);
    std::string log = j["log"];
    if (log == "session") {
      // dump() writes a missing finish as null, the same word that Stored() gets from a NULL
      // column, so running sessions compare equal.
      lines.push_back("session|" + j["guid"].get<std::string>() + "|" + j["startTime"].dump() +
                      "|" + j["finishTime"].dump() + "|" + j["ownerId"].get<std::string>());
    } else if (log == "system") {
      // A system block is compared by its hex digits, as its bytes need not be text.
      lines.push_back("system|" + j["guid"].get<std::string>() + "|" + j["seq"].dump() + "|" +
                      j["hex"].get<std::string>());
    } else {
      // A key that export leaves out becomes null here. A chat line thus ends in |null for the
      // code it does not have, and a trans line in its number.
      lines.push_back(log + "|" + j["guid"].get<std::string>() + "|" + j["seq"].dump() + "|" +
                      j.value("stamp", Json()).dump() + "|" + j["text"].get<std::string>() + "|" +
                      j.value("code", Json()).dump());
    }
  }
  // Sorting makes the comparison independent of the order of export and of the server. Duplicates
  // are kept, so a row stored twice makes the lists differ.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The same lines of the store's rows of machine, with FINAL; with start, of
// the sessions that started then only.
std::vector<std::string> Stored(const ClickHouse& server, const std::string& machine,
                                const std::string& suffix = "", int64_t start = -1) {
  std::vector<std::string> lines;
  // FINAL applies the replacing by key at query time. The server merges in the background whenever
  // it likes, so without it a batch sent twice, or a session's replaced row, could still show both
  // versions. machine goes into the SQL as it is and must not hold a quote.
  std::string where = " FINAL WHERE machine = '" + machine + "'";
  std::string sessions_where = where, records_where = where;
  // The same start has a different column name in each table: start_time for sessions,
  // session_start for records. The default of -1 leaves the filter out.
  if (start >= 0) {
    sessions_where += " AND start_time = " + std::to_string(start);
    records_where += " AND session_start = " + std::to_string(start);
  }
  for (const Json& j :
       server.Rows("SELECT guid, start_time, finish_time, owner_id FROM vqlog_sessions" + suffix +
                   sessions_where)) {
    lines.push_back("session|" + j["guid"].get<std::string>() + "|" + j["start_time"].dump() + "|" +
                    j["finish_time"].dump() + "|" + j["owner_id"].get<std::string>());
  }
  for (const Json& j :
       server.Rows("SELECT log, guid, seq, stamp, text, code, system_hex FROM vqlog_records" +
                   suffix + records_where)) {
    std::string log = j["log"];
    if (log == "system") {
      lines.push_back("system|" + j["guid"].get<std::string>() + "|" + j["seq"].dump() + "|" +
                      j["system_hex"].get<std::string>());
    } else {
      // The code is compared only for trans and debug, and the stamp is not compared for consult;
      // for the other logs null takes the code's place, as in Exported().
      Json code = log == "trans" || log == "debug" ? j["code"] : Json();
      Json stamp = log == "consult" ? Json() : j["stamp"];
      // A consult line has one field fewer than the others: log, guid, seq, text, null.
      lines.push_back(log + "|" + j["guid"].get<std::string>() + "|" + j["seq"].dump() + "|" +
                      (log == "consult" ? std::string("") : stamp.dump() + "|") +
                      j["text"].get<std::string>() + "|" + code.dump());
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Exported() puts no stamp into consult lines; Stored() must match.
std::vector<std::string> ExportedForStore(const std::string& root) {
  std::vector<std::string> lines = Exported(root);
  for (std::string& line : lines) {
    if (line.rfind("consult|", 0) == 0) {
      // "consult|guid|seq|null|text|null" -> "consult|guid|seq|text|null"
      size_t at = line.find("|null|");
      // Five characters are the leading bar and the word null; the second bar stays as the
      // separator between seq and text.
      if (at != std::string::npos) line.erase(at, 5);
    }
  }
  // Stored() sorts its finished lines, so these are sorted in their finished form too; the vectors
  // are equal only in the same order.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// For queries that answer with a single number. stoull ignores the line end after it and throws
// when the answer does not begin with a number, which fails the test.
size_t Count(const ClickHouse& server, const std::string& sql) {
  return static_cast<size_t>(std::stoull(server.Query(sql)));
}

// The run must have had --json, which makes standard output one JSON object; anything else printed
// there fails the parse and is shown together with standard error.
Json Summary(const RunResult& run) {
  Json j = Json::parse(run.out, nullptr, false);
  EXPECT_TRUE(j.is_object()) << run.out << run.err;
  return j;
}

// Each test gets a fresh log folder and a separate server folder. The library writes into the
// first from this process, vqlog reads it as a child process, and Stored() is then compared with
// ExportedForStore(). A server is a local of the test body, so it is destroyed, and with that
// stopped, before the fixture removes the folders.
class ShipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::make_unique<TempFolder>();
    // The write calls take no folder: they go where the library was last pointed. A test that uses
    // a second root has to call this again before it writes there.
    dlVQLogInitData(root_->path().c_str());
  }

  // A folder of the demo session and n generated ones, every fourth still
  // running.
  void MakeFolder(int n) {
    // The demo adds one session of its own, so the folder holds n + 1; the counts in the tests,
    // such as 301 for 300, include it.
    RunResult demo = Vqlog({"--root", root_->path(), "demo"});
    ASSERT_EQ(demo.code, 0) << demo.err;
    dlVQLogInitData(root_->path().c_str());
    for (int i = 0; i < n; ++i) {
      std::string guid = "{GEN-" + std::to_string(i) + "}";
      // The quote in the owner's name checks the escaping of session rows as the odd texts do for
      // records.
      StartSession(guid, "owner'" + std::to_string(i));
      // The sizes cycle through 6, 11 and 16 rows, so sessions end at different places within a
      // batch.
      WriteRecords(guid, 1 + i % 3);
      // 0, 4, 8 and so on stay running. {GEN-0} is therefore open in any folder made here with n
      // above 0, and tests append to it or finish it later.
      if (i % 4 != 0) FinishSession(guid);
    }
  }

  // The state path is the same at each call, so a second run goes on where the first stopped. The
  // URL stands at index 4, and the test with the hanging server replaces it there.
  std::vector<std::string> ShipArgs(const ClickHouse& server, const std::string& machine) {
    return {"--root",    root_->path(), "ship",    "--to",  server.url(),
            "--machine", machine,       "--state", state(), "--json"};
  }

  // Lies beside the VQLog folder, not inside it, so clearing the logs leaves what is known about
  // shipped rows.
  std::string state() const { return *root_ / "ship-state.json"; }

  std::unique_ptr<TempFolder> root_;
  TempFolder server_folder_;
};

TEST_F(ShipTest, RefusesOptionsThatCannotWorkOrAreUnsafe) {
  // args follow --root, env is added for the run, and err is a piece that the message must
  // contain. No server is started: these runs have to end on their options alone.
  const struct {
    std::vector<std::string> args;
    EnvChanges env;
    const char* err;
  } cases[] = {
      {{"ship"}, {}, "--to"},
      {{"ship", "--to", "http://default:pw@127.0.0.1:9/"}, {}, "no user or password in the URL"},
      {{"ship", "--to", "http://127.0.0.1:9/a;b"}, {}, "database"},
      {{"ship", "--to", "http://127.0.0.1:9", "--cluster", "a`b"}, {}, "--cluster"},
      {{"ship", "--to", "http://127.0.0.1:9", "--user", "a\r\nX-Evil: 1"}, {}, "--user"},
      {{"ship", "--to", "http://127.0.0.1:9"},
       {{"VQLOG_SHIP_PASSWORD", "pw\r\nX-Evil: 1"}},
       "control character"},
      {{"ship", "--to", "http://127.0.0.1:9", "--password-file", "/nonexistent/pw"},
       {},
       "password file"},
      {{"ship", "--to", "http://127.0.0.1:9", "--password", "pw"}, {}, "--password"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--root", root_->path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult run = Vqlog(args, c.env);
    EXPECT_EQ(run.code, 2) << args.back() << ": " << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // Matters for the case with the control character in the password: the refusal must not repeat
    // the password itself.
    EXPECT_EQ(run.err.find("pw\r"), std::string::npos) << run.err;
  }
}

TEST_F(ShipTest, ShipsEverythingOnceThenOnlyWhatIsNew) {
  MakeFolder(300);
  ClickHouse server(server_folder_.path(), ClickHouse::Config());
  server.Start();

  std::vector<std::string> args = ShipArgs(server, "pc-1");
  // The 300 sessions hold 100 times 6 + 11 + 16, or 3300 records, besides the demo and the session
  // rows, so a limit of 500 cannot fit them into one batch.
  args.insert(args.end(), {"--create", "--batch-rows", "500"});
  RunResult first = Vqlog(args);
  ASSERT_EQ(first.code, 0) << first.err;
  Json summary = Summary(first);
  EXPECT_EQ(summary["sessionRows"], 301);
  EXPECT_GT(summary["batches"].get<int>(), 1);
  std::vector<std::string> exported = ExportedForStore(root_->path());
  EXPECT_EQ(Stored(server, "pc-1"), exported);
  // Counts without a machine filter, so rows stored under another name would show up. Taking the
  // 301 session lines from the export leaves its records.
  EXPECT_EQ(Count(server, "SELECT count() FROM vqlog_records FINAL"), exported.size() - 301);

  // Again: nothing to send.
  RunResult again = Vqlog(ShipArgs(server, "pc-1"));
  ASSERT_EQ(again.code, 0) << again.err;
  // The state file alone makes the difference here: the folder and the server are as the first run
  // left them.
  EXPECT_EQ(Summary(again)["sessionRows"], 0);
  EXPECT_EQ(Summary(again)["recordRows"], 0);
  EXPECT_EQ(Summary(again)["batches"], 0);

  // New records, a new system block and the finish of a running session:
  // only those, and the session's row replaced.
  WriteRecords("{GEN-0}", 2);  // 10 records and a new system block
  FinishSession("{GEN-0}");
  RunResult more = Vqlog(ShipArgs(server, "pc-1"));
  ASSERT_EQ(more.code, 0) << more.err;
  // {GEN-0} was already shipped as running; its finish sends the session row again, and the newer
  // version replaces the older under the same key.
  EXPECT_EQ(Summary(more)["sessionRows"], 1);
  EXPECT_EQ(Summary(more)["recordRows"], 11);
  EXPECT_EQ(Stored(server, "pc-1"), ExportedForStore(root_->path()));
  EXPECT_EQ(server.Query("SELECT running, finish IS NULL FROM vqlog_sessions FINAL "
                         "WHERE guid = '{GEN-0}' FORMAT TSV"),
            "0\t0\n");

  // Retention clears the folder here; the store keeps every session.
  std::vector<std::string> before = Stored(server, "pc-1");
  RunResult cleared = Vqlog({"--root", root_->path(), "clear", "--all", "--yes"});
  ASSERT_EQ(cleared.code, 0) << cleared.err;
  RunResult after = Vqlog(ShipArgs(server, "pc-1"));
  EXPECT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(Stored(server, "pc-1"), before);
}

TEST_F(ShipTest, KilledAgainAndAgainWhileAHostWritesLosesNothingAndShowsNothingTwice) {
  MakeFolder(200);
  ClickHouse server(server_folder_.path(), ClickHouse::Config());
  server.Start();
  // The tables are made by a separate run, so that no killed run below can die between creating
  // them and shipping.
  ASSERT_EQ(Vqlog({"ship", "--schema", "--create", "--to", server.url()}).code, 0);

  std::atomic<bool> writing{true};
  std::thread host([&] {
    // Each turn opens a new session and also appends to an old one, so a kill can meet logs not
    // yet seen as well as logs partly shipped. Every second new session is left running.
    for (int i = 0; writing; ++i) {
      std::string guid = "{LIVE-" + std::to_string(i) + "}";
      StartSession(guid, "live");
      WriteRecords(guid, 2);
      WriteRecords("{GEN-0}", 1);
      if (i % 2 == 0) FinishSession(guid);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // The fixed seed gives the same series of delays each time; where a kill lands in the run still
  // depends on the machine.
  std::mt19937 random(17);
  std::vector<std::string> args = ShipArgs(server, "pc-k");
  // Small batches: a run makes many, so that kills land between and inside them.
  args.insert(args.end(), {"--batch-rows", "7"});
  // ChildProcess wants the program as the first argument; Vqlog() would add it by itself.
  args.insert(args.begin(), VQLOG_PROGRAM);
  int killed = 0;
  for (int round = 0; round < 25; ++round) {
    ChildProcess shipper(args, "", {{"VQLOG_ROOT", std::nullopt}});
    ASSERT_TRUE(shipper.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
    shipper.Kill();
    // -1 means that the kill ended the process. A run that had finished before it is not counted,
    // and the check for 10 of 25 below makes sure that enough were really interrupted.
    if (shipper.Wait() == -1) ++killed;
  }
  // The writer must be stopped and joined before the last run: the export and the store can only
  // be compared over a folder that no longer changes.
  writing = false;
  host.join();
  EXPECT_GE(killed, 10);

  // One undisturbed run from whatever state the kills left behind must both fill the gaps and
  // resend half-finished batches without a second copy showing.
  RunResult last = Vqlog(ShipArgs(server, "pc-k"));
  ASSERT_EQ(last.code, 0) << last.err;
  std::vector<std::string> exported = ExportedForStore(root_->path());
  EXPECT_EQ(Stored(server, "pc-k"), exported);
  // The two totals ignore the machine, so together they must equal the export's lines, with
  // nothing stored besides them.
  size_t sessions = Count(server, "SELECT count() FROM vqlog_sessions FINAL");
  EXPECT_EQ(Count(server, "SELECT count() FROM vqlog_records FINAL") + sessions, exported.size());
}

TEST_F(ShipTest, FollowShipsAsRecordsArriveUntilTerminated) {
  MakeFolder(10);
  ClickHouse server(server_folder_.path(), ClickHouse::Config());
  server.Start();
  ASSERT_EQ(Vqlog({"ship", "--schema", "--create", "--to", server.url()}).code, 0);
  std::vector<std::string> args = ShipArgs(server, "pc-f");
  args.insert(args.end(), {"--follow", "--poll", "0.2"});
  args.insert(args.begin(), VQLOG_PROGRAM);
  ChildProcess follower(args, "", {{"VQLOG_ROOT", std::nullopt}});
  // Reads the export once and then polls the store for it, with 200 waits of 100 ms, so the folder
  // must not change during the call. Equality is tested on the whole content, not on counts.
  auto caught_up = [&] {
    std::vector<std::string> exported = ExportedForStore(root_->path());
    for (int i = 0; i < 200; ++i) {
      if (Stored(server, "pc-f") == exported) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  EXPECT_TRUE(caught_up());
  StartSession("{LATE}", "late");
  WriteRecords("{LATE}", 2);
  FinishSession("{GEN-0}");
  EXPECT_TRUE(caught_up());
  // A follow prints its summary when it ends, so it is asked to stop first and its output read to
  // the end after that; a requested stop has to count as success.
  follower.Terminate();
  std::string out = follower.ReadAll();
  EXPECT_EQ(follower.Wait(), 0) << follower.err();
  // The demo, ten generated sessions and {LATE} make 12, and {GEN-0} is sent once more for its
  // finish, which makes 13.
  EXPECT_GE(Json::parse(out)["sessionRows"].get<int>(), 13);
}

TEST_F(ShipTest, WaitsForAServerThatComesBackAndGivesUpOnOneThatDoesNot) {
  MakeFolder(30);
  ClickHouse server(server_folder_.path(), ClickHouse::Config());
  server.Start();
  ASSERT_EQ(Vqlog({"ship", "--schema", "--create", "--to", server.url()}).code, 0);
  server.Stop();

  // Down when the run starts, back two seconds later: the run waits.
  std::vector<std::string> args = ShipArgs(server, "pc-r");
  args.insert(args.begin(), VQLOG_PROGRAM);
  // Started by hand and not through Vqlog(), which would wait for the end while the server still
  // has to be brought back.
  ChildProcess shipper(args, "", {{"VQLOG_ROOT", std::nullopt}});
  std::this_thread::sleep_for(std::chrono::seconds(2));
  server.Start();
  std::string out = shipper.ReadAll();
  ASSERT_EQ(shipper.Wait(), 0) << shipper.err();
  // Proves that the run really met a dead server; without this the test would also pass if the
  // server had come up too early.
  EXPECT_GT(Json::parse(out)["retries"].get<int>(), 0);
  EXPECT_EQ(Stored(server, "pc-r"), ExportedForStore(root_->path()));

  // Gone for longer than --retry-for: exit 2 with one line, the state as
  // the last acknowledged batch left it.
  WriteRecords("{GEN-1}", 3);
  // Read after the new records are written and before the run, so an equal file afterwards shows
  // that the failed attempts claimed nothing.
  std::string state_before = ReadFile(state());
  server.Stop();
  std::vector<std::string> quick = ShipArgs(server, "pc-r");
  quick.insert(quick.end(), {"--retry-for", "2"});
  auto started = std::chrono::steady_clock::now();
  RunResult gone = Vqlog(quick);
  // A steady clock is not moved by time changes. The lower bound catches a run that gives up at
  // the first refused connection.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(gone.code, 2);
  // One newline means one message for the whole two seconds of retries, not one for each attempt.
  EXPECT_EQ(std::count(gone.err.begin(), gone.err.end(), '\n'), 1) << gone.err;
  EXPECT_NE(gone.err.find("vqlog: cannot reach"), std::string::npos) << gone.err;
  EXPECT_EQ(ReadFile(state()), state_before);

  // A batch refused (4xx: no such table) ends the run at once with the
  // server's first line, the state unmoved.
  server.Start();
  // ClickHouse's own system database exists but has no vqlog tables. The separate state file keeps
  // this failure away from pc-r's real progress, and its absence afterwards shows that no batch
  // was marked as stored.
  std::vector<std::string> missing = {"--root",
                                      root_->path(),
                                      "ship",
                                      "--to",
                                      server.url("system"),
                                      "--machine",
                                      "pc-r",
                                      "--state",
                                      *root_ / "other-state.json"};
  RunResult refused = Vqlog(missing);
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("the server answered 404: Code: 60"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(*root_ / "other-state.json"));

  // So is a 500 that no retry can mend: rows that do not parse as a
  // column's type.
  server.Query("CREATE DATABASE odd");
  ASSERT_EQ(Vqlog({"ship", "--schema", "--create", "--to", server.url("odd")}).code, 0);
  // Texts cannot be read as UInt32, so the server refuses the batch however often it is sent.
  server.Query("ALTER TABLE odd.vqlog_records MODIFY COLUMN text UInt32");
  // With ten minutes allowed and --verbose on, a run that wrongly retried would say "trying again"
  // and take very long instead of ending at once.
  std::vector<std::string> unfit = {"--root",     root_->path(),    "ship",
                                    "--to",       server.url("odd"), "--machine",
                                    "pc-r",       "--state",        *root_ / "odd-state.json",
                                    "--verbose",  "--retry-for",    "600"};
  RunResult cannot = Vqlog(unfit);
  EXPECT_EQ(cannot.code, 2);
  EXPECT_NE(cannot.err.find("the server answered 500: Code: 27"), std::string::npos)
      << cannot.err;
  EXPECT_EQ(cannot.err.find("trying again"), std::string::npos) << cannot.err;
  EXPECT_FALSE(fs::exists(*root_ / "odd-state.json"));

  // Back on the untouched state of pc-r, the records written while the server was gone are still
  // due and now arrive.
  RunResult resumed = Vqlog(ShipArgs(server, "pc-r"));
  EXPECT_EQ(resumed.code, 0) << resumed.err;
  EXPECT_EQ(Stored(server, "pc-r"), ExportedForStore(root_->path()));
}

TEST_F(ShipTest, HttpsNeedsTheAuthorityAndThePasswordShowsNowhere) {
  MakeFolder(5);
  ClickHouse server(server_folder_.path(),
                    {.password = kPassword, .https = true, .shard_tcp_ports = {}});
  server.Start();
  std::string password_file = *root_ / "password";
  std::ofstream(password_file) << kPassword << "\n";
  // The failing runs below have to end quickly, hence one second of retrying. --json lets the
  // successful ones be counted.
  std::vector<std::string> base = {
      "--verbose",        "--root",    root_->path(), "ship",    "--to",
      server.https_url(), "--machine", "pc-s",        "--state", state(),
      "--retry-for",      "1",         "--json"};
  EnvChanges env = {{"VQLOG_SHIP_PASSWORD", kPassword}};

  std::vector<RunResult> runs;
  runs.push_back(Vqlog(base, env));  // no --ca-file: the certificate is not trusted
  EXPECT_EQ(runs.back().code, 2);
  EXPECT_NE(runs.back().err.find("certificate"), std::string::npos) << runs.back().err;

  std::vector<std::string> wrong = base;
  wrong.insert(wrong.end(), {"--ca-file", server.cert(), "--create"});
  // Vqlog() replaces the password for this run only; one character too many is enough for the
  // server to refuse it.
  runs.push_back(Vqlog(wrong, {{"VQLOG_SHIP_PASSWORD", std::string(kPassword) + "x"}}));
  EXPECT_EQ(runs.back().code, 2);
  EXPECT_NE(runs.back().err.find("401"), std::string::npos) << runs.back().err;

  std::vector<std::string> trusted = base;
  trusted.insert(trusted.end(), {"--ca-file", server.cert(), "--create"});
  runs.push_back(Vqlog(trusted, env));
  EXPECT_EQ(runs.back().code, 0) << runs.back().err;
  std::vector<std::string> from_file = base;
  from_file.insert(from_file.end(), {"--ca-file", server.cert(), "--password-file", password_file});
  WriteRecords("{GEN-1}", 1);
  // Without env the password variable is removed, so the file is the only place the password can
  // come from.
  runs.push_back(Vqlog(from_file));
  EXPECT_EQ(runs.back().code, 0) << runs.back().err;
  // One round of WriteRecords gives five records and a system block; the state shared with the run
  // before keeps the rest from being sent again.
  EXPECT_EQ(Summary(runs.back())["recordRows"], 6);
  EXPECT_EQ(Stored(server, "pc-s"), ExportedForStore(root_->path()));

  // Nothing new to send: a wrong password is told all the same, at the first
  // request; the files that Notepad (a BOM) and PowerShell 5.1's > (UTF-16)
  // write are read as such.
  std::vector<std::string> again = base;
  again.insert(again.end(), {"--ca-file", server.cert()});
  runs.push_back(Vqlog(again, {{"VQLOG_SHIP_PASSWORD", std::string(kPassword) + "x"}}));
  EXPECT_EQ(runs.back().code, 2);
  EXPECT_NE(runs.back().err.find("401"), std::string::npos) << runs.back().err;
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character becomes its byte and a zero byte, which is UTF-16 with the low byte
  // first, as the mark FF FE before it says. The closing line break must not become part of the
  // password in either file.
  for (char c : std::string(kPassword) + "\r\n") utf16 += {c, '\0'};
  for (const std::string& bytes : {"\xEF\xBB\xBF" + std::string(kPassword) + "\r\n", utf16}) {
    // The temporary stream is closed at the end of the statement, so the whole file is on disk
    // before vqlog reads it.
    std::ofstream(password_file, std::ios::binary) << bytes;
    std::vector<std::string> saved = again;
    saved.insert(saved.end(), {"--password-file", password_file});
    runs.push_back(Vqlog(saved));
    EXPECT_EQ(runs.back().code, 0) << runs.back().err;
    EXPECT_EQ(Summary(runs.back())["recordRows"], 0);
  }

  // The failed runs are searched too, since an error message that quotes its request is a likely
  // place for a password to slip out.
  for (const RunResult& run : runs) {
    EXPECT_EQ(run.out.find(kPassword), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find(kPassword), std::string::npos) << run.err;
  }
  EXPECT_EQ(ReadFile(state()).find(kPassword), std::string::npos);
  EXPECT_EQ(server.log().find(kPassword), std::string::npos);
  // Not on the command line either: there is no option for it.
  RunResult help = Vqlog({"ship", "--help"});
  // The blank after the name matters: without it the search would find --password-file, which does
  // exist.
  EXPECT_EQ(help.out.find("--password "), std::string::npos);
}

TEST_F(ShipTest, TwoMachinesOverTwoShardsShowInOneQuery) {
  MakeFolder(40);
  TempFolder other_root, second_folder;
  // From here the library writes into the second root, which plays the other machine's folder;
  // root_ keeps the 41 sessions made above.
  dlVQLogInitData(other_root.path().c_str());
  for (int i = 0; i < 40; ++i) {
    std::string guid = "{B-" + std::to_string(i) + "}";
    StartSession(guid, "bob");
    WriteRecords(guid, 1);
    FinishSession(guid);
  }
  // Both servers are constructed before either starts, since each needs the TCP ports of both for
  // its cluster.
  ClickHouse first(server_folder_.path(), ClickHouse::Config());
  ClickHouse second(second_folder.path(), ClickHouse::Config());
  for (ClickHouse* server : {&first, &second}) {
    server->set_shards({first.tcp_port(), second.tcp_port()});
    server->Start();
    // The schema run goes to each server, and both have the tables before the first rows are
    // shipped.
    RunResult created =
        Vqlog({"ship", "--schema", "--create", "--cluster", "fleet", "--to", server->url()});
    ASSERT_EQ(created.code, 0) << created.err;
  }
  // Each machine ships to a different server and keeps its own state file, so rows reach the other
  // shard only through the cluster tables.
  RunResult a = Vqlog({"--root", root_->path(), "ship", "--to", first.url(), "--cluster", "fleet",
                       "--machine", "pc-a", "--state", *root_ / "a.json"});
  ASSERT_EQ(a.code, 0) << a.err;
  RunResult b = Vqlog({"--root", other_root.path(), "ship", "--to", second.url(), "--cluster",
                       "fleet", "--machine", "pc-b", "--state", *root_ / "b.json"});
  ASSERT_EQ(b.code, 0) << b.err;

  // One query on either server sees both machines, each as its folder shows.
  EXPECT_EQ(first.Query("SELECT machine, count() FROM vqlog_sessions_all FINAL GROUP BY machine "
                        "ORDER BY machine FORMAT TSV"),
            "pc-a\t41\npc-b\t40\n");
  // The servers are crossed on purpose: pc-a shipped to the first and is read from the second, and
  // pc-b the other way round.
  EXPECT_EQ(Stored(second, "pc-a", "_all"), ExportedForStore(root_->path()));
  EXPECT_EQ(Stored(first, "pc-b", "_all"), ExportedForStore(other_root.path()));
  // The rows spread over both shards.
  for (ClickHouse* server : {&first, &second}) {
    // These count the servers' own tables. The bounds lie far below an even split, as which shard
    // a row goes to is not fixed here.
    EXPECT_GT(Count(*server, "SELECT count() FROM vqlog_sessions"), 10u);
    EXPECT_GT(Count(*server, "SELECT count() FROM vqlog_records"), 50u);
  }
  // 41 and 40 sessions make 81 over both shards without FINAL, so no session row lies on both.
  EXPECT_EQ(Count(first, "SELECT count() FROM vqlog_sessions") +
                Count(second, "SELECT count() FROM vqlog_sessions"),
            81u);
}

// Runs vqlog with args, killed if it has not ended after seconds.
RunResult VqlogWithin(std::vector<std::string> args, int seconds) {
  // ReadAll blocks until the child's output ends, so a second thread keeps the time. A child that
  // hangs is killed, which ends its output and lets the call return with a failing code.
  args.insert(args.begin(), VQLOG_PROGRAM);
  ChildProcess child(args, "",
                     {{"VQLOG_ROOT", std::nullopt}, {"VQLOG_SHIP_PASSWORD", std::nullopt}});
  std::atomic<bool> ended{false};
  std::thread watchdog([&] {
    // Looks every 50 ms, 20 times a second, so the thread also ends soon after a child that
    // finished early; 60 seconds are 1200 looks.
    for (int i = 0; i < seconds * 20 && !ended; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) child.Kill();
  });
  RunResult result;
  result.out = child.ReadAll();
  result.code = child.Wait();
  // Set only after Wait has returned, so the watchdog does not stand down while the child is still
  // running; it is then joined because it refers to locals of this function.
  ended = true;
  watchdog.join();
  result.err = child.err();
  return result;
}

TEST_F(ShipTest, OnlyClickHousesAcknowledgementCountsAsStored) {
  MakeFolder(3);
  TestServer web(TestServer::kItWorks);
  // A follow must fail here as a single run does: an answer from something that is not ClickHouse
  // ends the run, while an unreachable server is worth waiting for.
  for (bool follow : {false, true}) {
    SCOPED_TRACE(follow ? "--follow" : "once");
    std::vector<std::string> args = {"--root",  root_->path(), "ship",   "--to",
                                     web.url(), "--machine",   "pc-w",   "--state",
                                     state(),   "--create",    "--poll", "0.2"};
    if (follow) args.push_back("--follow");
    RunResult run = VqlogWithin(args, 60);
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("did not acknowledge the query: the answer is not ClickHouse's"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(state()));
    // Without --create, the batch itself.
    args.erase(std::find(args.begin(), args.end(), "--create"));
    run = VqlogWithin(args, 60);
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_NE(run.err.find("did not acknowledge the query"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(state()));
  }
  // Makes sure that the refusals came from answers and not from a connection that was not made.
  EXPECT_GT(web.accepted(), 0);

  // The real server's answers count: everything arrives.
  ClickHouse server(server_folder_.path(), ClickHouse::Config());
  server.Start();
  // Machine and state path are the same as in the refused runs, so anything they had wrongly
  // marked as shipped would now be absent from the store.
  RunResult real = Vqlog({"--root", root_->path(), "ship", "--to", server.url(), "--machine",
                          "pc-w", "--state", state(), "--create", "--json"});
  ASSERT_EQ(real.code, 0) << real.err;
  EXPECT_EQ(Stored(server, "pc-w"), ExportedForStore(root_->path()));
}

TEST_F(ShipTest, AnAttemptEndsWithinRetryForAndFollowOutlivesAServerThatHangs) {
  MakeFolder(5);
  ClickHouse server(server_folder_.path(), ClickHouse::Config());
  server.Start();
  // The tables are made at the real server, not through the proxy, which does not answer yet.
  ASSERT_EQ(Vqlog({"ship", "--schema", "--create", "--to", server.url()}).code, 0);
  TestServer proxy(TestServer::kSilent, server.http_port());

  // Once: one line, exit 2, nothing claimed, well before a stuck attempt's
  // old five minutes.
  std::vector<std::string> args = ShipArgs(server, "pc-h");
  args[4] = proxy.url();
  args.insert(args.end(), {"--retry-for", "2"});
  RunResult hung = VqlogWithin(args, 60);
  EXPECT_EQ(hung.code, 2) << hung.err;
  EXPECT_EQ(std::count(hung.err.begin(), hung.err.end(), '\n'), 1) << hung.err;
  EXPECT_NE(hung.err.find("vqlog: cannot reach " + proxy.url()), std::string::npos) << hung.err;
  EXPECT_NE(hung.err.find("(gave up after 2 s)"), std::string::npos) << hung.err;
  EXPECT_FALSE(fs::exists(state()));

  // --follow keeps going while the server hangs, and ships once it answers.
  args.insert(args.end(), {"--follow", "--poll", "0.2"});
  args.insert(args.begin(), VQLOG_PROGRAM);
  ChildProcess follower(args, "", {{"VQLOG_ROOT", std::nullopt}});
  // Waits up to 400 times 50 ms for the fourth connection, and goes on as soon as it is there.
  for (int i = 0; i < 400 && proxy.accepted() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(proxy.accepted(), 4);  // attempts of at least two looks
  // Connections accepted earlier stay silent until the follower drops them; only its next ones
  // reach the real server.
  proxy.set_mode(TestServer::kForward);
  StartSession("{AFTER-HANG}", "late");
  WriteRecords("{AFTER-HANG}", 1);
  std::vector<std::string> exported = ExportedForStore(root_->path());
  bool caught_up = false;
  for (int i = 0; i < 300 && !caught_up; ++i) {
    caught_up = Stored(server, "pc-h") == exported;
    if (!caught_up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(caught_up);
  follower.Terminate();
  std::string out = follower.ReadAll();
  EXPECT_EQ(follower.Wait(), 0) << follower.err();
  EXPECT_NE(follower.err().find("vqlog: cannot reach " + proxy.url()), std::string::npos)
      << follower.err();
  // 0.4 s is twice the --poll of 0.2 given above; changing that option means changing this text.
  EXPECT_NE(follower.err().find("; trying again in 0.4 s\n"), std::string::npos)
      << follower.err();
  // The demo, five generated sessions and {AFTER-HANG} make seven.
  EXPECT_GE(Json::parse(out)["sessionRows"].get<int>(), 7);
}

// The bytes of a chat log as the library writes it, each text stamped.
std::string ChatLog(const std::vector<std::string>& texts) {
  // A record is a two-byte length, low byte first, then the stamped text with its closing NUL,
  // which the length includes. For "one" the body is 20 + 3 + 1 = 24 bytes, so the record starts
  // with 24 and 0. Two length bytes allow bodies of up to 65535.
  std::string bytes;
  for (const std::string& text : texts) {
    std::string body = "[01/02/24 03:04:05] " + text + std::string(1, '\0');
    bytes += static_cast<char>(body.size() & 0xFF);
    bytes += static_cast<char>(body.size() >> 8);
    bytes += body;
  }
  return bytes;
}

TEST_F(ShipTest, ASessionStartedAgainUnderItsGuidIsShippedBesideTheOneBefore) {
  StartSession("{AGAIN}", "first");
  WriteRecords("{AGAIN}", 2);
  ClickHouse server(server_folder_.path(), ClickHouse::Config());
  server.Start();
  std::vector<std::string> args = ShipArgs(server, "pc-a");
  args.push_back("--create");
  ASSERT_EQ(Vqlog(args).code, 0);
  std::vector<std::string> first = ExportedForStore(root_->path());
  // The table holds a single session at this point, so the query needs no filter.
  int64_t first_start = std::stoll(server.Query("SELECT start_time FROM vqlog_sessions"));

  // Cleared and started again a second later, with fewer records: not shipped
  // in between, so that only the state can tell.
  ASSERT_EQ(Vqlog({"--root", root_->path(), "clear", "--all", "--yes"}).code, 0);
  // The session's start tells the two apart and is counted in whole seconds; more than one second
  // between them makes the values differ.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  dlVQLogInitData(root_->path().c_str());
  StartSession("{AGAIN}", "second");
  WriteRecords("{AGAIN}", 1);
  RunResult again = Vqlog(ShipArgs(server, "pc-a"));
  ASSERT_EQ(again.code, 0) << again.err;
  // A session started anew is an ordinary event, so nothing is said; the message about a log that
  // no longer begins as shipped belongs to the test after this one.
  EXPECT_EQ(again.err, "");
  // The second session's full 6 rows are sent, though 11 had been shipped under the same guid;
  // counting on from 11 would have skipped them.
  EXPECT_EQ(Summary(again)["recordRows"], 6);
  std::vector<std::string> second = ExportedForStore(root_->path());
  int64_t second_start = std::stoll(
      server.Query("SELECT max(start_time) FROM vqlog_sessions FINAL WHERE guid = '{AGAIN}'"));
  EXPECT_GT(second_start, first_start);
  // The stored rows of each start equal the export taken at that time, so the second session
  // overwrote nothing although its guid and record numbers repeat.
  EXPECT_EQ(Stored(server, "pc-a", "", first_start), first);
  EXPECT_EQ(Stored(server, "pc-a", "", second_start), second);
  EXPECT_EQ(Count(server, "SELECT count() FROM vqlog_sessions FINAL"), 2u);
}

TEST_F(ShipTest, ALogRewrittenByAnyoneIsSaidAndShippedAfterWhatWasStored) {
  StartSession("{CUT}", "alice");
  std::string log = *root_ / "VQLog" + "/{CUT}/VQMessage.log";
  for (const char* text : {"one", "two", "three"}) WriteEntry(LOG_MESSAGE, "{CUT}", text);
  ClickHouse server(server_folder_.path(), ClickHouse::Config());
  server.Start();
  std::vector<std::string> args = ShipArgs(server, "pc-c");
  args.push_back("--create");
  ASSERT_EQ(Vqlog(args).code, 0);
  auto texts = [&] {
    return server.Query(
        "SELECT seq, text FROM vqlog_records FINAL WHERE log = 'message' "
        "ORDER BY seq FORMAT TSV");
  };
  ASSERT_EQ(texts(), "1\tone\n2\ttwo\n3\tthree\n");

  // The cases build on each other's stored rows and must stay in this order.
  const struct {
    std::vector<std::string> log;  // the log as rewritten
    const char* said;              // the line on standard error
    const char* stored;            // the message rows then
  } cases[] = {
      {{"one"},
       "vqlog: the message log of session {CUT} no longer begins with the records shipped "
       "(3 shipped, it holds 1); it is shipped again as records 4 and on\n",
       "1\tone\n2\ttwo\n3\tthree\n4\tone\n"},
      {{"uno", "forged"},
       "vqlog: the message log of session {CUT} no longer begins with the records shipped "
       "(1 shipped, their bytes differ); it is shipped again as records 5 and on\n",
       "1\tone\n2\ttwo\n3\tthree\n4\tone\n5\tuno\n6\tforged\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    // Written past the library, with the old content dropped, as another program would do it.
    std::ofstream(log, std::ios::binary | std::ios::trunc) << ChatLog(c.log);
    RunResult run = Vqlog(ShipArgs(server, "pc-c"));
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, c.said);
    EXPECT_EQ(texts(), c.stored);
  }
  // What the host appends then goes on from there, and nothing more is said.
  WriteEntry(LOG_MESSAGE, "{CUT}", "seven");
  RunResult more = Vqlog(ShipArgs(server, "pc-c"));
  ASSERT_EQ(more.code, 0) << more.err;
  EXPECT_EQ(more.err, "");
  EXPECT_EQ(Summary(more)["recordRows"], 1);
  // The last 8 characters are the row itself: the digit, a tab, five letters and the line end.
  EXPECT_EQ(texts().substr(texts().size() - 8), "7\tseven\n");
}

TEST_F(ShipTest, RefusesAStoreWhoseKeysLackTheSessionsStartUntilItIsUpgraded) {
  MakeFolder(2);
  ClickHouse server(server_folder_.path(), ClickHouse::Config());
  server.Start();
  // The tables of the earlier vqlog.
  server.Query(
      "CREATE TABLE vqlog_sessions (machine String, guid String, start Nullable(DateTime('UTC')), "
      "finish Nullable(DateTime('UTC')), running UInt8, duration Nullable(Int64), start_time "
      "Int64, finish_time Nullable(Int64), owner_id String, agent_pc String, agent_ip String, "
      "agent_os String, remote_mode String, remote_type String, step_trace UInt8, version UInt64) "
      "ENGINE = ReplacingMergeTree(version) ORDER BY (machine, guid)");
  server.Query(
      "CREATE TABLE vqlog_records (machine String, guid String, log String, seq UInt64, stamp "
      "Nullable(String), time Nullable(DateTime('UTC')), text String, code Nullable(UInt16), "
      "system_size Nullable(UInt32), system_hex String, version UInt64) ENGINE = "
      "ReplacingMergeTree(version) ORDER BY (machine, guid, log, seq)");
  std::vector<std::string> args = ShipArgs(server, "pc-o");
  args.push_back("--create");
  RunResult old = Vqlog(args);
  EXPECT_EQ(old.code, 2);
  EXPECT_EQ(old.err,
            "vqlog: the store's table vqlog_records was made by an earlier vqlog and has no "
            "session_start: upgrade the store as README's \"Upgrading a store\" says\n");
  EXPECT_FALSE(fs::exists(state()));
  // The refusal comes before any insert, even with --create given, so the tables stay empty.
  EXPECT_EQ(Count(server, "SELECT count() FROM vqlog_records"), 0u);

  // Upgraded as the README says, it takes the rows.
  server.Query(
      "RENAME TABLE vqlog_sessions TO vqlog_sessions_v1, vqlog_records TO vqlog_records_v1");
  // The renaming frees both names, so --create in the same arguments can make new tables beside
  // the renamed ones.
  RunResult upgraded = Vqlog(args);
  ASSERT_EQ(upgraded.code, 0) << upgraded.err;
  EXPECT_EQ(Stored(server, "pc-o"), ExportedForStore(root_->path()));
}

TEST_F(ShipTest, AWrongRootFailsAsSessionsSaysAndFollowWaitsForTheFolderOnlyWhenAsked) {
  MakeFolder(2);
  ClickHouse server(server_folder_.path(), ClickHouse::Config());
  server.Start();
  ASSERT_EQ(Vqlog({"ship", "--schema", "--create", "--to", server.url()}).code, 0);
  TempFolder empty;
  // One level too deep, an easy mistake to make; the other wrong root is a folder without any
  // logs.
  const std::string log_folder = *root_ / "VQLog";
  for (const std::string& root : {log_folder, empty.path()}) {
    SCOPED_TRACE(root);
    // The sessions command is the yardstick: the same wrong root must give the same message and
    // exit code from both.
    RunResult sessions = Vqlog({"--root", root, "sessions"});
    RunResult ship = Vqlog({"--root", root, "ship", "--to", server.url(), "--machine", "pc-w",
                            "--state", *root_ / "wrong-state.json"});
    EXPECT_EQ(ship.code, 2);
    EXPECT_EQ(ship.code, sessions.code);
    EXPECT_EQ(ship.err, sessions.err);
    EXPECT_EQ(std::count(ship.err.begin(), ship.err.end(), '\n'), 1) << ship.err;
    EXPECT_FALSE(fs::exists(*root_ / "wrong-state.json"));
  }
  // --wait without --follow is refused.
  EXPECT_EQ(Vqlog({"--root", empty.path(), "ship", "--to", server.url(), "--wait"}).code, 2);

  // Asked to, a follow waits for the folder, says so, and ships what appears
  // in it. --create marks the moment it is past its start.
  std::vector<std::string> args = {VQLOG_PROGRAM, "--root", empty.path(), "ship",
                                   "--to", server.url("late"), "--create", "--machine", "pc-w",
                                   "--state", *root_ / "late-state.json", "--follow", "--wait",
                                   "--poll", "0.1", "--batch-seconds", "0.2"};
  // The database has to exist before the follower starts; url("late") above only put its name into
  // a string.
  server.Query("CREATE DATABASE late");
  ChildProcess follower(args, "", {{"VQLOG_ROOT", std::nullopt}});
  // The first table in the database shows that --create has run; the wait is at most 200 looks, 50
  // ms apart.
  for (int i = 0; i < 200 && Count(server, "SELECT count() FROM system.tables WHERE "
                                           "database = 'late'") == 0;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Three times the poll interval of 0.1 s, so that the follower has time to look for the folder
  // while it is still absent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  dlVQLogInitData(empty.path().c_str());
  StartSession("{APPEARS}", "late");
  WriteRecords("{APPEARS}", 2);
  std::vector<std::string> exported = ExportedForStore(empty.path());
  bool caught_up = false;
  for (int i = 0; i < 200 && !caught_up; ++i) {
    // The 1 stands for the session's own line in the export: 11 records and one session make 12
    // lines.
    caught_up = Count(server, "SELECT count() FROM late.vqlog_records") + 1 == exported.size();
    if (!caught_up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(caught_up);
  follower.Terminate();
  follower.ReadAll();
  EXPECT_EQ(follower.Wait(), 0) << follower.err();
  // rfind with position 0 matches only at the very start, so the waiting message must be the first
  // thing said.
  EXPECT_EQ(follower.err().rfind("vqlog: waiting for the log folder " + empty.path() +
                                     std::string(1, '/') + "VQLog\n",
                                 0),
            0u)
      << follower.err();
}

TEST_F(ShipTest, APassReadsOnlyChangedLogsAndVerboseSaysOnlyVqlogsLines) {
  MakeFolder(40);
  auto written = std::chrono::steady_clock::now();
  ClickHouse server(server_folder_.path(), ClickHouse::Config());
  server.Start();
  // A file written within two seconds is read again at the next pass (its
  // stamp is no proof yet): the first pass comes later, so the second reads
  // none.
  std::this_thread::sleep_until(written + std::chrono::milliseconds(2100));
  std::vector<std::string> args = ShipArgs(server, "pc-c");
  // Put in front, so that --verbose comes before the command's name like --root.
  args.insert(args.begin(), "--verbose");
  args.insert(args.end(), "--create");
  RunResult first = Vqlog(args);
  ASSERT_EQ(first.code, 0) << first.err;
  // Compressed on the wire, the same rows in the store.
  EXPECT_LT(Summary(first)["sentBytes"].get<size_t>(), Summary(first)["bytes"].get<size_t>() / 3);
  EXPECT_EQ(Stored(server, "pc-c"), ExportedForStore(root_->path()));
  std::istringstream lines(first.err);
  for (std::string line; std::getline(lines, line);) {
    // A line from the HTTP or TLS library, which verbose output could easily let through, would
    // not begin this way.
    EXPECT_EQ(line.rfind("vqlog: batch ", 0), 0u) << line;
  }

  RunResult again = Vqlog(ShipArgs(server, "pc-c"));
  ASSERT_EQ(again.code, 0) << again.err;
  // Zero logs read, not just zero rows sent: unchanged files must not even be opened for their
  // records.
  EXPECT_EQ(Summary(again)["logsRead"], 0);

  // One chat line more: its log alone is read and sent, uncompressed on
  // asking.
  WriteEntry(LOG_MESSAGE, "{GEN-5}", "[01/02/24 03:04:06] bob: one more");
  std::vector<std::string> plain = ShipArgs(server, "pc-c");
  plain.insert(plain.end(), {"--compress", "none"});
  RunResult more = Vqlog(plain);
  ASSERT_EQ(more.code, 0) << more.err;
  EXPECT_EQ(Summary(more)["logsRead"], 1);
  EXPECT_EQ(Summary(more)["recordRows"], 1);
  // Without compression the bytes on the wire are the bytes of the rows, which also shows that the
  // two counters measure the same thing.
  EXPECT_EQ(Summary(more)["sentBytes"], Summary(more)["bytes"]);
  EXPECT_EQ(Stored(server, "pc-c"), ExportedForStore(root_->path()));
}

TEST_F(ShipTest, FollowSendsALiveSessionOnceABatchIntervalNotPerRecord) {
  MakeFolder(3);
  ClickHouse server(server_folder_.path(), ClickHouse::Config());
  server.Start();
  ASSERT_EQ(Vqlog({"ship", "--schema", "--create", "--to", server.url()}).code, 0);
  std::vector<std::string> args = ShipArgs(server, "pc-b");
  // The follower looks 20 times a second but may send a live session only once a second, so
  // polling and sending can be told apart.
  args.insert(args.end(), {"--follow", "--poll", "0.05", "--batch-seconds", "1"});
  args.insert(args.begin(), VQLOG_PROGRAM);
  ChildProcess follower(args, "", {{"VQLOG_ROOT", std::nullopt}});
  auto started = std::chrono::steady_clock::now();
  StartSession("{LIVE}", "live");
  const int kRecords = 40;
  // 40 records at 50 ms take about two seconds, two batch intervals; a batch for each record would
  // make some 40.
  for (int i = 0; i < kRecords; ++i) {
    WriteEntry(LOG_MESSAGE, "{LIVE}", "[01/02/24 03:04:05] line " + std::to_string(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Stopped only once it has sent what was written (a record after its last
  // look waits for the next run): however loaded the machine, every record
  // is then in the store.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Both sides are read afresh at each turn, and the deadline keeps a follower that is stuck from
  // holding the test for ever.
  while (Stored(server, "pc-b") != ExportedForStore(root_->path()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  follower.Terminate();
  Json summary = Json::parse(follower.ReadAll());
  EXPECT_EQ(follower.Wait(), 0) << follower.err();
  // Taken after the follower has ended, so its whole life since the start is covered and a slow
  // machine raises the limit along with the time.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Every record, in no more batches than intervals passed (and the first
  // pass's and the last's).
  EXPECT_EQ(Stored(server, "pc-b"), ExportedForStore(root_->path()));
  // After 2.5 seconds the limit is 4.5, so four batches pass and five do not.
  EXPECT_LE(summary["batches"].get<double>(), seconds + 2) << summary.dump();
  // A lower bound, since the sessions made at the beginning add their records to the 40.
  EXPECT_GE(summary["recordRows"].get<int>(), kRecords);
}

}  // namespace
}  // namespace vqlog::test
