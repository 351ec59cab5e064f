// vqlog show: one session's records, merged or one log, and with --follow
// the records appended until the session finishes.
#include "commands/show.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/command.h"
#include "host/host.h"
#include "model/merged_logs.h"
#include "model/records.h"
#include "output/format.h"
#include "output/json_lines.h"
#include "output/line_text.h"
#include "output/terminal.h"
#include "output/text.h"

namespace vqlog::cli {

void AppendShownRecord(const Record& record, size_t seq, bool timeline, bool json,
                       const ClockForm& form, std::string_view machine, std::string_view guid,
                       std::string* out) {
  std::string& to = *out;
  if (json) {
    JsonWriter line(&to);
    line.Begin();
    if (!machine.empty()) line.Field("machine", machine);
    line.Field("guid", guid);
    WriteRecordFields(record, seq, form.offset, &line);
    line.End();
  } else if (record.type == LOG_SYSTEM) {
    if (timeline) {
      to += "system block, " + std::to_string(record.bytes.size()) + " bytes:\n" +
            SystemText(record.bytes, "    ");
    } else {
      to += RecordText(record);
    }
  } else if (timeline && record.type == LOG_CONSULT) {
    to.append(TimeWidth(form), ' ').append("  consult  ");
    AppendEscaped(U(record.bytes), &to);
    to += '\n';
  } else if (timeline) {
    AppendTimelineLine(record, form, &to);
  } else {
    AppendRecordLine(record, &to);
  }
}

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void Interrupt(int) { g_interrupted = 1; }

}  // namespace

void EndOnSignals() {
  g_interrupted = 0;
  std::signal(SIGINT, Interrupt);
  std::signal(SIGTERM, Interrupt);
#ifdef SIGHUP
  std::signal(SIGHUP, Interrupt);
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe fails the next write instead
#endif
}

bool Ended() { return g_interrupted != 0; }

namespace {

// Prints records as show does, into a buffer written to out as it fills
// or, while holding, kept for later.
class RecordPrinter {
 public:
  RecordPrinter(const std::string& guid, bool utc, std::FILE* out)
      : guid_(U(guid)), utc_(utc), out_(out) {}
  ~RecordPrinter() { Flush(); }

  // False once out fails.
  bool Print(const Record& record, size_t seq, bool timeline, bool json,
             std::optional<int64_t> offset) {
    std::string& to = holding_ ? held_ : buffer_;
    AppendShownRecord(record, seq, timeline, json, {offset, utc_}, "", guid_, &to);
    if (buffer_.size() >= (1 << 16)) return Flush();
    return true;
  }

  // Writes what is buffered out. False once out fails.
  bool Flush() {
    if (!buffer_.empty()) WriteText(out_, buffer_);
    buffer_.clear();
    std::fflush(out_);
    return std::ferror(out_) == 0;
  }

  // While holding, what Print prints is kept, for TakeHeld to give back.
  void Hold(bool holding) { holding_ = holding; }
  std::string TakeHeld() { return std::move(held_); }

 private:
  std::string guid_;  // as UTF-8
  bool utc_;
  std::FILE* out_;
  std::string buffer_;
  bool holding_ = false;
  std::string held_;
};

// What show has printed of each log, so that a later look prints only what
// was appended. The system log is replaced by every write: it counts as new
// whenever its block differs from the one printed.
class ShowState {
 public:
  ShowState(Logs& logs, const ShowOptions& options, const std::string& guid, const Session* session,
            std::FILE* out, std::FILE* err)
      : logs_(logs),
        options_(options),
        guid_(guid),
        session_(session),
        err_(err),
        types_(SelectedTypes(options.log)),
        printer_(guid, options.utc, out) {}

  // Reads each selected log once, and prints what is new: the last limit
  // records only when limit >= 0. Returns how many records it printed.
  size_t PrintNew(int64_t limit = -1) {
    std::vector<std::vector<Record>> fresh;  // per log in types_, the new records
    std::vector<size_t> first_seq;           // per log, the seq of its first new record
    ReadFresh(&fresh, &first_seq);
    bool timeline = options_.log == "all";
    std::vector<Item> items = Merged(fresh, first_seq, timeline);
    size_t begin = 0;
    if (limit >= 0 && items.size() > static_cast<size_t>(limit)) {
      begin = items.size() - static_cast<size_t>(limit);
    }
    for (size_t i = begin; i < items.size(); ++i) {
      printer_.Print(*items[i].record, items[i].seq, timeline, options_.json, offset_);
    }
    if (!holding_) printer_.Flush();
    return items.size() - begin;
  }

