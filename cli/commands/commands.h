// vqlog's commands. Each writes its result to out, returns an exit code, and
// throws Failure for an error that ends it.
#ifndef DEVEZIVA_CLI_COMMANDS_H_
#define DEVEZIVA_CLI_COMMANDS_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "model/filters.h"
#include "model/logs.h"

namespace vqlog::cli {

struct Options {
  FilterOptions filters;          // the session filters of the listing commands
  SessionFilter filter;           // filters, parsed by CheckOptions
  bool json = false;              // --json: JSON Lines instead of text
  std::string guid;               // show: the session as typed
  std::string log = "all";        // show --log: a log name or "all"
  bool follow = false;            // show --follow
  int64_t lines = -1;             // show -n: the last N records first (-1: all; 10 with follow)
  int64_t stop_after = 0;         // show --follow: stop after this many records (0: never)
  std::string out;                // export --out FILE, report --out DIR; empty: the default
  std::vector<std::string> logs;  // export --log: the logs to export (empty: all)
  bool fields = false;            // export --fields: the session's fields on every record
  bool quiet = false;             // export --quiet: no progress and no summary
  std::string older_than_text;    // clear --older-than as typed
  int64_t older_than = -1;        // clear --older-than DAYS, -1 when not given
  bool all = false;               // clear --all
  bool yes = false;               // clear --yes
  bool dry_run = false;           // clear --dry-run
  std::string pattern;            // search: the text, or with regex the expression
  bool regex = false;             // search --regex
  bool ignore_case = false;       // search -i
};

// The access that a command needs to the logs: only clear and demo change them.
Access AccessOf(const std::string& command);

// Checks what the command line can tell before the logs are opened, and sets
// filter and older_than. Throws Failure (usage) for an option that cannot
// work. folder is the log folder, for the messages.
void CheckOptions(const std::string& command, Options* options, const std::string& folder);

// The sessions that the listing options select. Throws Failure when there
// is none.
std::vector<Session> SelectSessions(Logs& logs, const Options& options);

// The session that a GUID as people type it names: the exact GUID, else in
// any case, with or without braces, or a unique beginning of one. Throws
// Failure for no session or an ambiguous beginning (naming the candidates).
// Returns false, leaving session alone, when the index has no such session
// but its session folder exists.
bool ResolveSession(Logs& logs, const std::string& typed, Session* session);

// vqlog sessions: one line per session, a table or JSON Lines.
int ListSessions(Logs& logs, const Options& options, std::FILE* out);

// vqlog show: the session's header and its logs merged into one timeline; one
// log in file order with --log; with follow, then the records appended, until
// the session finishes or vqlog is interrupted.
int ShowSession(Logs& logs, const Options& options, std::FILE* out, std::FILE* err);

// vqlog export: every session and record as JSON Lines, to out or the file
// of options.out; progress on err when it is a terminal.
int ExportSessions(Logs& logs, const Options& options, std::FILE* out, std::FILE* err);

// vqlog search: every record of the selected logs (options.logs, else all
// but the system block) of the sessions that options select whose text
// holds options.pattern (or matches it as an ECMAScript regular expression),
// with its session and time. Exit code 1, with a line on err, when none does.
int SearchRecords(Logs& logs, const Options& options, std::FILE* out, std::FILE* err);

// vqlog clear: the library's retention, by age or everything; with dry_run,
// the sessions it would clear.
int ClearSessions(Logs& logs, const Options& options, std::FILE* out);

// vqlog demo: records a support session and shows it.
int RunDemo(Logs& logs, std::FILE* out);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_COMMANDS_H_
