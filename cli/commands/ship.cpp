// vqlog ship: the sessions and records sent to a ClickHouse server; with
// --schema, its tables' statements, which need no logs.
#include "ship/ship.h"

#include <CLI/CLI.hpp>

#include "commands/command.h"

namespace vqlog::cli {
namespace {

class ShipCommand : public CommandRun {
 public:
  explicit ShipCommand(CLI::App* command) { AddShipOptions(command, &options_); }

  bool NeedsLogs() const override { return !options_.schema; }

  int Run(const Context& context) override {
    options_.verbose = context.verbose;
    if (options_.schema) return ShipSchema(options_, context.out, context.err);
    // A wrong root is said as sessions says it, not shipped as nothing.
    options_.no_log_folder = NoSessionsText(*context.logs, "");
    return Ship(*context.logs, options_, context.out, context.err);
  }

 private:
  ShipOptions options_;
};

}  // namespace

std::unique_ptr<CommandRun> AddShip(CLI::App* command) {
  return std::make_unique<ShipCommand>(command);
}

}  // namespace vqlog::cli
