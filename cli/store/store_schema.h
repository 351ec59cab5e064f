// The store's tables brought to the schema that SchemaStatements writes: the
// missing ones created, and one that an earlier vqlog made either described
// (what a migration would change) or migrated, its rows copied into a table
// of the new schema that then takes its name.
#ifndef DEVEZIVA_CLI_STORE_STORE_SCHEMA_H_
#define DEVEZIVA_CLI_STORE_STORE_SCHEMA_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "model/logs.h"

namespace vqlog::cli {

// One local table as system.tables and system.columns show it.
struct TableShape {
  bool exists = false;
  std::string partition_key, sorting_key;
  std::map<std::string, std::string> columns;  // name -> type
};

// What migrating a table of that shape to today's schema changes, one short
// phrase each; none when it has today's shape. records: the records' table.
std::vector<std::string> SchemaChanges(const TableShape& shape, bool records);

// The SELECT that reads a table of shape old_table as today's columns, for
// INSERT INTO the new table. Throws Failure for a table that lacks one of
// today's columns.
std::string MigrationSelect(const TableShape& shape, const std::string& old_table, bool records);

// Runs query (a statement; returns the answer's body; throws Failure) to
// make the store match the schema: creates what is missing and, for a
// table of an earlier schema, writes to err what a migration would change,
// or with migrate does it (the old rows kept in a table named
// TABLE_before_migration). A table older than session_start is left alone
// for ship to refuse.
// The months (partitions "YYYYMM") of partitions that lie wholly before
// now less days days (UTC): the ones that a retention of days days drops.
std::vector<std::string> RetiredMonths(const std::vector<std::string>& partitions, int64_t now,
                                       int64_t days);

void PrepareStore(const std::string& database, const std::string& cluster, bool migrate,
                  const std::function<std::string(const std::string&)>& query, std::FILE* err);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_STORE_STORE_SCHEMA_H_
