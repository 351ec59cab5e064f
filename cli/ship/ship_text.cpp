/*
 * Turns text into the pieces that shipping to ClickHouse needs and reads the server's answers
 * back, with no network traffic of its own. A URL is parsed into a ShipUrl, whose database name
 * then goes into the CREATE, SELECT and INSERT texts. The two column lists are the single source
 * of the schema: the table statements paste them, and TableColumns parses the same text for the
 * latest views. On the way back, header lines are stored with lower-case names, which the two
 * judges of a response rely on when they look up ClickHouse's own headers.
 */
#include "ship/ship_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace vqlog::cli {
namespace {

// Plain ASCII ranges: unlike the functions of <cctype>, they ignore the locale and accept a
// negative char, so a UTF-8 byte is simply neither letter nor digit.
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The day of the proleptic Gregorian calendar that lies days after 1970-01-01.
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  // Counts from 0000-03-01 instead of 1970-01-01, so a leap day is the last day of its year. Day 0
  // becomes 719468: era 4, day_of_era 135080, year_of_era 369, day_of_year 306, mp 10, which gives
  // January 1, 1970.
  days += 719468;
  // An era is 400 years, 146097 days. Subtracting 146096 first makes the division round down for
  // negative days too, which keeps day_of_era from 0 to 146096.
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t day_of_era = days - era * 146097;
  int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // mp counts months from March, 0 to 11. January and February are 10 and 11 and belong to the
  // next calendar year, hence the 1 added to the year below.
  int64_t mp = (5 * day_of_year + 2) / 153;
  *day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = year_of_era + era * 400 + (*month <= 2 ? 1 : 0);
}

// TableColumns parses this text, so keep its form: one column a line, the name, one blank, the
// type, and a comma on each line but the last.
constexpr char kSessionColumns[] =
    "    machine String,\n"
    "    guid String,\n"
    "    start DateTime('UTC'),\n"
    "    finish Nullable(DateTime('UTC')),\n"
    "    running UInt8,\n"
    "    duration Nullable(Int64),\n"
    "    start_time Int64,\n"
    "    finish_time Nullable(Int64),\n"
    "    owner_id String,\n"
    "    agent_pc String,\n"
    "    agent_ip String,\n"
    "    agent_os String,\n"
    "    remote_mode String,\n"
    "    remote_type String,\n"
    "    step_trace UInt8,\n"
    "    version UInt64\n";

// Same form as kSessionColumns. LOG_ENUM is a placeholder that RecordColumns replaces, so this
// text must not go into a statement directly.
constexpr char kRecordColumns[] =
    "    machine String,\n"
    "    guid String,\n"
    "    session_start Int64,\n"
    "    log LOG_ENUM,\n"
    "    seq UInt64,\n"
    "    stamp Nullable(String),\n"
    "    time Nullable(DateTime('UTC')),\n"
    "    text String,\n"
    "    code Nullable(UInt16),\n"
    "    system_size Nullable(UInt32),\n"
    "    system_hex String,\n"
    "    version UInt64\n";

}  // namespace

