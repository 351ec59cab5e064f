// vqlog sessions: one line per session, a table or JSON Lines.
#include <CLI/CLI.hpp>

#include "commands/command.h"
#include "host/host.h"
#include "output/json_lines.h"
#include "output/terminal.h"
#include "output/text.h"

namespace vqlog::cli {
namespace {

struct SessionsOptions {
  FilterOptions filters;
  SessionFilter filter;  // filters, parsed by Check
  bool json = false;     // --json: JSON Lines instead of the table
};

class Sessions : public CommandRun {
 public:
  explicit Sessions(CLI::App* command) {
    AddFilterOptions(command, &options_.filters);
    command->add_flag("--json", options_.json, "JSON Lines");
  }

  void Check(const std::string&) override {
    options_.filter = SessionFilter::Parse(options_.filters, Now());
  }

  bool Pages() const override { return !options_.json; }

  int Run(const Context& context) override {
    std::vector<SessionView> sessions =
        ViewsOf(SelectSessions(*context.logs, options_.filter), Now());
    if (options_.json) {
      for (const SessionView& v : sessions) {
        Json j;
        AddSessionFields(v, &j);
        WriteLine(context.out, Dump(j));
      }
    } else {
      WriteText(context.out, SessionTable(sessions, OutputWidth()));
    }
    return kExitDone;
  }

 private:
  SessionsOptions options_;
};

}  // namespace

std::unique_ptr<CommandRun> AddSessions(CLI::App* command) {
  return std::make_unique<Sessions>(command);
}

}  // namespace vqlog::cli
