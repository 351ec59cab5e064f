/*
 * Appends benchmark figures to a file named by the environment, which is read again on each call,
 * so no handle or setup carries over between rows.
 */
#include "rows.h"

#include <cstdio>
#include <cstdlib>

namespace vqlog::bench {
namespace {

// Null for an empty variable as well as an unset one.
const char* RowsFile() {
  const char* path = std::getenv("DEVEZIVA_BENCH_ROWS");
  return path != nullptr && *path != '\0' ? path : nullptr;
}

// A field without the tabs and line ends that would break the line.
std::string Field(const std::string& text) {
  std::string field = text;
  for (char& c : field) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return field;
}

}  // namespace

bool RowsWanted() { return RowsFile() != nullptr; }

int RowRuns(int usual) {
  if (!RowsWanted()) return usual;
  const char* runs = std::getenv("DEVEZIVA_BENCH_RUNS");
  // An unset, zero, negative or non-numeric count gives 3, even when usual is 1.
  int n = runs != nullptr ? std::atoi(runs) : 0;
  return n > 0 ? n : 3;
}

void WriteRow(const Row& row) {
  const char* path = RowsFile();
  if (path == nullptr) return;
  // Append mode keeps earlier rows; a failed open drops this one silently.
  std::FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return;
  char baseline[32] = "";
  // A negative baseline leaves its column empty, but the tabs stay.
  if (row.baseline >= 0) std::snprintf(baseline, sizeof baseline, "%.9g", row.baseline);
  std::string peak = row.peak_kb < 0 ? "" : std::to_string(row.peak_kb);
  std::fprintf(file, "%s\t%.9g\t%s\t%s\t%s\t%s\t%s\n", Field(row.name).c_str(), row.figure,
               Field(row.unit).c_str(), Field(row.baseline_name).c_str(), baseline,
               Field(row.goal).c_str(), peak.c_str());
  std::fclose(file);
}

}  // namespace vqlog::bench
