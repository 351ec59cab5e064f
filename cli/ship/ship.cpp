#include "ship/ship.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "output/format.h"
#include "model/records.h"
#include "host/host.h"
#include "ship/clickhouse_connection.h"
#include "ship/compress.h"
#include "ship/http_client.h"
#include "host/file_stamp.h"
#include "host/ship_host.h"
#include "ship/password_file.h"
#include "ship/ship_text.h"
#include "store/store_schema.h"

namespace vqlog::cli {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int kRecordTypes[] = {LOG_CONSULT, LOG_SYSTEM,  LOG_MESSAGE,
                                LOG_TRANS,   LOG_HISTORY, LOG_DEBUG};
// 3: a session's start, and per log the hash of what was acknowledged, where
// its records stand in the store and the file's stamp when it was read
// whole. 2 (no stamps) and 1 (counts only) are still read.
constexpr int kStateFormat = 3;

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

// No answer, or a 5xx answer, for --retry-for seconds, or with --follow
// until the run was stopped.
class Unreachable : public Failure {
 public:
  explicit Unreachable(const std::string& message) : Failure(kExitError, message) {}
};

// An answer that refuses the request (not 200, not 5xx).
class Refused : public Failure {
 public:
  explicit Refused(const std::string& message) : Failure(kExitError, message) {}
};

// The shortest time that one attempt is given, however little of
// --retry-for is left.
constexpr double kMinAttemptSeconds = 1;
// How often --follow looks at every log of the folder, not only the running
// sessions' (a record added to a finished session): at 20,000 sessions a
// whole look costs about 0.4 s of CPU.
constexpr auto kWholeLookEvery = std::chrono::minutes(5);
// The longest pause of --follow between attempts at a server that is away.
constexpr auto kFollowLongestPause = std::chrono::seconds(60);

// Sleeps for pause, or less when the run is stopped meanwhile.
void PauseUnlessStopped(Clock::duration pause) {
  auto until = Clock::now() + pause;
  while (g_stop == 0 && Clock::now() < until) {
    auto left = until - Clock::now();
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
  }
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// One server, with the retries of the ship's failure rules: no answer or a
// 5xx answer is tried again with a growing pause, for retry_for seconds
// (each attempt given no more than the time left) or, with follow, for as
// long as the run goes on, each failure said on err; a 200 that is not
// ClickHouse's acknowledgement and any other answer end the run at once. No
// text that leaves here holds the password.
class Server {
 public:
  Server(const ShipOptions& options, std::FILE* err)
      : url_(ParseTarget(options.to)),
        retry_for_(options.retry_for),
        forever_(options.follow),
        gzip_(options.compress == "gzip"),
        verbose_(options.verbose),
        err_(err) {
    ClickHouseConnection connection =
        ConnectClickHouse(url_, options.ca_file, options.user, options.password_file);
    client_ = std::move(connection.client);
    password_ = std::move(connection.password);
    headers_ = std::move(connection.headers);
    headers_.emplace_back("Content-Type", "application/x-ndjson");
  }

  const ShipUrl& url() const { return url_; }
  std::string text() const { return ShipUrlText(url_); }
  size_t retries() const { return retries_; }
  bool gzip() const { return gzip_; }

  void Execute(const std::string& statement) { Send(QueryPath(statement), "", -1, false); }

  // The answer to a query.
  std::string Query(const std::string& statement) {
    return Send(QueryPath(statement), "", -1, false).body;
  }

  // Inserts the rows of body (rows of them) at path, gzip-compressed unless
  // --compress none or the server refused a compressed body once: then, and
  // from then on, as they are. Returns the bytes that went on the wire.
  size_t Insert(const std::string& path, const std::string& body, int64_t rows) {
    if (gzip_) {
      const std::string* compressed = nullptr;
      try {
        compressed = &gzipper_.Compress(body);
      } catch (const std::exception& error) {
        throw Failure(kExitError, error.what());
      }
      const std::string& packed = *compressed;
      try {
        Send(path, packed, rows, true);
        return packed.size();
      } catch (const Refused& refused) {
        // A server that takes no compressed bodies answers 4xx; one that
        // refuses the rows refuses them again below.
        Send(path, body, rows, false);
        gzip_ = false;
        std::fprintf(err_, "vqlog: %s refused a gzip-compressed batch (%s); sending batches "
                           "uncompressed\n",
                     text().c_str(), refused.what());
        std::fflush(err_);
        return body.size();
      }
    }
    Send(path, body, rows, false);
    return body.size();
  }

  // POSTs body, which holds rows rows (-1: a statement), to path until
  // ClickHouse answers 200 and, for rows, says that it took them. Throws
  // Unreachable when no answer came for retry_for (with follow: when the run
  // was stopped meanwhile), Refused or Failure for any other answer.
  HttpResponse Send(const std::string& path, const std::string& body, int64_t rows,
                    bool gzipped) {
    HttpHeaders headers = headers_;
    if (gzipped) headers.emplace_back("Content-Encoding", "gzip");
    // The retries' time runs from the start of the first attempt that failed.
    auto first_failure = Clock::time_point();
    Clock::duration pause = std::chrono::milliseconds(200);
    for (;;) {
      auto attempt = Clock::now();
      double time_left =
          retry_for_ -
          (forever_ || first_failure == Clock::time_point() ? 0 : Seconds(attempt - first_failure));
      auto timeout_ms = static_cast<int64_t>(std::max(time_left, kMinAttemptSeconds) * 1000);
      HttpResponse response = client_->Post(path, headers, body, timeout_ms);
      if (response.status == 200) {
        std::string why;
        if (ClickHouseTookRows(response, rows, &why)) return response;
        throw Failure(kExitError, Redacted(text() + " did not acknowledge the " +
                                                 (rows < 0 ? "query" : "batch") + ": " + why +
                                                 "; is it ClickHouse's HTTP interface?",
                                             password_));
      }
      std::string what = response.status == 0
                             ? "cannot reach " + text() + ": " + response.error
                             : "the server answered " + std::to_string(response.status) + ": " +
                                   FirstLine(response.body);
      what = Redacted(what, password_);
      if (response.permanent) throw Failure(kExitError, what);
      // A 5xx for a request that cannot succeed (the rows do not fit the
      // store's columns, say) is refused as a 4xx is, not tried again.
      if (response.status != 0 && (response.status < 500 || response.status > 599 ||
                                   ClickHouseErrorIsPermanent(response))) {
        throw Refused(what);
      }
      if (first_failure == Clock::time_point()) first_failure = attempt;
      double waited = Seconds(Clock::now() - first_failure);
      if (forever_) {
        // A service that ships for good outlives any outage of the store.
        if (g_stop != 0) throw Unreachable(what);
        ++retries_;
        std::fprintf(err_, "vqlog: %s; trying again in %s s\n", what.c_str(),
                     SecondsText(Seconds(pause)).c_str());
        std::fflush(err_);
        PauseUnlessStopped(pause);
        if (g_stop != 0) throw Unreachable(what);
        pause = std::min<Clock::duration>(pause * 2, kFollowLongestPause);
        continue;
      }
      if (waited >= retry_for_) {
        throw Unreachable(what + " (gave up after " + SecondsText(retry_for_) + " s)");
      }
      ++retries_;
      if (verbose_) {
        std::fprintf(err_, "vqlog: %s; trying again\n", what.c_str());
        std::fflush(err_);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::duration<double>(retry_for_ - waited));
      std::this_thread::sleep_for(
          std::min<Clock::duration>(pause, left + std::chrono::milliseconds(1)));
      pause = std::min<Clock::duration>(pause * 2, std::chrono::milliseconds(5000));
    }
  }

 private:
  ShipUrl url_;
  double retry_for_;
  bool forever_;
  bool gzip_;
  bool verbose_;
  std::FILE* err_;
  std::string password_;
  std::unique_ptr<HttpClient> client_;
  HttpHeaders headers_;
  Gzipper gzipper_;
  size_t retries_ = 0;
};

// Appends text as a JSON string: ASCII escaped here, other text as
// nlohmann writes it (bytes that are no UTF-8 replaced).
void AppendJsonString(std::string* out, std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      *out += Dump(Json(std::string(text)));
      return;
    }
  }
  out->push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out->append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      case '\b': *out += "\\b"; break;
      case '\f': *out += "\\f"; break;
      default: {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        *out += escaped;
      }
    }
  }
  out->append(text.data() + run, text.size() - run);
  out->push_back('"');
}

