/*
 * Runs the subcommands that work on the central ClickHouse store instead of a log folder. Parsing
 * fills one shared g_options; StoreRun::Run then checks the command's own options, opens a Store
 * and hands it to the command's RunOn. The commands that list, search, export or report choose
 * their sessions with SelectStored, while show finds its one session with ResolveStored. Records
 * arrive through Store::VisitRecords, and show and export put them in order with MergeStored.
 * Having nothing to show is mostly reported by throwing Failure with kExitNothing, and
 * StoreCommands is the table that ties the names to the classes.
 */
#include "store/store_commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "commands/export.h"
#include "commands/show.h"
#include "host/host.h"
#include "model/guids.h"
#include "model/merged_logs.h"
#include "model/records.h"
#include "model/text_search.h"
#include "output/format.h"
#include "output/json_lines.h"
#include "output/line_text.h"
#include "output/terminal.h"
#include "output/text.h"
#include "report/report.h"
#include "store/store.h"
#include "store/store_report.h"
#include "store/store_schema.h"

namespace vqlog::cli {
namespace {

// Shared by the parser, StoreUrl, GlobalStoreOptions and each StoreRun. CLI11 keeps references
// into it, which is why it has static storage, and it holds the user's values only once the
// command line is parsed.
StoreOptions g_options;

// Sessions per progress line of a long export.
constexpr size_t kProgressSessions = 100;

// A command over the store: the store's options beside the command's own,
// texts as UTF-8 (as the store keeps them) whatever the logs' encoding.
class StoreRun : public CommandRun {
 public:
  bool NeedsLogs() const override { return false; }

  // Check comes before the Store is built, so a bad filter or expression is reported without a
  // connection. RunOn may rely on what Check has prepared, such as filter_ or matcher_.
  int Run(const Context& context) override {
    if (StoreUrl().empty()) throw Failure(kExitUsage, "this command reads a store: give --store URL");
    std::string reason;
    SetTextEncoding("utf-8", &reason);
    Check("");
    Store store(g_options);
    return RunOn(store, context);
  }

 protected:
  virtual int RunOn(Store& store, const Context& context) = 0;
};

// The sessions of the store that filter selects, in StoredBefore's order, or
// newest first with --reverse; the range and the machines asked of the
// store, the rest filtered here. Throws Failure when none is left.
std::vector<StoredSession> SelectStored(Store& store, const FilterOptions& options,
                                        const SessionFilter& filter) {
  std::optional<int64_t> since = filter.since(), until = filter.until();
  // A day filter narrows the range that the store is asked for; the tighter bound wins on each
  // side. With since 1000 and a day of 500 to 2000, the query covers 1000 to 2000. If the day does
  // not parse at either end, the range stays as it was and filter.Matches still judges each
  // session.
  if (filter.day_time() != nullptr) {
    int64_t low = 0, high = 0;
    int64_t now = Now();
    if (ParseTimeBound(filter.day(), now, false, &low) &&
        ParseTimeBound(filter.day(), now, true, &high)) {
      since = since ? std::max(*since, low) : low;
      until = until ? std::min(*until, high) : high;
    }
  }
  std::vector<StoredSession> found = store.Sessions(since, until);
  // Kept apart from the failure at the end, so that the user can tell an empty range from filters
  // that rejected everything in it.
  if (found.empty()) {
    throw Failure(kExitNothing, "no sessions" +
                                    (filter.day_time() ? " of " + filter.day() : std::string()) +
                                    " in " + store.text());
  }
  std::vector<StoredSession> kept;
  for (StoredSession& s : found) {
    if (filter.Matches(s.session)) kept.push_back(std::move(s));
  }
  // The store's rows come by machine first. The cut to the last N below needs them by start time
  // across machines, and VisitRecords forms large batches only in this order.
  std::stable_sort(kept.begin(), kept.end(), StoredBefore);
  // Returns an empty list without a Failure, so callers have to cope with no sessions.
  if (options.last && *options.last == 0) return {};  // -n 0 lists nothing
  // Cuts from the front, where the oldest are: the last 3 of 10 drops the first 7.
  if (options.last && kept.size() > static_cast<uint64_t>(*options.last)) {
    kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(*options.last));
  }
  // Reversing after the cut keeps the newest N and only turns their order round. VisitRecords then
  // asks for such a list session by session.
  if (options.reverse) std::reverse(kept.begin(), kept.end());
  if (kept.empty()) throw Failure(kExitNothing, "no sessions match the filters in " + store.text());
  return kept;
}

// For an empty list the loop body does not run, so front() is not called and the answer is false.
bool SeveralMachines(const std::vector<StoredSession>& sessions) {
  for (const StoredSession& s : sessions) {
    if (s.machine != sessions.front().machine) return true;
  }
  return false;
}

// The sessions' table, with a MACHINE column before the rest when they come
// from several machines.
std::string StoredTable(const std::vector<StoredSession>& sessions, int64_t now) {
  // Lets SessionTable lay out the table and then puts a machine name before each line of its text.
  // This relies on one heading line followed by one line per session, in the order of sessions.
  std::vector<SessionView> views;
  for (const StoredSession& s : sessions) views.push_back(ViewOf(s.session, now));
  size_t width = OutputWidth();
  if (!SeveralMachines(sessions)) return SessionTable(views, static_cast<int>(width));
  std::vector<std::string> names = {"MACHINE"};
  // The width of the heading "MACHINE", the least that the column can have.
  size_t column = 7;
  for (const StoredSession& s : sessions) {
    names.push_back(Escape(s.machine));
    column = std::max(column, DisplayWidth(names.back()));
  }
  // What is left for the table after the column and two spaces, but at least 20. With a longest
  // name of 10, a width of 100 leaves 88 and a width of 30 leaves 20. A width of 0 is handed on as
  // 0.
  size_t rest = width == 0 ? 0 : (width > column + 2 + 20 ? width - column - 2 : 20);
  std::string table = SessionTable(views, static_cast<int>(rest));
  std::string text;
  size_t line = 0;
  for (size_t at = 0; at < table.size(); ++line) {
    size_t end = table.find('\n', at);
    // A last line without a newline: with end at the last character, the substr below takes the
    // rest and at reaches table.size(), which ends the loop.
    if (end == std::string::npos) end = table.size() - 1;
    std::string name = line < names.size() ? names[line] : "";
    // The padding is measured before Paint adds its escape sequences, which take bytes but no
    // columns.
    name += std::string(column - DisplayWidth(name) + 2, ' ');
    text += (line == 0 ? Paint("1", name) : name) + table.substr(at, end + 1 - at);
    at = end + 1;
  }
  return text;
}

class StoreSessions : public StoreRun {
 public:
  explicit StoreSessions(CLI::App* command) {
    AddFilterOptions(command, &filters_);
    command->add_flag("--json", json_, "JSON Lines");
  }

