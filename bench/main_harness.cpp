// The benchmarks under our own harness, for every target (Windows under
// Wine, where Google Benchmark is not built). --quick: the short run of the
// test command. Median cases are timed step by step. --only TEXT (repeatable): only the cases whose
// names hold one of the texts. --memory-only: the memory figures alone. --runs N: the
// chosen cases N times over, each comparison then shown with its spread.
// --sessions N: indexes of N sessions and of a tenth of N (and N * 10 for
// the written ones); --appends N: records per append case (smaller sizes
// for Wine, where a new folder costs milliseconds).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "system.h"
#include "workloads.h"

int main(int argc, char** argv) {
  if (vqlog::bench::RunMemoryChild(argc, argv)) return 0;
  bool quick = false;
  bool memory = true;
  bool memory_only = false;
  int runs = 1;
  int64_t sessions = 0;
  int64_t appends = 0;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    quick = quick || std::strcmp(argv[i], "--quick") == 0;
    memory = memory && std::strcmp(argv[i], "--no-memory") != 0;
    memory_only = memory_only || std::strcmp(argv[i], "--memory-only") == 0;
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only.push_back(argv[++i]);
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--sessions") == 0 && i + 1 < argc) sessions = std::atoll(argv[++i]);
    if (std::strcmp(argv[i], "--appends") == 0 && i + 1 < argc) appends = std::atoll(argv[++i]);
  }
  if (runs < 1) runs = 1;
  memory = memory_only || (memory && only.empty());
  auto chosen = [&only](const std::string& name) {
    if (only.empty()) return true;
    for (const std::string& text : only) {
      if (name.find(text) != std::string::npos) return true;
    }
    return false;
  };
  vqlog::bench::Scale scale = quick ? vqlog::bench::Scale::Quick() : vqlog::bench::Scale();
  if (sessions > 0) {
    scale.small_index = std::max<int64_t>(sessions / 10, 10);
    scale.large_index = sessions;
    scale.real_profile_index = sessions;
    scale.finish_indexes = {scale.small_index, sessions};
    scale.start_finish_run = sessions;
    scale.written_indexes = {sessions * 10};
  }
  if (appends > 0) scale.appends = appends;
  std::string folder = vqlog::bench::MakeRunFolder();
  vqlog::bench::Plan plan = vqlog::bench::MakePlan(scale, folder);

  // One run of the chosen cases: the figure per item of each, by name.
  auto run_cases = [&](int run) {
    std::map<std::string, double> per_item;
    if (runs > 1) std::printf("\nRun %d of %d\n", run + 1, runs);
    std::printf("%-100s %14s\n", "case", "us per item");
    for (const vqlog::bench::Case& c : plan.cases) {
      if (memory_only || !chosen(c.name)) continue;
      std::unique_ptr<vqlog::bench::Runner> runner = c.prepare();
      double seconds = 0;
      if (c.median) {
        std::vector<double> steps;
        steps.reserve(static_cast<size_t>(c.steps));
        for (int64_t i = 0; i < c.steps; ++i) {
          auto start = std::chrono::steady_clock::now();
          runner->Step();
          std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
          steps.push_back(elapsed.count());
        }
        seconds = vqlog::bench::Median(steps) / c.items_per_step;
      } else {
        auto start = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < c.steps; ++i) runner->Step();
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        seconds = elapsed.count() / static_cast<double>(c.steps) / c.items_per_step;
      }
      per_item[c.name] = seconds;
      std::printf("%-100s %14.3f  (%s %s, %lld steps)\n", c.name.c_str(), seconds * 1e6,
                  c.median ? "median per" : "per", c.per.c_str(), static_cast<long long>(c.steps));
      std::fflush(stdout);
    }
    return per_item;
  };
  std::vector<std::map<std::string, double>> all_runs;
  for (int run = 0; run < runs; ++run) {
    all_runs.push_back(run_cases(run));
    vqlog::bench::WriteRows(plan, all_runs.back(), {});
  }
  const std::map<std::string, double>& per_item = all_runs.back();
  std::vector<vqlog::bench::MemoryFigure> figures;
  if (memory) {
    figures = vqlog::bench::MeasureMemory(scale, vqlog::bench::ProgramPath(), folder);
    vqlog::bench::WriteRows(plan, {}, figures);
  }
  vqlog::bench::PrintComparisons(
      plan,
      [&](const std::string& name) {
        auto it = per_item.find(name);
        return it == per_item.end() ? -1.0 : it->second;
      },
      figures);
  vqlog::bench::PrintSpread(plan, all_runs);
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  return 0;
}
