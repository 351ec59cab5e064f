/*
 * Compares the sessions and records tables of a ClickHouse database with today's schema and, when
 * asked to migrate, copies each table that differs into a new one and swaps their names. The shape
 * read from the system tables drives both the list of changes and the SELECT that converts the
 * rows. All SQL goes through the caller's query function, and a failed check throws before the
 * names are swapped. A separate helper picks the month partitions that are past a retention
 * period.
 */
#include "store/store_schema.h"

#include <algorithm>
#include <ctime>
#include <sstream>

#include "model/logs.h"
#include "ship/ship_text.h"

namespace vqlog::cli {
namespace {

// The first suffix marks a work table that any later migration may drop; the second marks the old
// rows, which the code here never drops.
constexpr char kMigratingSuffix[] = "_migrating";
constexpr char kBeforeSuffix[] = "_before_migration";

// The lines of a TSV answer, each split at its tabs.
std::vector<std::vector<std::string>> TsvRows(const std::string& answer) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(answer);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) {
      cells.push_back(line.substr(at, tab - at));
    }
    // The cell after the last tab, so a line with n tabs gives n + 1 cells, empty ones included.
    cells.push_back(line.substr(at));
    rows.push_back(std::move(cells));
  }
  return rows;
}

// Undoes TSV's escapes of a text cell: \\, \', \t, \n.
std::string Unescaped(const std::string& cell) {
  std::string text;
  for (size_t i = 0; i < cell.size(); ++i) {
    // A backslash that ends the cell has nothing to escape and is kept as it is.
    if (cell[i] != '\\' || i + 1 == cell.size()) {
      text += cell[i];
      continue;
    }
    char c = cell[++i];
    text += c == 't' ? '\t' : c == 'n' ? '\n' : c;
  }
  return text;
}

// Cells are unescaped only after the split, since a tab inside a value arrives as \t and must not
// part cells. Without a row in system.tables, exists is left as TableShape sets it.
TableShape ShapeOf(const std::string& database, const std::string& table,
                   const std::function<std::string(const std::string&)>& query) {
  TableShape shape;
  std::string where = "database = " + SqlString(database);
  for (const auto& row : TsvRows(query("SELECT partition_key, sorting_key FROM system.tables WHERE " +
                                       where + " AND name = " + SqlString(table) + " FORMAT TSV"))) {
    if (row.size() < 2) continue;
    shape.exists = true;
    shape.partition_key = Unescaped(row[0]);
    shape.sorting_key = Unescaped(row[1]);
  }
  for (const auto& row : TsvRows(query("SELECT name, type FROM system.columns WHERE " + where +
                                       " AND table = " + SqlString(table) + " FORMAT TSV"))) {
    if (row.size() >= 2) shape.columns[Unescaped(row[0])] = Unescaped(row[1]);
  }
  return shape;
}

}  // namespace

// An empty list means nothing to migrate, which includes a table that does not exist yet. Types
// and keys are compared as text, so another spelling of the same type counts as a change. Columns
// that only the old table has are not reported.
std::vector<std::string> SchemaChanges(const TableShape& shape, bool records) {
  std::vector<std::string> changes;
  if (!shape.exists) return changes;
  if (shape.partition_key != TablePartitionText(records)) {
    changes.push_back("partition by month (" + TablePartitionText(records) + ")");
  }
  if (shape.sorting_key != TableKeyText(records)) {
    changes.push_back("sort by (" + TableKeyText(records) + ")");
  }
  for (const auto& [name, type] : TableColumns(records)) {
    auto found = shape.columns.find(name);
    if (found == shape.columns.end()) {
      changes.push_back("add " + name + " " + type);
    } else if (found->second != type) {
      changes.push_back(name + " " + found->second + " -> " + type);
    }
  }
  return changes;
}

// Walks today's columns in their order, because the INSERT in PrepareStore names no columns and
// ClickHouse then matches them by position. Columns that only the old table has are not copied.
std::string MigrationSelect(const TableShape& shape, const std::string& old_table, bool records) {
  std::string select;
  for (const auto& [name, type] : TableColumns(records)) {
    auto found = shape.columns.find(name);
    std::string value;
    if (found != shape.columns.end() && found->second == type) {
      value = name;
    } else if (name == "start") {
      // Every session has a start: the one of start_time where the column had none.
      value = "ifNull(" + std::string(found != shape.columns.end() ? "start" : "NULL") +
              ", toDateTime(greatest(least(start_time, 4291747199), 0), 'UTC'))";
    } else if (found != shape.columns.end()) {
      // The column is there under another type: ClickHouse converts each value, and one it cannot
      // convert fails the whole INSERT, before any rename.
      value = "CAST(" + name + " AS " + type + ")";
    } else {
      throw Failure(kExitError, "the table " + old_table + " has no column " + name +
                                      ": vqlog cannot migrate it");
    }
    select += (select.empty() ? "SELECT " : ", ") + value + " AS " + name;
  }
  return select + " FROM " + old_table;
}