  void Check(const std::string&) override { filter_ = SessionFilter::Parse(filters_, Now()); }
  bool Pages() const override { return !json_; }

  int RunOn(Store& store, const Context& context) override {
    std::vector<StoredSession> sessions = SelectStored(store, filters_, filter_);
    int64_t now = Now();
    if (!json_) {
      WriteText(context.out, StoredTable(sessions, now));
      return kExitDone;
    }
    for (const StoredSession& s : sessions) {
      Json j;
      j["machine"] = s.machine;
      AddSessionFields(ViewOf(s.session, now), &j);
      WriteLine(context.out, Dump(j));
    }
    return kExitDone;
  }

 private:
  FilterOptions filters_;
  SessionFilter filter_;
  bool json_ = false;
};

// The one session that typed names, as show finds it in a folder: the exact
// GUID, else in any case, with or without braces, or a unique beginning.
StoredSession ResolveStored(Store& store, const std::string& typed) {
  std::string key = GuidKey(typed);
  // The store only narrows the choice to GUIDs that contain the key in any case; which of them the
  // user meant is decided below.
  std::vector<StoredSession> candidates =
      store.Sessions(std::nullopt, std::nullopt, "positionCaseInsensitive(guid, " + SqlString(key) +
                                                     ") > 0");
  // These point into candidates, which must stay unchanged until the function returns.
  std::vector<const StoredSession*> exact, same, prefixed;
  for (const StoredSession& s : candidates) {
    std::string other = GuidKey(s.session.guid);
    if (s.session.guid == typed) exact.push_back(&s);
    if (other == key) same.push_back(&s);
    // An empty key is a beginning of every GUID, so it is kept from matching as one.
    if (!key.empty() && other.compare(0, key.size(), key) == 0) prefixed.push_back(&s);
  }
  // The strictest kind of match with any hit wins. A GUID typed in full is thus found even if it
  // is also the beginning of another one.
  const std::vector<const StoredSession*>& found =
      !exact.empty() ? exact : (!same.empty() ? same : prefixed);
  // The same GUID from two machines gives two hits and ends in the error below, which points to
  // --machine.
  if (found.size() == 1) return *found[0];
  if (found.empty()) throw Failure(kExitNothing, "no session " + typed + " in " + store.text());
  std::string names;
  // Lists ten names at most: 13 matches show ten and then "and 3 more".
  for (size_t i = 0; i < found.size() && i < 10; ++i) {
    names += (i > 0 ? ", " : "") + found[i]->machine + " " + found[i]->session.guid;
  }
  if (found.size() > 10) names += " and " + std::to_string(found.size() - 10) + " more";
  throw Failure(kExitError, typed + " names " + std::to_string(found.size()) +
                                  " sessions: " + names + " (--machine picks one)");
}

// The recording machine's clock offset for a session, as a folder's
// commands find it: from a sample of each log's time-stamped records.
std::optional<int64_t> OffsetOf(const Session& s, const std::vector<StoredRecord>& records,
                                int64_t now) {
  // Indexed by record type, so LOG_DEBUG has to be the highest of the types. A record without a
  // readable stamp adds nothing to the sample.
  OffsetSample samples[LOG_DEBUG + 1];
  std::string iso;
  std::string_view rest;
  for (const StoredRecord& r : records) {
    if (StampOf(r.record, &iso, &rest)) samples[r.record.type].Add(r.record, iso);
  }
  std::vector<Record> kept;
  for (OffsetSample& sample : samples) {
    for (Record& r : std::move(sample).Records()) kept.push_back(std::move(r));
  }
  return RecorderOffset(&s, kept, now);
}

// The records of one session's logs of types as a folder's logs merge
// them, each with its seq: by clock time with timeline, else log by log.
void MergeStored(
    const std::vector<int>& types, const std::vector<StoredRecord>& records, bool timeline,
    const std::function<void(const Record&, size_t, const std::string&)>& emit) {
  // logs and seqs run in parallel: seqs[k][i] is the store's seq of logs[k][i], both for the log
  // types[k].
  std::vector<std::vector<Record>> logs(types.size());
  std::vector<std::vector<size_t>> seqs(types.size());
  for (const StoredRecord& r : records) {
    for (size_t k = 0; k < types.size(); ++k) {
      if (types[k] != r.record.type) continue;
      logs[k].push_back(r.record);
      seqs[k].push_back(r.seq);
    }
  }
  std::vector<size_t> at(types.size(), 0);
  MergeRecords(types, logs, timeline, [&](Record& record, size_t, const std::string& iso) {
    // MergeRecords hands back records without their seq. Counting how many of each log have come
    // out finds it again, which works only as long as a log's records keep their own order and
    // none is left out. The search for k needs no bound, since logs was filled only with records
    // of these types.
    size_t k = 0;
    while (types[k] != record.type) ++k;
    emit(record, seqs[k][at[k]++], iso);
    return true;
  });
}

// The records of one stored session's logs that a look has not seen yet: the
// store's seq of each log grows with what is shipped, and the system log's
// one row counts as new whenever its block changes.
class StoredLogs {
 public:
  StoredLogs(const StoredSession& s, const std::vector<int>& types, bool timeline)
      : s_(s), types_(types), timeline_(timeline) {}