  bool failed() const { return failed_ && !read_any_; }
  // While holding, what PrintNew prints is kept, for TakeHeld to give back.
  void Hold(bool holding) {
    holding_ = holding;
    printer_.Hold(holding);
  }
  std::string TakeHeld() { return printer_.TakeHeld(); }
  std::optional<int64_t> offset() const { return offset_; }
  void set_session(const Session* session) { session_ = session; }

 private:
  struct Item {
    const Record* record;
    size_t seq;
  };

  // Reads each selected log once: per log, the records not printed yet and
  // the seq of the first. Reports each distinct error or warning once.
  void ReadFresh(std::vector<std::vector<Record>>* fresh, std::vector<size_t>* first_seq) {
    for (int type : types_) {
      // A follow reads only what was appended since its last look.
      int year = session_ != nullptr ? StampYear(*session_) : 0;
      LogRead read = options_.follow ? logs_.ReadNew(guid_, type, &cursors_[type], year)
                                     : logs_.ReadLog(guid_, type, year);
      bool ignored = false;
      if (!read.error.empty() || !read.warnings.empty()) {
        if (reported_.insert(read.error + (read.warnings.empty() ? "" : read.warnings[0])).second) {
          ReportRead(err_, read, &ignored);
        }
      }
      if (!read.error.empty())
        failed_ = true;
      else
        read_any_ = true;
      std::vector<Record>& records = read.records;
      size_t& seen = seen_[type];
      fresh->emplace_back();
      first_seq->push_back(0);
      if (type == LOG_SYSTEM) {
        if (records.empty() || (seen > 0 && records.back().bytes == last_system_)) continue;
        last_system_ = records.back().bytes;
        first_seq->back() = ++seen;
        fresh->back().push_back(std::move(records.back()));
        continue;
      }
      // A log that shrank was cleared and written anew.
      size_t skip = seen;
      if (options_.follow) {
        if (cursors_[type].reset) seen = 0;
        cursors_[type].reset = false;
        skip = 0;
      } else if (records.size() < seen) {
        seen = skip = 0;
      }
      first_seq->back() = seen + 1;
      fresh->back().assign(std::make_move_iterator(records.begin() + static_cast<long>(skip)),
                           std::make_move_iterator(records.end()));
      if (!offset_known_) {
        std::string iso;
        std::string_view rest;
        for (const Record& r : fresh->back()) {
          if (StampOf(r, &iso, &rest)) samples_[type].Add(r, iso);
        }
      }
      seen += fresh->back().size();
    }
    if (!offset_known_) {
      std::vector<Record> kept;
      for (const OffsetSample& sample : samples_) {
        for (Record& r : OffsetSample(sample).Records()) kept.push_back(std::move(r));
      }
      offset_ = RecorderOffset(session_, kept, Now());
      if (offset_ || (session_ != nullptr && session_->finish_time != 0)) offset_known_ = true;
    }
  }

  // The merge: the head with the earliest clock time goes first; ties and
  // records without a time keep the order of the logs and of each file.
  // Without timeline, the logs one after the other.
  std::vector<Item> Merged(const std::vector<std::vector<Record>>& fresh,
                           const std::vector<size_t>& first_seq, bool timeline) const {
    std::vector<Item> items;
    std::vector<size_t> at(fresh.size(), 0);
    std::vector<std::string> last_key(fresh.size());
    for (;;) {
      size_t best = fresh.size();
      std::string best_key;
      for (size_t k = 0; k < fresh.size(); ++k) {
        if (at[k] >= fresh[k].size()) continue;
        std::string stamp, iso;
        std::string_view rest;
        std::string key = SplitStamp(fresh[k][at[k]], &stamp, &iso, &rest) ? iso : last_key[k];
        if (!timeline || types_[k] == LOG_CONSULT || types_[k] == LOG_SYSTEM) key.clear();
        if (best == fresh.size() || key < best_key) {
          best = k;
          best_key = key;
        }
      }
      if (best == fresh.size()) break;
      last_key[best] = best_key;
      items.push_back({&fresh[best][at[best]], first_seq[best] + at[best]});
      ++at[best];
    }
    return items;
  }