// What the server has acknowledged of one log: how many of its records, the
// hash of those records (RecordHash, chained), and the store's seq before its
// first record (past the records of a version of the log that it no longer
// continues).
struct LogState {
  uint64_t count = 0;
  uint64_t base = 0;
  std::string hash;   // empty: not known (a state of format 1)
  std::string stamp;  // FileStamp of the log when all of it was read; empty: none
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
    std::ifstream in(FileSystemPath(path_), std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
    int format = json.is_object() ? json.value("format", 0) : 0;
    if (json.is_discarded() || !json.is_object() || format < 1 || format > kStateFormat) {
      throw Failure(kExitError, "not a state file of vqlog ship: " + path_);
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
        if (log.is_array() && log.size() >= 3) {  // [count, base, hash, stamp]
          l.count = log[0].get<uint64_t>();
          l.base = log[1].get<uint64_t>();
          l.hash = log[2].get<std::string>();
          if (log.size() >= 4) l.stamp = log[3].get<std::string>();
        } else {  // format 1: the count
          l.count = log.get<uint64_t>();
        }
      }
    }
  }

  // Replaces the file with the state in one step. Throws Failure. Its text
  // is written session by session: the cost grows with the sessions, once.
  void Save() {
    nlohmann::ordered_json head;
    head["format"] = kStateFormat;
    head["of"] = identity_;
    head["version"] = version_;
    std::string text = head.dump();
    text.pop_back();  // the closing brace
    text += ",\"sessions\":{";
    bool first = true;
    for (const auto& [key, s] : sessions_) {
      if (!first) text += ',';
      first = false;
      AppendJsonString(&text, key);
      text += ":{";
      if (s.has_start) text += "\"start\":" + std::to_string(s.start) + ",";
      text += "\"row\":";
      AppendJsonString(&text, s.row);
      text += ",\"system\":";
      AppendJsonString(&text, s.system);
      text += ",\"logs\":[";
      for (int type = LOG_CONSULT; type <= LOG_DEBUG; ++type) {
        const LogState& l = s.logs[type];
        if (type != LOG_CONSULT) text += ',';
        text += '[';
        text += std::to_string(l.count);
        text += ',';
        text += std::to_string(l.base);
        text += ',';
        AppendJsonString(&text, l.hash);
        text += ',';
        AppendJsonString(&text, l.stamp);
        text += ']';
      }
      text += "]}";
    }
    text += "}}\n";
    std::string error;
    if (!ReplaceFileContents(path_, text, &error)) throw Failure(kExitError, error);
    saved_size_ = text.size();
  }

  // The size of the text last saved.
  size_t saved_size() const { return saved_size_; }

 private:
  std::string path_;
  std::string identity_;
  uint64_t version_ = 0;
  size_t saved_size_ = 0;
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
  size_t logs_read = 0;  // logs read because their files changed or were never read whole
};