  // The records shipped since the last look, as show merges them, each with
  // its seq; the clock's offset taken from them until it is known.
  std::vector<std::pair<Record, size_t>> Look(Store& store) {
    // Builds one condition per log, joined by OR: a log last seen at seq 40 is asked for "seq >
    // 40". The system log gets no such bound, because a changed block has to be noticed by its
    // bytes.
    std::string condition;
    for (int type : types_) {
      condition += condition.empty() ? "" : " OR ";
      condition += std::string("(log = '") + LogName(type) + "'";
      if (type != LOG_SYSTEM) condition += " AND seq > " + std::to_string(last_seq_[type]);
      condition += ")";
    }
    std::vector<StoredRecord> fresh;
    store.VisitRecords({s_}, types_, condition, [&](size_t, StoredRecord&& r) {
      if (r.record.type == LOG_SYSTEM) {
        // An unchanged system block is skipped. A changed one is numbered 1, 2, 3 by this object's
        // own count in place of the store's seq.
        if (r.record.bytes == last_system_) return true;
        last_system_ = r.record.bytes;
        r.seq = ++blocks_;
      }
      last_seq_[r.record.type] = std::max<uint64_t>(last_seq_[r.record.type], r.seq);
      fresh.push_back(std::move(r));
      return true;
    });
    // The samples gather over several looks, as the first may hold too few stamped records to tell
    // the offset.
    if (!offset_known_) {
      std::string iso;
      std::string_view rest;
      for (const StoredRecord& r : fresh) {
        if (StampOf(r.record, &iso, &rest)) samples_[r.record.type].Add(r.record, iso);
      }
      std::vector<Record> kept;
      for (const OffsetSample& sample : samples_) {
        // Records() is called on a copy, because samples_ is needed again if the offset is still
        // unknown after this look.
        for (Record& r : OffsetSample(sample).Records()) kept.push_back(std::move(r));
      }
      offset_ = RecorderOffset(&s_.session, kept, Now());
      // For a finished session the attempt is not repeated, even when it gave no offset; offset_
      // then stays empty.
      offset_known_ = offset_.has_value() || s_.session.finish_time != 0;
    }
    std::vector<std::pair<Record, size_t>> items;
    // Only the fresh records are merged. A late record with an earlier time is printed after those
    // of the previous looks, not between them.
    MergeStored(types_, fresh, timeline_,
                [&](const Record& r, size_t seq, const std::string&) { items.emplace_back(r, seq); });
    return items;
  }

  std::optional<int64_t> offset() const { return offset_; }
  // The session's row as the store has it now.
  void set_session(const Session& session) { s_.session = session; }

