#include "search_rows.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "rows.h"

namespace {

struct Measured {
  double seconds = -1;  // the best of three; -1 when the command failed
  long peak_kb = 0;     // the largest resident set of its processes
  std::vector<double> times;  // each run's, for bench/run-all's rows
  std::vector<long> peaks_kb;
};

// Runs a shell command three times (as often as bench/run-all asks): its
// best time and its peak memory. The shell runs a simple command in its own
// process, so that wait4 sees it.
Measured Run(const std::string& command, bool ok_when_nothing_found = false) {
  Measured best;
  int runs = vqlog::bench::RowRuns(3);
  for (int i = 0; i < runs; ++i) {
    auto begin = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return Measured{};
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    bool ran = WIFEXITED(status) &&
               (WEXITSTATUS(status) == 0 || (ok_when_nothing_found && WEXITSTATUS(status) == 1));
    if (!ran) return Measured{};
    if (best.seconds < 0 || took.count() < best.seconds) best.seconds = took.count();
    best.peak_kb = std::max(best.peak_kb, static_cast<long>(usage.ru_maxrss));
    best.times.push_back(took.count());
    best.peaks_kb.push_back(usage.ru_maxrss);
  }
  return best;
}

// Each run of a row beside the same run of its baseline, to the rows file.
void WriteRows(const char* name, const Measured& m, const Measured* baseline, double goal,
               const char* baseline_name) {
  char bound[32] = "";
  if (baseline != nullptr) std::snprintf(bound, sizeof bound, "<= %gx", goal);
  if (m.times.empty()) {
    vqlog::bench::WriteRow({name, -1, "s", "", -1, bound, -1});
    return;
  }
  for (size_t i = 0; i < m.times.size(); ++i) {
    bool paired = baseline != nullptr && i < baseline->times.size();
    vqlog::bench::WriteRow({name, m.times[i], "s", paired ? baseline_name : "",
                            paired ? baseline->times[i] : -1, bound, m.peaks_kb[i]});
  }
}

// One row: the figure, and beside its baseline the ratio against the goal
// (at most goal times the baseline's time).
void Row(const char* name, const Measured& m, const Measured* baseline = nullptr, double goal = 0,
         const char* baseline_name = "") {
  WriteRows(name, m, baseline, goal, baseline_name);
  std::printf("  %-44s %8.3f s %7.1f MB", name, m.seconds, m.peak_kb / 1024.0);
  if (baseline != nullptr && baseline->seconds > 0 && m.seconds > 0) {
    double ratio = m.seconds / baseline->seconds;
    std::printf("   %5.2fx (goal <= %.2fx: %s)", ratio, goal, ratio <= goal ? "met" : "missed");
  }
  std::printf("\n");
}

}  // namespace

bool SearchRows(const std::string& vqlog, const std::string& folder, const std::string& needle,
                const std::string& pattern) {
  const std::string quiet = " > /dev/null";
  // GNU grep stops at the first match when its output is /dev/null: a pipe
  // makes it read everything, as the commands set beside it do.
  const std::string piped = " | cat > /dev/null";
  const std::string in = " '" + folder + "'";
  std::printf("search and sessions beside grep and ripgrep (best of %d, peak resident memory):\n",
              vqlog::bench::RowRuns(3));
  Measured grep_f = Run("grep -rFa '" + needle + "'" + in + piped);
  Row("baseline: grep -rFa TEXT", grep_f);
  Measured rg_1 = Run("rg -j1 -uuu -Fa '" + needle + "'" + in + quiet);
  Row("baseline: rg -j1 -Fa TEXT", rg_1);
  Measured rg = Run("rg -uuu -Fa '" + needle + "'" + in + quiet);
  Row("baseline: rg -Fa TEXT (every core)", rg);
  Measured search_1 = Run(vqlog + "search --threads 1 '" + needle + "'" + quiet);
  Row("search TEXT --threads 1 (vs grep -rFa)", search_1, &grep_f, 1.0, "baseline: grep -rFa TEXT");
  Row("search TEXT --threads 1 (vs rg -j1 -Fa)", search_1, &rg_1, 1.0, "baseline: rg -j1 -Fa TEXT");
  Measured search = Run(vqlog + "search '" + needle + "'" + quiet);
  Row("search TEXT, threads (vs rg -Fa)", search, &rg, 1.5, "baseline: rg -Fa TEXT (every core)");
  Measured grep_e = Run("grep -rEa '" + pattern + "'" + in + piped);
  Row("baseline: grep -rEa RE", grep_e);
  Measured regex = Run(vqlog + "search --threads 1 --regex '" + pattern + "'" + quiet);
  Row("search --regex RE --threads 1 (vs grep -rEa)", regex, &grep_e, 1.0,
      "baseline: grep -rEa RE");
  Measured count = Run("grep -c '^\\[' '" + folder + "/VQIndex.db'" + piped);
  Row("baseline: grep -c '^\\[' over the index", count);
  Measured list = Run(vqlog + "sessions" + quiet);
  Row("sessions, piped (vs grep -c)", list, &count, 10.0,
      "baseline: grep -c '^\\[' over the index");
  Measured json = Run(vqlog + "sessions --json" + quiet);
  Row("sessions --json, piped (vs grep -c)", json, &count, 10.0,
      "baseline: grep -c '^\\[' over the index");
  Measured grep_sessions =
      Run(vqlog + "sessions --grep '" + needle + "' --columns start,owner,pc" + quiet);
  Row("sessions --grep TEXT (vs grep -rFa)", grep_sessions, &grep_f, 1.0,
      "baseline: grep -rFa TEXT");
  return grep_f.seconds > 0 && rg_1.seconds > 0 && rg.seconds > 0 && search_1.seconds > 0 &&
         search.seconds > 0 && grep_e.seconds > 0 && regex.seconds > 0 && count.seconds > 0 &&
         list.seconds > 0 && json.seconds > 0 && grep_sessions.seconds > 0;
}

bool IndexRows(const std::string& vqlog, const std::string& folder, int sessions) {
  // Through a pipe: GNU grep stops at the first match into /dev/null.
  const std::string count_name =
      "baseline: grep -c '^\\[' over an index of " + std::to_string(sessions) + " sessions";
  const std::string list_name = "sessions, piped, " + std::to_string(sessions) + " sessions";
  Measured count = Run("grep -c '^\\[' '" + folder + "/VQIndex.db' | cat > /dev/null");
  Row(count_name.c_str(), count);
  Measured list = Run(vqlog + "sessions > /dev/null");
  const char* goal = "< 2 s";
  if (list.times.empty()) vqlog::bench::WriteRow({list_name, -1, "s", "", -1, goal, -1});
  for (size_t i = 0; i < list.times.size(); ++i) {
    bool paired = i < count.times.size();
    vqlog::bench::WriteRow({list_name, list.times[i], "s", paired ? count_name : "",
                            paired ? count.times[i] : -1, goal, list.peaks_kb[i]});
  }
  std::printf("  %-44s %8.3f s %7.1f MB", list_name.c_str(), list.seconds, list.peak_kb / 1024.0);
  if (count.seconds > 0 && list.seconds > 0) {
    std::printf("   %5.2fx grep -c (goal < 2 s: %s)", list.seconds / count.seconds,
                list.seconds < 2 ? "met" : "missed");
  }
  std::printf("\n");
  return count.seconds > 0 && list.seconds > 0;
}
