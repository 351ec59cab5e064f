/*
 * Reads sessions and log records back from a ClickHouse server over HTTP. A Store checks its URL
 * and cluster name before it connects, and its requests then go through Query, which turns a
 * failed answer into a Failure. Rows adds the JSONEachRow format to a statement and parses the
 * answer; Sessions and VisitRecords build their SQL on top of it. Both read page by page: each
 * further page is asked for by comparing keys with the last row seen, so the ORDER BY of a query
 * and the condition for its next page must change together.
 */
#include "store/store.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>
#include <algorithm>

#include "host/ship_host.h"
#include "model/records.h"
#include "output/format.h"
#include "ship/clickhouse_connection.h"
#include "ship/ship.h"

namespace vqlog::cli {
namespace {

using Json = nlohmann::json;

// Sessions per records query: the IN list of their keys.
constexpr size_t kSessionsPerQuery = 200;

// Each attempt's bound: a store that accepts and never answers costs this.
constexpr int64_t kQueryTimeoutMs = 120000;

std::string Number(int64_t n) { return std::to_string(n); }

// "(machine, session_start, guid) IN ((...), ...)" for sessions[begin, end).
std::string KeysIn(const std::vector<StoredSession>& sessions, size_t begin, size_t end) {
  // The range must hold at least one session, since an empty one would give "IN ()"; VisitRecords
  // checks at + 1 < end before it asks for a rest.
  std::string text = "(machine, session_start, guid) IN (";
  for (size_t i = begin; i < end; ++i) {
    const StoredSession& s = sessions[i];
    text += (i > begin ? ", (" : "(") + SqlString(s.machine) + ", " +
            Number(s.session.start_time) + ", " + SqlString(s.session.guid) + ")";
  }
  return text + ")";
}

// A null or a number becomes "", so an empty nullable column does not throw.
std::string TextOf(const Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// The bytes of hex digits; what is no pair of them ends it.
std::string Unhex(const std::string& hex) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  // Two digits a step: "4a" gives 4 * 16 + 10 = 74, the byte 'J'. The bound i + 1 < size drops a
  // last digit without a partner.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) break;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

}  // namespace

// CLI11 writes the parsed values through these references, so *o must outlive the parse.
void AddStoreOptions(CLI::App* command, StoreOptions* o) {
  command->add_option("--user", o->user, "the store's ClickHouse user (default: default)");
  command
      ->add_option("--password-file", o->password_file,
                   "read the store's password from FILE's first line (else $VQLOG_SHIP_PASSWORD)")
      ->option_text("FILE");
  command->add_option("--ca-file", o->ca_file, "trust the authorities in this PEM file for https")
      ->option_text("FILE");
  command->add_option("--cluster", o->cluster, "read the Distributed tables over this cluster")
      ->option_text("NAME");
  command
      ->add_option("--machine", o->machines,
                   "only the sessions of this machine, a name or glob (repeatable; verify: this "
                   "folder's name in the store, default the host name)")
      ->option_text("NAME");
}

std::string MachineCondition(const std::vector<std::string>& machines) {
  // "1" is true for every row, so a caller can join it to other conditions with AND.
  if (machines.empty()) return "1";
  std::string condition;
  for (const std::string& machine : machines) {
    if (!condition.empty()) condition += " OR ";
    if (machine.find_first_of("*?") == std::string::npos) {
      condition += "machine = " + SqlString(machine);
      continue;
    }
    // The glob becomes an RE2 expression anchored at both ends: "web-?*" turns into
    // "(?i)^web\-..*$". ASCII punctuation gets a backslash so that a '.' in a host name matches
    // only itself. Bytes from 0x80 up pass unescaped, as a backslash inside a UTF-8 character
    // would break it. SqlString then escapes the backslashes once more for the SQL literal.
    std::string pattern = "(?i)^";
    for (char c : machine) {
      auto byte = static_cast<unsigned char>(c);
      if (c == '*') {
        pattern += ".*";
      } else if (c == '?') {
        pattern += '.';
      } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 byte >= 0x80) {
        pattern += c;
      } else {
        pattern += '\\';
        pattern += c;
      }
    }
    condition += "match(machine, " + SqlString(pattern + "$") + ")";
  }
  // The parentheses keep the ORs together when a caller appends " AND ...".
  return "(" + condition + ")";
}

// The URL and the cluster name are checked first, so a usage error is reported before
// ConnectClickHouse is called.
Store::Store(const StoreOptions& options) : options_(options) {
  std::string error;
  if (!ParseShipUrl(options.url, &url_, &error)) throw Failure(kExitUsage, "--store: " + error);
  if (!options.cluster.empty() && !IsPlainIdentifier(options.cluster)) {
    throw Failure(kExitUsage, "--cluster: letters, digits and _ only: " + options.cluster);
  }
  text_ = ShipUrlText(url_);
  ClickHouseConnection connection =
      ConnectClickHouse(url_, options.ca_file, options.user, options.password_file);
  client_ = std::move(connection.client);
  password_ = std::move(connection.password);
  headers_ = std::move(connection.headers);
  headers_.emplace_back("Content-Type", "text/plain; charset=UTF-8");
}

Store::~Store() = default;

std::string Store::Query(const std::string& sql) {
  // The statement goes in the body: no length limit of a URL, no secret in
  // a server's access log. 18.16 pushes a view's conditions into it only
  // when asked.
  HttpResponse response = client_->Post(
      "/?enable_optimize_predicate_expression=1&output_format_json_quote_64bit_integers=0",
      headers_, sql, kQueryTimeoutMs);
  std::string why;
  // The -1 says that the statement inserts no rows, so a body is allowed. A status of 200 alone is
  // not enough: some other web server could answer that too.
  if (response.status == 200 && ClickHouseTookRows(response, -1, &why)) return response.body;
  std::string what;
  // Status 0 stands for no HTTP answer at all; the reason is then in response.error.
  if (response.status == 0) {
    what = "cannot reach " + text_ + ": " + response.error;
  } else if (response.status == 200) {
    what = text_ + " did not answer as ClickHouse: " + why;
  } else {
    what = "the store answered " + std::to_string(response.status) + ": " +
           FirstLine(response.body);
    if (response.body.find("doesn't exist") != std::string::npos) {
      what += " (make the store's tables and views with vqlog ship --schema --create, or "
              "--migrate)";
    }
  }
  // Redacted runs over the finished message, so the password is cut out whichever branch above
  // built the text.
  throw Failure(kExitError, Redacted(what, password_));
}

std::vector<Json> Store::Rows(const std::string& sql) {
  std::vector<Json> rows;
  // sql must come without a FORMAT clause or a final ';', because the format is appended to it.
  // The whole answer is held in memory, so a statement that can return many rows needs a LIMIT.
  std::istringstream in(Query(sql + "\nFORMAT JSONEachRow"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    // With exceptions off, a line that does not parse gives a discarded value, which is no object
    // either: the one check below covers both cases.
    Json row = Json::parse(line, nullptr, false);
    if (!row.is_object()) throw Failure(kExitError, text_ + " answered a row that is no JSON");
    rows.push_back(std::move(row));
  }
  return rows;
}

// With a cluster the name is built as vqlog_sessions + _all + _latest, without one as
// vqlog_sessions + _latest.
std::string Store::SessionsView() const {
  std::string suffix = options_.cluster.empty() ? "" : kDistributedSuffix;
  return Quoted(url_.database) + "." + Quoted(kSessionsTable + suffix + kLatestSuffix);
}

std::string Store::RecordsView() const {
  std::string suffix = options_.cluster.empty() ? "" : kDistributedSuffix;
  return Quoted(url_.database) + "." + Quoted(kRecordsTable + suffix + kLatestSuffix);
}

std::vector<StoredSession> Store::Sessions(std::optional<int64_t> since,
                                           std::optional<int64_t> until,
                                           const std::string& condition) {
  // The caller's condition is put in parentheses, so an OR inside it cannot get round the machine
  // and time conditions.
  std::string where = MachineCondition(options_.machines) + " AND (" + condition + ")";
  if (since) where += " AND start_time >= " + Number(*since);
  if (until) where += " AND start_time < " + Number(*until);
  std::vector<StoredSession> sessions;
  // Pages along the key; a session list is small beside its records.
  std::string after = "1";
  for (;;) {
    std::vector<Json> rows = Rows(
        "SELECT machine, guid, start_time, finish_time, owner_id, agent_pc, agent_ip, agent_os, "
        "remote_mode, remote_type, step_trace FROM " +
        SessionsView() + " WHERE " + where + " AND " + after +
        " ORDER BY machine, start_time, guid LIMIT " + std::to_string(kStorePageRows));
    // row is const, and operator[] on a const object needs the key to be there: a field read here
    // must also be named in the SELECT above.
    for (const Json& row : rows) {
      StoredSession s;
      s.machine = TextOf(row["machine"]);
      s.session.guid = TextOf(row["guid"]);
      s.session.start_time = row["start_time"].get<int64_t>();
      // A null finish becomes 0, which the commands take as a session still running. start_time
      // has no such fallback, since it is part of the key.
      s.session.finish_time = row["finish_time"].is_number() ? row["finish_time"].get<int64_t>() : 0;
      s.session.owner_id = TextOf(row["owner_id"]);
      s.session.agent_pc = TextOf(row["agent_pc"]);
      s.session.agent_ip = TextOf(row["agent_ip"]);
      s.session.agent_os = TextOf(row["agent_os"]);
      s.session.remote_mode = TextOf(row["remote_mode"]);
      s.session.remote_type = TextOf(row["remote_type"]);
      s.session.step_trace = row["step_trace"].get<int>() != 0;
      sessions.push_back(std::move(s));
    }
    // A short page is the last one. When the count is an exact multiple of the page size, one more
    // query returns no rows and ends the loop here. Past this line the page was full, so
    // sessions.back() exists.
    if (rows.size() < kStorePageRows) return sessions;
    const StoredSession& last = sessions.back();
    std::string m = SqlString(last.machine), g = SqlString(last.session.guid);
    std::string t = Number(last.session.start_time);
    // Continues strictly after the last row, in the order of the ORDER BY. After ("m1", 100, "g5")
    // come the machines above "m1", then on "m1" the starts above 100, and at start 100 the GUIDs
    // above "g5". A plain >= would repeat the last row.
    after = "(machine > " + m + " OR (machine = " + m + " AND (start_time > " + t +
            " OR (start_time = " + t + " AND guid > " + g + "))))";
  }
}

// Start time comes first here, while Sessions returns rows by machine first. A list from several
// machines therefore has to be sorted with this before VisitRecords can batch it well.
bool StoredBefore(const StoredSession& a, const StoredSession& b) {
  return std::tie(a.session.start_time, a.machine, a.session.guid) <
         std::tie(b.session.start_time, b.machine, b.session.guid);
}

void Store::VisitRecords(const std::vector<StoredSession>& sessions, const std::vector<int>& types,
                         const std::string& condition,
                         const std::function<bool(size_t, StoredRecord&&)>& visit) {
  // Without this check the query would contain an empty "log IN ()".
  if (types.empty()) return;
  std::string logs;
  for (int type : types) logs += std::string(logs.empty() ? "" : ", ") + "'" + LogName(type) + "'";
  for (size_t begin = 0, end = 0; begin < sessions.size(); begin = end) {
    // A batch in StoredBefore's order, the order its rows come in.
    end = begin + 1;
    // Extends the batch while the sessions strictly ascend: 450 sorted sessions go out as 200, 200
    // and 50, a newest-first list as batches of one. A repeated session also ends the batch, so
    // the keys in index are unique.
    while (end < sessions.size() && end - begin < kSessionsPerQuery &&
           StoredBefore(sessions[end - 1], sessions[end])) {
      ++end;
    }
    std::map<std::tuple<std::string, int64_t, std::string>, size_t> index;
    for (size_t i = begin; i < end; ++i) {
      index[{sessions[i].machine, sessions[i].session.start_time, sessions[i].session.guid}] = i;
    }
    // After a full page: the rest of its last session's logs, and the
    // sessions after it.
    std::string keys = KeysIn(sessions, begin, end);
    for (;;) {
      // The sort is StoredBefore's order and then log and seq, so a row's session index does not
      // fall within a batch. The paging below depends on that.
      std::vector<Json> rows = Rows(
          "SELECT machine, session_start, guid, log, seq, stamp, text, code, system_hex FROM " +
          RecordsView() + " WHERE " + keys + " AND log IN (" + logs + ") AND (" + condition +
          ") ORDER BY session_start, machine, guid, log, seq LIMIT " +
          std::to_string(kStorePageRows));
      size_t at = begin;
      int last_type = 0;
      uint64_t last_seq = 0;
      for (const Json& row : rows) {
        auto found =
            index.find({TextOf(row["machine"]), row["session_start"].get<int64_t>(), TextOf(row["guid"])});
        if (found == index.end()) continue;
        at = found->second;
        StoredRecord r;
        r.record.type = LogTypeOfName(TextOf(row["log"]));
        r.record.year = StampYear(sessions[at].session);
        r.seq = row["seq"].get<uint64_t>();
        if (r.record.type == LOG_SYSTEM) {
          r.record.bytes = Unhex(TextOf(row["system_hex"]));
        } else {
          // Puts the stamp back before the text in brackets, as the log had it; a record with a
          // null stamp keeps its text alone.
          if (row["stamp"].is_string()) r.record.bytes = "[" + TextOf(row["stamp"]) + "] ";
          r.record.bytes += TextOf(row["text"]);
          if (row["code"].is_number()) r.record.value = row["code"].get<int32_t>();
        }
        last_type = r.record.type;
        last_seq = r.seq;
        // Leaves the whole method, so no further page or batch is asked for.
        if (!visit(at, std::move(r))) return;
      }
      if (rows.size() < kStorePageRows) break;
      const StoredSession& s = sessions[at];
      std::string rest = at + 1 < end ? " OR " + KeysIn(sessions, at + 1, end) : "";
      // Resumes after the last row visited. If the page ended in session 57 at log type 3, seq
      // 900, the next asks for type 3 above seq 900, the types above 3, and the sessions from 58
      // to the batch's end. toInt8 compares the Enum8 by its numbers, which are the record types
      // and also its sort order.
      keys = "((machine = " + SqlString(s.machine) +
             " AND session_start = " + Number(s.session.start_time) +
             " AND guid = " + SqlString(s.session.guid) + " AND (toInt8(log) > " +
             Number(last_type) + " OR (toInt8(log) = " + Number(last_type) +
             " AND seq > " + std::to_string(last_seq) + ")))" + rest + ")";
    }
  }
}

}  // namespace vqlog::cli
