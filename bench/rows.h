// The rows that bench/run-all gathers from every bench program. When the
// environment's DEVEZIVA_BENCH_ROWS names a file, a program times each row
// as often as DEVEZIVA_BENCH_RUNS says (default 3) and appends one line per
// row and repetition to the file, each with its baseline's figure of the
// same repetition; run-all takes the medians and the spread. Without it
// nothing changes.
//
// A line, tab-separated: row, figure, its unit, the baseline's name, the
// baseline's figure (same unit; empty when none), the goal, peak resident
// memory in kB (empty when not measured). A goal is terms joined by ", ",
// each an operator, a number and what it bounds: "x" the ratio of figure to
// baseline, the figure's unit the figure, "MB" the peak memory; any other
// text is shown as it is.
#ifndef DEVEZIVA_BENCH_ROWS_H_
#define DEVEZIVA_BENCH_ROWS_H_

#include <cstdint>
#include <string>

namespace vqlog::bench {

struct Row {
  std::string name;
  double figure = -1;  // negative: the command failed
  std::string unit;    // "s", "us", "MB", "%"...
  std::string baseline_name;
  double baseline = -1;  // negative: no baseline
  std::string goal;
  int64_t peak_kb = -1;  // negative: not measured
};

// True when a run-all wants the rows.
bool RowsWanted();

// How many times to time each row: the repetitions that run-all asks for,
// else usual.
int RowRuns(int usual);

// Appends row to the rows file; nothing when none is wanted.
void WriteRow(const Row& row);

}  // namespace vqlog::bench

#endif  // DEVEZIVA_BENCH_ROWS_H_
