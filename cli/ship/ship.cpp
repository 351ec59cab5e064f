#include "ship/ship.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "output/format.h"
#include "host/host.h"
#include "ship/http_client.h"
#include "host/ship_host.h"
#include "ship/ship_text.h"
#include "store/store_schema.h"

namespace vqlog::cli {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int kRecordTypes[] = {LOG_CONSULT, LOG_SYSTEM,  LOG_MESSAGE,
                                LOG_TRANS,   LOG_HISTORY, LOG_DEBUG};
// 2: a session's start, and per log the hash of what was acknowledged and
// where its records stand in the store. 1 (counts only) is still read.
constexpr int kStateFormat = 2;

std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string U(std::string_view text) { return SystemTextToUtf8(text); }

volatile std::sig_atomic_t g_stop = 0;

void Stop(int) { g_stop = 1; }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The password: from --password-file (its first line), else from
// VQLOG_SHIP_PASSWORD, else none.
std::string ReadPassword(const ShipOptions& options) {
  if (!options.password_file.empty()) {
    std::ifstream in(options.password_file, std::ios::binary);
    if (!in) throw Failure(kExitUsage, "cannot read the password file " + options.password_file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
  }
  const char* password = std::getenv("VQLOG_SHIP_PASSWORD");
  return password != nullptr ? password : "";
}

ShipUrl ParseTarget(const std::string& to) {
  ShipUrl url;
  std::string error;
  if (to.empty()) throw Failure(kExitUsage, "ship needs --to URL");
  if (!ParseShipUrl(to, &url, &error)) throw Failure(kExitUsage, "--to: " + error);
  return url;
}

void CheckCluster(const std::string& cluster) {
  if (!cluster.empty() && !IsPlainIdentifier(cluster)) {
    throw Failure(kExitUsage, "--cluster: letters, digits and _ only: " + cluster);
  }
}

// No answer, or a 5xx answer, for --retry-for seconds: with --follow the run
// goes on and tries again at its next look.
class Unreachable : public Failure {
 public:
  explicit Unreachable(const std::string& message) : Failure(kExitNothing, message) {}
};

// The shortest time that one attempt is given, however little of
// --retry-for is left.
constexpr double kMinAttemptSeconds = 1;

// One server, with the retries of the ship's failure rules: no answer or a
// 5xx answer is tried again with a growing pause for retry_for seconds, each
// attempt given no more than the time left; a 200 that is not ClickHouse's
// acknowledgement and any other answer end the run at once. No text that
// leaves here holds the password.
class Server {
 public:
  Server(const ShipOptions& options, std::FILE* err)
      : url_(ParseTarget(options.to)),
        retry_for_(options.retry_for),
        verbose_(options.verbose),
        err_(err),
        password_(ReadPassword(options)) {
    HttpTarget target;
    target.https = url_.https;
    target.host = url_.host;
    target.port = url_.port;
    target.ca_file = options.ca_file;
    try {
      client_ = MakeHttpClient(target);
    } catch (const std::exception& error) {
      throw Failure(kExitUsage, error.what());
    }
    // Both go into header lines: a line break would add a header of its own.
    auto has_control = [](const std::string& text) {
      for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
      }
      return false;
    };
    if (has_control(options.user)) throw Failure(kExitUsage, "--user: no control characters");
    if (has_control(password_)) throw Failure(kExitUsage, "the password has a control character");
    headers_.emplace_back("X-ClickHouse-User", options.user.empty() ? "default" : options.user);
    if (!password_.empty()) headers_.emplace_back("X-ClickHouse-Key", password_);
    headers_.emplace_back("Content-Type", "application/x-ndjson");
  }

  const ShipUrl& url() const { return url_; }
  std::string text() const { return ShipUrlText(url_); }
  size_t retries() const { return retries_; }

  void Execute(const std::string& statement) { Send(QueryPath(statement), "", -1); }

  // The answer to a query.
  std::string Query(const std::string& statement) {
    return Send(QueryPath(statement), "", -1).body;
  }

  // POSTs body, which holds rows rows (-1: a statement), to path until
  // ClickHouse answers 200 and, for rows, says that it took them. Throws
  // Unreachable when no answer came for retry_for, Failure for any other
  // answer.
  HttpResponse Send(const std::string& path, const std::string& body, int64_t rows) {
    // The retries' time runs from the start of the first attempt that failed.
    auto first_failure = Clock::time_point();
    auto pause = std::chrono::milliseconds(200);
    for (;;) {
      auto attempt = Clock::now();
      double time_left =
          retry_for_ -
          (first_failure == Clock::time_point() ? 0 : Seconds(attempt - first_failure));
      auto timeout_ms = static_cast<int64_t>(std::max(time_left, kMinAttemptSeconds) * 1000);
      HttpResponse response = client_->Post(path, headers_, body, timeout_ms);
      if (response.status == 200) {
        std::string why;
        if (ClickHouseTookRows(response, rows, &why)) return response;
        throw Failure(kExitNothing, Redacted(text() + " did not acknowledge the " +
                                                 (rows < 0 ? "query" : "batch") + ": " + why +
                                                 "; is it ClickHouse's HTTP interface?",
                                             password_));
      }
      std::string what = response.status == 0
                             ? "cannot reach " + text() + ": " + response.error
                             : "the server answered " + std::to_string(response.status) + ": " +
                                   FirstLine(response.body);
      what = Redacted(what, password_);
      if (response.permanent ||
          (response.status != 0 && (response.status < 500 || response.status > 599))) {
        throw Failure(kExitNothing, what);
      }
      if (first_failure == Clock::time_point()) first_failure = attempt;
      double waited = Seconds(Clock::now() - first_failure);
      if (waited >= retry_for_) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", retry_for_);
        throw Unreachable(what + " (gave up after " + seconds + " s)");
      }
      ++retries_;
      if (verbose_) {
        std::fprintf(err_, "vqlog: %s; trying again\n", what.c_str());
        std::fflush(err_);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::duration<double>(retry_for_ - waited));
      std::this_thread::sleep_for(std::min(pause, left + std::chrono::milliseconds(1)));
      pause = std::min(pause * 2, std::chrono::milliseconds(5000));
    }
  }

