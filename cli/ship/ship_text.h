// vqlog ship's pure helpers: the target URL, SQL identifiers, UTC times, the
// tables' schema, and the hashes that the state file keeps. Tested without a
// server.
#ifndef DEVEZIVA_CLI_SHIP_TEXT_H_
#define DEVEZIVA_CLI_SHIP_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_client.h"

namespace vqlog::cli {

// The store's names: the local tables, and the Distributed tables over them
// when there is a cluster.
constexpr char kSessionsTable[] = "vqlog_sessions";
constexpr char kRecordsTable[] = "vqlog_records";
constexpr char kDistributedSuffix[] = "_all";
// The view over a table that shows each row's latest version: the table's
// name and this.
constexpr char kLatestSuffix[] = "_latest";

// A ClickHouse HTTP endpoint: "http[s]://host[:port][/database]".
struct ShipUrl {
  bool https = false;
  std::string host;  // without the brackets of an IPv6 address
  int port = 0;      // 8123 for http, 8443 for https when the URL names none
  std::string database = "default";
};

// Parses url. False with *error set for anything else: another scheme, user
// or password in the URL (they never belong on a command line), a query or
// fragment, a bad port, a database that is no plain identifier.
bool ParseShipUrl(std::string_view url, ShipUrl* parsed, std::string* error);

// The URL as text, without anything secret: "http://127.0.0.1:8123/default".
std::string ShipUrlText(const ShipUrl& url);

// Whether name can be put into SQL as an identifier: a letter or '_' and then
// letters, digits and '_', at most 64 characters. Names are still quoted.
bool IsPlainIdentifier(std::string_view name);

// name in back quotes, for a name that IsPlainIdentifier accepts.
std::string Quoted(std::string_view name);

// A calendar time in seconds since 1970 (UTC) as ClickHouse's DateTime text
// "2024-05-01 08:03:04". False when DateTime cannot hold it (before 1970 or
// after 2105).
bool UtcDateTimeText(int64_t time, std::string* text);

// The CREATE statements, without a final ';': the two local tables, with a
// cluster name the two Distributed tables over them, and a latest view over
// each table. The tables are partitioned by the month of the session's start
// and sorted by machine, session start and GUID (records: then log and seq).
std::vector<std::string> SchemaStatements(const std::string& database, const std::string& cluster);

// One local table's CREATE TABLE statement (records: vqlog_records' columns,
// else vqlog_sessions'), under the name table.
std::string CreateTableStatement(const std::string& database, const std::string& table,
                                 bool records);

// The view table + kLatestSuffix: one row per key, each column its value of
// the highest version, so that no query needs FINAL. A query on it names the
// key's columns with enable_optimize_predicate_expression=1, which 18.16
// needs to read only the keys' parts.
std::string LatestViewStatement(const std::string& database, const std::string& table);

// The columns of the records' or the sessions' table: name and type.
std::vector<std::pair<std::string, std::string>> TableColumns(bool records);

// The sorting key and partition expression of the records' or the sessions'
// table, as system.tables shows them.
std::string TableKeyText(bool records);
std::string TablePartitionText(bool records);

// The type of the column log: Enum8 of the log names, 1 to 6 as their types.
const std::string& LogEnumType();

// The session's start for the column start, which holds a DateTime for
// every session: clamped to DateTime's range.
std::string StoredStartText(int64_t time);

// text as a ClickHouse string literal: in single quotes, quotes and
// backslashes escaped by a backslash, control characters as \xHH. Safe for
// any bytes.
std::string SqlString(std::string_view text);

// "INSERT INTO `db`.`table` FORMAT JSONEachRow" as a URL query string
// ("/?query=..."), with insert_distributed_sync for a Distributed table.
std::string InsertPath(const std::string& database, const std::string& table, bool distributed);

// "/?query=..." for any statement.
std::string QueryPath(std::string_view statement);

// text with every byte outside [A-Za-z0-9-._~] as %XX.
std::string UrlEncode(std::string_view text);

// The 64-bit FNV-1a hash of bytes, as 16 lower-case hex digits.
std::string HashText(std::string_view bytes);

// Whether a 200 answer is ClickHouse's and, for an insert of rows rows
// (rows < 0: a statement that inserts none), says that the server took them:
// a ClickHouse header (X-ClickHouse-Server-Display-Name, which 18.16 sends,
// or X-ClickHouse-Query-Id of later versions), no X-ClickHouse-Exception-Code,
// an empty body for an insert, and, where the server sends it (19.x and
// later), an X-ClickHouse-Summary whose written_rows is at least rows.
// False with *why set, in a few words, otherwise.
bool ClickHouseTookRows(const HttpResponse& response, int64_t rows, std::string* why);

// Whether an error answer of ClickHouse's names an exception that the same
// request meets however often it is sent: SQL that does not parse or names
// what the store lacks (a table, column, function, format), rows that do not
// parse as the columns' types, a user, password or right refused, a
// storage that cannot take the request. Read from X-ClickHouse-Exception-Code
// (19.x and later), else from the "Code: N" that begins the body (18.16).
// Every other code (a timeout, memory, too many parts, a shard away) may pass.
bool ClickHouseErrorIsPermanent(const HttpResponse& response);

// The first line of a server's answer, trimmed, at most 300 bytes.
std::string FirstLine(std::string_view text);

// text with every occurrence of secret replaced by "***"; text when secret is
// empty.
std::string Redacted(std::string text, const std::string& secret);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_SHIP_TEXT_H_