// Accepts scheme, host, optional port and optional database name. *parsed is written on success
// alone and *error on failure alone, so a caller's earlier ShipUrl survives a bad URL.
bool ParseShipUrl(std::string_view url, ShipUrl* parsed, std::string* error) {
  ShipUrl result;
  std::string_view rest;
  if (url.substr(0, 7) == "http://") {
    rest = url.substr(7);
  } else if (url.substr(0, 8) == "https://") {
    result.https = true;
    rest = url.substr(8);
  } else {
    *error = "the URL must begin with http:// or https://";
    return false;
  }
  if (rest.find_first_of("?#") != std::string_view::npos) {
    *error = "the URL takes no query or fragment";
    return false;
  }
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
  if (authority.find('@') != std::string_view::npos) {
    *error =
        "no user or password in the URL: use --user, and VQLOG_SHIP_PASSWORD or --password-file";
    return false;
  }
  std::string_view port_text;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      *error = "unclosed [ in the URL's host";
      return false;
    }
    // The brackets of an IPv6 address are dropped here and put back by ShipUrlText.
    result.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        *error = "bad host in the URL";
        return false;
      }
      port_text = after.substr(1);
      // A colon with no port after it is an error, not a request for the default. The "x" fails
      // the digit test below, whereas an empty port_text would mean that no port was given.
      if (port_text.empty()) port_text = "x";
    }
  } else {
    // The first colon ends the host, so an IPv6 address without brackets fails: fe80::1 leaves the
    // port text ":1", which is refused.
    size_t colon = authority.find(':');
    result.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) port_text = "x";
    }
  }
  if (result.host.empty()) {
    *error = "the URL names no host";
    return false;
  }
  for (char c : result.host) {
    // A colon can get here from the bracketed form alone, as the other branch cuts the host before
    // it.
    if (!IsAlpha(c) && !IsDigit(c) && c != '.' && c != '-' && c != ':' && c != '_') {
      *error = "bad host in the URL";
      return false;
    }
  }
  result.port = result.https ? 8443 : 8123;
  if (!port_text.empty()) {
    int port = 0;
    for (char c : port_text) {
      // Testing the size before each further digit keeps a long run of digits from overflowing
      // int: 655360 stops at its sixth digit, with port at 65536.
      if (!IsDigit(c) || port > 65535) {
        port = -1;
        break;
      }
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) {
      *error = "bad port in the URL";
      return false;
    }
    result.port = port;
  }
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (!path.empty()) {
    // A second path segment is refused here as well, because / is not a character of an
    // identifier.
    if (!IsPlainIdentifier(path)) {
      *error = "the URL's path names the database: letters, digits and _ only";
      return false;
    }
    result.database = std::string(path);
  }
  *parsed = result;
  return true;
}

std::string ShipUrlText(const ShipUrl& url) {
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  return std::string(url.https ? "https://" : "http://") + host + ":" + std::to_string(url.port) +
         "/" + url.database;
}

bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 64 || !(IsAlpha(name[0]) || name[0] == '_')) return false;
  for (char c : name) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '_') return false;
  }
  return true;
}

// The name goes in unescaped, so it must hold no backtick or backslash. A name that passes
// IsPlainIdentifier holds neither.
std::string Quoted(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.push_back('`');
  quoted.append(name);
  quoted.push_back('`');
  return quoted;
}

// Returns false and leaves *text alone outside 0 to 4291747199, which is 2105-12-31 23:59:59.
// Inside that range the year has four digits.
bool UtcDateTimeText(int64_t time, std::string* text) {
  // DateTime is an unsigned 32-bit count of seconds; its last whole year is 2105.
  if (time < 0 || time > 4291747199) return false;
  int64_t days = time / 86400, seconds = time % 86400;
  int64_t year;
  int month, day;
  CivilFromDays(days, &year, &month, &day);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(year),
                month, day, static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60));
  *text = buffer;
  return true;
}

namespace {

// The columns that name one row; the latest views group by them.
constexpr char kSessionKey[] = "machine, start_time, guid";
// TableKeyText uses these for ORDER BY and the latest views for GROUP BY. Both must name the same
// columns, or a view would merge different rows or show one row twice.
constexpr char kRecordKey[] = "machine, session_start, guid, log, seq";

// "SELECT key, argMax(column, version) AS column, ... GROUP BY key" over
// table: each row's latest version.
std::string LatestSelect(const std::string& table, bool records, const char* key) {
  std::string select = "SELECT " + std::string(key);
  // With a comma and blank in front and a comma behind, each key column can be found as " name,".
  // So start is not mistaken for the key column start_time.
  std::string keys = std::string(", ") + key + ",";
  for (const auto& [name, type] : TableColumns(records)) {
    // The version chooses; the latest row does not show it.
    if (name == "version" || keys.find(" " + name + ",") != std::string::npos) continue;
    select += ",\n    argMax(" + name + ", version) AS " + name;
  }
  return select + "\nFROM " + table + "\nGROUP BY " + key;
}

}  // namespace