 private:
  ShipUrl url_;
  double retry_for_;
  bool verbose_;
  std::FILE* err_;
  std::string password_;
  std::unique_ptr<HttpClient> client_;
  HttpHeaders headers_;
  size_t retries_ = 0;
};

// What the server has acknowledged of one log: how many of its records, the
// hash of those records (RecordHash, chained), and the store's seq before its
// first record (past the records of a version of the log that it no longer
// continues).
struct LogState {
  uint64_t count = 0;
  uint64_t base = 0;
  std::string hash;  // empty: not known (a state of format 1)
};

// What the server has acknowledged, per session (by the hex of its GUID's
// bytes): the session's start (a session cleared and started again under its
// GUID is another one), the fingerprint of its row, each log, the hash of the
// system block.
struct SessionState {
  bool has_start = false;  // false: a state of format 1
  int64_t start = 0;
  std::string row;
  std::string system;
  LogState logs[LOG_DEBUG + 1];
};

// The chained hash of a log's records up to r, from the hash up to the one
// before it ("" before the first).
std::string RecordHash(const std::string& before, const Record& r) {
  std::string bytes = before;
  bytes += std::to_string(r.value);
  bytes += ':';
  bytes += r.bytes;
  return HashText(bytes);
}

class State {
 public:
  State(std::string path, std::string identity) : path_(path), identity_(identity) {}

  const std::string& path() const { return path_; }
  std::map<std::string, SessionState>& sessions() { return sessions_; }
  uint64_t version() const { return version_; }
  void set_version(uint64_t version) { version_ = version; }

