/*
 * Measures a plain SQLite INSERT as the counterpart of the library's own record append.
 * AddSqliteCase adds the case and its comparison to the plan, and the case holds only a factory,
 * so the database is created when that factory runs. Each runner starts from a new file, prepares
 * one statement and reuses it in each step.
 */
#include "sqlite_insert.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

namespace vqlog::bench {
namespace {

class SqliteInsert : public Runner {
 public:
  explicit SqliteInsert(const std::string& path) {
    // remove() merely returns false for a missing file. A leftover database would make CREATE
    // TABLE fail and abort.
    std::filesystem::remove(path);
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK ||
        sqlite3_exec(db_,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE chat(session TEXT, stamp TEXT, text TEXT);",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "INSERT INTO chat VALUES(?1, ?2, ?3)", -1, &insert_, nullptr) !=
            SQLITE_OK) {
      std::abort();
    }
  }
  ~SqliteInsert() override {
    // The statement goes first: sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }

  void Step() override {
    static const char kText[] =
        "Could you open the control panel and tell me which version of the driver "
        "is installed on this PC now";
    // SQLITE_STATIC: SQLite reads these strings in place, so they must outlive the step.
    sqlite3_bind_text(insert_, 1, "{APPEND}", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert_, 2, "[06/07/24 10:11:12] ", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert_, 3, kText, -1, SQLITE_STATIC);
    if (sqlite3_step(insert_) != SQLITE_DONE) std::abort();
    // Without the reset, the next Step could not bind again.
    sqlite3_reset(insert_);
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

}  // namespace

void AddSqliteCase(Plan* plan, const Scale& scale, const std::string& folder) {
  std::string path = (std::filesystem::path(folder) / "chat.sqlite").string();
  plan->cases.push_back({"append: SQLite autocommit INSERT (WAL, synchronous=NORMAL)", "record",
                         scale.appends, 1,
                         [path] { return std::make_unique<SqliteInsert>(path); }});
  plan->comparisons.push_back({"SQLite insert against record append (times faster)",
                               "append: SQLite autocommit INSERT (WAL, synchronous=NORMAL)",
                               "append: dlVQLogWrite(LOG_MESSAGE), 100-byte text", ">= 4"});
}

}  // namespace vqlog::bench
