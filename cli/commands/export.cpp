// vqlog export: every session and record as JSON Lines, to standard output
// or a file; progress on standard error when it is a terminal.
#include <CLI/CLI.hpp>
#include <optional>
#include <vector>

#include "commands/command.h"
#include "host/host.h"
#include "model/records.h"
#include "output/json_lines.h"
#include "output/text.h"

namespace vqlog::cli {
namespace {

// Sessions per progress line of a long export.
constexpr size_t kProgressSessions = 100;

struct ExportOptions {
  FilterOptions filters;
  SessionFilter filter;           // filters, parsed by Check
  std::vector<std::string> logs;  // --log: the logs to export (empty: all)
  bool fields = false;            // --fields: the session's fields on every record
  bool quiet = false;             // --quiet: no progress and no summary
  std::string out;                // --out FILE; empty: standard output
};

int ExportSessions(Logs& logs, const ExportOptions& options, std::FILE* out, std::FILE* err) {
  std::vector<Session> sessions = SelectSessions(logs, options.filter);
  std::vector<int> types = SelectedTypes(options.logs);
  if (types.empty()) types.assign(std::begin(kRecordTypes), std::end(kRecordTypes));
  std::FILE* file = out;
  if (!options.out.empty()) {
    file = OpenFile(options.out, "wb");
    if (file == nullptr) throw Failure(kExitError, "cannot write " + options.out);
  }
  bool progress = !options.quiet && IsTerminal(err) && sessions.size() > kProgressSessions;
  bool failed_read = false;
  size_t records = 0;
  int64_t now = Now();
  for (size_t i = 0; i < sessions.size(); ++i) {
    const Session& s = sessions[i];
    const SessionView view = ViewOf(s, now);
    Json session;
    session["log"] = "session";
    AddSessionFields(view, &session);
    WriteLine(file, Dump(session));
    std::vector<LogRead> reads;
    std::vector<Record> timed;
    for (int type : types) {
      reads.push_back(logs.ReadLog(s.guid, type, StampYear(s)));
      ReportRead(err, reads.back(), &failed_read);
      for (const Record& r : reads.back().records) {
        if (type != LOG_SYSTEM && type != LOG_CONSULT) timed.push_back(r);
      }
    }
    std::optional<int64_t> offset = RecorderOffset(&s, timed, now);
    for (const LogRead& read : reads) {
      for (size_t k = 0; k < read.records.size(); ++k) {
        Json j;
        if (options.fields) {
          AddSessionFields(view, &j);
        } else {
          j["guid"] = view.guid;
        }
        AddRecordFields(read.records[k], k + 1, offset, &j);
        WriteLine(file, Dump(j));
      }
      records += read.records.size();
    }
    if (progress && (i + 1) % kProgressSessions == 0) {
      std::fprintf(err, "vqlog: exported %zu of %zu sessions\r", i + 1, sessions.size());
      std::fflush(err);
    }
    if (std::ferror(file) != 0) break;
  }
  if (progress) std::fprintf(err, "\n");
  bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
  if (file != out && std::fclose(file) != 0) failed = true;
  std::string target = options.out.empty() ? "standard output" : options.out;
  if (failed) throw Failure(kExitError, "cannot write " + target);
  if (file != out && !options.quiet) {
    std::fprintf(err, "vqlog: exported %s and %s to %s\n",
                 Count(sessions.size(), "session", "sessions").c_str(),
                 Count(records, "record", "records").c_str(), target.c_str());
  }
  return failed_read && records == 0 ? kExitError : kExitDone;
}

class Export : public CommandRun {
 public:
  explicit Export(CLI::App* command) {
    AddFilterOptions(command, &options_.filters);
    command->add_option("--log", options_.logs, "only these logs (default: all)")
        ->option_text(kLogChoices)
        ->check(CLI::IsMember(kLogNames))
        ->delimiter(',');
    command->add_flag("--fields", options_.fields,
                      "the session's fields on every record, not only on its session line");
    command->add_flag("-q,--quiet", options_.quiet, "no progress and no summary");
    command->add_option("--out", options_.out, "write to FILE instead of standard output")
        ->option_text("FILE");
  }

  void Check(const std::string&) override {
    options_.filter = SessionFilter::Parse(options_.filters, Now());
  }

  int Run(const Context& context) override {
    return ExportSessions(*context.logs, options_, context.out, context.err);
  }

 private:
  ExportOptions options_;
};

}  // namespace

std::unique_ptr<CommandRun> AddExport(CLI::App* command) {
  return std::make_unique<Export>(command);
}

}  // namespace vqlog::cli