  // Reads the file if there is one. Throws Failure when it is not a state
  // file of this folder, machine and server.
  void Load() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
    int format = json.is_object() ? json.value("format", 0) : 0;
    if (json.is_discarded() || !json.is_object() || format < 1 || format > kStateFormat) {
      throw Failure(kExitNothing, "not a state file of vqlog ship: " + path_);
    }
    if (json.value("of", std::string()) != identity_) {
      throw Failure(kExitUsage, "the state file " + path_ + " belongs to another folder, " +
                                    "machine or server (" + json.value("of", std::string()) +
                                    "); give another --state");
    }
    version_ = json.value("version", uint64_t{0});
    for (const auto& [key, value] : json["sessions"].items()) {
      SessionState& s = sessions_[key];
      s.has_start = value.contains("start");
      s.start = value.value("start", int64_t{0});
      s.row = value.value("row", std::string());
      s.system = value.value("system", std::string());
      const auto& logs = value["logs"];
      for (int type = LOG_CONSULT; type <= LOG_DEBUG && type - 1 < static_cast<int>(logs.size());
           ++type) {
        const auto& log = logs[type - 1];
        LogState& l = s.logs[type];
        if (log.is_array() && log.size() == 3) {  // [count, base, hash]
          l.count = log[0].get<uint64_t>();
          l.base = log[1].get<uint64_t>();
          l.hash = log[2].get<std::string>();
        } else {  // format 1: the count
          l.count = log.get<uint64_t>();
        }
      }
    }
  }

  // Replaces the file with the state in one step. Throws Failure.
  void Save() {
    nlohmann::ordered_json json;
    json["format"] = kStateFormat;
    json["of"] = identity_;
    json["version"] = version_;
    nlohmann::ordered_json& sessions = json["sessions"];
    sessions = nlohmann::ordered_json::object();
    for (const auto& [key, s] : sessions_) {
      nlohmann::ordered_json& j = sessions[key];
      if (s.has_start) j["start"] = s.start;
      j["row"] = s.row;
      j["system"] = s.system;
      j["logs"] = nlohmann::ordered_json::array();
      for (int type = LOG_CONSULT; type <= LOG_DEBUG; ++type) {
        const LogState& l = s.logs[type];
        j["logs"].push_back(nlohmann::ordered_json::array({l.count, l.base, l.hash}));
      }
    }
    std::string error;
    if (!ReplaceFileContents(path_, json.dump() + "\n", &error)) {
      throw Failure(kExitNothing, error);
    }
  }

 private:
  std::string path_;
  std::string identity_;
  uint64_t version_ = 0;
  std::map<std::string, SessionState> sessions_;
};

// What a batch moves in the state once the server acknowledged it.
struct Mark {
  std::string key;
  int64_t start = 0;     // the session's start
  int type = LOG_INDEX;  // LOG_INDEX: the session's row
  std::string hash;      // of the row or the system block
  LogState log;          // for another log: its state from now on
};

struct Totals {
  size_t sessions = 0;  // sessions with at least one row sent
  size_t session_rows = 0;
  size_t record_rows = 0;
  size_t bytes = 0;
  size_t batches = 0;
};

// The record's local time stamp "[MM/DD/YY HH:MM:SS] " as a UTC DateTime
// text, when the stamp names a local time that exists.
Json UtcOfIso(const std::string& iso) {
  // iso is "YYYY-MM-DDTHH:MM:SS".
  std::tm local = {};
  local.tm_year = std::atoi(iso.substr(0, 4).c_str()) - 1900;
  local.tm_mon = std::atoi(iso.substr(5, 2).c_str()) - 1;
  local.tm_mday = std::atoi(iso.substr(8, 2).c_str());
  local.tm_hour = std::atoi(iso.substr(11, 2).c_str());
  local.tm_min = std::atoi(iso.substr(14, 2).c_str());
  local.tm_sec = std::atoi(iso.substr(17, 2).c_str());
  local.tm_isdst = -1;
  if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 || local.tm_mday > 31 ||
      local.tm_hour > 23 || local.tm_min > 59 || local.tm_sec > 60) {
    return nullptr;
  }
  int64_t time = 0;
  std::string text;
  if (!CalendarTimeOfLocal(local, &time) || !UtcDateTimeText(time, &text)) return nullptr;
  return text;
}

