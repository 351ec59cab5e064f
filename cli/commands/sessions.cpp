// vqlog sessions: one line per session, a table, JSON Lines or a format of
// one's own; with --grep only the sessions whose records match.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <optional>
#include <utility>

#include "commands/command.h"
#include "host/host.h"
#include "model/guids.h"
#include "model/text_search.h"
#include "output/format.h"
#include "output/json_lines.h"
#include "output/terminal.h"
#include "output/text.h"

namespace vqlog::cli {
namespace {

struct SessionsOptions {
  FilterOptions filters;
  SessionFilter filter;  // filters, parsed by Check
  bool json = false;     // --json: JSON Lines instead of the table
  std::string columns;   // --columns: the table's columns, by name
  std::string format;    // --format: one line per session of this text
  std::vector<int> chosen;        // columns, parsed by Check
  std::string grep;               // --grep: only the sessions with a record that matches
  bool regex = false;             // --regex: grep is an ECMAScript regular expression
  bool ignore_case = false;       // -i
  std::vector<std::string> logs;  // --log: the logs that grep reads
};

class Sessions : public CommandRun {
 public:
  explicit Sessions(CLI::App* command) {
    AddFilterOptions(command, &options_.filters);
    command->add_flag("--json", options_.json, "JSON Lines");
    command
        ->add_option(
            "--columns", options_.columns,
            std::string("the table's columns, in this order (of ") + kSessionColumnNames + ")")
        ->option_text("NAME,...");
    command
        ->add_option("--format", options_.format,
                     "one line per session: {name} for a column, {short} for the short GUID, "
                     "\\t for a tab")
        ->option_text("TEXT");
    command->add_option("--grep", options_.grep, "only the sessions with a record that has TEXT")
        ->option_text("TEXT");
    command->add_flag("--regex", options_.regex,
                      "the --grep TEXT is an ECMAScript regular expression");
    command->add_flag("-i,--ignore-case", options_.ignore_case,
                      "--grep ignores the case of letters");
    command
        ->add_option("--log", options_.logs,
                     "--grep reads only these logs (default: all but system)")
        ->option_text(kLogChoices)
        ->check(CLI::IsMember(kLogNames))
        ->delimiter(',');
  }

  void Check(const std::string&) override {
    options_.filter = SessionFilter::Parse(options_.filters, Now());
    if (!options_.columns.empty()) options_.chosen = SessionColumnsOf(options_.columns);
    if (!options_.format.empty()) {
      if (options_.json || !options_.columns.empty()) {
        throw Failure(kExitUsage, "--format goes without --json and --columns");
      }
      CheckSessionFormat(options_.format);
    }
    bool grep_only = options_.regex || options_.ignore_case || !options_.logs.empty();
    if (options_.grep.empty() && grep_only) {
      throw Failure(kExitUsage, "--regex, -i and --log go with --grep TEXT");
    }
    if (!options_.grep.empty()) {
      TextMatcher check(options_.grep, options_.regex, options_.ignore_case);
    }
  }

  bool Pages() const override { return !options_.json; }

  int Run(const Context& context) override {
    if (options_.grep.empty() && (options_.json || OutputWidth() == 0) && Stream(context)) {
      return kExitDone;
    }
    std::vector<Session> sessions = SelectSessions(*context.logs, options_.filter);
    if (!options_.grep.empty()) sessions = Grep(*context.logs, std::move(sessions), context.err);
    // On a terminal, GUIDs as short as the whole index allows; {short} asks
    // for them anywhere.
    size_t width = OutputWidth();
    ShortGuids guids;
    if (ShortGuidsShown(width)) guids = ShortGuids(context.logs->Sessions(nullptr));
    int64_t now = Now();
    if (options_.format.empty() && !options_.json) {
      if (!sessions.empty()) {
        WriteText(context.out, SessionTable(ViewsOf(sessions, now), static_cast<int>(width),
                                            options_.chosen, guids));
      }
      return kExitDone;
    }
    for (const Session& s : sessions) Write(context.out, ViewOf(s, now), guids, nullptr);
    return kExitDone;
  }

 private:
  bool ShortGuidsShown(size_t width) const {
    return options_.format.empty() ? width > 0 && !options_.json
                                   : options_.format.find("{short}") != std::string::npos;
  }

  // One session as JSON, by --format, or as a row of the table of widths.
  void Write(std::FILE* out, const SessionView& v, const ShortGuids& guids,
             const std::vector<size_t>* widths) const {
    if (options_.json) {
      Json j;
      AddSessionFields(v, &j);
      WriteLine(out, Dump(j));
    } else if (!options_.format.empty()) {
      WriteText(out, SessionLine(options_.format, v, guids) + "\n");
    } else {
      WriteText(out, FormatRow(SessionCells(v, options_.chosen, guids), *widths));
    }
  }

