// vqlog ship: sends the sessions and records of the log folder to a
// ClickHouse server over its HTTP interface, only what the server has not
// acknowledged yet, as rows that may arrive twice without showing twice.
#ifndef DEVEZIVA_CLI_SHIP_H_
#define DEVEZIVA_CLI_SHIP_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "model/logs.h"

namespace CLI {
class App;
}

namespace vqlog::cli {

struct ShipOptions {
  std::string to;                 // --to URL
  std::string user;               // --user; empty: ClickHouse's "default"
  std::string password_file;      // --password-file; else VQLOG_SHIP_PASSWORD
  std::string machine;            // --machine; empty: the computer's host name
  std::string state;              // --state FILE; empty: a file in the user's state folder
  std::string ca_file;            // --ca-file: the authority of the server's certificate
  std::string cluster;            // --cluster NAME: ship into the Distributed tables
  bool schema = false;            // --schema: print the CREATE TABLE statements
  bool create = false;            // --create: create the missing tables
  bool migrate = false;           // --migrate: also bring older tables to the schema
  bool follow = false;            // --follow: ship as records arrive, until stopped
  bool json = false;              // --json: a summary object at the end
  bool wait = false;              // --wait: --follow waits for a log folder not there yet
  bool verbose = false;           // --verbose: one line per batch
  std::string compress = "gzip";  // --compress gzip|none
  double retry_for = 60;          // --retry-for SECONDS, also the bound of one attempt
  int64_t batch_rows = 10000;     // --batch-rows
  int64_t batch_bytes = 8 << 20;  // --batch-bytes
  double batch_seconds = 5;       // --batch-seconds: --follow's longest wait for a full batch
  double poll_seconds = 1;        // --follow: the pause between looks at the folder
  std::string no_log_folder;      // the error when the log folder is not there
};

// Adds ship's options to its command, bound to options.
void AddShipOptions(CLI::App* ship, ShipOptions* options);

// The store's password: the first line of password_file (UTF-8 with or
// without a byte order mark, or UTF-16 with one), else VQLOG_SHIP_PASSWORD,
// else none. Throws Failure for a file that cannot be read or holds no
// password text.
std::string PasswordFrom(const std::string& password_file);

// vqlog ship --schema: prints the statements on out; with create (and --to)
// runs them on the server too. Throws Failure.
int ShipSchema(const ShipOptions& options, std::FILE* out, std::FILE* err);

// vqlog ship: ships what is new in logs, once or, with follow, until SIGINT
// or SIGTERM. Progress goes to err when it is a terminal; the summary of
// --json to out. Throws Failure: exit 1 when the log folder is not there
// (with follow and wait it is waited for), the server refused a batch,
// answered as something else than ClickHouse, or could not be reached for
// retry_for (with follow: when it still could not at the end), exit 2 for
// bad options. The state file never claims more than ClickHouse
// acknowledged.
int Ship(Logs& logs, const ShipOptions& options, std::FILE* out, std::FILE* err);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_SHIP_H_