Json UtcOf(int64_t time) {
  std::string text;
  if (!UtcDateTimeText(time, &text)) return nullptr;
  return text;
}

class Shipper {
 public:
  Shipper(Logs& logs, const ShipOptions& options, Server& server, State& state, std::FILE* err)
      : logs_(logs),
        options_(options),
        server_(server),
        state_(state),
        err_(err),
        progress_(IsTerminal(err)),
        started_(Clock::now()) {
    machine_ = options.machine.empty() ? HostName() : options.machine;
    bool distributed = !options.cluster.empty();
    std::string suffix = distributed ? kDistributedSuffix : "";
    sessions_path_ = InsertPath(server.url().database, kSessionsTable + suffix, distributed);
    records_path_table_ = kRecordsTable + suffix;
    records_path_ = InsertPath(server.url().database, records_path_table_, distributed);
  }

  const Totals& totals() const { return totals_; }
  double seconds() const { return Seconds(Clock::now() - started_); }

  // Ships what is new, once through the folder. With stop set meanwhile it
  // stops reading, sends what it holds and returns.
  void Pass() {
    version_ = std::max<uint64_t>(static_cast<uint64_t>(NowMilliseconds()), state_.version() + 1);
    std::vector<Session> sessions = logs_.Sessions(nullptr);
    // A session that retention cleared here stays in the store; only its
    // state goes.
    std::set<std::string> present;
    for (const Session& s : sessions) present.insert(HexString(s.guid));
    bool pruned = false;
    for (auto it = state_.sessions().begin(); it != state_.sessions().end();) {
      if (present.count(it->first) == 0) {
        it = state_.sessions().erase(it);
        pruned = true;
      } else {
        ++it;
      }
    }
    for (const Session& s : sessions) {
      if (g_stop != 0) break;
      ShipSession(s);
    }
    Flush();
    if (pruned && !saved_this_pass_) state_.Save();
    saved_this_pass_ = false;
    if (progress_ && shown_progress_) {
      std::fputc('\n', err_);
      shown_progress_ = false;
    }
  }

  // Forgets the batch it holds, unsent: the state stays as the server last
  // acknowledged it, so the next pass sends the same again.
  void Drop() {
    pass_sessions_ = 0;
    session_rows_ = record_rows_ = 0;
    sessions_body_.clear();
    records_body_.clear();
    marks_.clear();
    saved_this_pass_ = false;
    if (progress_ && shown_progress_) {
      std::fputc('\n', err_);
      shown_progress_ = false;
    }
  }

 private:
  void ShipSession(const Session& s) {
    std::string key = HexString(s.guid);
    SessionState acked = state_.sessions()[key];  // a copy: the state moves only on acks
    // Another start under the same GUID is another session (cleared and
    // started again): all of it is new, and the store keeps both apart.
    if (acked.has_start && acked.start != s.start_time) acked = SessionState();
    bool sent = false;
    Json row = SessionRow(s);
    std::string fingerprint = HashText(Dump(row));
    if (fingerprint != acked.row) {
      row["version"] = version_;
      AddSessionRow(Dump(row), Mark{key, s.start_time, LOG_INDEX, fingerprint, {}});
      sent = true;
    }
    for (int type : kRecordTypes) {
      if (g_stop != 0) break;
      if (type == LOG_SYSTEM) {
        sent = ShipSystem(s, key, acked.system) || sent;
      } else {
        sent = ShipLog(s, key, type, acked.logs[type]) || sent;
      }
    }
    if (sent) ++pass_sessions_;
  }