// The calendar time of a local time "YYYY-MM-DDTHH:MM:SS", when it names
// one that exists. A minute's start is looked up once for the records that
// follow in that minute: the zone's rules run per call otherwise (glibc
// looks at /etc/localtime each time), and local offsets change on whole
// minutes.
class LocalTimes {
 public:
  bool Of(const std::string& iso, int64_t* time) {
    std::string minute = iso.substr(0, 16);
    int second = std::atoi(iso.substr(17, 2).c_str());
    if (second < 0 || second > 60) return false;
    if (minute != minute_) {
      std::tm local = {};
      local.tm_year = std::atoi(iso.substr(0, 4).c_str()) - 1900;
      local.tm_mon = std::atoi(iso.substr(5, 2).c_str()) - 1;
      local.tm_mday = std::atoi(iso.substr(8, 2).c_str());
      local.tm_hour = std::atoi(iso.substr(11, 2).c_str());
      local.tm_min = std::atoi(iso.substr(14, 2).c_str());
      local.tm_sec = 0;
      local.tm_isdst = -1;
      minute_ = minute;
      valid_ = !(local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 ||
                 local.tm_mday > 31 || local.tm_hour > 23 || local.tm_min > 59) &&
               CalendarTimeOfLocal(local, &start_);
    }
    if (!valid_) return false;
    *time = start_ + second;
    return true;
  }

