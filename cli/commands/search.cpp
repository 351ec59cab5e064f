// vqlog search: the records whose text holds a text, or matches an
// ECMAScript regular expression, with their session and time.
#include <CLI/CLI.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "host/host.h"
#include "model/guids.h"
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
  FilterOptions filters;
  SessionFilter filter;  // filters, parsed by Check
};

// The recording machine's offset for a session's records, as show and
// export find it: from every record of its time-stamped logs.
std::optional<int64_t> OffsetOf(Logs& logs, const Session& s) {
  std::vector<Record> timed;
  for (int type : {LOG_MESSAGE, LOG_TRANS, LOG_HISTORY, LOG_DEBUG}) {
    for (Record& r : logs.Records(s.guid, type)) timed.push_back(std::move(r));
  }
  return RecorderOffset(&s, timed, Now());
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
  for (const Session& s : sessions) {
    std::vector<Hit> hits = MatchingRecords(logs, s, types, matcher, false, err, &failed_read);
    if (hits.empty()) continue;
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
    if (std::ferror(out) != 0) break;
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
