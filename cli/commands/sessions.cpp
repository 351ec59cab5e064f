// vqlog sessions: one line per session, a table, JSON Lines or a format of
// one's own; with --grep only the sessions whose records match.
#include <CLI/CLI.hpp>
#include <optional>

#include "commands/command.h"
#include "host/host.h"
#include "model/guids.h"
#include "model/text_search.h"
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
    auto* json = command->add_flag("--json", options_.json, "JSON Lines");
    auto* columns = command
                        ->add_option("--columns", options_.columns,
                                     std::string("the table's columns, in this order (of ") +
                                         kSessionColumnNames + ")")
                        ->option_text("NAME,...");
    command
        ->add_option("--format", options_.format,
                     "one line per session: {name} for a column, {short} for the short GUID, "
                     "\\t for a tab")
        ->option_text("TEXT")
        ->excludes(json)
        ->excludes(columns);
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
    if (!options_.format.empty()) CheckSessionFormat(options_.format);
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
    std::vector<Session> sessions = SelectSessions(*context.logs, options_.filter);
    if (!options_.grep.empty()) sessions = Grep(*context.logs, std::move(sessions), context.err);
    // On a terminal, GUIDs as short as the whole index allows.
    size_t width = OutputWidth();
    // {short} asks for them anywhere.
    ShortGuids guids;
    bool short_guids = options_.format.empty()
                           ? width > 0 && !options_.json
                           : options_.format.find("{short}") != std::string::npos;
    if (short_guids) guids = ShortGuids(context.logs->Sessions(nullptr));
    int64_t now = Now();
    if (options_.json) {
      for (const Session& s : sessions) {
        Json j;
        AddSessionFields(ViewOf(s, now), &j);
        WriteLine(context.out, Dump(j));
      }
    } else if (!options_.format.empty()) {
      for (const Session& s : sessions) {
        WriteText(context.out, SessionLine(options_.format, ViewOf(s, now), guids) + "\n");
      }
    } else if (!sessions.empty()) {
      WriteText(context.out, SessionTable(ViewsOf(sessions, now), static_cast<int>(width),
                                          options_.chosen, guids));
    }
    return kExitDone;
  }

 private:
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
