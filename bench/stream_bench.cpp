// vqlog show, export and sessions beside their floors, in one run: cat of
// the same files, and a minimal JSON writer over the same reads of the
// library (min_json_writer). One session with a large chat log (193 MB;
// --quick: 2 MB) for show; 20,000 sessions (--quick: 200) for export; an
// index of 1,000,000 sessions (--quick: 2,000) for sessions, beside grep -c
// of its sections and the library's listing alone. Each row is the
// best of three runs (--quick: one) with the peak memory of the command;
// each goal is printed as met or missed. Linux: the commands run through the
// shell, and peak memory is the maximum resident set that GNU time reports.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "rows.h"

namespace {

namespace fs = std::filesystem;

constexpr char kGuid[] = "{5EE5A1D0-0000-4000-8000-0000000000B1}";

void Put16(std::string* out, size_t value) {
  *out += static_cast<char>(value & 0xFF);
  *out += static_cast<char>((value >> 8) & 0xFF);
}

// A time-stamped record as the library lays it out, with a code for the
// logs that carry one.
void AddRecord(std::string* file, int64_t time, const std::string& text, int code = -1) {
  std::time_t t = static_cast<std::time_t>(time);
  std::tm local = *std::localtime(&t);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%m/%d/%y %H:%M:%S] ", &local);
  std::string stamped = stamp + text;
  Put16(file, stamped.size() + 1);
  *file += stamped;
  *file += '\0';
  if (code >= 0) Put16(file, static_cast<size_t>(code));
}

std::string Section(const std::string& guid, int64_t start, int64_t finish, int i) {
  return "[" + guid + "]\r\nREMOTE_STIME=" + std::to_string(start) + "\r\nREMOTE_FTIME=" +
         std::to_string(finish) + "\r\nOWNER_ID=op" + std::to_string(i % 8) +
         "\r\nAGENT_PC=PC-" + std::to_string(i % 1500) + "\r\nAGENT_IP=10.0." +
         std::to_string(i % 250) + "." + std::to_string(i % 199) +
         "\r\nAGENT_OS=Windows 11 Pro\r\nSTEP_TRACE=1\r\n";
}

// A session's logs: chat lines of about 100 bytes until chat_bytes, four a
// second; history, a transfer and debug lines around them.
int64_t WriteSession(const fs::path& folder, int64_t start, uint64_t chat_bytes) {
  fs::create_directories(folder);
  std::string chat, history, trans, debug;
  int64_t k = 0;
  for (; chat.size() < chat_bytes; ++k) {
    AddRecord(&chat, start + k / 4,
              std::string(k % 2 ? "agent: " : "op: ") +
                  "I can see the screen now, open the invoice \"" + std::to_string(k) +
                  "\" again, please\tthanks");
    if (k % 1000 == 0) AddRecord(&debug, start + k / 4, "frame sent", k % 3000 == 0 ? 2 : 0);
  }
  int64_t finish = start + k / 4 + 1;
  AddRecord(&history, start, "remote control started");
  AddRecord(&trans, start + 30, "sent C:\\Support\\update.msi (2418688 bytes)", 1);
  AddRecord(&history, finish, "remote control ended");
  std::ofstream(folder / "VQMessage.log", std::ios::binary) << chat;
  std::ofstream(folder / "VQHistory.log", std::ios::binary) << history;
  std::ofstream(folder / "VQTrans.log", std::ios::binary) << trans;
  std::ofstream(folder / "VQDbg.log", std::ios::binary) << debug;
  return finish;
}

struct Run {
  double seconds = -1;  // -1: the command failed
  double peak_mb = 0;
  std::vector<double> times;  // each run's, for bench/run-all's rows
  std::vector<double> peaks_mb;
};

