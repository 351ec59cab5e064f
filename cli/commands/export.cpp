// vqlog export: every session and record as JSON Lines, to standard output
// or a file; progress on standard error when it is a terminal.
#include <CLI/CLI.hpp>
#include <optional>
#include <vector>

#include "commands/command.h"
#include "commands/export.h"
#include "host/host.h"
#include "model/merged_logs.h"
#include "model/records.h"
#include "output/json_lines.h"
#include "output/format.h"
#include "output/line_text.h"
#include "output/text.h"

namespace vqlog::cli {

ExportedSession::ExportedSession(const Session& s, int64_t now, bool utc) : view(ViewOf(s, now)) {
  if (utc) {
    view.start_iso = FormatUtc(s.start_time);
    if (view.finish_time) view.finish_iso = FormatUtc(*view.finish_time);
  }
  // Every line has a timestamp for tools that order lines by time: the
  // session's start for those without a time of their own.
  start = view.start_iso.empty() ? FormatUtc(s.start_time) : view.start_iso;
}

void WriteExportedSession(const ExportedSession& s, std::string_view machine, JsonWriter* out) {
  out->Begin();
  out->Field("log", "session");
  if (!machine.empty()) out->Field("machine", machine);
  WriteSessionFields(s.view, out);
  out->Field("timestamp", s.start);
  out->End();
}

void WriteExportedRecord(const ExportedSession& s, const Record& r, size_t seq,
                         const std::string& iso, std::optional<int64_t> offset, bool fields,
                         bool utc, std::string_view machine, std::string* scratch,
                         JsonWriter* out) {
  out->Begin();
  if (!machine.empty()) out->Field("machine", machine);
  if (fields) {
    WriteSessionFields(s.view, out);
  } else {
    out->Field("guid", s.view.guid);
  }
  WriteRecordFields(r, seq, offset, out, &iso);
  if (iso.empty()) {
    out->Field("timestamp", s.start);
  } else if (!offset) {
    out->Field("timestamp", iso);  // the recording machine's clock
  } else if (utc) {
    scratch->clear();
    AppendUtc(ClockOfIso(iso) - *offset, scratch);
    out->Field("timestamp", *scratch);
  } else {
    *scratch = iso;
    *scratch += KeptOffsetText(*offset);
    out->Field("timestamp", *scratch);
  }
  out->End();
}

namespace {

// Sessions per progress line of a long export.
constexpr size_t kProgressSessions = 100;

// The most of a session's records that an export holds at once, in bytes.
constexpr size_t kHeldBytes = 16 << 20;

struct ExportOptions {
  FilterOptions filters;
  SessionFilter filter;           // filters, parsed by Check
  std::vector<std::string> logs;  // --log: the logs to export (empty: all)
  bool fields = false;            // --fields: the session's fields on every record
  bool quiet = false;             // --quiet: no progress and no summary
  bool utc = false;               // --utc: the sessions' times and timestamps in UTC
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
  JsonWriter writer(file);
  // A session's records are held until its offset is known, as far as
  // kHeldBytes: a larger session is read a second time instead.
  std::vector<PackedLog> held(types.size());
  for (size_t i = 0; i < sessions.size(); ++i) {
    const Session& s = sessions[i];
    const ExportedSession exported(s, now, options.utc);
    WriteExportedSession(exported, "", &writer);
    OffsetSample samples[LOG_DEBUG + 1];
    size_t held_bytes = 0;
    bool whole = true;
    std::string iso;
    for (size_t k = 0; k < types.size(); ++k) {
      held[k].Clear();
      LogRead read = logs.StreamLog(s.guid, types[k], [&](Record&& r) {
        std::string_view rest;
        if (StampOf(r, &iso, &rest)) {
          samples[r.type].Add(r, iso);
        } else {
          iso.clear();
        }
        if (!whole) return;
        held_bytes += r.bytes.size() + sizeof r;
        if (held_bytes > kHeldBytes) {
          whole = false;
          for (PackedLog& log : held) log.Release();
          return;
        }
        held[k].Add(r, iso);
      }, nullptr, StampYear(s));
      ReportRead(err, read, &failed_read);
    }
    std::vector<Record> kept;
    for (OffsetSample& sample : samples) {
      for (Record& r : std::move(sample).Records()) kept.push_back(std::move(r));
    }
    std::optional<int64_t> offset = RecorderOffset(&s, kept, now);
    std::string stamp_iso;
    // A record, with its clock time as ISO text (empty when it has none).
    auto write = [&](Record& r, size_t seq, const std::string& iso) {
      WriteExportedRecord(exported, r, seq, iso, offset, options.fields, options.utc, "",
                          &stamp_iso, &writer);
      ++records;
      return true;
    };
    // Each session's records in time order, as show's timeline has them.
    if (whole) {
      MergePacked(types, held, true, write);
    } else {
      std::vector<LogRead> again;  // what it says, the first read said
      ReadMerged(logs, s.guid, types, MergeRule{true, false, StampYear(s)}, write, &again);
    }
    if (progress && (i + 1) % kProgressSessions == 0) {
      std::fprintf(err, "vqlog: exported %zu of %zu sessions\r", i + 1, sessions.size());
      std::fflush(err);
    }
    // A reader that went away ends the export at the next write.
    if (!writer.ok() || std::ferror(file) != 0) break;
  }
  if (progress) std::fprintf(err, "\n");
  bool failed = !writer.Flush() || std::fflush(file) != 0 || std::ferror(file) != 0;
  // A reader of standard output that stopped early wanted no more.
  if (failed && file == out && ReaderWentAway(out, errno)) return kExitDone;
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
    command->add_flag("--utc", options_.utc,
                      "the sessions' start and finish and every timestamp in UTC (a record's "
                      "where its clock's offset is known)");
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
