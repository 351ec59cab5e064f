// The central store read back: a ClickHouse server that vqlog ship fills,
// asked over its HTTP interface through the latest views, with every value
// from the command line in the SQL as an escaped literal. Rows come in pages
// along the tables' keys, so that a reader holds one page, not the store.
#ifndef DEVEZIVA_CLI_STORE_STORE_H_
#define DEVEZIVA_CLI_STORE_STORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model/logs.h"
#include "ship/http_client.h"
#include "ship/ship_text.h"

namespace CLI {
class App;
}

namespace vqlog::cli {

// How to reach the store and which machines of it to read.
struct StoreOptions {
  std::string url;                    // --store URL
  std::string user;                   // --user; empty: "default"
  std::string password_file;          // --password-file; else VQLOG_SHIP_PASSWORD
  std::string ca_file;                // --ca-file
  std::string cluster;                // --cluster: read the Distributed tables
  std::vector<std::string> machines;  // --machine: names or globs; empty: all
};

// Adds --user, --password-file, --ca-file, --cluster and --machine to a
// command that reads the store.
void AddStoreOptions(CLI::App* command, StoreOptions* options);

// The SQL condition on the column machine for names and globs (* and ?,
// ASCII case ignored as every pattern of vqlog does): "1" for none; a name
// without a glob compares equal, so that the tables' keys serve it.
std::string MachineCondition(const std::vector<std::string>& machines);

// A session as the store holds it: the machine that shipped it, and its row.
struct StoredSession {
  std::string machine;
  Session session;  // texts as UTF-8
};

// A record as the store holds it; bytes rebuilt as the log held them (the
// time stamp before the text), texts as UTF-8.
struct StoredRecord {
  Record record;
  uint64_t seq = 0;  // the store's seq within the session's log
};

// The order that the store's commands show sessions in: by start, then
// machine and GUID.
bool StoredBefore(const StoredSession& a, const StoredSession& b);

class Store {
 public:
  // Checks the options and reads the password. Throws Failure (usage) for a
  // URL, cluster or user that cannot work.
  explicit Store(const StoreOptions& options);
  ~Store();

  // The URL as text, without anything secret.
  const std::string& text() const { return text_; }
  const std::string& database() const { return url_.database; }

  // The answer to sql, a statement that reads: the body of a 200 answer.
  // Throws Failure (exit 1) with the server's first line, or why no answer
  // came; never with the password.
  std::string Query(const std::string& sql);

  // sql's rows, asked for as JSONEachRow.
  std::vector<nlohmann::json> Rows(const std::string& sql);

  // `db`.`vqlog_sessions_latest` and the records' view (the _all views with
  // a cluster).
  std::string SessionsView() const;
  std::string RecordsView() const;

  // The sessions of the machines that started in [since, until) (each bound
  // optional) and meet condition (SQL on the sessions' columns, "1" for
  // all), in the key's order: by machine, start, GUID.
  std::vector<StoredSession> Sessions(std::optional<int64_t> since, std::optional<int64_t> until,
                                      const std::string& condition = "1");

  // The records of the logs types of sessions that meet condition (SQL on
  // the records' columns), handed to visit with the index of their session:
  // session by session as sessions lists them, a session's logs in type
  // order, each by seq. visit returns false to stop. Sessions in
  // StoredBefore's order are asked for many at once, others one by one.
  void VisitRecords(const std::vector<StoredSession>& sessions, const std::vector<int>& types,
                    const std::string& condition,
                    const std::function<bool(size_t, StoredRecord&&)>& visit);

 private:
  StoreOptions options_;
  ShipUrl url_;
  std::string text_;
  std::string password_;
  HttpHeaders headers_;
  std::unique_ptr<HttpClient> client_;
};

// Rows per page of a read.
constexpr size_t kStorePageRows = 20000;

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_STORE_STORE_H_
