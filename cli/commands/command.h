// vqlog's commands as one table, the way git lays out commands[] and
// builtin/: a row per command says what it needs (access to the root, the
// pager), and each command lives in a file of its own with its own options.
// main registers the rows, parses, and runs the one the line names.
#ifndef DEVEZIVA_CLI_COMMANDS_COMMAND_H_
#define DEVEZIVA_CLI_COMMANDS_COMMAND_H_

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/filters.h"
#include "model/logs.h"

namespace CLI {
class App;
}

namespace vqlog::cli {

// What a command runs with. logs is null for a command that said it needs
// none.
struct Context {
  Logs* logs = nullptr;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool verbose = false;  // --verbose
};

// One command's options, bound to its command line, and its run.
class CommandRun {
 public:
  virtual ~CommandRun() = default;

  // Whether the run reads the logs; one that does not runs before the root
  // and encoding are looked at.
  virtual bool NeedsLogs() const { return true; }

  // Checks what the command line can tell before the logs are opened.
  // Throws Failure (usage) for an option that cannot work. folder is the log
  // folder, for the messages.
  virtual void Check(const std::string& folder) { (void)folder; }

  // The access that this run needs, given the row's.
  virtual Access AccessNeeded(Access row) const { return row; }

  // False when this run's output is never paged even though the row's is:
  // data for tools (--json) or a stream that goes on (--follow).
  virtual bool Pages() const { return true; }

  // Writes the result to context.out and returns an exit code; throws
  // Failure for an error that ends it.
  virtual int Run(const Context& context) = 0;
};

// One row of the table.
struct Command {
  const char* name;
  const char* summary;  // the one line of --help; null for a command that is not listed
  Access access;        // what it needs of the root
  bool pager;           // its text goes through the pager on a terminal
  // Adds the command's options to its subcommand, bound to the run returned.
  std::unique_ptr<CommandRun> (*add)(CLI::App* command);
};

// What the user sees when the index gave nothing (what: " of DAY" or ""):
// where vqlog looked, and the likely slip of naming the VQLog folder itself
// as the root. *wrong_root, when given, is set when the root cannot be the
// one meant.
std::string NoSessionsText(Logs& logs, const std::string& what, bool* wrong_root = nullptr);

// Every command, in the order of --help.
const std::vector<Command>& Commands();

std::unique_ptr<CommandRun> AddSessions(CLI::App* command);
std::unique_ptr<CommandRun> AddShow(CLI::App* command);
std::unique_ptr<CommandRun> AddExport(CLI::App* command);
std::unique_ptr<CommandRun> AddSearch(CLI::App* command);
std::unique_ptr<CommandRun> AddReport(CLI::App* command);
std::unique_ptr<CommandRun> AddClear(CLI::App* command);
std::unique_ptr<CommandRun> AddDemo(CLI::App* command);
std::unique_ptr<CommandRun> AddShip(CLI::App* command);
std::unique_ptr<CommandRun> AddCompletion(CLI::App* command);
std::unique_ptr<CommandRun> AddDocs(CLI::App* command);
std::unique_ptr<CommandRun> AddVerify(CLI::App* command);

// What the commands share.

// The choices of --log.
extern const char kLogChoices[];
extern const std::vector<std::string> kLogNames;

// The sessions that filter selects. Throws Failure when there is none,
// unless -n 0 asked for none.
std::vector<Session> SelectSessions(Logs& logs, const SessionFilter& filter);

// The record logs that a --log value names.
std::vector<int> SelectedTypes(const std::string& log);

// The record logs of several --log values, in type order; empty for none.
std::vector<int> SelectedTypes(const std::vector<std::string>& logs);

// Writes a read's error and warnings on err; sets *failed for an error.
void ReportRead(std::FILE* err, const LogRead& read, bool* failed);

// The session that a GUID as people type it names: the exact GUID, else in
// any case, with or without braces, or a unique beginning of one. Throws
// Failure for no session or an ambiguous beginning (naming the candidates).
// Returns false, leaving session alone, when the index has no such session
// but its session folder exists.
bool ResolveSession(Logs& logs, const std::string& typed, Session* session);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_COMMANDS_COMMAND_H_