 private:
  StoredSession s_;
  std::vector<int> types_;
  bool timeline_;
  // The highest seq handed out so far for each log, indexed by record type; 0 before the first
  // look.
  uint64_t last_seq_[LOG_DEBUG + 1] = {};
  std::string last_system_;
  size_t blocks_ = 0;
  OffsetSample samples_[LOG_DEBUG + 1];
  std::optional<int64_t> offset_;
  // Also true once the search was given up, so offset_ may be empty while this is set.
  bool offset_known_ = false;
};

// Prints one stored session, either once or, with --follow, again and again as new records arrive.
// Both ways order the records with MergeStored and format them with Shown; they differ in that a
// single show loads all the records first, while a follow asks only for those past the last seq.
class StoreShow : public StoreRun {
 public:
  explicit StoreShow(CLI::App* command) {
    command->add_option("guid", guid_, "the session GUID, or its unique beginning")->required();
    command->add_option("--log", log_, "one log alone, in file order (default: all, merged)")
        ->option_text(kLogChoices)
        ->check(CLI::IsMember(kLogNames));
    command->add_flag("--json", json_, "JSON Lines");
    command->add_flag("--utc", utc_,
                      "times in UTC (a record's where its clock's offset is known)");
    command->add_flag("-f,--follow", follow_,
                      "keep printing records as they are shipped, until the session finishes");
    command->add_option("-n,--lines", lines_, "only the last N records (with --follow: 10)")
        ->option_text("N");
    // Ends --follow after that many records: for scripts and tests.
    command->add_option("--stop-after", stop_after_)->group("")->check(CLI::PositiveNumber);
  }

  void Check(const std::string&) override {
    // -1 is the default and means that no count was given; anything below it is refused.
    if (lines_ < -1) throw Failure(kExitUsage, "-n: not a count");
  }
  bool Pages() const override { return !json_ && !follow_; }

  int RunOn(Store& store, const Context& context) override {
    StoredSession s = ResolveStored(store, guid_);
    if (follow_) return Follow(store, s, context.out);
    std::vector<int> types = SelectedTypes(log_);
    // The records are collected before anything is printed, because the clock's offset and the
    // last N lines both depend on the whole list.
    std::vector<StoredRecord> all;
    store.VisitRecords({s}, types, "1", [&](size_t, StoredRecord&& r) {
      all.push_back(std::move(r));
      return true;
    });
    const bool timeline = log_ == "all";
    const int64_t now = Now();
    const ClockForm form = {OffsetOf(s.session, all, now), utc_};
    std::vector<std::pair<Record, size_t>> items;
    MergeStored(types, all, timeline, [&](const Record& r, size_t seq, const std::string&) {
      items.emplace_back(r, seq);
    });
    std::FILE* out = context.out;
    if (timeline && !json_) {
      WriteText(out, SessionHeader(ViewOf(s.session, now), form.offset, utc_));
    }
    // The merged text view has a header to show, so an empty session counts as done there. For a
    // single log or JSON there would be no output at all, and the command fails with kExitNothing.
    if (items.empty()) {
      if (timeline && !json_) {
        WriteText(out, "(no records)\n");
        return kExitDone;
      }
      throw Failure(kExitNothing, "session " + s.session.guid + " has no " +
                                      (timeline ? "" : log_ + " ") + "records");
    }
    WriteText(out, Shown(s, items, LastBegin(items, lines_), form));
    return kExitDone;
  }

 private:
  // Where the last lines items begin (all of them for -1).
  static size_t LastBegin(const std::vector<std::pair<Record, size_t>>& items, int64_t lines) {
    if (lines < 0 || items.size() <= static_cast<size_t>(lines)) return 0;
    return items.size() - static_cast<size_t>(lines);
  }

  std::string Shown(const StoredSession& s, const std::vector<std::pair<Record, size_t>>& items,
                    size_t begin, const ClockForm& form) const {
    std::string text;
    for (size_t i = begin; i < items.size(); ++i) {
      AppendShownRecord(items[i].first, items[i].second, log_ == "all", json_, form, s.machine,
                        s.session.guid, &text);
    }
    return text;
  }

