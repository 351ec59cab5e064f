// The benchmarks under Google Benchmark (Linux). --quick: the short run of
// the test command. Each case runs a fixed number of steps (a median case
// times each one); the figures are then printed beside their baselines.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "sqlite_insert.h"
#include "system.h"
#include "workloads.h"

namespace {

using vqlog::bench::Case;

// The counter of a median case: its median step per item, in microseconds.
constexpr char kMedianCounter[] = "median_us";

// Runs a case's steps; a median case times each one and reports the median.
void RunCase(const Case& c, benchmark::State& state) {
  std::unique_ptr<vqlog::bench::Runner> runner = c.prepare();
  if (!c.median) {
    for (auto _ : state) runner->Step();
  } else {
    std::vector<double> steps;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      runner->Step();
      std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      steps.push_back(elapsed.count());
    }
    state.counters[kMedianCounter] = vqlog::bench::Median(steps) * 1e6 / c.items_per_step;
  }
  state.SetItemsProcessed(state.iterations() * c.items_per_step);
}

// Keeps the time per item of every run, by case name.
class Collector : public benchmark::ConsoleReporter {
 public:
  explicit Collector(const std::map<std::string, const Case*>& cases) : cases_(cases) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = cases_.find(run.run_name.function_name);
      if (it == cases_.end() || run.iterations == 0) continue;
      auto median = run.counters.find(kMedianCounter);
      per_item_[it->first] = median != run.counters.end()
                                 ? median->second.value / 1e6
                                 : run.real_accumulated_time / static_cast<double>(run.iterations) /
                                       it->second->items_per_step;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  double PerItem(const std::string& name) const {
    auto it = per_item_.find(name);
    return it == per_item_.end() ? -1 : it->second;
  }

 private:
  const std::map<std::string, const Case*>& cases_;
  std::map<std::string, double> per_item_;
};

}  // namespace

int main(int argc, char** argv) {
  if (vqlog::bench::RunMemoryChild(argc, argv)) return 0;
  benchmark::Initialize(&argc, argv);
  bool quick = false;
  for (int i = 1; i < argc; ++i) quick = quick || std::strcmp(argv[i], "--quick") == 0;
  vqlog::bench::Scale scale = quick ? vqlog::bench::Scale::Quick() : vqlog::bench::Scale();
  std::string folder = vqlog::bench::MakeRunFolder();

  vqlog::bench::Plan plan = vqlog::bench::MakePlan(scale, folder);
  vqlog::bench::AddSqliteCase(&plan, scale, folder);
  std::map<std::string, const Case*> by_name;
  for (const Case& c : plan.cases) {
    by_name[c.name] = &c;
    benchmark::RegisterBenchmark(c.name.c_str(),
                                 [&c](benchmark::State& state) { RunCase(c, state); })
        ->Iterations(c.steps)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  Collector collector(by_name);
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::vector<vqlog::bench::MemoryFigure> memory =
      vqlog::bench::MeasureMemory(scale, vqlog::bench::ProgramPath(), folder);
  vqlog::bench::PrintComparisons(
      plan, [&](const std::string& name) { return collector.PerItem(name); }, memory);
  benchmark::Shutdown();
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  return 0;
}
