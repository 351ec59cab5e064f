// The SQLite baseline of a record append (Linux only): one autocommit
// INSERT per chat line, WAL journal, synchronous=NORMAL.
#ifndef DEVEZIVA_BENCH_SQLITE_INSERT_H_
#define DEVEZIVA_BENCH_SQLITE_INSERT_H_

#include <string>

#include "workloads.h"

namespace vqlog::bench {

void AddSqliteCase(Plan* plan, const Scale& scale, const std::string& folder);

}  // namespace vqlog::bench

#endif  // DEVEZIVA_BENCH_SQLITE_INSERT_H_
