// vqlog ship's pure helpers: URLs, identifiers, UTC times, the schema.
#include "ship/ship_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vqlog::cli {
namespace {

TEST(ShipTextTest, UrlsNameServerAndDatabaseAndNeverCredentials) {
  const struct {
    const char* url;
    const char* text;  // ShipUrlText, or nullptr when refused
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
    if (parsed && c.text != nullptr) {
      EXPECT_EQ(ShipUrlText(url), c.text);
    }
    if (!parsed) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.url << ": " << error;
    }
  }
}

TEST(ShipTextTest, OnlyPlainIdentifiersGoIntoSql) {
  for (const char* name : {"default", "_x", "Audit_2024", "a"}) {
    EXPECT_TRUE(IsPlainIdentifier(name)) << name;
  }
  for (const char* name : {"", "1a", "a-b", "a b", "a`b", "a'b", "a.b", "ä"}) {
    EXPECT_FALSE(IsPlainIdentifier(name)) << name;
  }
  EXPECT_FALSE(IsPlainIdentifier(std::string(65, 'a')));
}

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
    if (c.text != nullptr) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST(ShipTextTest, SchemaKeysTablesByMachineSessionLogAndSequence) {
  std::vector<std::string> local = SchemaStatements("audit", "");
  ASSERT_EQ(local.size(), 2u);
  EXPECT_NE(local[0].find("CREATE TABLE IF NOT EXISTS `audit`.`vqlog_sessions`"),
            std::string::npos);
  EXPECT_NE(local[0].find("ReplacingMergeTree(version)\nORDER BY (machine, guid)"),
            std::string::npos);
  EXPECT_NE(local[1].find("ORDER BY (machine, guid, log, seq)"), std::string::npos);
  std::vector<std::string> cluster = SchemaStatements("audit", "fleet");
  ASSERT_EQ(cluster.size(), 4u);
  EXPECT_NE(cluster[3].find("`vqlog_records_all` AS `audit`.`vqlog_records`\nENGINE = "
                            "Distributed(`fleet`, `audit`, `vqlog_records`, "
                            "cityHash64(machine, guid))"),
            std::string::npos)
      << cluster[3];
}

TEST(ShipTextTest, QueriesAreUrlEncodedAndSecretsRedacted) {
  EXPECT_EQ(InsertPath("db", "vqlog_records", false),
            "/?query=INSERT%20INTO%20%60db%60.%60vqlog_records%60%20FORMAT%20JSONEachRow");
  EXPECT_EQ(InsertPath("db", "t", true).substr(InsertPath("db", "t", true).size() - 26),
            "&insert_distributed_sync=1");
  EXPECT_EQ(UrlEncode("a&b=c d\xC3\xA9"), "a%26b%3Dc%20d%C3%A9");
  EXPECT_EQ(FirstLine("\n  Code: 60, no table\nstack\n"), "Code: 60, no table");
  EXPECT_EQ(Redacted("key pw and pw", "pw"), "key *** and ***");
  EXPECT_EQ(Redacted("text", ""), "text");
  EXPECT_EQ(HashText(""), "cbf29ce484222325");
  EXPECT_NE(HashText("a"), HashText("b"));
}

}  // namespace
}  // namespace vqlog::cli
