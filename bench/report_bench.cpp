// vqlog report beside vqlog export of the same log folder, in the same run:
// 10,000 sessions of 50 records each (--quick: 100; --sessions N), each
// command run as users run it, the best of three runs. The goal: the report
// costs at most about twice the export.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "rows.h"
#include "system.h"
#include "vqlog.h"

namespace {

// A support session's records: a consultation, a system block, chat,
// transfers, history and debug lines, 50 in all.
void WriteSession(int n) {
  char guid[64];
  std::snprintf(guid, sizeof guid, "{BENCH-%08d-0000-4000-8000-000000000000}", n);
  std::string owner = "support.op" + std::to_string(n % 23);
  std::string pc = "PC-" + std::to_string(n % 611);
  SessionRecord start = {};
  start.guid = guid;
  start.ownerId = owner.c_str();
  start.agentPc = pc.c_str();
  start.agentIp = "10.20.30.142";
  start.agentOs = "Windows 10 Pro 22H2";
  start.remoteMode = "control";
  start.remoteType = "attended";
  dlVQLogWrite(LOG_INDEX, &start);
  auto write = [&](int type, const std::string& text, int32_t value = 0) {
    LogEntry entry = {guid, text.c_str(), value, 0};
    dlVQLogWrite(type, &entry);
  };
  write(LOG_CONSULT,
        "Outlook closes as soon as the user opens a PDF attachment, case " + std::to_string(n));
  std::string block = "OS=Windows 10 Pro 22H2\r\nCPU=Intel Core i5-8365U\r\nRAM=16384 MB\r\n";
  LogEntry system = {guid, block.data(), static_cast<int32_t>(block.size()), 0};
  dlVQLogWrite(LOG_SYSTEM, &system);
  for (int i = 0; i < 30; ++i) {
    write(LOG_MESSAGE, (i % 2 == 0 ? "alice: " : "bob: ") + std::string("line ") +
                           std::to_string(i) + " of the conversation about invoice " +
                           std::to_string(n * 31 + i));
  }
  for (int i = 0; i < 6; ++i) {
    write(LOG_TRANS, "sent C:\\Support\\update-" + std::to_string(i) + ".msi (2418688 bytes)",
          1 + i % 2);
  }
  for (int i = 0; i < 8; ++i) write(LOG_HISTORY, "step " + std::to_string(i) + " done");
  for (int i = 0; i < 4; ++i) write(LOG_DEBUG, "network: relay " + std::to_string(i), 17);
  SessionRecord finish = {};
  finish.guid = guid;
  finish.finished = 1;
  dlVQLogWrite(LOG_INDEX, &finish);
}

// The wall-clock seconds and peak memory of each run of a command.
struct Timed {
  std::vector<double> seconds;
  std::vector<int64_t> peaks_kb;
  double Best() const { return *std::min_element(seconds.begin(), seconds.end()); }
};

// Runs program with args runs times, each run added to *timed; exits when
// a run fails.
void Time(const std::string& program, const std::vector<std::string>& args, int runs,
          Timed* timed) {
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    int64_t peak = -1;
    if (!vqlog::bench::RunChild(program, args, &peak)) {
      std::fprintf(stderr, "report_bench: vqlog %s failed\n", args[2].c_str());
      std::exit(1);
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    timed->seconds.push_back(elapsed.count());
    timed->peaks_kb.push_back(peak);
  }
}

// Each run of a row beside the same run of its baseline, to the rows file
// of bench/run-all.
void WriteRows(const char* name, const Timed& timed, const char* baseline_name = "",
               const Timed* baseline = nullptr, const char* goal = "") {
  for (size_t i = 0; i < timed.seconds.size(); ++i) {
    bool paired = baseline != nullptr && i < baseline->seconds.size();
    vqlog::bench::WriteRow({name, timed.seconds[i], "s", paired ? baseline_name : "",
                            paired ? baseline->seconds[i] : -1, goal, timed.peaks_kb[i]});
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int sessions = 10000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
      sessions = 100;
    } else if (std::strcmp(argv[i], "--sessions") == 0 && i + 1 < argc) {
      sessions = std::atoi(argv[++i]);
    }
  }
  int runs = vqlog::bench::RowRuns(quick ? 1 : 3);
  std::string run_folder = vqlog::bench::MakeRunFolder();
  std::string folder = run_folder + "-report";
  std::filesystem::create_directories(folder);
  dlVQLogInitData(folder.c_str());
  for (int n = 0; n < sessions; ++n) WriteSession(n);

  std::string program = VQLOG_PROGRAM;
  if (program.size() > 1 && program[1] == ':')
    std::replace(program.begin(), program.end(), '/', '\\');
  std::string out = (std::filesystem::path(folder) / "export.jsonl").string();
  std::string site = (std::filesystem::path(folder) / "site").string();
  Timed exports, reports, agains;
  Time(program, {"--root", folder, "export", "--out", out}, runs, &exports);
  // Each run into a new folder writes the whole site; a run again into the
  // same folder over the same logs rewrites nothing.
  for (int i = 0; i < runs; ++i) {
    std::string fresh = site;
    if (i > 0) fresh.append("-").append(std::to_string(i));
    Time(program, {"--root", folder, "report", "--out", fresh}, 1, &reports);
  }
  Time(program, {"--root", folder, "report", "--out", site}, runs, &agains);
  double exported = exports.Best(), reported = reports.Best(), again = agains.Best();
  auto size = [](const std::filesystem::path& path) {
    uintmax_t bytes = 0;
    if (std::filesystem::is_directory(path)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(path)) {
        if (e.is_regular_file()) bytes += e.file_size();
      }
    } else {
      bytes = std::filesystem::file_size(path);
    }
    return static_cast<double>(bytes) / 1e6;
  };
  std::printf("%d sessions x 50 records, best of %d\n", sessions, runs);
  std::printf("%-34s %9.3f s  %8.1f MB\n", "vqlog export --out FILE (baseline)", exported,
              size(out));
  std::printf("%-34s %9.3f s  %8.1f MB (index.html %.1f MB)\n", "vqlog report --out DIR", reported,
              size(site), size(std::filesystem::path(site) / "index.html"));
  std::printf("%-34s %9.3f s  (%.2f of the first run)\n", "vqlog report again, no change", again,
              again / reported);
  const char kExport[] = "vqlog export --out FILE";
  const char kReport[] = "vqlog report --out DIR";
  WriteRows(kExport, exports);
  WriteRows(kReport, reports, kExport, &exports, "<= 2.2x");
  WriteRows("vqlog report again, no change", agains, kReport, &reports);
  double ratio = reported / exported;
  std::printf("report / export: %.2f (goal: at most about 2)%s\n", ratio,
              ratio <= 2.2 ? "" : "  ABOVE THE GOAL");
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  std::filesystem::remove(run_folder, error);
  return 0;
}
