// vqlog --store URL COMMAND: sessions, show, search and export over the
// central store instead of a folder, with the folder's filters, outputs and
// exit codes, and verify, which compares a folder with what it shipped.
#ifndef DEVEZIVA_CLI_STORE_STORE_COMMANDS_H_
#define DEVEZIVA_CLI_STORE_STORE_COMMANDS_H_

#include <string>
#include <vector>

#include "commands/command.h"

namespace CLI {
class App;
}

namespace vqlog::cli {

// Whether the command line names a store: --store (or --store=URL) before
// any "--".
bool StoreRequested(const std::vector<std::string>& args);

// Adds the global option --store URL; with store, also the options of the
// store's commands (--machine, --user, --password-file, --ca-file,
// --cluster), global so that they may come before the command or after it.
void AddStoreOption(CLI::App& app, bool store);

// The URL that --store gave (empty without it), and the other options.
const std::string& StoreUrl();
struct StoreOptions;
const StoreOptions& GlobalStoreOptions();

// The commands that run over a store, rows as Commands() has them.
const std::vector<Command>& StoreCommands();

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_STORE_STORE_COMMANDS_H_