  Logs& logs_;
  const ShowOptions& options_;
  std::string guid_;
  const Session* session_;
  std::FILE* err_;
  std::vector<int> types_;
  RecordPrinter printer_;
  size_t seen_[LOG_DEBUG + 1] = {};
  LogCursor cursors_[LOG_DEBUG + 1];
  std::string last_system_;
  OffsetSample samples_[LOG_DEBUG + 1];  // of the timed records so far, for the clock's offset
  std::optional<int64_t> offset_;
  bool offset_known_ = false;
  bool failed_ = false, read_any_ = false;
  std::set<std::string> reported_;
  bool holding_ = false;
};

class Show : public CommandRun {
 public:
  explicit Show(CLI::App* command) {
    command->add_option("guid", options_.guid, "the session GUID, or its unique beginning")
        ->required();
    command
        ->add_option("--log", options_.log, "one log alone, in file order (default: all, merged)")
        ->option_text(kLogChoices)
        ->check(CLI::IsMember(kLogNames));
    command->add_flag("--json", options_.json, "JSON Lines");
    command->add_flag("--utc", options_.utc,
                      "times in UTC (a record's where its clock's offset is known)");
    command->add_flag("-f,--follow", options_.follow,
                      "keep printing records as they are appended, until the session finishes");
    command
        ->add_option("-n,--lines", options_.lines,
                     "only the last N records first (with --follow: 10)")
        ->option_text("N");
    // Ends --follow after that many records: for scripts and tests.
    command->add_option("--stop-after", options_.stop_after)->group("")->check(CLI::PositiveNumber);
  }

  void Check(const std::string&) override {
    if (!IsSessionGuid(options_.guid)) {
      throw Failure(kExitUsage,
                    "not a session GUID (1 to 127 characters, no / or \\): " + options_.guid);
    }
    if (options_.lines < -1) throw Failure(kExitUsage, "-n: not a count");
  }

  bool Pages() const override { return !options_.follow && !options_.json; }

  int Run(const Context& context) override {
    return ShowSession(*context.logs, options_, context.out, context.err);
  }

 private:
  ShowOptions options_;
};

}  // namespace

void SayFinished(const Session& ended, bool json, bool utc, std::FILE* out) {
  const SessionView view = ViewOf(ended, Now());
  if (json) {
    Json j;
    j["log"] = "finish";
    AddSessionFields(view, &j);
    WriteLine(out, Dump(j));
  } else {
    WriteLine(out, "session " + view.guid + " finished at " +
                       SessionTimeText(ended.finish_time, utc) + " after " +
                       view.duration_text);
  }
}