// The command through the shell, its output thrown away: the best time of
// runs, and the largest peak memory. The shell starts from a small process
// of its own (a fork of this one would count this one's memory as its own),
// which reports the peak of what it waited for.
Run Measure(const std::string& command, int runs, const fs::path& scratch) {
  Run best;
  const std::string peak_file = (scratch / "peak").string();
  for (int i = 0; i < runs; ++i) {
    auto begin = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
      execl("/usr/bin/time", "time", "-f", "%M", "-o", peak_file.c_str(), "/bin/sh", "-c",
            (command + " > /dev/null").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      return Run();
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    if (best.seconds < 0 || took.count() < best.seconds) best.seconds = took.count();
    double kilobytes = 0;
    std::ifstream(peak_file) >> kilobytes;
    best.peak_mb = std::max(best.peak_mb, kilobytes / 1024.0);
    best.times.push_back(took.count());
    best.peaks_mb.push_back(kilobytes / 1024.0);
  }
  return best;
}

bool g_ok = true;

// The names of the rows shown so far, by their figures: a baseline's name
// for the rows file.
std::map<const Run*, std::string> g_names;

// Each run of a row beside the same run of its baseline, with the goal's
// terms, to the rows file of bench/run-all.
void WriteRows(const char* name, const Run& run, const Run* baseline, double most_ratio,
               double most_seconds, double most_mb) {
  std::string goal;
  auto term = [&goal](const char* format, double bound) {
    char text[64];
    std::snprintf(text, sizeof text, format, bound);
    goal += (goal.empty() ? "" : ", ") + std::string(text);
  };
  if (most_ratio > 0) term("<= %gx", most_ratio);
  if (most_seconds > 0) term("< %g s", most_seconds);
  if (most_mb > 0) term("< %g MB", most_mb);
  if (run.times.empty()) vqlog::bench::WriteRow({name, -1, "s", "", -1, goal, -1});
  for (size_t i = 0; i < run.times.size(); ++i) {
    bool paired = baseline != nullptr && i < baseline->times.size();
    vqlog::bench::WriteRow({name, run.times[i], "s", paired ? g_names[baseline] : "",
                            paired ? baseline->times[i] : -1, goal,
                            static_cast<int64_t>(run.peaks_mb[i] * 1024)});
  }
}

// One row: time, peak memory, the ratio to its baseline and the goal.
void Row(const char* name, const Run& run, const Run* baseline = nullptr,
         double most_ratio = 0, double most_seconds = 0, double most_mb = 0) {
  g_names[&run] = name;
  WriteRows(name, run, baseline, most_ratio, most_seconds, most_mb);
  if (run.seconds < 0) {
    std::printf("  %-46s failed\n", name);
    g_ok = false;
    return;
  }
  std::printf("  %-46s %8.3f s %8.1f MB", name, run.seconds, run.peak_mb);
  std::string goal;
  bool met = true;
  if (baseline != nullptr && baseline->seconds > 0) {
    double ratio = run.seconds / baseline->seconds;
    std::printf(" %7.2fx", ratio);
    if (most_ratio > 0) {
      goal += " <= " + std::to_string(most_ratio).substr(0, 3) + "x";
      met = met && ratio <= most_ratio;
    }
  } else {
    std::printf("         ");
  }
  if (most_seconds > 0) {
    goal += " < " + std::to_string(most_seconds).substr(0, 3) + " s";
    met = met && run.seconds < most_seconds;
  }
  if (most_mb > 0) {
    goal += " < " + std::to_string(static_cast<int>(most_mb)) + " MB";
    met = met && run.peak_mb < most_mb;
  }
  if (!goal.empty()) std::printf("   goal%s: %s", goal.c_str(), met ? "met" : "MISSED");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  bool keep = false;  // --keep: the generated logs stay, for a profiler
  int sessions = 20000;
  int listed = 1000000;  // sessions of the index that vqlog sessions lists
  uint64_t chat_bytes = 193u << 20;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
      sessions = 200;
      listed = 2000;
      chat_bytes = 2u << 20;
    } else if (arg == "--keep") {
      keep = true;
    } else if (arg == "--sessions" && i + 1 < argc) {
      sessions = std::atoi(argv[++i]);
    } else if (arg == "--listed" && i + 1 < argc) {
      listed = std::atoi(argv[++i]);
    } else if (arg == "--chat-mb" && i + 1 < argc) {
      chat_bytes = static_cast<uint64_t>(std::atoi(argv[++i])) << 20;
    }
  }
  int runs = vqlog::bench::RowRuns(quick ? 1 : 3);
  fs::path base = fs::temp_directory_path() /
                  ("vqlog-stream-bench-" + std::to_string(getpid()));
  fs::path one = base / "one", many = base / "many";
  int64_t now = static_cast<int64_t>(std::time(nullptr));

  // The large session, started so long ago that its clock times all lie
  // before now.
  int64_t start = now - static_cast<int64_t>(chat_bytes / 25) - 86400;
  fs::create_directories(one / "VQLog");
  int64_t finish = WriteSession(one / "VQLog" / kGuid, start, chat_bytes);
  std::ofstream(one / "VQLog" / "VQIndex.db", std::ios::binary) << Section(kGuid, start, finish, 1);
  // The many sessions, over the 60 days before now.
  fs::create_directories(many / "VQLog");
  std::string index;
  for (int i = 0; i < sessions; ++i) {
    char guid[64];
    std::snprintf(guid, sizeof guid, "{%08X-0000-4000-8000-%012X}", i * 2654435761u, i);
    int64_t begin = now - 60 * 86400 + static_cast<int64_t>(i) * 60 * 86400 / sessions;
    int64_t end = WriteSession(many / "VQLog" / guid, begin, 4000 + (i * 7919) % 40000);
    index += Section(guid, begin, end, i);
  }
  std::ofstream(many / "VQLog" / "VQIndex.db", std::ios::binary) << index;
  // An index alone, of sessions 37 s apart, for the listing.
  fs::path list = base / "list";
  fs::create_directories(list / "VQLog");
  {
    std::ofstream out(list / "VQLog" / "VQIndex.db", std::ios::binary);
    std::string sections;
    for (int i = 0; i < listed; ++i) {
      char guid[64];
      std::snprintf(guid, sizeof guid, "{%08X-0000-4000-8000-%012X}", i * 2654435761u, i);
      int64_t begin = now - 37LL * listed - 86400 + 37LL * i;
      sections += Section(guid, begin, begin + 600 + i % 900, i);
      if (sections.size() >= (1 << 20)) {
        out << sections;
        sections.clear();
      }
    }
    out << sections;
  }
  std::printf("%s (best of %d): one session with a %.0f MB chat log; %d sessions; an index of %d\n",
              quick ? "quick pass, figures not meaningful" : "figures", runs,
              chat_bytes / 1048576.0, sessions, listed);
  std::printf("  %-46s %10s %11s %8s\n", "", "time", "peak", "ratio");

  const std::string vqlog = std::string(VQLOG_PROGRAM) + " --no-pager --root '";
  const std::string writer = std::string(MIN_JSON_WRITER) + " '";
  const std::string session_files = "'" + (one / "VQLog" / kGuid).string() + "'/*";
  Run cat_one = Measure("cat " + session_files, runs, base);
  Row("baseline: cat of the session's files", cat_one);
  Run min_one = Measure(writer + one.string() + "' '" + kGuid + "'", runs, base);
  Row("baseline: minimal JSON writer", min_one, &cat_one);
  const std::string show = vqlog + one.string() + "' show '" + kGuid + "'";
  Row("show GUID", Measure(show, runs, base), &min_one, 3.0, 0, 20);
  Row("show GUID -n 10", Measure(show + " -n 10", runs, base), &min_one, 0, 0.5, 20);
  Row("show GUID --json", Measure(show + " --json", runs, base), &min_one, 3.0, 0, 20);

  Run cat_many =
      Measure("find '" + (many / "VQLog").string() + "' -type f -exec cat {} +", runs, base);
  Row("baseline: cat of every file", cat_many);
  Run min_many = Measure(writer + many.string() + "'", runs, base);
  Row("baseline: minimal JSON writer, every session", min_many, &cat_many);
  Row("export", Measure(vqlog + many.string() + "' export --quiet", runs, base), &min_many, 1.3);

  const std::string index_file = "'" + (list / "VQLog" / "VQIndex.db").string() + "'";
  // Into a pipe: GNU grep stops at the first match when it writes to /dev/null.
  Run count = Measure("grep -c '^\\[' " + index_file + " | cat", runs, base);
  Row("baseline: grep -c '^\\[' of the index", count);
  const std::string sessions_command = vqlog + list.string() + "' sessions";
  // The library's listing with next to nothing written: what vqlog adds is
  // the rest of a listing's time.
  Run floor = Measure(sessions_command + " -n 1", runs, base);
  Row("sessions -n 1 (the library's listing)", floor, &count);
  Row("sessions, piped", Measure(sessions_command, runs, base), &floor, 0, 2.0);
  Row("sessions --json, piped", Measure(sessions_command + " --json", runs, base), &floor, 0, 2.0);

  std::error_code error;
  if (keep) {
    std::printf("the logs stay in %s\n", base.string().c_str());
  } else {
    fs::remove_all(base, error);
  }
  if (!g_ok) std::fprintf(stderr, "a command failed\n");
  return g_ok ? 0 : 1;
}
