// vqlog's commands. Each writes its result to out, returns an exit code, and
// throws Failure for an error that ends it.
#ifndef DEVEZIVA_CLI_COMMANDS_H_
#define DEVEZIVA_CLI_COMMANDS_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "logs.h"

namespace vqlog::cli {

struct Options {
  std::string day;                  // --day: "YYYY-MM-DD", "today" or empty (every day)
  std::optional<int32_t> day_time;  // DayFilterTime(day), set by CheckOptions
  bool json = false;                // --json: JSON Lines instead of text
  std::string guid;                 // show: the session
  std::string log = "all";          // show --log: a log name or "all"
  bool follow = false;              // show --follow
  int64_t stop_after = 0;           // show --follow: stop after this many records (0: never)
  std::string out;                  // export --out FILE, report --out DIR; empty: the default
  int64_t older_than = -1;          // clear --older-than DAYS, -1 when not given
  bool all = false;                 // clear --all
  bool yes = false;                 // clear --yes
};

// The calendar time that names a day for the library's day filter: local noon
// of a "YYYY-MM-DD" day, or now for "today". Throws Failure (usage) for any
// other text or a day out of the filter's range.
int32_t DayFilterTime(const std::string& day);

// Checks what the command line can tell before the logs are opened, and sets
// day_time. Throws Failure (usage) for an option that cannot work. folder is
// the log folder, for the messages.
void CheckOptions(const std::string& command, Options* options, const std::string& folder);

// The sessions that the listing options select, in index order. Throws
// Failure when there is none.
std::vector<Session> SelectSessions(Logs& logs, const Options& options);

// vqlog sessions: one line per session, a table or JSON Lines.
int ListSessions(Logs& logs, const Options& options, std::FILE* out);

// vqlog show: the records of a session's logs in file order; with follow,
// then the records appended, until interrupted.
int ShowSession(Logs& logs, const Options& options, std::FILE* out);

// vqlog export: every session and record as JSON Lines, to out or the file
// of options.out; progress on err.
int ExportSessions(Logs& logs, const Options& options, std::FILE* out, std::FILE* err);

// vqlog clear: the library's retention, by age or everything.
int ClearSessions(Logs& logs, const Options& options, std::FILE* out);

// vqlog demo: records a support session and shows it.
int RunDemo(Logs& logs, std::FILE* out);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_COMMANDS_H_