  // As show --follow over a folder: the last records (10 unless -n says),
  // then every record shipped, looking again every second, until the store
  // has the session's finish or vqlog is interrupted. Ship sends a finish
  // with or before the session's last records: the look after the one that
  // saw it prints those before the line that ends the follow.
  int Follow(Store& store, StoredSession s, std::FILE* out) {
    const bool timeline = log_ == "all";
    // logs keeps a copy of the session of its own, which is why set_session has to hand it each
    // new row below.
    StoredLogs logs(s, SelectedTypes(log_), timeline);
    std::vector<std::pair<Record, size_t>> items = logs.Look(store);
    // Unlike a plain show, a follow without -n starts with the last ten records and not with all
    // of them.
    size_t begin = LastBegin(items, lines_ >= 0 ? lines_ : 10);
    std::string first = Shown(s, items, begin, {logs.offset(), utc_});
    if (timeline && !json_) {
      WriteText(out, SessionHeader(ViewOf(s.session, Now()), logs.offset(), utc_));
      if (first.empty()) first = "(no records)\n";
    }
    // Whatever ends it (Ctrl-C, a kill, a closed terminal or pipe), the
    // follow stops after its look: caught before the first line goes out,
    // so a reader that stops it on that line finds it ending cleanly.
    if (s.session.finish_time == 0) EndOnSignals();
    WriteText(out, first);
    // A session that has already finished gets its records and the closing line, with no loop and
    // no change to signal handling.
    if (s.session.finish_time != 0) {
      SayFinished(s.session, json_, utc_, out);
      return kExitDone;
    }
    std::fflush(out);
    // The records of the first print count towards --stop-after too.
    size_t printed = items.size() - begin;
    auto stopped = [&] {
      return Ended() || std::ferror(out) != 0 ||
             (stop_after_ > 0 && printed >= static_cast<size_t>(stop_after_));
    };
    bool seen_finish = false, finished = false;
    while (!finished && !stopped()) {
      // The second between two looks is slept in ten steps of 100 ms, so that a signal ends the
      // follow promptly.
      for (int i = 0; i < 10 && !Ended(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (Ended()) break;
      // The round before this one read the finish. This round's Look is the last and fetches
      // records that were stored after that; the loop then ends and the closing line is printed.
      if (seen_finish) {
        finished = true;
      } else {
        // Asks for the session by its full key, since a GUID alone may exist on several machines.
        std::vector<StoredSession> now = store.Sessions(
            std::nullopt, std::nullopt,
            "machine = " + SqlString(s.machine) +
                " AND start_time = " + std::to_string(s.session.start_time) +
                " AND guid = " + SqlString(s.session.guid));
        // If the row is not found this time, the follow carries on with the one it has.
        if (!now.empty()) {
          s = std::move(now.front());
          logs.set_session(s.session);
          seen_finish = s.session.finish_time != 0;
        }
      }
      items = logs.Look(store);
      printed += items.size();
      WriteText(out, Shown(s, items, 0, {logs.offset(), utc_}));
      std::fflush(out);
    }
    // A follow that ended by a signal, an output error or --stop-after before that last round
    // prints no closing line, since the session may still be running.
    if (finished) SayFinished(s.session, json_, utc_, out);
    std::fflush(out);
    // Gives the signals back their default action, so that one arriving after the follow ends the
    // process in the usual way.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#ifdef SIGHUP
    // SIGHUP serves as the test for POSIX signals, SIGPIPE included.
    std::signal(SIGHUP, SIG_DFL);
    std::signal(SIGPIPE, SIG_DFL);
#endif
    return kExitDone;
  }

  std::string guid_;
  std::string log_ = "all";
  bool json_ = false;
  bool utc_ = false;
  bool follow_ = false;
  // -1 when -n is not given: all records for a plain show, ten for a follow.
  int64_t lines_ = -1;
  // 0 means no limit.
  int64_t stop_after_ = 0;
};

// Searches in two stages: the server sends the records that could match, and the TextMatcher
// decides on each of them here. Text hits are written at once, while JSON hits are held until
// their session is complete, because each line needs the clock's offset of that session.
class StoreSearch : public StoreRun {
 public:
  explicit StoreSearch(CLI::App* command) {
    command->add_option("text", pattern_, "the text (with --regex, the expression)")->required();
    command->add_flag("--regex", regex_, "TEXT is an ECMAScript regular expression");
    command->add_flag("-i,--ignore-case", ignore_case_, "ignore the case of letters");
    command->add_option("--log", logs_, "only these logs (default: all but system)")
        ->option_text(kLogChoices)
        ->check(CLI::IsMember(kLogNames))
        ->delimiter(',');
    command->add_flag("--json", json_, "JSON Lines");
    AddFilterOptions(command, &filters_);
  }

  void Check(const std::string&) override {
    filter_ = SessionFilter::Parse(filters_, Now());
    // Can be built only after parsing, when the pattern and its flags are known, hence the
    // optional. RunOn dereferences it without a check and depends on Check having run.
    matcher_.emplace(pattern_, regex_, ignore_case_);
  }
  bool Pages() const override { return !json_; }

  int RunOn(Store& store, const Context& context) override {
    const TextMatcher& matcher = *matcher_;
    std::vector<int> types = SelectedTypes(logs_);
    if (types.empty()) types = {LOG_CONSULT, LOG_MESSAGE, LOG_TRANS, LOG_HISTORY, LOG_DEBUG};
    std::vector<StoredSession> sessions = SelectStored(store, filters_, filter_);
    bool several = SeveralMachines(sessions);
    // The server sends the records that hold what every match holds (a
    // text, ASCII case ignored as vqlog ignores it); the matcher that reads
    // a folder decides, so that an expression means what it means there.
    std::string match = "1";
    // An expression may have no text that every match must contain. The condition then stays "1",
    // and all records of the chosen logs are sent for matching here.
    if (!matcher.required().empty()) {
      std::string needle = SqlString(matcher.required());
      const char* position = ignore_case_ ? "positionCaseInsensitive" : "position";
      // The system log is read from system_hex and not from text, so its digits are turned back
      // into bytes before the search. VisitRecords' own condition on log still leaves it out
      // unless it was chosen.
      match = std::string(position) + "(text, " + needle + ") > 0 OR (log = 'system' AND " +
              position + "(unhex(system_hex), " + needle + ") > 0)";
    }
    size_t found = 0;
    std::FILE* out = context.out;
    // With --json, one session's hits at a time: their clock's offset needs
    // the session's time-stamped records, asked for once it has any hit.
    std::vector<StoredRecord> hits;
    size_t hits_of = 0;
    // This runs a second VisitRecords inside the callback of the first. That works because Query
    // has read an answer in full before any row is visited, so no request is still open on the
    // client.
    auto write_hits = [&] {
      if (hits.empty()) return;
      const StoredSession& s = sessions[hits_of];
      std::vector<StoredRecord> timed;
      // Asks for the session's records without the search condition, as the hits alone may hold no
      // stamped record to work out the offset from.
      store.VisitRecords({s}, {LOG_MESSAGE, LOG_TRANS, LOG_HISTORY, LOG_DEBUG}, "1",
                         [&](size_t, StoredRecord&& r) {
                           timed.push_back(std::move(r));
                           return true;
                         });
      std::optional<int64_t> offset = OffsetOf(s.session, timed, Now());
      JsonWriter line(out);
      for (const StoredRecord& r : hits) {
        line.Begin();
        line.Field("machine", s.machine);
        line.Field("guid", s.session.guid);
        WriteRecordFields(r.record, r.seq, offset, &line);
        line.End();
      }
      line.Flush();
      hits.clear();
    };
    store.VisitRecords(sessions, types, match, [&](size_t at, StoredRecord&& r) {
      const StoredSession& s = sessions[at];
      // The text after its time stamp, as a folder's search reads it.
      std::string stamp, iso;
      std::string_view text;
      // Without a stamp the whole record is searched. text points into r.record.bytes, so it must
      // not be used after r has been moved into hits.
      if (!SplitStamp(r.record, &stamp, &iso, &text)) text = r.record.bytes;
      if (!matcher.Matches(SystemTextToUtf8(text))) return true;
      ++found;
      if (json_) {
        // The first hit of another session writes out those of the one before. At the very first
        // hit there is nothing held, and write_hits returns at once.
        if (at != hits_of) write_hits();
        hits_of = at;
        hits.push_back(std::move(r));
      } else {
        WriteText(out, (several ? Paint("1", Escape(s.machine)) + "  " : "") +
                           Paint("1", Escape(s.session.guid)) + "  " +
                           TimelineText(r.record, &matcher));
      }
      // Stops asking for further pages once the output can no longer be written.
      return std::ferror(out) == 0;
    });
    // No later session follows the last one to trigger its output, so its hits are written here.
    write_hits();
    if (found == 0) {
      throw Failure(kExitNothing, "no records match " + pattern_ + " in " + store.text());
    }
    return kExitDone;
  }

 private:
  std::string pattern_;
  bool regex_ = false, ignore_case_ = false, json_ = false;
  std::vector<std::string> logs_;
  FilterOptions filters_;
  SessionFilter filter_;
  std::optional<TextMatcher> matcher_;
};

// Writes each session's line and then its records, holding one session's records at a time.
// Sessions without any record are exported as well, which is why a separate counter walks the list
// beside the records that arrive.
class StoreExport : public StoreRun {
 public:
  explicit StoreExport(CLI::App* command) {
    AddFilterOptions(command, &filters_);
    command->add_option("--log", logs_, "only these logs (default: all)")
        ->option_text(kLogChoices)
        ->check(CLI::IsMember(kLogNames))
        ->delimiter(',');
    command->add_flag("--fields", fields_,
                      "the session's fields on every record, not only on its session line");
    command->add_flag("-q,--quiet", quiet_, "no progress and no summary");
    command->add_flag("--utc", utc_,
                      "the sessions' start and finish and every timestamp in UTC (a record's "
                      "where its clock's offset is known)");
    command->add_option("--out", out_, "write to FILE instead of standard output")
        ->option_text("FILE");
  }

  void Check(const std::string&) override { filter_ = SessionFilter::Parse(filters_, Now()); }
  bool Pages() const override { return false; }

  int RunOn(Store& store, const Context& context) override {
    std::vector<StoredSession> sessions = SelectStored(store, filters_, filter_);
    std::vector<int> types = SelectedTypes(logs_);
    if (types.empty()) types.assign(std::begin(kRecordTypes), std::end(kRecordTypes));
    std::FILE* file = context.out;
    if (!out_.empty()) {
      // Opening with "wb" empties an existing file. It happens after SelectStored, so a selection
      // that finds nothing or fails leaves the old file as it was.
      file = OpenFile(out_, "wb");
      if (file == nullptr) throw Failure(kExitError, "cannot write " + out_);
    }
    bool progress = !quiet_ && IsTerminal(context.err) && sessions.size() > kProgressSessions;
    int64_t now = Now();
    size_t records = 0, done = 0;
    JsonWriter writer(file);
    std::string scratch;
    // One session's records at a time: their clock's offset needs them all,
    // and they go out in time order as the folder's export merges them.
    std::vector<StoredRecord> held;
    // held must contain exactly the records of sessions[at], or be empty when it has none; it is
    // cleared here for the next session.
    auto write = [&](size_t at) {
      const StoredSession& s = sessions[at];
      const ExportedSession exported(s.session, now, utc_);
      WriteExportedSession(exported, s.machine, &writer);
      std::optional<int64_t> offset = OffsetOf(s.session, held, now);
      // Merges by clock time even when only some logs were chosen, unlike show, which does so only
      // for all logs.
      MergeStored(types, held, true, [&](const Record& r, size_t seq, const std::string& iso) {
        WriteExportedRecord(exported, r, seq, iso, offset, fields_, utc_, s.machine, &scratch,
                            &writer);
      });
      records += held.size();
      held.clear();
      writer.Flush();
      // done is counted only while progress is shown. The \r at the end of the message lets the
      // next one overwrite it.
      if (progress && ++done % kProgressSessions == 0) {
        std::fprintf(context.err, "vqlog: exported %zu of %zu sessions\r", done, sessions.size());
        std::fflush(context.err);
      }
    };
    size_t next = 0;  // the first session not written yet
    // A record of a later session means that those before it are complete. If records come for
    // sessions 0 and 3 only, the first one of 3 writes 0 with its held records, then 1 and 2 with
    // none; 3 is written by the loop after the visit. This needs the indexes to arrive in rising
    // order.
    store.VisitRecords(sessions, types, "1", [&](size_t at, StoredRecord&& r) {
      while (next < at) write(next++);
      held.push_back(std::move(r));
      return std::ferror(file) == 0;
    });
    while (next < sessions.size() && std::ferror(file) == 0) write(next++);
    if (progress) std::fprintf(context.err, "\n");
    // errno is read just below, so nothing that could change it belongs between these two
    // statements.
    bool failed = !writer.Flush() || std::fflush(file) != 0 || std::ferror(file) != 0;
    // A reader of standard output that stopped early wanted no more.
    if (failed && file == context.out && ReaderWentAway(context.out, errno)) return kExitDone;
    // fclose may be the first call to report a failed write, so its result counts as well.
    // Standard output is not closed here.
    if (file != context.out && std::fclose(file) != 0) failed = true;
    std::string target = out_.empty() ? "standard output" : out_;
    if (failed) throw Failure(kExitError, "cannot write " + target);
    if (file != context.out && !quiet_) {
      std::fprintf(context.err, "vqlog: exported %s and %s to %s\n",
                   Count(sessions.size(), "session", "sessions").c_str(),
                   Count(records, "record", "records").c_str(), target.c_str());
    }
    return kExitDone;
  }

 private:
  FilterOptions filters_;
  SessionFilter filter_;
  std::vector<std::string> logs_;
  bool fields_ = false, quiet_ = false, utc_ = false;
  std::string out_;
};

// The report's site of the store's sessions, from every machine (or those
// --machine names) into one folder.
class StoreReport : public StoreRun {
 public:
  explicit StoreReport(CLI::App* command) {
    command
        ->add_option("--out", out_,
                     std::string("the folder to write it into (default: ") + kDefaultReportFolder +
                         "); run again into it, every session is read again and only the "
                         "files that changed are written")
        ->option_text("DIR");
    AddFilterOptions(command, &filters_);
  }

  void Check(const std::string&) override { filter_ = SessionFilter::Parse(filters_, Now()); }
  bool Pages() const override { return false; }

  int RunOn(Store& store, const Context& context) override {
    std::vector<StoredSession> stored = SelectStored(store, filters_, filter_);
    // Same order as stored, index for index; the source gets the full entries with their machines,
    // WriteReport the bare sessions.
    std::vector<Session> sessions;
    sessions.reserve(stored.size());
    for (const StoredSession& s : stored) sessions.push_back(s.session);
    StoreReportSource source(store, stored);
    return WriteReport(source, sessions, out_.empty() ? kDefaultReportFolder : out_, context.err);
  }

 private:
  FilterOptions filters_;
  SessionFilter filter_;
  std::string out_;
};

// Retention for a store on a server without TTL (18.16): whole months of
// both tables dropped, the cheap way ClickHouse retires data.
class StoreRetire : public StoreRun {
 public:
  // Needs --retain-days with a positive value and has no default, so a bare "retire" cannot drop
  // anything.
  explicit StoreRetire(CLI::App* command) {
    command->add_option("--retain-days", days_, "keep the months with a session of the last DAYS")
        ->option_text("DAYS")
        ->required()
        ->check(CLI::PositiveNumber);
    command->add_flag("--dry-run", dry_run_, "say what would be dropped, drop nothing");
  }

  bool Pages() const override { return false; }

  int RunOn(Store& store, const Context& context) override {
    std::string db = Quoted(store.database());
    size_t dropped = 0;
    // These are the local tables, not the Distributed ones, and the statements carry no cluster
    // clause: they are sent only to the server that the --store URL names.
    for (const char* table : {kSessionsTable, kRecordsTable}) {
      std::vector<std::string> partitions;
      std::map<std::string, std::string> rows;
      // Sums the parts of each partition. Only active parts count, as ClickHouse keeps merged
      // parts listed for a while and their rows would be counted twice. toString matters too:
      // row.value with a string default throws if the field is a number.
      for (const auto& row : store.Rows(
               "SELECT partition, toString(sum(rows)) AS rows FROM system.parts WHERE database = " +
               SqlString(store.database()) + " AND table = " + SqlString(table) +
               " AND active GROUP BY partition ORDER BY partition")) {
        std::string partition = row.value("partition", "");
        partitions.push_back(partition);
        rows[partition] = row.value("rows", "");
      }
      for (const std::string& month : RetiredMonths(partitions, Now(), days_)) {
        // month is six digits: a literal of its own.
        if (!dry_run_) store.Query("ALTER TABLE " + db + "." + Quoted(table) + " DROP PARTITION " + month);
        // Printed after the drop, and Query throws when a drop fails, so "dropped" appears only
        // for months whose statement succeeded. Months dropped before a failure stay dropped. The
        // partition "202405" is shown as "2024-05".
        WriteText(context.out, std::string(dry_run_ ? "would drop " : "dropped ") +
                                   month.substr(0, 4) + "-" + month.substr(4) + " of " + table +
                                   " (" + rows[month] + " rows)\n");
        ++dropped;
      }
    }
    // dropped counts a month once per table and in a dry run as well, so this message means that
    // neither table had a month to retire.
    if (dropped == 0) {
      std::fprintf(context.err, "vqlog: no month of %s lies wholly before the last %lld days\n",
                   store.text().c_str(), static_cast<long long>(days_));
    }
    return kExitDone;
  }

 private:
  int64_t days_ = 0;
  bool dry_run_ = false;
};

// Gives each command class a plain function that the table below can point to. The constructors
// bind options to the object's own members, so the returned object has to live until parsing and
// running are over.
template <typename Run>
std::unique_ptr<CommandRun> Add(CLI::App* command) {
  return std::make_unique<Run>(command);
}

}  // namespace

// Looks through the raw arguments before they are parsed. "--" ends the options, so a "--store"
// after it does not count; "--store=URL" is recognised by its beginning.
bool StoreRequested(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--store" || arg.rfind("--store=", 0) == 0) return true;
  }
  return false;
}

// --store itself is registered in either case, while the options that go with it, such as --user
// and --cluster, exist only when a store was asked for.
void AddStoreOption(CLI::App& app, bool store) {
  if (store) AddStoreOptions(&app, &g_options);
  app.add_option("--store", g_options.url,
                 "read the central ClickHouse store instead of a folder (sessions, show, search, "
                 "export, report; verify compares the two; retire drops old months)")
      ->option_text("http[s]://HOST[:PORT][/DATABASE]");
}

// Empty when no --store was given, which StoreRun::Run reports as a usage error.
const std::string& StoreUrl() { return g_options.url; }

const StoreOptions& GlobalStoreOptions() { return g_options; }

// Built on the first call and kept for the life of the process, so the reference stays valid for
// callers.
const std::vector<Command>& StoreCommands() {
  static const std::vector<Command> commands = {
      {"sessions", "one line per session of the store", Access::kRead, true, Add<StoreSessions>},
      {"show", "the records of one session's logs in the store", Access::kRead, true,
       Add<StoreShow>},
      {"export", "the store's sessions and records as JSON Lines", Access::kRead, false,
       Add<StoreExport>},
      {"search", "the store's records whose text holds TEXT", Access::kRead, true,
       Add<StoreSearch>},
      {"report", "the store's sessions as a web site, with a view per machine", Access::kRead,
       false, Add<StoreReport>},
      {"verify", "compare the folder with what it shipped to the store", Access::kRead, true,
       AddVerify},
      {"retire", "drop the store's months older than --retain-days (on every shard)",
       Access::kRead, false, Add<StoreRetire>},
  };
  return commands;
}

}  // namespace vqlog::cli