  // The system log holds one block, replaced by every write: sent when its
  // hash changed. Returns whether a row was added.
  bool ShipSystem(const Session& s, const std::string& key, const std::string& acked) {
    bool sent = false;
    Visit(s, LOG_SYSTEM, [&](const Record& r) {
      std::string hash = HashText(r.bytes);
      if (hash == acked) return true;
      AddRecordRow(Dump(RecordRow(s, r, 1)), Mark{key, s.start_time, LOG_SYSTEM, hash, {}});
      sent = true;
      return true;
    });
    return sent;
  }

  // Sends the records of a log past those acknowledged, when the log still
  // begins with what was acknowledged. A log that does not (shorter, or other
  // bytes: rewritten by someone) is said on err in one line and sent again
  // whole, its records numbered after those already stored, which stay.
  // Returns whether anything was added to the batch.
  bool ShipLog(const Session& s, const std::string& key, int type, LogState acked) {
    bool sent = false;
    for (;;) {
      uint64_t seq = 0;
      std::string hash;
      bool differs = false;
      Visit(s, type, [&](const Record& r) {
        ++seq;
        hash = RecordHash(hash, r);
        if (seq < acked.count) return true;
        if (seq == acked.count) {
          // A state of format 1 kept no hash: what it counted is taken as sent.
          differs = !acked.hash.empty() && hash != acked.hash;
          return !differs;
        }
        AddRecordRow(Dump(RecordRow(s, r, acked.base + seq)),
                     Mark{key, s.start_time, type, "", LogState{seq, acked.base, hash}});
        sent = true;
        return true;
      });
      if (g_stop != 0 || (!differs && seq >= acked.count)) return sent;
      std::fprintf(err_,
                   "%svqlog: the %s log of session %s no longer begins with the records "
                   "shipped (%llu shipped, %s); it is shipped again as records %llu and on\n",
                   shown_progress_ ? "\n" : "", LogName(type), Escape(U(s.guid)).c_str(),
                   static_cast<unsigned long long>(acked.count),
                   differs ? "their bytes differ" : ("it holds " + std::to_string(seq)).c_str(),
                   static_cast<unsigned long long>(acked.base + acked.count + 1));
      std::fflush(err_);
      shown_progress_ = false;
      acked = LogState{0, acked.base + acked.count, ""};
      AddMark(Mark{key, s.start_time, type, "", acked});
      sent = true;
    }
  }