const std::string& LogEnumType() {
  // Enum8 stores the number, so a name has to keep its number once tables hold rows.
  static const std::string type =
      "Enum8('consult' = 1, 'system' = 2, 'message' = 3, 'trans' = 4, 'history' = 5, "
      "'debug' = 6)";
  return type;
}

namespace {

// kRecordColumns with the log's type.
const std::string& RecordColumns() {
  static const std::string columns = [] {
    std::string text = kRecordColumns;
    // The 8 is the length of LOG_ENUM. Were the placeholder gone, find would return npos and
    // replace would throw std::out_of_range.
    text.replace(text.find("LOG_ENUM"), 8, LogEnumType());
    return text;
  }();
  return columns;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> TableColumns(bool records) {
  std::vector<std::pair<std::string, std::string>> columns;
  // Both choices live in static storage, so the views cut from them stay valid throughout the
  // loop.
  std::string_view rest = records ? RecordColumns() : std::string_view(kSessionColumns);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
    size_t start = line.find_first_not_of(' ');
    size_t blank = line.find(' ', start);
    // The type is all that follows the first blank after the name, so the blanks and commas inside
    // Enum8(...) survive. Just the comma at the line's end is removed.
    std::string_view type = line.substr(blank + 1);
    if (!type.empty() && type.back() == ',') type.remove_suffix(1);
    columns.emplace_back(std::string(line.substr(start, blank - start)), std::string(type));
  }
  return columns;
}

std::string TableKeyText(bool records) { return records ? kRecordKey : kSessionKey; }

std::string TablePartitionText(bool records) {
  // The month comes from a column of the sorting key, so copies of one row fall in the same
  // partition. ReplacingMergeTree merges duplicates within a partition only.
  return records ? "toYYYYMM(toDateTime(session_start))" : "toYYYYMM(toDateTime(start_time))";
}

std::string CreateTableStatement(const std::string& database, const std::string& table,
                                 bool records) {
  // ReplacingMergeTree keeps the highest version among rows of equal ORDER BY key, but not until
  // it merges. Copies can be visible before that, which the latest views hide.
  return "CREATE TABLE IF NOT EXISTS " + Quoted(database) + "." + Quoted(table) + "\n(\n" +
         (records ? RecordColumns() : std::string(kSessionColumns)) +
         ")\nENGINE = ReplacingMergeTree(version)\nPARTITION BY " + TablePartitionText(records) +
         "\nORDER BY (" + TableKeyText(records) + ")";
}

// The order matters: a Distributed table copies its columns from the local table with AS, and a
// view selects from a table, so each must come after what it names. The result is 4 statements
// without a cluster and 8 with one.
std::vector<std::string> SchemaStatements(const std::string& database, const std::string& cluster) {
  std::string db = Quoted(database);
  std::vector<std::string> statements = {CreateTableStatement(database, kSessionsTable, false),
                                         CreateTableStatement(database, kRecordsTable, true)};
  std::vector<std::string> viewed = {kSessionsTable, kRecordsTable};
  if (!cluster.empty()) {
    // One GUID's rows share a shard, so a resent row meets its first copy.
    for (const char* table : {kSessionsTable, kRecordsTable}) {
      statements.push_back("CREATE TABLE IF NOT EXISTS " + db + "." +
                           Quoted(std::string(table) + kDistributedSuffix) + " AS " + db + "." +
                           Quoted(table) + "\nENGINE = Distributed(" + Quoted(cluster) + ", " + db +
                           ", " + Quoted(table) + ", cityHash64(machine, guid))");
      viewed.push_back(std::string(table) + kDistributedSuffix);
    }
  }
  for (const std::string& table : viewed) {
    statements.push_back(LatestViewStatement(database, table));
  }
  return statements;
}

std::string LatestViewStatement(const std::string& database, const std::string& table) {
  // A prefix test, so the records table with kDistributedSuffix also gets the record columns and
  // key.
  bool records = table.rfind(kRecordsTable, 0) == 0;
  return "CREATE VIEW IF NOT EXISTS " + Quoted(database) + "." + Quoted(table + kLatestSuffix) +
         " AS\n" +
         LatestSelect(Quoted(database) + "." + Quoted(table), records,
                      records ? kRecordKey : kSessionKey);
}

std::string StoredStartText(int64_t time) {
  std::string text;
  // Clamping to the range UtcDateTimeText accepts means its result needs no check. A negative time
  // gives 1970-01-01 00:00:00.
  UtcDateTimeText(std::min<int64_t>(std::max<int64_t>(time, 0), 4291747199), &text);
  return text;
}

std::string SqlString(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "'";
  for (char c : text) {
    // Unsigned, so that bytes from 0x80 up do not compare as below 0x20. They pass unchanged,
    // which keeps UTF-8 text intact, while a newline becomes \x0A.
    auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Encodes byte by byte, so a character of several UTF-8 bytes gives several escapes. A blank
// becomes %20, not +.
std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string QueryPath(std::string_view statement) { return "/?query=" + UrlEncode(statement); }

std::string InsertPath(const std::string& database, const std::string& table, bool distributed) {
  std::string path =
      QueryPath("INSERT INTO " + Quoted(database) + "." + Quoted(table) + " FORMAT JSONEachRow");
  // Makes the server answer after the shards have the rows. Otherwise a Distributed table may
  // acknowledge rows it has merely queued for them.
  if (distributed) path += "&insert_distributed_sync=1";
  return path;
}

std::string HashText(std::string_view bytes) {
  // 64-bit FNV-1a, starting from its standard offset basis. The multiplication wraps modulo 2^64
  // by design, and the result is 16 hex digits with leading zeros.
  uint64_t hash = 14695981039346656037ull;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

void AddHeaderLine(std::string_view line, HttpHeaders* headers) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  size_t colon = line.find(':');
  // Drops lines that are no header, such as the status line HTTP/1.1 200 OK or the blank line that
  // ends the headers.
  if (colon == std::string_view::npos || colon == 0) return;
  std::string name(line.substr(0, colon));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  headers->emplace_back(std::move(name), std::string(value));
}

// The name must be given in lower case, as AddHeaderLine stores it. The first of repeated headers
// wins, and the pointer is valid only while headers is not changed.
const std::string* FindHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Takes the code from the exception header, or from a body like "Code: 60. ..." when that header
// is absent. An answer with no readable code, or one not listed, counts as not permanent.
bool ClickHouseErrorIsPermanent(const HttpResponse& response) {
  // ClickHouse's ErrorCodes, each a request that cannot succeed as it is.
  static const int kPermanent[] = {
      6,    // CANNOT_PARSE_TEXT
      16,   // NO_SUCH_COLUMN_IN_TABLE
      26,   // CANNOT_PARSE_QUOTED_STRING
      27,   // CANNOT_PARSE_INPUT_ASSERTION_FAILED
      36,   // BAD_ARGUMENTS
      38,   // CANNOT_PARSE_DATE
      41,   // CANNOT_PARSE_DATETIME
      43,   // ILLEGAL_TYPE_OF_ARGUMENT
      46,   // UNKNOWN_FUNCTION
      47,   // UNKNOWN_IDENTIFIER
      48,   // NOT_IMPLEMENTED
      53,   // TYPE_MISMATCH
      60,   // UNKNOWN_TABLE
      62,   // SYNTAX_ERROR
      70,   // CANNOT_CONVERT_TYPE
      72,   // CANNOT_PARSE_NUMBER
      73,   // UNKNOWN_FORMAT
      81,   // UNKNOWN_DATABASE
      117,  // INCORRECT_DATA
      164,  // READONLY
      192,  // UNKNOWN_USER
      193,  // WRONG_PASSWORD
      194,  // REQUIRED_PASSWORD
      497,  // ACCESS_DENIED
      516,  // AUTHENTICATION_FAILED
  };
  std::string_view digits;
  if (const std::string* code = FindHeader(response.headers, "x-clickhouse-exception-code")) {
    digits = *code;
  } else if (response.body.rfind("Code: ", 0) == 0) {
    digits = std::string_view(response.body).substr(6);
  }
  int code = 0;
  size_t length = 0;
  for (; length < digits.size() && length < 6 && IsDigit(digits[length]); ++length) {
    code = code * 10 + (digits[length] - '0');
  }
  // Six digits at most are read, which fits an int. A seventh means the number was cut short, so
  // it is not compared.
  if (length == 0 || (length < digits.size() && IsDigit(digits[length]))) return false;
  return std::find(std::begin(kPermanent), std::end(kPermanent), code) != std::end(kPermanent);
}

// Accepts an answer only with a sign that ClickHouse sent it, since a proxy or another server can
// answer too. The HTTP status is not looked at here. A negative rows skips the checks that concern
// inserts, and *why is set only on false.
bool ClickHouseTookRows(const HttpResponse& response, int64_t rows, std::string* why) {
  if (FindHeader(response.headers, "x-clickhouse-server-display-name") == nullptr &&
      FindHeader(response.headers, "x-clickhouse-query-id") == nullptr) {
    *why = "the answer is not ClickHouse's";
    return false;
  }
  if (const std::string* code = FindHeader(response.headers, "x-clickhouse-exception-code")) {
    *why = "ClickHouse reported exception " + *code;
    return false;
  }
  if (rows < 0) return true;
  if (response.body.find_first_not_of(" \t\r\n") != std::string::npos) {
    *why = "ClickHouse answered the insert with a text: " + FirstLine(response.body);
    return false;
  }
  const std::string* summary = FindHeader(response.headers, "x-clickhouse-summary");
  // The summary is optional: without it, the checks above are enough.
  if (summary == nullptr) return true;
  // {"read_rows":"0",...,"written_rows":"3",...}: numbers as texts, or as
  // numbers.
  int64_t count = -1;
  size_t at = summary->find("\"written_rows\"");
  if (at != std::string::npos) {
    // The 14 is the length of "written_rows" with both quotes. Searching with the quotes keeps a
    // longer key that ends in the same word from matching.
    at = summary->find_first_not_of(" \t", at + 14);
    if (at != std::string::npos && (*summary)[at] == ':') {
      at = summary->find_first_not_of(" \t\"", at + 1);
      for (; at != std::string::npos && at < summary->size() && IsDigit((*summary)[at]); ++at) {
        // Stops while count * 10 + 9 still fits in int64_t, so an overlong number stays large and
        // positive.
        if (count > (INT64_MAX - 9) / 10) break;
        // count stays -1 until a digit is seen, which tells a missing number from a written 0.
        count = (count < 0 ? 0 : count * 10) + ((*summary)[at] - '0');
      }
    }
  }
  if (count < 0) {
    *why = "ClickHouse's summary names no written rows";
    return false;
  }
  if (count < rows) {
    *why = "ClickHouse wrote " + std::to_string(count) + " of " + std::to_string(rows) + " rows";
    return false;
  }
  return true;
}

// Skips leading blank lines, so the result is the first line with text, cut to 300 bytes to keep a
// message short.
std::string FirstLine(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  // Text of blanks alone ends here, since substr would throw for npos.
  if (start == std::string_view::npos) return "";
  text = text.substr(start);
  text = text.substr(0, text.find_first_of("\r\n"));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text.substr(0, 300));
}

std::string Redacted(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (size_t at; (at = text.find(secret)) != std::string::npos;)
    text.replace(at, secret.size(), "***");
  return text;
}

}  // namespace vqlog::cli