  // The same as a UTC DateTime text.
  bool UtcText(const std::string& iso, std::string* text) {
    int64_t time = 0;
    if (!Of(iso, &time)) return false;
    // Offsets are whole minutes: the minute's UTC text once, then its seconds.
    if (start_ % 60 != 0 || time - start_ >= 60) return UtcDateTimeText(time, text);
    if (utc_minute_of_ != start_ || utc_minute_.empty()) {
      if (!UtcDateTimeText(start_, &utc_minute_)) return false;
      utc_minute_.resize(utc_minute_.size() - 2);
      utc_minute_of_ = start_;
    }
    int64_t second = time - start_;
    *text = utc_minute_;
    *text += static_cast<char>('0' + second / 10);
    *text += static_cast<char>('0' + second % 10);
    return true;
  }

 private:
  std::string minute_;
  bool valid_ = false;
  int64_t start_ = 0;
  std::string utc_minute_;  // "YYYY-MM-DD HH:MM:" of utc_minute_of_
  int64_t utc_minute_of_ = 0;
};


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
    machine_json_ = Dump(Json(machine_));
    bool distributed = !options.cluster.empty();
    std::string suffix = distributed ? kDistributedSuffix : "";
    sessions_path_ = InsertPath(server.url().database, kSessionsTable + suffix, distributed);
    records_path_table_ = kRecordsTable + suffix;
    records_path_ = InsertPath(server.url().database, records_path_table_, distributed);
  }

  const Totals& totals() const { return totals_; }
  size_t sent_bytes() const { return sent_bytes_; }
  double seconds() const { return Seconds(Clock::now() - started_); }

  // Ships what is new. A whole look goes through every session of the index;
  // a quick one (--follow, between whole ones) reads the index only when its
  // file changed and looks at the logs only of the sessions that run or
  // whose row changed. Either way a log whose file has the stamp it had when
  // it was last read whole is not read. With stop set meanwhile it stops
  // reading and returns; what it holds is sent when flush is set or the
  // batch is full.
  void Pass(bool whole, bool flush) {
    // The run's first request, once: a wrong password is told even when
    // nothing new is to be sent.
    CheckStore();
    version_ = std::max<uint64_t>(static_cast<uint64_t>(NowMilliseconds()), state_.version() + 1);
    bool recent = false;
    std::string index_stamp = FileStamp(logs_.IndexPath(), &recent);
    bool index_read = index_stamp.empty() || index_stamp != index_stamp_ || whole;
    if (index_read) {
      sessions_ = logs_.Sessions(nullptr);
      index_stamp_ = recent ? std::string() : index_stamp;
      // A session that retention cleared here stays in the store; only its
      // state goes.
      std::set<std::string> present;
      for (const Session& s : sessions_) present.insert(HexString(s.guid));
      for (auto it = state_.sessions().begin(); it != state_.sessions().end();) {
        if (present.count(it->first) == 0) {
          it = state_.sessions().erase(it);
          unsaved_ = true;
        } else {
          ++it;
        }
      }
    }
    for (const Session& s : sessions_) {
      if (g_stop != 0) break;
      if (whole || index_read || s.finish_time == 0) ShipSession(s, whole || s.finish_time == 0);
    }
    if (flush) Flush(true);
    if (progress_ && shown_progress_ && flush) {
      std::fputc('\n', err_);
      shown_progress_ = false;
    }
  }

  // Whether a batch is held that has waited batch_seconds.
  bool BatchDue(double batch_seconds) const {
    return !marks_.empty() && Seconds(Clock::now() - batch_started_) >= batch_seconds;
  }

  // When the batch held is due; far ahead when none is held.
  Clock::time_point BatchDeadline(double batch_seconds) const {
    if (marks_.empty()) return Clock::time_point::max();
    return batch_started_ + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(batch_seconds));
  }

  // Sends what it holds and saves the state.
  void Finish() { Flush(true); }

  // Forgets the batch it holds, unsent: the state stays as the server last
  // acknowledged it, so the next pass sends the same again.
  void Drop() {
    pass_sessions_ = 0;
    session_rows_ = record_rows_ = 0;
    sessions_body_.clear();
    records_body_.clear();
    marks_.clear();
    pending_.clear();
    if (progress_ && shown_progress_) {
      std::fputc('\n', err_);
      shown_progress_ = false;
    }
  }

 private:
  // What is known of a session: as the batch held leaves it, else as the
  // server acknowledged it.
  SessionState Known(const std::string& key) {
    auto held = pending_.find(key);
    if (held != pending_.end()) return held->second;
    auto acked = state_.sessions().find(key);
    return acked != state_.sessions().end() ? acked->second : SessionState();
  }

  // Ships the session's row when it changed and, with logs, what is new in
  // its logs.
  void ShipSession(const Session& s, bool logs) {
    std::string key = HexString(s.guid);
    SessionState acked = Known(key);  // a copy: the state moves only on acks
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
      logs = true;
    }
    if (!logs) return;
    std::string folder = logs_.SessionFolder(s.guid);
    int spelled = -1;  // whether the session's folder is spelled as its GUID; -1: not looked
    for (int type : kRecordTypes) {
      if (g_stop != 0) break;
      bool recent = false;
      std::string stamp = FileStamp(folder + kPathSeparator + LogFileName(type), &recent);
      if (!stamp.empty()) stamp = HashText(stamp);  // short: the state holds one per log
      const LogState& known = acked.logs[type];
      bool nothing = type == LOG_SYSTEM ? acked.system.empty() : known.count == 0;
      if (!stamp.empty() && stamp == known.stamp) continue;
      if (stamp.empty() && nothing) {
        // No such log where the library looks first, and none was shipped.
        if (spelled < 0) spelled = StateOf(folder).is_folder ? 1 : 0;
        if (spelled == 1) continue;
      }
      ++totals_.logs_read;
      // A file written a moment ago is read again at the next look.
      if (recent) stamp.clear();
      if (type == LOG_SYSTEM) {
        sent = ShipSystem(s, key, acked.system, stamp, known.stamp) || sent;
      } else {
        sent = ShipLog(s, key, type, known, stamp) || sent;
      }
    }
    if (sent) ++pass_sessions_;
  }

  // The system log holds one block, replaced by every write: sent when its
  // hash changed. Returns whether a row was added.
  bool ShipSystem(const Session& s, const std::string& key, const std::string& acked,
                  const std::string& stamp, const std::string& acked_stamp) {
    bool sent = false;
    bool read = false;
    Visit(s, LOG_SYSTEM, [&](const Record& r) {
      read = true;
      std::string hash = HashText(r.bytes);
      if (hash == acked) return true;
      LogState log;
      log.stamp = stamp;
      AddRecordRow(RecordRow(s, r, 1), Mark{key, s.start_time, LOG_SYSTEM, hash, log});
      sent = true;
      return true;
    });
    if (!sent && read && g_stop == 0 && stamp != acked_stamp) {
      LogState log;
      log.stamp = stamp;
      AddMark(Mark{key, s.start_time, LOG_SYSTEM, acked, log});
    }
    return sent;
  }

  // Sends the records of a log past those acknowledged, when the log still
  // begins with what was acknowledged. A log that does not (shorter, or other
  // bytes: rewritten by someone) is said on err in one line and sent again
  // whole, its records numbered after those already stored, which stay.
  // Once read whole, the log's state takes stamp, its file's before the
  // read. Returns whether anything was added to the batch.
  bool ShipLog(const Session& s, const std::string& key, int type, LogState acked,
               const std::string& stamp) {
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
        AddRecordRow(RecordRow(s, r, acked.base + seq),
                     Mark{key, s.start_time, type, "", LogState{seq, acked.base, hash, ""}});
        sent = true;
        return true;
      });
      if (g_stop != 0) return sent;
      if (!differs && seq >= acked.count) {
        if (stamp != acked.stamp || sent) {
          AddMark(Mark{key, s.start_time, type, "", LogState{seq, acked.base, hash, stamp}});
        }
        return sent;
      }
      std::fprintf(err_,
                   "%svqlog: the %s log of session %s no longer begins with the records "
                   "shipped (%llu shipped, %s); it is shipped again as records %llu and on\n",
                   shown_progress_ ? "\n" : "", LogName(type), Escape(U(s.guid)).c_str(),
                   static_cast<unsigned long long>(acked.count),
                   differs ? "their bytes differ" : ("it holds " + std::to_string(seq)).c_str(),
                   static_cast<unsigned long long>(acked.base + acked.count + 1));
      std::fflush(err_);
      shown_progress_ = false;
      acked = LogState{0, acked.base + acked.count, "", ""};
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
    logs_.VisitRecords(
        s.guid, type,
        [&](Record&& r) {
          if (!more || failure || g_stop != 0) return;
          try {
            more = visit(r);
          } catch (...) {
            failure = std::current_exception();
          }
        },
        StampYear(s));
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

  // A record's row as one JSON line, written field by field: the rows are
  // most of a ship's work.
  std::string RecordRow(const Session& s, const Record& r, uint64_t seq) {
    std::string j;
    j.reserve(192 + r.bytes.size() * (r.type == LOG_SYSTEM ? 2 : 1));
    j += "{\"machine\":";
    j += machine_json_;
    j += ",\"guid\":";
    AppendJsonString(&j, U(s.guid));
    j += ",\"session_start\":";
    j += std::to_string(s.start_time);
    j += ",\"log\":\"";
    j += LogName(r.type);
    j += "\",\"seq\":";
    j += std::to_string(seq);
    std::string stamp, iso, time;
    std::string_view text = r.bytes;
    if (r.type != LOG_SYSTEM) {
      std::string_view rest;
      if (r.type != LOG_CONSULT && TimeStamped(text, &stamp, &iso, &rest, r.year)) {
        if (!local_times_.UtcText(iso, &time)) time.clear();
        text = rest;
      }
    }
    j += ",\"stamp\":";
    if (stamp.empty()) {
      j += "null";
    } else {
      AppendJsonString(&j, stamp);
    }
    j += ",\"time\":";
    if (time.empty()) {
      j += "null";
    } else {
      AppendJsonString(&j, time);
    }
    j += ",\"text\":";
    AppendJsonString(&j, r.type == LOG_SYSTEM ? std::string() : U(text));
    j += ",\"code\":";
    j += r.type == LOG_TRANS || r.type == LOG_DEBUG
             ? std::to_string(static_cast<uint32_t>(r.value) & 0xFFFF)
             : "null";
    j += ",\"system_size\":";
    j += r.type == LOG_SYSTEM ? std::to_string(r.bytes.size()) : "null";
    j += ",\"system_hex\":\"";
    if (r.type == LOG_SYSTEM) j += HexString(r.bytes);
    j += "\",\"version\":";
    j += std::to_string(version_);
    j += '}';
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
    if (marks_.empty()) batch_started_ = Clock::now();
    auto held = pending_.find(mark.key);
    if (held == pending_.end()) {
      auto acked = state_.sessions().find(mark.key);
      held = pending_
                 .emplace(mark.key,
                          acked != state_.sessions().end() ? acked->second : SessionState())
                 .first;
    }
    Apply(mark, &held->second);
    if (!marks_.empty() && marks_.back().key == mark.key && marks_.back().type == mark.type &&
        mark.type != LOG_INDEX && mark.type != LOG_SYSTEM) {
      marks_.back().log = mark.log;
    } else {
      marks_.push_back(std::move(mark));
    }
    if (session_rows_ + record_rows_ >= static_cast<size_t>(options_.batch_rows) ||
        sessions_body_.size() + records_body_.size() >= static_cast<size_t>(options_.batch_bytes)) {
      Flush(false);
    }
  }

  static void Apply(const Mark& mark, SessionState* s) {
    if (s->has_start && s->start != mark.start) *s = SessionState();
    s->has_start = true;
    s->start = mark.start;
    if (mark.type == LOG_INDEX) {
      s->row = mark.hash;
    } else if (mark.type == LOG_SYSTEM) {
      s->system = mark.hash;
      s->logs[LOG_SYSTEM].stamp = mark.log.stamp;
    } else {
      s->logs[mark.type] = mark.log;
    }
  }

  // Sends the batch, and only once the server acknowledged all of it moves
  // the state. The state file is replaced with save, else once the bytes
  // sent since it was last replaced reach its size: its cost stays in
  // proportion to what is sent, whatever the batches' size, and a run
  // stopped at any point sends again no more than about that much.
  void Flush(bool save) {
    if (marks_.empty()) {
      totals_.sessions += pass_sessions_;
      pass_sessions_ = 0;
      if (save && unsaved_) SaveState();
      return;
    }
    size_t bytes = sessions_body_.size() + records_body_.size();
    if (bytes > 0) CheckStore();
    if (!sessions_body_.empty()) {
      sent_bytes_ += server_.Insert(sessions_path_, sessions_body_,
                                    static_cast<int64_t>(session_rows_));
    }
    if (!records_body_.empty()) {
      sent_bytes_ += server_.Insert(records_path_, records_body_,
                                    static_cast<int64_t>(record_rows_));
    }
    for (auto& [key, known] : pending_) state_.sessions()[key] = std::move(known);
    pending_.clear();
    state_.set_version(version_);
    unsaved_ = true;
    unsaved_bytes_ += bytes;
    if (save || unsaved_bytes_ >= state_.saved_size()) SaveState();
    if (bytes > 0) {
      totals_.session_rows += session_rows_;
      totals_.record_rows += record_rows_;
      totals_.bytes += bytes;
      ++totals_.batches;
      if (options_.verbose) {
        std::fprintf(err_, "%svqlog: batch %zu: %zu session rows, %zu record rows, %zu bytes\n",
                     shown_progress_ ? "\n" : "", totals_.batches, session_rows_, record_rows_,
                     bytes);
        shown_progress_ = false;
      }
    }
    totals_.sessions += pass_sessions_;
    pass_sessions_ = 0;
    session_rows_ = record_rows_ = 0;
    sessions_body_.clear();
    records_body_.clear();
    marks_.clear();
    if (bytes > 0) ShowProgress();
  }

  void SaveState() {
    state_.Save();
    unsaved_ = false;
    unsaved_bytes_ = 0;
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
      throw Failure(kExitError, "the store's table " + table +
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
  std::string machine_json_;  // machine_ as a JSON string
  std::string sessions_path_, records_path_, records_path_table_;
  uint64_t version_ = 0;
  bool store_checked_ = false;

  LocalTimes local_times_;
  std::vector<Session> sessions_;  // the index as last read
  std::string index_stamp_;        // its file's stamp then

  std::string sessions_body_, records_body_;
  size_t session_rows_ = 0, record_rows_ = 0, pass_sessions_ = 0;
  std::vector<Mark> marks_;
  std::map<std::string, SessionState> pending_;  // the sessions as the batch held leaves them
  Clock::time_point batch_started_;
  Totals totals_;
  size_t sent_bytes_ = 0;      // on the wire, compressed or not
  bool unsaved_ = false;       // the state moved since the file was last replaced
  size_t unsaved_bytes_ = 0;   // sent since then
  bool shown_progress_ = false;
};

std::string DefaultStatePath(const std::string& identity) {
  std::string folder = UserStateFolder();
  if (folder.empty()) {
    throw Failure(kExitUsage, "no per-user folder for the state file: give --state FILE");
  }
  std::error_code error;
  std::filesystem::create_directories(FileSystemPath(folder), error);
  return folder + kPathSeparator + "ship-" + HashText(identity) + ".json";
}

}  // namespace

