// vqlog's everyday questions at scale, each beside the baseline of piping
// an export through jq, in one run: search for a text, sessions with filters,
// and one session shown. The logs are generated straight into their files
// (20,000 sessions over 60 days, about 510 MB; --quick: 200), in the layout
// that the library writes and reads. --no-jq: without the jq baselines.
// Then vqlog sessions over an index of 1,000,000 sessions beside grep -c
// (--index-sessions N; --quick: 2,000).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "rows.h"
#include "search_rows.h"

namespace {

namespace fs = std::filesystem;

// Generate puts this word into a few sessions, and none of the phrases contains it. The regular
// expressions in main match it too. It goes into shell commands unquoted, so keep it free of
// special characters.
constexpr char kNeedle[] = "invoice-7731";
// These names serve twice, as the baseline's own row and as the baseline named in the rows
// compared with it, so both uses must stay identical.
constexpr char kJqText[] = "baseline: export | jq (text holds a word)";
constexpr char kJqOwner[] = "baseline: export | jq (an operator's sessions)";

// Chat in ten languages, as the generated sessions speak.
const char* const kPhrases[] = {
    "Hello, I can see your screen now, could you open the invoice again?",
    "Guten Tag, ich sehe jetzt Ihren Bildschirm. Bitte \xc3\xb6"
    "ffnen Sie die Rechnung.",
    "Bonjour, je vois votre \xc3\xa9"
    "cran, pouvez-vous rouvrir la facture ?",
    "Hola, ya veo su pantalla, \xc2\xbfpuede abrir la factura otra vez?",
    "Ciao, vedo il suo schermo, pu\xc3\xb2 riaprire la fattura?",
    "\xd0\x97\xd0\xb4\xd1\x80\xd0\xb0\xd0\xb2\xd1\x81\xd1\x82\xd0\xb2\xd1\x83\xd0\xb9\xd1\x82\xd0"
    "\xb5, \xd1\x8f \xd0\xb2\xd0\xb8\xd0\xb6\xd1\x83 \xd0\xb2\xd0\xb0\xd1\x88 \xd1\x8d\xd0\xba\xd1"
    "\x80\xd0\xb0\xd0\xbd.",
    "\xe4\xbd\xa0\xe5\xa5\xbd\xef\xbc\x8c\xe6\x88\x91\xe7\x8e\xb0\xe5\x9c\xa8\xe8\x83\xbd\xe7\x9c"
    "\x8b\xe5\x88\xb0\xe4\xbd\xa0\xe7\x9a\x84\xe5\xb1\x8f\xe5\xb9\x95\xe3\x80\x82",
    "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf\xe3\x80\x81\xe7\x94\xbb\xe9\x9d"
    "\xa2\xe3\x81\x8c\xe8\xa6\x8b\xe3\x81\x88\xe3\x81\xbe\xe3\x81\x99\xe3\x80\x82",
    "Ol\xc3\xa1, j\xc3\xa1 vejo o seu ecr\xc3\xa3, pode abrir a fatura?",
    "Merhaba, ekran\xc4\xb1n\xc4\xb1z\xc4\xb1 g\xc3\xb6r\xc3\xbcyorum, faturay\xc4\xb1 "
    "a\xc3\xa7"
    "abilir misiniz?",
};

// Low byte first, and only the low 16 bits: 300 (0x012C) becomes 2C 01. A larger value would lose
// its upper bits, so a record with its stamp and zero byte must stay within 65535 bytes.
void Put16(std::string* out, size_t value) {
  *out += static_cast<char>(value & 0xFF);
  *out += static_cast<char>((value >> 8) & 0xFF);
}

// Local time, 20 characters with the closing space. localtime returns a shared buffer, so the
// result is copied at once.
std::string Stamp(int64_t time) {
  std::time_t t = static_cast<std::time_t>(time);
  std::tm local = *std::localtime(&t);
  char text[32];
  std::strftime(text, sizeof text, "[%m/%d/%y %H:%M:%S] ", &local);
  return text;
}

// A record is a 16-bit length, the stamped text, a zero byte and, for logs that carry one, a
// 16-bit code. The length counts the zero byte but neither itself nor the code: "hello" gives 20 +
// 5 + 1 = 26, written as 1A 00.
void AddRecord(std::string* file, int64_t time, const std::string& text, int code = -1) {
  std::string stamped = Stamp(time) + text;
  Put16(file, stamped.size() + 1);
  *file += stamped;
  *file += '\0';
  // 0 is a code like the others and is written; only a negative value means none.
  if (code >= 0) Put16(file, static_cast<size_t>(code));
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  // Binary mode keeps the zero bytes and line ends as they are. The temporary stream closes at the
  // end of the statement, so the file is complete on return.
  std::ofstream(path, std::ios::binary) << bytes;
}

// N sessions started over the 60 days before now, by eight operators.
// Returns the GUID of one session that mentions the needle.
std::string Generate(const fs::path& root, int sessions) {
  fs::path folder = root / "VQLog";
  fs::create_directories(folder);
  // The fixed seed gives the same line counts in each run, so runs with equal options have the
  // same amount of text; only the times follow the clock.
  std::mt19937 random(7);
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::string index;
  std::string marked;
  uint64_t bytes = 0;
  for (int i = 0; i < sessions; ++i) {
    char guid[64];
    // The unsigned product wraps at 32 bits and scatters the GUIDs out of start order, while the
    // last field keeps them unique: i = 1 gives {9E3779B1-0000-4000-8000-000000000001}.
    std::snprintf(guid, sizeof guid, "{%08X-0000-4000-8000-%012X}", i * 2654435761u, i);
    // Multiplying before dividing keeps the spacing even: 20,000 sessions lie 259.2 s apart, so i
    // = 5 starts exactly 1296 s after the first.
    int64_t start = now - 60 * 86400 + static_cast<int64_t>(i) * 60 * 86400 / sessions;
    // 100 to 399 lines, one every 7 s, so a session lasts from 700 to 2793 s and finishes 7 s
    // after its last line.
    int lines = 100 + static_cast<int>(random() % 300);
    int64_t finish = start + lines * 7;
    index += std::string("[") + guid + "]\r\nREMOTE_STIME=" + std::to_string(start) +
             "\r\nOWNER_ID=op" + std::to_string(i % 8) + "\r\nAGENT_PC=PC-" +
             std::to_string(i % 1500) + "\r\nAGENT_IP=10.0." + std::to_string(i % 250) + "." +
             std::to_string(i % 199) + "\r\nAGENT_OS=Windows 11 Pro\r\nSTEP_TRACE=0\r\n";
    // One in ten sessions never finished.
    if (i % 10 != 3) index += "REMOTE_FTIME=" + std::to_string(finish) + "\r\n";
    fs::path session = folder / guid;
    fs::create_directory(session);
    std::string chat, history, trans;
    // Sessions 17, 517, 1017 and so on: 40 of 20,000, but just one of the 200 with --quick. Fewer
    // than 18 sessions leave the returned GUID empty, and the show rows need one.
    bool mention = i % 500 == 17;
    if (mention && marked.empty()) marked = guid;
    for (int k = 0; k < lines; ++k) {
      // Each session starts one phrase further on than the one before, so the languages mix. The
      // 10 must stay the number of phrases.
      std::string text = std::string(k % 2 ? "agent: " : "op: ") + kPhrases[(i + k) % 10];
      // Once in a session, in its middle line.
      if (mention && k == lines / 2) text += std::string(" (") + kNeedle + ")";
      AddRecord(&chat, start + k * 7, text);
    }
    AddRecord(&history, start, "remote control started");
    AddRecord(&history, finish, "remote control ended");
    if (i % 3 == 0)
      AddRecord(&trans, start + 30, "sent C:\\Support\\update.msi (2418688 bytes)", 1);
    WriteFile(session / "VQMessage.log", chat);
    WriteFile(session / "VQHistory.log", history);
    // Two sessions in three have no transfer and get no file at all, rather than an empty one.
    if (!trans.empty()) WriteFile(session / "VQTrans.log", trans);
    bytes += chat.size() + history.size() + trans.size();
  }
  WriteFile(folder / "VQIndex.db", index);
  std::printf("generated %d sessions, %.0f MB of logs, in %s\n", sessions, bytes / 1e6,
              root.string().c_str());
  return marked;
}

// The seconds and the peak resident memory of each run of a command.
struct Timed {
  std::vector<double> seconds;  // empty when it failed
  // Runs parallel to seconds: entry i of both belongs to run i.
  std::vector<int64_t> peaks_kb;
};

// An index of N finished sessions and no logs: the listing at scale.
void GenerateIndex(const fs::path& root, int sessions) {
  fs::create_directories(root / "VQLog");
  std::ofstream index(root / "VQLog" / "VQIndex.db", std::ios::binary);
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (int i = 0; i < sessions; ++i) {
    // A section takes at most 186 bytes with ten-digit times. Longer fields need a larger buffer,
    // as snprintf would cut the section short.
    char section[400];
    // The cast comes first because the product needs 64 bits: in 32 bits it would overflow from i
    // = 63 on. A million sessions lie 34.56 s apart.
    int64_t start = now - 400 * 86400 + static_cast<int64_t>(i) * 400 * 86400 / sessions;
    std::snprintf(section, sizeof section,
                  "[{%08X-0000-4000-8000-%012X}]\r\nREMOTE_STIME=%lld\r\nOWNER_ID=op%d\r\n"
                  "AGENT_PC=PC-%d\r\nAGENT_IP=10.0.%d.%d\r\nAGENT_OS=Windows 11 Pro\r\n"
                  "STEP_TRACE=0\r\nREMOTE_FTIME=%lld\r\n",
                  i * 2654435761u, i, static_cast<long long>(start), i % 8, i % 1500, i % 250,
                  i % 199, static_cast<long long>(start + 1800));
    index << section;
  }
}

// Runs a shell command once (as often as bench/run-all asks), through GNU
// time for its peak memory.
Timed Time(const std::string& command, const fs::path& scratch) {
  // Makes the whole command one single-quoted word for the inner sh, so that time covers a
  // complete pipeline and not just its first program. A quote inside closes the word, adds an
  // escaped quote and opens it again: a'b becomes 'a'\''b'.
  std::string quoted = "'";
  for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  const std::string peak_file = (scratch / "peak").string();
  Timed timed;
  for (int i = vqlog::bench::RowRuns(1); i > 0; --i) {
    // The clock runs outside the shell, so starting the shells and time is part of each figure,
    // the baselines' included.
    auto begin = std::chrono::steady_clock::now();
    int status =
        std::system(("/usr/bin/time -f %M -o '" + peak_file + "' sh -c " + quoted).c_str());
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    // One failed run discards the earlier ones too; an empty result is how callers recognise
    // failure.
    if (status != 0) return {};
    // Stays -1 if the peak file cannot be opened.
    int64_t peak = -1;
    std::ifstream(peak_file) >> peak;
    timed.seconds.push_back(took.count());
    timed.peaks_kb.push_back(peak);
  }
  return timed;
}

double Best(const std::vector<double>& times) {
  // -1 stands for a failed command; Figure prints no ratio when either side has it.
  return times.empty() ? -1 : *std::min_element(times.begin(), times.end());
}

// A row, each of its runs beside the same run of its baseline in the rows
// file.
void Figure(const char* name, const Timed& timed, const Timed& baseline = {},
            const char* baseline_name = "") {
  const std::vector<double>& times = timed.seconds;
  // A failed command still gets a row, with -1 as its time, so it does not vanish from the rows
  // file.
  if (times.empty()) vqlog::bench::WriteRow({name, -1, "s", "", -1, "", -1});
  for (size_t i = 0; i < times.size(); ++i) {
    // Without a partner run, as under --no-jq, the row goes out with an empty baseline name and
    // -1.
    bool paired = i < baseline.seconds.size();
    vqlog::bench::WriteRow({name, times[i], "s", paired ? baseline_name : "",
                            paired ? baseline.seconds[i] : -1, "", timed.peaks_kb[i]});
  }
  // The printed ratio sets best against best: 0.2 s beside a baseline of 3 s gives 15.0x.
  double seconds = Best(times);
  std::printf("  %-46s %8.3f s", name, seconds);
  if (seconds > 0 && Best(baseline.seconds) > 0)
    std::printf("   %6.1fx faster than the baseline", Best(baseline.seconds) / seconds);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  bool jq = true;
  int sessions = 20000;
  int index_sessions = 1000000;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Options apply in order, and --quick sets both counts: "--quick --sessions 500" runs 500
    // sessions, the reverse order 200. An option that lacks its number at the end of the line is
    // ignored.
    if (arg == "--quick") {
      quick = true;
      sessions = 200;
      index_sessions = 2000;
    } else if (arg == "--index-sessions" && i + 1 < argc) {
      index_sessions = std::atoi(argv[++i]);
    } else if (arg == "--no-jq") {
      jq = false;
    } else if (arg == "--sessions" && i + 1 < argc) {
      sessions = std::atoi(argv[++i]);
    }
  }
  // The clock count in the name keeps this run's logs apart from those of other runs.
  fs::path root = fs::temp_directory_path() /
                  ("vqlog-bench-" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::string marked = Generate(root, sessions);
  // The prefix of the commands below; its closing space separates the subcommand. The path stands
  // in single quotes, so it must not contain one.
  std::string vqlog = std::string(VQLOG_PROGRAM) + " --no-pager --root '" + root.string() + "' ";
  std::string quiet = " > /dev/null";
  std::printf("%s (%d sessions)\n", quick ? "quick pass, figures not meaningful" : "figures",
              sessions);

  // --no-jq: without the two baselines through jq, which take most of the
  // time (bench/run-all sets the rows beside grep and ripgrep).
  Timed baseline, owner_baseline;
  // Under --no-jq both baselines stay empty, and the rows below appear without a ratio.
  if (jq) {
    // The // "" gives objects without a text an empty one, as contains would stop with an error on
    // null.
    baseline = Time(vqlog + "export --quiet | jq -c 'select((.text // \"\") | contains(\"" +
                        kNeedle + "\"))'" + quiet,
                    root);
    Figure(kJqText, baseline);
  }
  Timed search = Time(vqlog + "search " + kNeedle + quiet, root);
  Figure("search WORD", search, baseline, kJqText);
  Timed regex = Time(vqlog + "search --regex 'invoice-77[0-9]+'" + quiet, root);
  Figure("search --regex RE", regex, baseline, kJqText);
  if (jq) {
    // The operators take turns, so op3 has every eighth session: 2,500 of 20,000.
    owner_baseline = Time(vqlog +
                              "export --quiet --log history | jq -c "
                              "'select(.log == \"session\" and .ownerId == \"op3\")'" +
                              quiet,
                          root);
    Figure(kJqOwner, owner_baseline);
  }
  Timed owner = Time(vqlog + "sessions --owner op3 --since -7d" + quiet, root);
  Figure("sessions --owner op3 --since -7d", owner, owner_baseline, kJqOwner);
  Timed list = Time(vqlog + "sessions" + quiet, root);
  Figure("sessions (the whole index)", list, owner_baseline, kJqOwner);
  Timed show = Time(vqlog + "show '" + marked + "'" + quiet, root);
  Figure("show GUID (one session, with its header)", show, owner_baseline, kJqOwner);
  Timed one_log = Time(vqlog + "show '" + marked + "' --log message" + quiet, root);
  Figure("show GUID --log message (no index read)", one_log, owner_baseline, kJqOwner);

  std::error_code error;
  // Reads the same generated logs, so it has to come before root is removed.
  bool compared = SearchRows(vqlog, (root / "VQLog").string(), kNeedle, "invoice-77[0-9]+");
  // The listing of a large index (--index-sessions N; 0: none).
  bool listed = true;
  if (index_sessions > 0) {
    // A folder beside root, not in it, so the large index does not mix with the generated logs.
    fs::path large = root.string() + "-index";
    GenerateIndex(large, index_sessions);
    listed = IndexRows(std::string(VQLOG_PROGRAM) + " --no-pager --root '" + large.string() + "' ",
                       (large / "VQLog").string(), index_sessions);
    fs::remove_all(large, error);
  }

  // With the error argument, a failed removal neither throws nor changes the exit code.
  fs::remove_all(root, error);
  // The jq baselines count only when they were asked for; otherwise --no-jq would always end as a
  // failure.
  bool ran = (!jq || (!baseline.seconds.empty() && !owner_baseline.seconds.empty())) &&
             !search.seconds.empty() && !regex.seconds.empty() && !owner.seconds.empty() &&
             !list.seconds.empty() && !show.seconds.empty() && !one_log.seconds.empty() &&
             compared && listed;
  if (!ran) std::fprintf(stderr, "a command failed\n");
  return ran ? 0 : 1;
}
