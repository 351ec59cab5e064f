// vqlog ship's pure helpers: URLs, identifiers, UTC times, the schema.
#include "ship/ship_text.h"
#include "store/store_schema.h"

#include <gtest/gtest.h>

#include <string>

namespace vqlog::cli {
namespace {

// Feeds fixed inputs to the ship helpers and compares their texts, flags and reasons, with no
// server or file involved. Helpers that can refuse return a bool and fill an out parameter, so a
// loop checks the flag first and reads the text only where one is expected. The schema and
// migration tests look for pieces of the SQL, and build their starting shapes from the same
// TableColumns and key texts that SchemaChanges compares with. The last two tests assemble an
// HttpResponse by hand through AddHeaderLine and ask whether its rows were taken or whether its
// error is final.
TEST(ShipTextTest, UrlsNameServerAndDatabaseAndNeverCredentials) {
  const struct {
    const char* url;
    const char* text;  // ShipUrlText, or nullptr when refused
    // Rows that expect success leave this empty. A search for an empty text matches any message,
    // so if such a URL is refused, the flag check below is the one that fails.
    const char* error = "";
  } cases[] = {
      {"http://127.0.0.1:8123/default", "http://127.0.0.1:8123/default"},
      {"http://localhost", "http://localhost:8123/default"},
      {"https://localhost", "https://localhost:8443/default"},
      {"https://db.example:9443/audit/", "https://db.example:9443/audit"},
      {"http://[::1]:8123/logs", "http://[::1]:8123/logs"},
      {"http://user:pw@localhost/x", nullptr, "no user or password in the URL"},
      {"http://user@localhost/x", nullptr, "no user or password in the URL"},
      {"ftp://localhost", nullptr, "http://"},
      {"localhost:8123", nullptr, "http://"},
      {"http://localhost:0", nullptr, "port"},
      {"http://localhost:65536", nullptr, "port"},
      {"http://localhost:", nullptr, "port"},
      {"http://localhost:81a", nullptr, "port"},
      {"http://", nullptr, "host"},
      {"http://localhost/a;DROP TABLE x", nullptr, "database"},
      {"http://localhost/a`b", nullptr, "database"},
      {"http://localhost/a/b", nullptr, "database"},
      {"http://localhost/db?user=x", nullptr, "query"},
      {"http://local host/db", nullptr, "host"},
  };
  for (const auto& c : cases) {
    ShipUrl url;
    std::string error;
    bool parsed = ParseShipUrl(c.url, &url, &error);
    EXPECT_EQ(parsed, c.text != nullptr) << c.url << ": " << error;
    // Both halves are needed: a URL that parses although its row expects a refusal has a null
    // text, which must not be compared with a std::string.
    if (parsed && c.text != nullptr) {
      EXPECT_EQ(ShipUrlText(url), c.text);
    }
    if (!parsed) {
      // A fragment is enough, so the message may be reworded as long as it still names the part of
      // the URL at fault.
      EXPECT_NE(error.find(c.error), std::string::npos) << c.url << ": " << error;
    }
  }
}

TEST(ShipTextTest, OnlyPlainIdentifiersGoIntoSql) {
  for (const char* name : {"default", "_x", "Audit_2024", "a"}) {
    EXPECT_TRUE(IsPlainIdentifier(name)) << name;
  }
  // Each name breaks the rule in its own way: empty, a leading digit, a character outside letters,
  // digits and underscore, or a letter beyond ASCII. The backquote matters most, since the
  // schema's SQL puts names between backquotes.
  for (const char* name : {"", "1a", "a-b", "a b", "a`b", "a'b", "a.b", "ä"}) {
    EXPECT_FALSE(IsPlainIdentifier(name)) << name;
  }
  // Length has a bound too: 65 plain letters are refused. The longest name that passes is not
  // pinned here.
  EXPECT_FALSE(IsPlainIdentifier(std::string(65, 'a')));
}

// The accepted range runs from 0 to 4291747199, the last second of 2105. The rows one second
// outside either end, -1 and 4291747200, must be refused rather than wrapped or clamped;
// 2000-02-29 checks the leap day of a century year.
TEST(ShipTextTest, UtcTimesAreDateTimeTextsWithinItsRange) {
  const struct {
    int64_t time;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 00:00:00"},
      {951782400, "2000-02-29 00:00:00"},
      {1714550584, "2024-05-01 08:03:04"},
      {4102444800, "2100-01-01 00:00:00"},
      {4291747199, "2105-12-31 23:59:59"},
      {-1, nullptr},
      {4291747200, nullptr},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(UtcDateTimeText(c.time, &text), c.text != nullptr) << c.time;
    // After a refusal the content of the out text is left open, so it is not looked at.
    if (c.text != nullptr) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST(ShipTextTest, SchemaPartitionsByMonthKeysByMachineAndStartAndViewsTheLatestRows) {
  std::vector<std::string> local = SchemaStatements("audit", "");
  // Fatal, because the checks below index the list: the two tables come first, then a view over
  // each in the same order.
  ASSERT_EQ(local.size(), 4u);
  EXPECT_NE(local[0].find("CREATE TABLE IF NOT EXISTS `audit`.`vqlog_sessions`"),
            std::string::npos);
  // The column is a plain DateTime, not a Nullable one; the migration test below covers stores
  // where it still is Nullable.
  EXPECT_NE(local[0].find("    start DateTime('UTC'),\n"), std::string::npos);
  EXPECT_NE(local[0].find("ReplacingMergeTree(version)\nPARTITION BY toYYYYMM(toDateTime("
                          "start_time))\nORDER BY (machine, start_time, guid)"),
            std::string::npos)
      << local[0];
  // ClickHouse stores an Enum8 value as its number, so the numbers are pinned along with the
  // names: renumbering would change what stored rows mean.
  EXPECT_NE(local[1].find("    log Enum8('consult' = 1, 'system' = 2, 'message' = 3, 'trans' = 4, "
                          "'history' = 5, 'debug' = 6),\n"),
            std::string::npos)
      << local[1];
  EXPECT_NE(local[1].find("PARTITION BY toYYYYMM(toDateTime(session_start))\nORDER BY (machine, "
                          "session_start, guid, log, seq)"),
            std::string::npos);
  // One row per key, each column its latest version's value.
  EXPECT_EQ(local[2].substr(0, local[2].find("argMax(finish")),
            "CREATE VIEW IF NOT EXISTS `audit`.`vqlog_sessions_latest` AS\n"
            "SELECT machine, start_time, guid,\n    argMax(start, version) AS start,\n    ");
  EXPECT_NE(local[3].find("argMax(system_hex, version) AS system_hex\n"
                          "FROM `audit`.`vqlog_records`\n"
                          "GROUP BY machine, session_start, guid, log, seq"),
            std::string::npos)
      << local[3];
  // The version decides which row wins, as argMax's second argument. It is not itself a column
  // that the view picks a latest value for.
  EXPECT_EQ(local[3].find("argMax(version"), std::string::npos);
  std::vector<std::string> cluster = SchemaStatements("audit", "fleet");
  // A cluster name doubles the list from four to eight: the statements for the Distributed tables
  // and the views over them are added.
  ASSERT_EQ(cluster.size(), 8u);
  // The sharding key hashes machine and guid together, so the records of one session on one
  // machine land on one shard.
  EXPECT_NE(cluster[3].find("`vqlog_records_all` AS `audit`.`vqlog_records`\nENGINE = "
                            "Distributed(`fleet`, `audit`, `vqlog_records`, "
                            "cityHash64(machine, guid))"),
            std::string::npos)
      << cluster[3];
  EXPECT_NE(cluster[7].find("`audit`.`vqlog_records_all_latest` AS\n"), std::string::npos);
}

// Quotes and backslashes get a backslash, and control bytes become \x with two upper-case hex
// digits, so a tab turns into \x09. Bytes of 0x80 and above pass through unchanged, which keeps
// UTF-8 text readable in the SQL.
TEST(ShipTextTest, SqlStringsCarryAnyBytesAsOneLiteral) {
  const struct {
    const char* text;
    const char* literal;
  } cases[] = {
      {"", "''"},
      {"pc-1", "'pc-1'"},
      {"a' OR 1=1 --", "'a\\' OR 1=1 --'"},
      {"back\\slash\\", "'back\\\\slash\\\\'"},
      {"line\nbreak\t\x7f", "'line\\x0Abreak\\x09\\x7F'"},
      {"\xC3\xA9", "'\xC3\xA9'"},
  };
  for (const auto& c : cases) EXPECT_EQ(SqlString(c.text), c.literal) << c.text;
  // The length is given because a literal taken as a C string would end at its zero byte and leave
  // just the a.
  EXPECT_EQ(SqlString(std::string("a\0b", 3)), "'a\\x00b'");
  // Unlike UtcDateTimeText, which refuses a negative time, the stored start is clamped: -5 becomes
  // second 0.
  EXPECT_EQ(StoredStartText(-5), "1970-01-01 00:00:00");
}

// A month goes only when its last second lies before now minus the days. With 9 days the cutoff is
// May 1 at 12:00 and April is retired; with 10 it is April 30 at 12:00 and April stays. At 39 days
// the cutoff is April 1, so March still goes, and at 41 it is March 30, so nothing does. 20000
// days reach back before 1970 and must retire nothing.
TEST(ShipTextTest, RetentionDropsTheMonthsWhollyBeforeTheCutoff) {
  // 2024-05-10 12:00:00 UTC.
  const int64_t now = 1715342400;
  // The last two are not six-digit months. They must be passed over whatever the cutoff, since no
  // date can be read from them.
  const std::vector<std::string> partitions = {"202403", "202404", "202405", "tuple()", "2024"};
  const struct {
    int64_t days;
    std::vector<std::string> retired;
  } cases[] = {
      {1, {"202403", "202404"}},
      {9, {"202403", "202404"}},
      {10, {"202403"}},
      {39, {"202403"}},
      {41, {}},
      {20000, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(RetiredMonths(partitions, now, c.days), c.retired) << c.days;
}

TEST(ShipTextTest, MigrationNamesEachChangeAndConvertsOnlyTheColumnsThatChanged) {
  TableShape today;
  today.exists = true;
  today.partition_key = TablePartitionText(true);
  today.sorting_key = TableKeyText(true);
  for (const auto& [name, type] : TableColumns(true)) today.columns[name] = type;
  // A table that already matches needs no change, and neither does one that does not exist, as on
  // the next line: there is nothing to convert.
  EXPECT_TRUE(SchemaChanges(today, true).empty());
  EXPECT_TRUE(SchemaChanges(TableShape(), true).empty());

  TableShape earlier = today;
  earlier.partition_key = "";
  earlier.sorting_key = "machine, guid, session_start, log, seq";
  earlier.columns["log"] = "String";
  // The order is part of the expectation: partitioning, then sorting, then columns. Only the
  // changed column is listed.
  EXPECT_EQ(SchemaChanges(earlier, true),
            (std::vector<std::string>{
                "partition by month (toYYYYMM(toDateTime(session_start)))",
                "sort by (machine, session_start, guid, log, seq)",
                "log String -> " + LogEnumType()}));
  std::string select = MigrationSelect(earlier, "`db`.`old`", true);
  // Unchanged columns are copied under their own names. The 80 characters end just inside the
  // first conversion, CAST(lo, which shows that nothing before log is cast.
  EXPECT_EQ(select.substr(0, 80),
            "SELECT machine AS machine, guid AS guid, session_start AS session_start, CAST(lo");
  EXPECT_NE(select.find("CAST(log AS " + LogEnumType() + ") AS log, seq AS seq"),
            std::string::npos);
  // The last 34 characters are exactly the final column and the source table, so no clause such as
  // a filter can follow them.
  EXPECT_EQ(select.substr(select.size() - 34), "version AS version FROM `db`.`old`");

  TableShape sessions;
  sessions.exists = true;
  for (const auto& [name, type] : TableColumns(false)) sessions.columns[name] = type;
  sessions.columns["start"] = "Nullable(DateTime('UTC'))";
  // A null start is filled from the integer start_time, held between 0 and 4291747199, the range
  // that UtcDateTimeText accepts, before toDateTime sees it.
  EXPECT_NE(MigrationSelect(sessions, "t", false)
                .find("ifNull(start, toDateTime(greatest(least(start_time, 4291747199), 0), "
                      "'UTC')) AS start"),
            std::string::npos);
  sessions.columns.erase("owner_id");
  // A column that is missing from the old table cannot be copied, so the migration stops instead
  // of leaving its values out silently.
  EXPECT_THROW(MigrationSelect(sessions, "t", false), Failure);
}

TEST(ShipTextTest, QueriesAreUrlEncodedAndSecretsRedacted) {
  EXPECT_EQ(InsertPath("db", "vqlog_records", false),
            "/?query=INSERT%20INTO%20%60db%60.%60vqlog_records%60%20FORMAT%20JSONEachRow");
  // The last 26 characters are the setting that the Distributed insert adds. With it ClickHouse
  // answers after the shards have the rows, not when they are merely queued.
  EXPECT_EQ(InsertPath("db", "t", true).substr(InsertPath("db", "t", true).size() - 26),
            "&insert_distributed_sync=1");
  // Encoding works byte by byte, so the two bytes of one accented letter give two escapes.
  EXPECT_EQ(UrlEncode("a&b=c d\xC3\xA9"), "a%26b%3Dc%20d%C3%A9");
  EXPECT_EQ(FirstLine("\n  Code: 60, no table\nstack\n"), "Code: 60, no table");
  EXPECT_EQ(Redacted("key pw and pw", "pw"), "key *** and ***");
  // An empty secret must leave the text alone: it would otherwise match at every position.
  EXPECT_EQ(Redacted("text", ""), "text");
  EXPECT_EQ(HashText(""), "cbf29ce484222325");
  EXPECT_NE(HashText("a"), HashText("b"));
}

TEST(ShipTextTest, OnlyClickHousesAnswerThatTookTheRowsAcknowledges) {
  const char* kName = "X-ClickHouse-Server-Display-Name: vm\r\n";
  const struct {
    std::vector<const char*> headers;
    const char* body;
    // The count the answer is held against, as a minimum: with 3, a summary of 7 written rows
    // passes and one of 2 is refused as "wrote 2 of 3".
    int64_t rows;
    const char* why;  // nullptr: acknowledged
  } cases[] = {
      {{kName}, "", 3, nullptr},  // 18.16: no summary
      {{kName}, "", -1, nullptr},
      {{kName}, "Ok.\n", -1, nullptr},
      {{"x-clickhouse-query-id: 5f1",
        "X-ClickHouse-Summary: {\"read_rows\":\"0\","
        "\"written_rows\":\"3\",\"written_bytes\":\"90\"}"},
       "\r\n",
       3,
       nullptr},
      {{kName, "X-ClickHouse-Summary: {\"written_rows\": 7}"}, "", 3, nullptr},
      {{}, "It works!", 3, "not ClickHouse's"},
      {{"Server: Apache", "Content-Type: text/html"}, "", -1, "not ClickHouse's"},
      {{"X-ClickHouse-Server-Display-Name"}, "", 3, "not ClickHouse's"},  // no colon
      {{kName}, "It works!", 3, "with a text: It works!"},
      {{kName, "X-ClickHouse-Exception-Code: 27"}, "", 3, "exception 27"},
      {{kName, "X-ClickHouse-Summary: {\"written_rows\":\"2\"}"}, "", 3, "wrote 2 of 3"},
      {{kName, "X-ClickHouse-Summary: {\"read_rows\":\"3\"}"}, "", 3, "no written rows"},
      {{kName, "X-ClickHouse-Summary: {\"written_rows\":\"x\"}"}, "", 3, "no written rows"},
  };
  for (const auto& c : cases) {
    HttpResponse response;
    // The status is 200 throughout, so acceptance or refusal can rest only on the headers and the
    // body. A web server that happens to answer on the port would send 200 too.
    response.status = 200;
    response.body = c.body;
    for (const char* line : c.headers) AddHeaderLine(line, &response.headers);
    std::string why;
    bool took = ClickHouseTookRows(response, c.rows, &why);
    // The last header names the case. Calling back() on an empty list is undefined, so the case
    // without headers is named by its body.
    SCOPED_TRACE(c.headers.empty() ? c.body : c.headers.back());
    EXPECT_EQ(took, c.why == nullptr) << why;
    if (c.why != nullptr) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
  HttpHeaders headers;
  AddHeaderLine("Content-Type:  text/plain \r\n", &headers);
  // Fatal, since the next lines read the first entry. Names are stored in lower case and values
  // without surrounding blanks or line end, and lookups use the lower-case name.
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].first, "content-type");
  EXPECT_EQ(headers[0].second, "text/plain");
  EXPECT_EQ(*FindHeader(headers, "content-type"), "text/plain");
  EXPECT_EQ(FindHeader(headers, "server"), nullptr);
}

// The whole number decides, so 270 must not pass for 27, and a number too long for an int must not
// be cut down to a known code. Without a readable code the error counts as temporary. When the
// header is there it wins: 241 in the header beats the 27 in the body.
TEST(ShipText, OnlyTheErrorsThatNoRetryCanMendArePermanent) {
  struct Case {
    const char* header;  // X-ClickHouse-Exception-Code, or nullptr
    const char* body;
    bool permanent;
  };
  const Case cases[] = {
      // 18.16: the code begins the body.
      {nullptr, "Code: 27, e.displayText() = DB::Exception: Cannot parse input", true},
      {nullptr, "Code: 62, e.displayText() = DB::Exception: Syntax error", true},
      {nullptr, "Code: 48, e.displayText() = DB::Exception: Method write is not supported", true},
      {nullptr, "Code: 159, e.displayText() = DB::Exception: Timeout exceeded", false},
      {nullptr, "Code: 241, e.displayText() = DB::Exception: Memory limit exceeded", false},
      {nullptr, "Code: 252, e.displayText() = DB::Exception: Too many parts", false},
      {nullptr, "Code: 279, e.displayText() = DB::NetException: All connection tries failed", false},
      {nullptr, "Code: 270, e.displayText()", false},   // 27 is only its beginning
      {nullptr, "Code: 2700000000000", false},
      {nullptr, "Code: x", false},
      {nullptr, "Internal Server Error", false},
      {nullptr, "", false},
      // Later versions: the header, whatever the body says.
      {"60", "Code: 60. DB::Exception: Table default.t does not exist", true},
      {"516", "", true},
      {"241", "Code: 27, as a body says", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    HttpResponse response;
    response.status = 500;
    response.body = c.body;
    if (c.header != nullptr) {
      AddHeaderLine(std::string("X-ClickHouse-Exception-Code: ") + c.header, &response.headers);
    }
    EXPECT_EQ(ClickHouseErrorIsPermanent(response), c.permanent);
  }
}

}  // namespace
}  // namespace vqlog::cli