// With now on 2024-03-15 and 30 days, the cutoff falls on 2024-02-14 and the month is "202402":
// partition "202401" is returned, "202402" is kept whole although its first days are older. A
// cutoff before 1970 is raised to 0.
std::vector<std::string> RetiredMonths(const std::vector<std::string>& partitions, int64_t now,
                                       int64_t days) {
  std::string cutoff;
  UtcDateTimeText(std::max<int64_t>(now - days * 86400, 0), &cutoff);
  // "2024-05-01 08:03:04": a month lies wholly before it when it is before
  // the cutoff's month.
  std::string month = cutoff.substr(0, 4) + cutoff.substr(5, 2);
  std::vector<std::string> retired;
  for (const std::string& partition : partitions) {
    // Text order equals date order only between six-digit names, so a partition named otherwise is
    // never returned.
    bool digits = partition.size() == 6 &&
                  partition.find_first_not_of("0123456789") == std::string::npos;
    if (digits && partition < month) retired.push_back(partition);
  }
  return retired;
}

// Both shapes are read before anything changes. Without migrate, differences are only reported to
// err and the tables keep their rows and schema.
void PrepareStore(const std::string& database, const std::string& cluster, bool migrate,
                  const std::function<std::string(const std::string&)>& query, std::FILE* err) {
  std::string db = Quoted(database);
  TableShape shapes[2] = {ShapeOf(database, kSessionsTable, query),
                          ShapeOf(database, kRecordsTable, query)};
  // 0.1.0's records lack session_start: ship refuses such a store until it
  // is upgraded by hand, and nothing is made over it.
  if (shapes[1].exists && shapes[1].columns.count("session_start") == 0) return;
  // A shard of a cluster: its Distributed tables are made anew over the
  // migrated ones, which needs the cluster's name.
  if (migrate && cluster.empty() &&
      (!SchemaChanges(shapes[0], false).empty() || !SchemaChanges(shapes[1], true).empty())) {
    for (const char* table : {kSessionsTable, kRecordsTable}) {
      std::string all = std::string(table) + kDistributedSuffix;
      if (ShapeOf(database, all, query).exists) {
        throw Failure(kExitUsage, "the store has the Distributed table " + database + "." + all +
                                      ": migrate with --cluster NAME, on every shard");
      }
    }
  }
  bool migrated = false;
  for (bool records : {false, true}) {
    std::string table = records ? kRecordsTable : kSessionsTable;
    const TableShape& shape = shapes[records ? 1 : 0];
    std::vector<std::string> changes = SchemaChanges(shape, records);
    if (changes.empty()) continue;
    std::string list;
    for (const std::string& change : changes) list += (list.empty() ? "" : "; ") + change;
    if (!migrate) {
      std::fprintf(err,
                   "vqlog: the store's table %s.%s has an earlier schema; vqlog ship --migrate "
                   "would change: %s\n",
                   database.c_str(), table.c_str(), list.c_str());
      continue;
    }
    // A new table of today's schema takes the rows, then the old one's name;
    // a migration cut short leaves the old table as it was.
    std::string fresh = table + kMigratingSuffix;
    std::string before = table + kBeforeSuffix;
    // A backup from an earlier migration keeps its name; the new one gets the time in seconds
    // appended, as the rename below needs a free name.
    if (ShapeOf(database, before, query).exists) {
      before += '_';
      before += std::to_string(std::time(nullptr));
    }
    // Clears what a migration cut short may have left, so that its rows are not counted with the
    // new copy.
    query("DROP TABLE IF EXISTS " + db + "." + Quoted(fresh));
    query(CreateTableStatement(database, fresh, records));
    query("INSERT INTO " + db + "." + Quoted(fresh) + " " +
          MigrationSelect(shape, db + "." + Quoted(table), records));
    // Rows written to the old table during the copy would be missing from the new one. Both
    // answers are compared as raw text; FirstLine trims them for messages only.
    std::string count_old = query("SELECT count() FROM " + db + "." + Quoted(table));
    std::string count_new = query("SELECT count() FROM " + db + "." + Quoted(fresh));
    if (count_old != count_new) {
      throw Failure(kExitError, "the migration of " + database + "." + table + " copied " +
                                      FirstLine(count_new) + " of " + FirstLine(count_old) +
                                      " rows; the table is as it was (is a shipper running?)");
    }
    // Up to here the old table has only been read. One statement does both renames, the old table
    // giving up its name before the new one takes it.
    query("RENAME TABLE " + db + "." + Quoted(table) + " TO " + db + "." + Quoted(before) + ", " +
          db + "." + Quoted(fresh) + " TO " + db + "." + Quoted(table));
    std::fprintf(err,
                 "vqlog: migrated %s.%s (%s rows): %s; the rows as they were stay in %s.%s, to "
                 "drop once the store reads well\n",
                 database.c_str(), table.c_str(), FirstLine(count_new).c_str(), list.c_str(),
                 database.c_str(), before.c_str());
    migrated = true;
  }
  // A Distributed table and a view take their columns' types when they are
  // made: made anew over the migrated tables.
  if (migrated) {
    for (const char* table : {kSessionsTable, kRecordsTable}) {
      std::string all = std::string(table) + kDistributedSuffix;
      for (const std::string& name :
           {std::string(table) + kLatestSuffix, all + kLatestSuffix, all}) {
        // Without a cluster name no Distributed table can be here: the check before the loop has
        // thrown if one existed.
        if (name == all && cluster.empty()) continue;
        query("DROP TABLE IF EXISTS " + db + "." + Quoted(name));
      }
    }
  }
  // Runs whether or not a table was migrated, and makes the tables of a new store, so the
  // statements must bear running over objects that already exist.
  for (const std::string& statement : SchemaStatements(database, cluster)) query(statement);
}

}  // namespace vqlog::cli