  // Hands each record of a log to visit until it returns false; a Failure
  // thrown inside (a batch refused) comes out here.
  template <typename Visitor>
  void Visit(const Session& s, int type, Visitor visit) {
    std::exception_ptr failure;
    bool more = true;
    logs_.VisitRecords(s.guid, type, [&](Record&& r) {
      if (!more || failure || g_stop != 0) return;
      try {
        more = visit(r);
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
  }

  Json SessionRow(const Session& s) const {
    bool running = s.finish_time == 0;
    Json j;
    j["machine"] = machine_;
    j["guid"] = U(s.guid);
    j["start"] = StoredStartText(s.start_time);
    j["finish"] = running ? Json(nullptr) : UtcOf(s.finish_time);
    j["running"] = running ? 1 : 0;
    j["duration"] = running ? Json(nullptr) : Json(s.finish_time - s.start_time);
    j["start_time"] = s.start_time;
    j["finish_time"] = running ? Json(nullptr) : Json(s.finish_time);
    j["owner_id"] = U(s.owner_id);
    j["agent_pc"] = U(s.agent_pc);
    j["agent_ip"] = U(s.agent_ip);
    j["agent_os"] = U(s.agent_os);
    j["remote_mode"] = U(s.remote_mode);
    j["remote_type"] = U(s.remote_type);
    j["step_trace"] = s.step_trace ? 1 : 0;
    return j;
  }

  Json RecordRow(const Session& s, const Record& r, uint64_t seq) const {
    Json j;
    j["machine"] = machine_;
    j["guid"] = U(s.guid);
    j["session_start"] = s.start_time;
    j["log"] = LogName(r.type);
    j["seq"] = seq;
    j["stamp"] = nullptr;
    j["time"] = nullptr;
    j["text"] = "";
    j["code"] = nullptr;
    j["system_size"] = nullptr;
    j["system_hex"] = "";
    if (r.type == LOG_SYSTEM) {
      j["system_size"] = r.bytes.size();
      j["system_hex"] = HexString(r.bytes);
    } else {
      std::string_view text = r.bytes;
      std::string stamp, iso;
      std::string_view rest;
      if (r.type != LOG_CONSULT && TimeStamped(text, &stamp, &iso, &rest)) {
        j["stamp"] = stamp;
        j["time"] = UtcOfIso(iso);
        text = rest;
      }
      j["text"] = U(text);
      if (r.type == LOG_TRANS || r.type == LOG_DEBUG) {
        j["code"] = static_cast<uint32_t>(r.value) & 0xFFFF;
      }
    }
    j["version"] = version_;
    return j;
  }

  void AddSessionRow(const std::string& line, Mark mark) {
    sessions_body_ += line;
    sessions_body_ += '\n';
    ++session_rows_;
    AddMark(std::move(mark));
  }

  void AddRecordRow(const std::string& line, Mark mark) {
    records_body_ += line;
    records_body_ += '\n';
    ++record_rows_;
    AddMark(std::move(mark));
  }

  void AddMark(Mark mark) {
    if (!marks_.empty() && marks_.back().key == mark.key && marks_.back().type == mark.type &&
        mark.type != LOG_INDEX && mark.type != LOG_SYSTEM) {
      marks_.back().log = mark.log;
    } else {
      marks_.push_back(std::move(mark));
    }
    if (session_rows_ + record_rows_ >= static_cast<size_t>(options_.batch_rows) ||
        sessions_body_.size() + records_body_.size() >= static_cast<size_t>(options_.batch_bytes)) {
      Flush();
    }
  }

  // Sends the batch, and only once the server acknowledged all of it moves
  // the state and replaces the state file.
  void Flush() {
    if (marks_.empty()) return;
    CheckStore();
    if (!sessions_body_.empty()) {
      server_.Send(sessions_path_, sessions_body_, static_cast<int64_t>(session_rows_));
    }
    if (!records_body_.empty()) {
      server_.Send(records_path_, records_body_, static_cast<int64_t>(record_rows_));
    }
    for (const Mark& mark : marks_) {
      SessionState& s = state_.sessions()[mark.key];
      if (s.has_start && s.start != mark.start) s = SessionState();
      s.has_start = true;
      s.start = mark.start;
      if (mark.type == LOG_INDEX) {
        s.row = mark.hash;
      } else if (mark.type == LOG_SYSTEM) {
        s.system = mark.hash;
      } else {
        s.logs[mark.type] = mark.log;
      }
    }
    state_.set_version(version_);
    state_.Save();
    saved_this_pass_ = true;
    totals_.session_rows += session_rows_;
    totals_.record_rows += record_rows_;
    totals_.bytes += sessions_body_.size() + records_body_.size();
    totals_.sessions += pass_sessions_;
    ++totals_.batches;
    if (options_.verbose) {
      std::fprintf(err_, "%svqlog: batch %zu: %zu session rows, %zu record rows, %zu bytes\n",
                   shown_progress_ ? "\n" : "", totals_.batches, session_rows_, record_rows_,
                   sessions_body_.size() + records_body_.size());
      shown_progress_ = false;
    }
    pass_sessions_ = 0;
    session_rows_ = record_rows_ = 0;
    sessions_body_.clear();
    records_body_.clear();
    marks_.clear();
    ShowProgress();
  }

  // Once, before the first batch: a store whose tables an earlier vqlog made
  // keys its rows without the session's start, and would mix a session
  // started again under its GUID with the one before; it is refused until it
  // is upgraded. A store without the table says so when the batch arrives.
  void CheckStore() {
    if (store_checked_) return;
    std::string table = records_path_table_;
    std::string answer = server_.Query(
        "SELECT countIf(name = 'session_start'), count() FROM system.columns WHERE database = '" +
        server_.url().database + "' AND table = '" + table + "' FORMAT TSV");
    if (answer.rfind("0\t", 0) == 0 && answer != "0\t0\n") {
      throw Failure(kExitNothing, "the store's table " + table +
                                      " was made by an earlier vqlog and has no session_start: "
                                      "upgrade the store as README's \"Upgrading a store\" says");
    }
    store_checked_ = true;
  }

  void ShowProgress() {
    if (!progress_) return;
    double seconds = this->seconds();
    size_t rows = totals_.session_rows + totals_.record_rows;
    std::fprintf(err_, "\rvqlog: shipped %zu sessions, %zu rows, %zu bytes, %.0f rows/s   ",
                 totals_.sessions, rows, totals_.bytes, seconds > 0 ? rows / seconds : 0.0);
    std::fflush(err_);
    shown_progress_ = true;
  }

  Logs& logs_;
  const ShipOptions& options_;
  Server& server_;
  State& state_;
  std::FILE* err_;
  bool progress_;
  Clock::time_point started_;
  std::string machine_;
  std::string sessions_path_, records_path_, records_path_table_;
  uint64_t version_ = 0;
  bool store_checked_ = false;

  std::string sessions_body_, records_body_;
  size_t session_rows_ = 0, record_rows_ = 0, pass_sessions_ = 0;
  std::vector<Mark> marks_;
  Totals totals_;
  bool saved_this_pass_ = false;
  bool shown_progress_ = false;
};

std::string DefaultStatePath(const std::string& identity) {
  std::string folder = UserStateFolder();
  if (folder.empty()) {
    throw Failure(kExitUsage, "no per-user folder for the state file: give --state FILE");
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return folder + kPathSeparator + "ship-" + HashText(identity) + ".json";
}

}  // namespace

void AddShipOptions(CLI::App* ship, ShipOptions* o) {
  ship->add_option("--to", o->to, "the server's HTTP interface and database")
      ->option_text("http[s]://HOST[:PORT][/DATABASE]");
  ship->add_option("--user", o->user, "the ClickHouse user (default: default)");
  ship->add_option("--password-file", o->password_file,
                   "read the password from FILE's first line (else $VQLOG_SHIP_PASSWORD)")
      ->option_text("FILE");
  ship->add_option("--machine", o->machine,
                   "this machine's name in the store (default: host name)");
  ship->add_option("--state", o->state,
                   "what the server acknowledged (default: a file in the user's state folder)")
      ->option_text("FILE");
  ship->add_option("--ca-file", o->ca_file, "trust the authorities in this PEM file for https")
      ->option_text("FILE");
  ship->add_option("--cluster", o->cluster, "ship into the Distributed tables over this cluster")
      ->option_text("NAME");
  ship->add_flag("--schema", o->schema, "print the CREATE TABLE statements");
  ship->add_flag("--create", o->create,
                 "create the tables and views that are missing; say what --migrate would change");
  ship->add_flag("--migrate", o->migrate,
                 "as --create, and bring tables of an earlier schema to this one");
  ship->add_flag("--follow", o->follow, "keep shipping as records arrive, until Ctrl-C or SIGTERM");
  ship->add_flag("--json", o->json, "print a summary object at the end");
  ship->add_option("--retry-for", o->retry_for,
                   "keep trying an unreachable or failing server this long, each attempt no longer "
                   "(default: 60)")
      ->option_text("SECONDS")
      ->check(CLI::NonNegativeNumber);
  ship->add_option("--batch-rows", o->batch_rows, "rows per batch at most (default: 20000)")
      ->option_text("N")
      ->check(CLI::PositiveNumber);
  ship->add_option("--batch-bytes", o->batch_bytes, "bytes per batch at most (default: 8 MiB)")
      ->option_text("N")
      ->check(CLI::PositiveNumber);
  // The pause of --follow between looks at the folder: for tests.
  ship->add_option("--poll", o->poll_seconds)->group("")->check(CLI::PositiveNumber);
}

int ShipSchema(const ShipOptions& options, std::FILE* out, std::FILE* err) {
  CheckCluster(options.cluster);
  std::string database = "default";
  std::unique_ptr<Server> server;
  if (options.create || options.migrate) {
    server = std::make_unique<Server>(options, err);
    database = server->url().database;
  } else if (!options.to.empty()) {
    database = ParseTarget(options.to).database;
  }
  for (const std::string& statement : SchemaStatements(database, options.cluster)) {
    std::fprintf(out, "%s;\n\n", statement.c_str());
  }
  std::fflush(out);
  if (server) {
    PrepareStore(database, options.cluster, options.migrate,
                 [&](const std::string& sql) { return server->Query(sql); }, err);
  }
  return kExitDone;
}

int Ship(Logs& logs, const ShipOptions& options, std::FILE* out, std::FILE* err) {
  CheckCluster(options.cluster);
  if (options.batch_rows < 1 || options.batch_bytes < 1 || options.retry_for < 0) {
    throw Failure(kExitUsage, "--batch-rows and --batch-bytes must be positive");
  }
  Server server(options, err);
  if (options.create || options.migrate) {
    PrepareStore(server.url().database, options.cluster, options.migrate,
                 [&](const std::string& sql) { return server.Query(sql); }, err);
  }
  std::string machine = options.machine.empty() ? HostName() : options.machine;
  if (machine.empty()) throw Failure(kExitUsage, "the computer has no name: give --machine NAME");
  std::error_code error;
  std::string root = std::filesystem::absolute(logs.root(), error).lexically_normal().string();
  // The state speaks for one folder, one machine name and one server.
  std::string identity = root + "|" + machine + "|" + server.text() +
                         (options.cluster.empty() ? "" : "|" + options.cluster);
  State state(options.state.empty() ? DefaultStatePath(identity) : options.state, identity);
  state.Load();

  ShipOptions named = options;
  named.machine = machine;
  Shipper shipper(logs, named, server, state, err);
  g_stop = 0;
  if (options.follow) {
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
  }
  // With --follow a server that cannot be reached (or hangs) for
  // --retry-for does not end the run: it is said in one line and the next
  // look sends again what it lacks. Ending so, the run fails.
  std::string unreachable;
  auto pass = [&] {
    try {
      shipper.Pass();
      unreachable.clear();
    } catch (const Unreachable& failure) {
      if (!options.follow) throw;
      shipper.Drop();
      unreachable = failure.what();
      std::fprintf(err, "vqlog: %s; trying again\n", unreachable.c_str());
      std::fflush(err);
    }
  };
  pass();
  while (options.follow && g_stop == 0) {
    auto until = Clock::now() + std::chrono::duration<double>(options.poll_seconds);
    while (g_stop == 0 && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (g_stop == 0) pass();
  }
  if (options.follow) {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
  }
  if (!unreachable.empty()) throw Failure(kExitNothing, unreachable);

  const Totals& t = shipper.totals();
  if (options.json) {
    Json j;
    j["to"] = server.text();
    j["machine"] = machine;
    j["sessions"] = t.sessions;
    j["sessionRows"] = t.session_rows;
    j["recordRows"] = t.record_rows;
    j["bytes"] = t.bytes;
    j["batches"] = t.batches;
    j["retries"] = server.retries();
    j["seconds"] = shipper.seconds();
    j["state"] = state.path();
    std::string line = Dump(j);
    std::fprintf(out, "%s\n", line.c_str());
  }
  return kExitDone;
}

}  // namespace vqlog::cli