namespace {

// Like tail -f: looks again twice a second until the session (indexed_guid,
// when the index has it) finishes or vqlog is interrupted. Each look reads
// the index once, then each log once: the records written before a finish
// are printed before its line. printed counts what was printed already.
void Follow(Logs& logs, const ShowOptions& options, const std::string* indexed_guid,
            ShowState* state, size_t printed, std::FILE* out) {
  // Whatever ends it (Ctrl-C, a kill, a closed terminal or pipe), the
  // follow stops here and its private copy goes with it.
  EndOnSignals();
  auto stopped = [&] {
    return g_interrupted != 0 ||
           (options.stop_after > 0 && printed >= static_cast<size_t>(options.stop_after)) ||
           std::ferror(out) != 0;
  };
  while (!stopped()) {
    for (int i = 0; i < 5 && g_interrupted == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (g_interrupted != 0) break;
    Session now;
    bool ended =
        indexed_guid != nullptr && logs.FindSession(*indexed_guid, &now) && now.finish_time != 0;
    printed += state->PrintNew();
    if (ended) {
      SayFinished(now, options.json, options.utc, out);
      break;
    }
  }
  std::fflush(out);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
#ifdef SIGHUP
  std::signal(SIGHUP, SIG_DFL);
  std::signal(SIGPIPE, SIG_DFL);
#endif
}

// Without a follow: the logs read while they are printed, holding one
// record of each log at a time; with -n, a ring of that many. The clock's
// offset, which the header and JSON need before the first record, comes
// from a read of its own, or with -n from the same read.
int ShowOnce(Logs& logs, const ShowOptions& options, const std::string& guid,
             const Session* session, std::FILE* out, std::FILE* err) {
  const std::vector<int> types = SelectedTypes(options.log);
  const bool timeline = options.log == "all";
  const bool header = session != nullptr && timeline && !options.json;
  const bool needs_offset = session != nullptr && (header || options.json);
  const int64_t now = Now();
  RecordPrinter printer(guid, options.utc, out);
  std::optional<int64_t> offset;
  std::vector<LogRead> reads;
  size_t printed = 0, found = 0;  // found: in the logs, printed or not (-n)
  if (options.lines >= 0) {
    const auto limit = static_cast<size_t>(options.lines);
    struct Kept {
      Record record;
      size_t seq;
    };
    // The last limit records, the oldest at next once the ring is full; a
    // slot's buffer is used again.
    std::vector<Kept> ring;
    size_t next = 0;
    OffsetSample samples[LOG_DEBUG + 1];
    auto keep = [&](Record& r, size_t seq) {
      if (limit == 0) return;
      if (ring.size() < limit) {
        ring.push_back({r, seq});
      } else {
        ring[next].record = r;
        ring[next].seq = seq;
        next = (next + 1) % limit;
      }
    };
    const MergeRule rule{timeline, true, session != nullptr ? StampYear(*session) : 0};
    // Only the logs' last records are played back where their framing tells
    // where those begin; else every record passes through the ring.
    if (!ReadMergedTails(
            logs, guid, types, rule, limit,
            [&](Record& r, size_t seq, const std::string&) {
              keep(r, seq);
              return true;
            },
            &reads, samples, &found)) {
      ReadMerged(
          logs, guid, types, rule,
          [&](Record& r, size_t seq, const std::string& iso) {
            ++found;
            if (needs_offset && !iso.empty()) samples[r.type].Add(r, iso);
            keep(r, seq);
            return true;
          },
          &reads);
    }
    if (needs_offset) {
      std::vector<Record> kept;
      for (OffsetSample& sample : samples) {
        for (Record& r : std::move(sample).Records()) kept.push_back(std::move(r));
      }
      offset = RecorderOffset(session, kept, now);
    }
    if (header) WriteText(out, SessionHeader(ViewOf(*session, now), offset, options.utc));
    for (size_t i = 0; i < ring.size(); ++i) {
      const Kept& k = ring[(next + i) % ring.size()];
      printer.Print(k.record, k.seq, timeline, options.json, offset);
    }
    printed = ring.size();
  } else {
    if (needs_offset) {
      std::vector<LogRead> first;  // what it says, the read that prints says again
      offset = SessionOffset(logs, session, guid, types, now, &first);
    }
    if (header) WriteText(out, SessionHeader(ViewOf(*session, now), offset, options.utc));
    ReadMerged(
        logs, guid, types, MergeRule{timeline, true, session != nullptr ? StampYear(*session) : 0},
        [&](Record& r, size_t seq, const std::string&) {
          ++printed;
          ++found;
          return printer.Print(r, seq, timeline, options.json, offset);
        },
        &reads);
  }
  printer.Flush();
  bool failed = false, read_any = false;
  for (const LogRead& read : reads) {
    bool ignored = false;
    if (!read.error.empty() || !read.warnings.empty()) ReportRead(err, read, &ignored);
    (read.error.empty() ? read_any : failed) = true;
  }
  if (failed && !read_any) return kExitError;
  if (found == 0) {
    if (header) {
      WriteText(out, "(no records)\n");
      return kExitDone;
    }
    throw Failure(kExitNothing, "session " + guid + " has no " +
                                    (options.log == "all" ? "" : options.log + " ") + "records");
  }
  return kExitDone;
}

}  // namespace

int ShowSession(Logs& logs, const ShowOptions& options, std::FILE* out, std::FILE* err) {
  Session session;
  // One log of a session named exactly needs nothing of the index: showing
  // it does not cost a read of every session.
  bool exact_folder = options.log != "all" && !options.follow &&
                      StateOf(logs.SessionFolder(options.guid)).is_folder;
  bool indexed = !exact_folder && ResolveSession(logs, options.guid, &session);
  std::string guid = indexed ? session.guid : options.guid;
  if (!options.follow) return ShowOnce(logs, options, guid, indexed ? &session : nullptr, out, err);
  ShowState state(logs, options, guid, indexed ? &session : nullptr, out, err);
  bool header = indexed && options.log == "all" && !options.json;
  int64_t limit = options.lines >= 0 ? options.lines : 10;
  size_t printed = 0;
  if (header) {
    // The header needs the clock's offset, which needs the records: read
    // them first, print them after it.
    state.Hold(true);
    printed = state.PrintNew(limit);
    state.Hold(false);
    WriteText(out, SessionHeader(ViewOf(session, Now()), state.offset(), options.utc));
    WriteText(out, state.TakeHeld());
    if (state.failed()) return kExitError;
    if (printed == 0) WriteText(out, "(no records)\n");
  } else {
    printed = state.PrintNew(limit);
    if (state.failed()) return kExitError;
  }

  if (indexed && session.finish_time != 0) {
    SayFinished(session, options.json, options.utc, out);
    return kExitDone;
  }
  Follow(logs, options, indexed ? &guid : nullptr, &state, printed, out);
  return kExitDone;
}

std::unique_ptr<CommandRun> AddShow(CLI::App* command) { return std::make_unique<Show>(command); }

}  // namespace vqlog::cli