  // Piped output as the index is read, in bounded memory: with -n a ring of
  // the last N; else a first pass that finds the index in start order and
  // the table's widths, and a second that writes. False, having written
  // nothing, where the sessions must be held to be ordered (or where there
  // are none, for SelectSessions to say why).
  bool Stream(const Context& context) const {
    Logs& logs = *context.logs;
    const SessionFilter& filter = options_.filter;
    if (filter.none() || ShortGuidsShown(0)) return false;
    bool table = !options_.json && options_.format.empty();
    ShortGuids whole;
    int64_t now = Now();
    std::vector<size_t> widths;
    auto widen = [&](const std::vector<std::string>& cells) {
      widths.resize(std::max(widths.size(), cells.size()), 0);
      for (size_t i = 0; i < cells.size(); ++i) {
        widths[i] = std::max(widths[i], DisplayWidth(cells[i]));
      }
    };
    auto header = [&] {
      std::vector<std::string> headings = SessionHeadings(options_.chosen);
      std::string line = FormatRow(headings, widths);
      line.pop_back();
      WriteText(context.out, Paint("1", line) + "\n");
    };
    if (filter.last()) {
      // The last N by (start, index order), as a stable sort would leave them.
      using Entry = std::pair<std::pair<int64_t, size_t>, Session>;
      auto later = [](const Entry& a, const Entry& b) { return a.first > b.first; };
      std::vector<Entry> ring;  // a heap of the latest N, its earliest on top
      size_t seq = 0;
      size_t limit = static_cast<size_t>(*filter.last());
      logs.VisitSessions(filter.day_time(), [&](Session&& s) {
        if (!filter.Matches(s)) return;
        ring.emplace_back(std::make_pair(s.start_time, seq++), std::move(s));
        std::push_heap(ring.begin(), ring.end(), later);
        if (ring.size() > limit) {
          std::pop_heap(ring.begin(), ring.end(), later);
          ring.pop_back();
        }
      });
      if (ring.empty()) return false;
      std::sort(ring.begin(), ring.end(),
                [](const Entry& a, const Entry& b) { return a.first < b.first; });
      if (filter.reverse()) std::reverse(ring.begin(), ring.end());
      std::vector<SessionView> views;
      for (Entry& e : ring) views.push_back(ViewOf(e.second, now));
      if (table) {
        for (const SessionView& v : views) widen(SessionCells(v, options_.chosen, whole));
        widen(SessionHeadings(options_.chosen));
        header();
      }
      for (const SessionView& v : views) Write(context.out, v, whole, &widths);
      return true;
    }
    if (filter.reverse()) return false;
    bool ordered = true;
    size_t matched = 0;
    int64_t latest = 0;
    logs.VisitSessions(filter.day_time(), [&](Session&& s) {
      if (!ordered || !filter.Matches(s)) return;
      if (matched++ > 0 && s.start_time < latest) ordered = false;
      latest = s.start_time;
      if (table) widen(SessionCells(ViewOf(s, now), options_.chosen, whole));
    });
    if (!ordered || matched == 0) return false;
    if (table) {
      widen(SessionHeadings(options_.chosen));
      header();
    }
    logs.VisitSessions(filter.day_time(), [&](Session&& s) {
      if (filter.Matches(s) && std::ferror(context.out) == 0) {
        Write(context.out, ViewOf(s, now), whole, &widths);
      }
    });
    return true;
  }

  // The sessions with a record that --grep matches, in their order.
  std::vector<Session> Grep(Logs& logs, std::vector<Session> sessions, std::FILE* err) const {
    TextMatcher matcher(options_.grep, options_.regex, options_.ignore_case);
    std::vector<int> types = SearchedTypes(options_.logs);
    bool failed = false;
    std::vector<Session> kept;
    for (Session& s : sessions) {
      if (!MatchingRecords(logs, s, types, matcher, true, err, &failed).empty()) {
        kept.push_back(std::move(s));
      }
    }
    if (kept.empty()) {
      throw Failure(kExitNothing, "no sessions have records that match " + options_.grep + " in " +
                                      logs.folder());
    }
    return kept;
  }

  SessionsOptions options_;
};

}  // namespace

std::unique_ptr<CommandRun> AddSessions(CLI::App* command) {
  return std::make_unique<Sessions>(command);
}

}  // namespace vqlog::cli
