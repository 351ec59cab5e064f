// vqlog search: the records whose text holds a text, or matches an
// ECMAScript regular expression, with their session and time.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/command.h"
#include "host/host.h"
#include "model/guids.h"
#include "model/merged_logs.h"
#include "model/records.h"
#include "model/text_search.h"
#include "output/format.h"
#include "output/json_lines.h"
#include "output/terminal.h"
#include "output/text.h"

namespace vqlog::cli {
namespace {

struct SearchOptions {
  std::string pattern;            // the text, or with regex the expression
  bool regex = false;             // --regex
  bool ignore_case = false;       // -i
  std::vector<std::string> logs;  // --log: the logs to search (empty: all but system)
  bool json = false;              // --json
  unsigned threads = 0;           // --threads: the reading threads, 0 for one a core (at most 8)
  FilterOptions filters;
  SessionFilter filter;  // filters, parsed by Check
};

unsigned DefaultThreads() {
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores > 8 ? 8 : cores;
}

// The recording machine's offset for a session's records, as show and
// export find it: from every record of its time-stamped logs.
std::optional<int64_t> OffsetOf(Logs& logs, const Session& s) {
  std::vector<LogRead> reads;  // what they say, the search's own reads said
  return SessionOffset(logs, &s, s.guid, {LOG_MESSAGE, LOG_TRANS, LOG_HISTORY, LOG_DEBUG}, Now(),
                       &reads);
}

// Scans the sessions on threads reading threads, a few sessions at a time,
// and hands each scan to take in the sessions' order, as soon as it and
// those before it are done; the threads run at most a few sessions a thread
// ahead of take, so that the scans held stay few. take returns false to
// stop. A thread's failure ends the run with it.
void ScanOnThreads(Logs& logs, const std::vector<Session>& sessions, const std::vector<int>& types,
                   const TextMatcher& matcher, const platform::Folder* log_folder, unsigned threads,
                   const std::function<bool(size_t, SessionScan&&)>& take) {
  constexpr size_t kChunk = 8;
  const size_t ahead = 4 * kChunk * static_cast<size_t>(threads);
  std::vector<std::optional<SessionScan>> slots(sessions.size());
  std::mutex mutex;
  std::condition_variable ready;  // a scan is done: take may go on
  std::condition_variable room;   // take went on: a thread waiting to run ahead may go on
  size_t next = 0, taken = 0, waiting = 0;
  bool stop = false;
  std::optional<Failure> failure;
  auto work = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop && next < sessions.size()) {
      if (next >= taken + ahead) {
        ++waiting;
        room.wait(lock);
        --waiting;
        continue;
      }
      // A few sessions at a time: one look at the shared state for them all.
      size_t begin = next, end = std::min(sessions.size(), next + kChunk);
      next = end;
      lock.unlock();
      std::vector<SessionScan> scans(end - begin);
      std::optional<Failure> failed;
      try {
        for (size_t i = begin; i < end; ++i) {
          scans[i - begin] = ScanSession(logs, sessions[i], types, matcher, log_folder);
        }
      } catch (const Failure& error) {
        failed = error;
      }
      lock.lock();
      if (failed) {
        if (!failure) failure = failed;
        stop = true;
      } else {
        for (size_t i = begin; i < end; ++i) slots[i] = std::move(scans[i - begin]);
      }
      if ((begin <= taken && taken < end) || stop) ready.notify_one();
    }
    ready.notify_one();
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (taken < sessions.size() && !stop) {
      if (!slots[taken]) {
        ready.wait(lock);
        continue;
      }
      SessionScan scan = std::move(*slots[taken]);
      slots[taken].reset();
      size_t i = taken++;
      if (waiting > 0) room.notify_all();
      lock.unlock();
      bool more = take(i, std::move(scan));
      lock.lock();
      if (!more) stop = true;
    }
    stop = true;
    room.notify_all();
  }
  for (std::thread& thread : pool) thread.join();
  if (failure) throw *failure;
}

// Every record of the selected logs of the selected sessions that matches,
// with its session and time. Exit code 1, with a line on err, when none does.
int SearchRecords(Logs& logs, const SearchOptions& options, std::FILE* out, std::FILE* err) {
  TextMatcher matcher(options.pattern, options.regex, options.ignore_case);
  std::vector<int> types = SearchedTypes(options.logs);
  std::vector<Session> sessions = SelectSessions(logs, options.filter);
  // On a terminal a line names its session by its short GUID.
  ShortGuids guids;
  if (!options.json && OutputWidth() > 0) guids = ShortGuids(logs.Sessions(nullptr));

  bool failed_read = false;
  size_t found = 0;
  auto take = [&](size_t index, SessionScan&& scan) {
    const Session& s = sessions[index];
    std::vector<Hit> hits = Confirm(std::move(scan), matcher, false, err, &failed_read);
    if (hits.empty()) return true;
    found += hits.size();
    if (options.json) {
      std::string guid = U(s.guid);
      std::optional<int64_t> offset = OffsetOf(logs, s);
      for (const Hit& hit : hits) {
        Json j;
        j["guid"] = guid;
        AddRecordFields(hit.record, hit.seq, offset, &j);
        WriteLine(out, Dump(j));
      }
    } else {
      std::string name = Paint("1", Escape(guids.Of(s.guid))) + "  ";
      for (const Hit& hit : hits) WriteText(out, name + TimelineText(hit.record, &matcher));
    }
    return std::ferror(out) == 0;
  };
  // The log folder opened once for the whole run.
  platform::Folder log_folder;
  const platform::Folder* in = log_folder.Open(logs.folder()) ? &log_folder : nullptr;
  unsigned threads = options.threads != 0 ? options.threads : DefaultThreads();
  if (threads > sessions.size()) threads = static_cast<unsigned>(sessions.size());
  if (threads <= 1) {
    for (size_t i = 0; i < sessions.size(); ++i) {
      if (!take(i, ScanSession(logs, sessions[i], types, matcher, in))) break;
    }
  } else {
    ScanOnThreads(logs, sessions, types, matcher, in, threads, take);
  }
  if (found == 0) {
    throw Failure(kExitNothing, "no records match " + options.pattern + " in " + logs.folder());
  }
  return kExitDone;
}

class Search : public CommandRun {
 public:
  explicit Search(CLI::App* command) {
    command->add_option("text", options_.pattern, "the text (with --regex, the expression)")
        ->required();
    command->add_flag("--regex", options_.regex, "TEXT is an ECMAScript regular expression");
    command->add_flag("-i,--ignore-case", options_.ignore_case, "ignore the case of letters");
    command->add_option("--log", options_.logs, "only these logs (default: all but system)")
        ->option_text(kLogChoices)
        ->check(CLI::IsMember(kLogNames))
        ->delimiter(',');
    command->add_flag("--json", options_.json, "JSON Lines");
    command
        ->add_option("--threads", options_.threads,
                     "read the sessions on N threads (default: one a core, at most 8); the "
                     "results keep their order")
        ->option_text("N")
        ->check(CLI::Range(1u, 64u));
    AddFilterOptions(command, &options_.filters);
  }

  void Check(const std::string&) override {
    options_.filter = SessionFilter::Parse(options_.filters, Now());
    TextMatcher check(options_.pattern, options_.regex, options_.ignore_case);
  }

  bool Pages() const override { return !options_.json; }

  int Run(const Context& context) override {
    return SearchRecords(*context.logs, options_, context.out, context.err);
  }

 private:
  SearchOptions options_;
};

}  // namespace

std::unique_ptr<CommandRun> AddSearch(CLI::App* command) {
  return std::make_unique<Search>(command);
}

}  // namespace vqlog::cli
