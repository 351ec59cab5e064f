// The benchmark workloads, shared by the Google Benchmark front end (Linux)
// and our own harness (every target, Windows under Wine). Each case is
// measured beside its baseline in the same run; the front ends print the
// figures and the ratios that the comparisons name.
#ifndef DEVEZIVA_BENCH_WORKLOADS_H_
#define DEVEZIVA_BENCH_WORKLOADS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vqlog::bench {

// Sizes of one run: the full figures, or a short run that only shows that
// every case works (the test command runs that one).
struct Scale {
  bool quick = false;
  int64_t appends = 20000;             // records per append case
  int64_t playback_records = 1000000;  // records in the played-back log
  int64_t small_index = 1000;          // sessions
  int64_t large_index = 10000;         // sessions
  int64_t real_profile_index = 2000;   // sessions, for the real Windows functions
  int64_t real_profile_sessions = 3;   // sessions timed through them
  // Indexes of started sessions in which sessions are finished, and the
  // finishes timed at each position (first, middle, last).
  std::vector<int64_t> finish_indexes = {1000, 10000, 100000};
  int64_t finishes = 100;
  int64_t start_finish_run = 10000;  // sessions started, then finished, in one run
  // Indexes of finished sessions written as starts and finishes leave them
  // (without their folders), listed and measured for memory.
  std::vector<int64_t> written_indexes = {100000, 1000000};

  static Scale Quick();
};

// One prepared case: Step() performs one step; steps are timed together.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual void Step() = 0;
};

struct Case {
  std::string name;
  std::string per;    // what a figure is per: "record", "session", ...
  int64_t steps = 1;  // steps timed
  int64_t items_per_step = 1;
  std::function<std::unique_ptr<Runner>()> prepare;
  // Steps are timed one by one and the figure is the median step: for steps
  // whose cost varies (the first one reads the index, say).
  bool median = false;
};

// The median of values (seconds of the steps of a median case); 0 when
// there are none.
double Median(std::vector<double> values);

// A figure beside its baseline: ratio = figure / baseline (per item).
struct Comparison {
  std::string name;
  std::string figure;
  std::string baseline;
  std::string goal;  // e.g. "<= 1.15"; empty: reported only
  // A figure with no baseline is shown (and set against its goal) in
  // seconds, not microseconds.
  bool seconds = false;
};

struct Plan {
  std::vector<Case> cases;
  std::vector<Comparison> comparisons;
};

// Every case for this platform, in folder (which must exist and stay for
// the run).
Plan MakePlan(const Scale& scale, const std::string& folder);

// A figure of memory: how much the process's peak resident memory rose
// during one operation, measured in a new process.
struct MemoryFigure {
  std::string name;
  int64_t bytes = -1;     // -1: not measured
  int64_t reference = 0;  // what the goal is relative to (file size, record size)
  std::string goal;
};

// Runs the memory cases, each in a child process of program (this one),
// in folder.
std::vector<MemoryFigure> MeasureMemory(const Scale& scale, const std::string& program,
                                        const std::string& folder);

// The child's side: if args name a memory case, runs it, writes its figure
// to the file args name, and returns true.
bool RunMemoryChild(int argc, char** argv);

// Prints the comparisons of a run: per-item figures by case name.
void PrintComparisons(const Plan& plan, const std::function<double(const std::string&)>& per_item,
                      const std::vector<MemoryFigure>& memory);

// Prints each comparison over several runs of the same cases (per-item
// figures by case name, one map per run): the median ratio (or figure), its
// lowest and highest, and the goal set against the median.
void PrintSpread(const Plan& plan, const std::vector<std::map<std::string, double>>& runs);

// Writes the comparisons of one run (per-item figures by case name) and
// the memory figures to the rows file of bench/run-all (rows.h); nothing
// when none is wanted.
void WriteRows(const Plan& plan, const std::map<std::string, double>& per_item,
               const std::vector<MemoryFigure>& memory);

}  // namespace vqlog::bench

#endif  // DEVEZIVA_BENCH_WORKLOADS_H_
