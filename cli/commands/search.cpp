// vqlog search: the records whose text holds a text, or matches an
// ECMAScript regular expression, with their session and time.
#include <CLI/CLI.hpp>
#include <optional>
#include <regex>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "host/host.h"
#include "model/records.h"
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

// Every record of the selected logs of the selected sessions that matches,
// with its session and time. Exit code 1, with a line on err, when none does.
int SearchRecords(Logs& logs, const SearchOptions& options, std::FILE* out, std::FILE* err) {
  std::optional<std::regex> expression;
  if (options.regex) {
    try {
      auto flags = std::regex::ECMAScript | std::regex::optimize;
      if (options.ignore_case) flags |= std::regex::icase;
      expression.emplace(options.pattern, flags);
    } catch (const std::regex_error& error) {
      throw Failure(kExitUsage, "--regex: not a regular expression: " + options.pattern);
    }
  }
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
  };
  const std::string needle = options.ignore_case ? lower(options.pattern) : options.pattern;
  auto matches = [&](const std::string& text) {
    if (expression) return std::regex_search(text, *expression);
    if (options.ignore_case) return lower(text).find(needle) != std::string::npos;
    return text.find(needle) != std::string::npos;
  };

  std::vector<int> types = SelectedTypes(options.logs);
  if (types.empty()) types = {LOG_CONSULT, LOG_MESSAGE, LOG_TRANS, LOG_HISTORY, LOG_DEBUG};

  bool failed_read = false;
  size_t found = 0;
  for (const Session& s : SelectSessions(logs, options.filter)) {
    std::string guid = U(s.guid);
    for (int type : types) {
      LogRead read = logs.ReadLog(s.guid, type, StampYear(s));
      ReportRead(err, read, &failed_read);
      for (size_t k = 0; k < read.records.size(); ++k) {
        const Record& r = read.records[k];
        std::string stamp, iso;
        std::string_view text = r.bytes;
        std::string_view rest;
        if (SplitStamp(r, &stamp, &iso, &rest)) text = rest;
        std::string decoded = U(text);
        if (!matches(decoded)) continue;
        ++found;
        if (options.json) {
          Json j;
          j["guid"] = guid;
          AddRecordFields(r, k + 1, std::nullopt, &j);
          WriteLine(out, Dump(j));
        } else {
          WriteText(out, Paint("1", Escape(guid)) + "  " + TimelineText(r));
        }
      }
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