std::string PasswordFrom(const std::string& password_file) {
  if (!password_file.empty()) {
    std::ifstream in(FileSystemPath(password_file), std::ios::binary);
    if (!in) throw Failure(kExitUsage, "cannot read the password file " + password_file);
    std::string bytes(64 * 1024, '\0'), password, error;
    bytes.resize(static_cast<size_t>(in.read(bytes.data(), bytes.size()).gcount()));
    if (!PasswordOfFile(bytes, &password, &error)) {
      throw Failure(kExitUsage, "the password file " + password_file + " is " + error);
    }
    return password;
  }
  return EnvironmentText("VQLOG_SHIP_PASSWORD");
}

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
  ship->add_flag("--wait", o->wait, "with --follow: wait for a log folder that is not there yet");
  ship->add_flag("--json", o->json, "print a summary object at the end");
  ship->add_option("--retry-for", o->retry_for,
                   "keep trying an unreachable or failing server this long (with --follow: for "
                   "good), each attempt no longer (default: 60)")
      ->option_text("SECONDS")
      ->check(CLI::NonNegativeNumber);
  ship->add_option("--compress", o->compress,
                   "compress the batches (default: gzip; uncompressed where the server refuses it)")
      ->option_text("gzip|none")
      ->check(CLI::IsMember({"gzip", "none"}));
  ship->add_option("--batch-rows", o->batch_rows, "rows per batch at most (default: 10000)")
      ->option_text("N")
      ->check(CLI::PositiveNumber);
  ship->add_option("--batch-bytes", o->batch_bytes, "bytes per batch at most (default: 8 MiB)")
      ->option_text("N")
      ->check(CLI::PositiveNumber);
  ship->add_option("--batch-seconds", o->batch_seconds,
                   "with --follow: send a batch that is not full after this long (default: 5)")
      ->option_text("SECONDS")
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
  if (options.wait && !options.follow) throw Failure(kExitUsage, "--wait needs --follow");
  Server server(options, err);
  g_stop = 0;
  if (options.follow) {
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
  }
  if (options.create || options.migrate) {
    PrepareStore(server.url().database, options.cluster, options.migrate,
                 [&](const std::string& sql) { return server.Query(sql); }, err);
  }
  std::string machine = options.machine.empty() ? HostName() : options.machine;
  if (machine.empty()) throw Failure(kExitUsage, "the computer has no name: give --machine NAME");
  std::error_code error;
  std::string root =
      Utf8Path(std::filesystem::absolute(FileSystemPath(logs.root()), error).lexically_normal());
  // The state speaks for one folder, one machine name and one server.
  std::string identity = root + "|" + machine + "|" + server.text() +
                         (options.cluster.empty() ? "" : "|" + options.cluster);
  State state(options.state.empty() ? DefaultStatePath(identity) : options.state, identity);
  state.Load();
  // No log folder: a wrong root, unless this folder was shipped before and
  // retention cleared all of it.
  if (!FolderExists(logs.folder()) && state.sessions().empty()) {
    if (!options.wait) {
      throw Failure(kExitError, options.no_log_folder.empty()
                                      ? "no such folder: " + logs.folder()
                                      : options.no_log_folder);
    }
    std::fprintf(err, "vqlog: waiting for the log folder %s\n", logs.folder().c_str());
    std::fflush(err);
    while (g_stop == 0 && !FolderExists(logs.folder())) {
      PauseUnlessStopped(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(options.poll_seconds)));
    }
    if (g_stop != 0) {
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
      return kExitDone;
    }
  }

  ShipOptions named = options;
  named.machine = machine;
  Shipper shipper(logs, named, server, state, err);
  // With --follow a server that cannot be reached is tried again for as
  // long as the run goes on; stopped so, the run fails.
  std::string unreachable;
  auto guarded = [&](const std::function<void()>& step) {
    try {
      step();
    } catch (const Unreachable& failure) {
      if (!options.follow) throw;
      shipper.Drop();
      unreachable = failure.what();
    }
  };
  guarded([&] { shipper.Pass(true, true); });
  // Between whole looks, quick ones: the index's stamp and the running
  // sessions' logs. A batch waits for more rows up to --batch-seconds.
  auto whole_look = Clock::now();
  while (options.follow && g_stop == 0) {
    auto look = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(options.poll_seconds));
    PauseUnlessStopped(std::min(look, shipper.BatchDeadline(options.batch_seconds)) -
                       Clock::now());
    if (g_stop != 0) break;
    bool whole = Clock::now() - whole_look >= kWholeLookEvery;
    if (whole) whole_look = Clock::now();
    guarded([&] {
      if (Clock::now() >= look || whole) shipper.Pass(whole, false);
      if (shipper.BatchDue(options.batch_seconds)) shipper.Finish();
    });
  }
  if (options.follow) {
    // What a stopped follow holds goes out before it ends.
    guarded([&] { shipper.Finish(); });
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
  }
  if (!unreachable.empty()) throw Failure(kExitError, unreachable);

  const Totals& t = shipper.totals();
  if (options.json) {
    Json j;
    j["to"] = server.text();
    j["machine"] = machine;
    j["sessions"] = t.sessions;
    j["sessionRows"] = t.session_rows;
    j["recordRows"] = t.record_rows;
    j["bytes"] = t.bytes;
    j["sentBytes"] = shipper.sent_bytes();
    j["batches"] = t.batches;
    j["logsRead"] = t.logs_read;
    j["retries"] = server.retries();
    j["seconds"] = shipper.seconds();
    j["state"] = state.path();
    std::string line = Dump(j);
    std::fprintf(out, "%s\n", line.c_str());
  }
  return kExitDone;
}

}  // namespace vqlog::cli
