// vqlog: reads, exports and clears the session logs that DEVezIva keeps, and
// records a demo session; a host of the library like any other. main reads
// the global options, registers the commands of the table, parses, and runs
// the one named.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/log_folder.h"
#include "commands/command.h"
#include "commands/command_line.h"
#include "host/host.h"
#include "model/logs.h"
#include "output/terminal.h"
#include "store/store_commands.h"

namespace vqlog::cli {
namespace {

struct GlobalOptions {
  std::string root;            // --root
  bool verbose = false;        // --verbose
  bool debug = false;          // --debug
  bool no_pager = false;       // --no-pager
  std::string color = "auto";  // --color
  std::string encoding;        // --encoding
  bool bom = false;            // --bom
};

// The help names a variable as the platform's shell spells it.
std::string Variable(const char* name) {
  return kWindows ? "%" + std::string(name) + "%" : "$" + std::string(name);
}

void AddGlobalOptions(CLI::App& app, GlobalOptions* o) {
  app.add_option("--root", o->root,
                 "the folder that holds VQLog (default: " + Variable("VQLOG_ROOT") +
                     ", else the current folder)")
      ->option_text("DIR");
  app.add_flag("--verbose", o->verbose, "say on standard error what vqlog does (ship: each batch)");
  app.add_flag("--debug", o->debug, "show the library's debugger lines on standard error");
  app.add_flag("--no-pager", o->no_pager, "never page the output on a terminal");
  app.add_option("--color", o->color, "colour on a terminal (NO_COLOR also turns it off)")
      ->option_text("auto|always|never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  app.add_option("--encoding", o->encoding,
                 "the logs' text encoding (default: " + Variable("VQLOG_ENCODING") +
                     (kWindows ? ", else the ANSI code page)" : ", else UTF-8, else Latin-1)"))
      ->option_text("CP");
  app.add_flag("--bom", o->bom,
               "begin text written to a file or pipe with a UTF-8 byte order mark, for tools "
               "that need one");
}

// --encoding, else VQLOG_ENCODING, else the default decoding.
void ChooseEncoding(const std::string& option) {
  std::string name = option;
  if (name.empty()) name = EnvironmentText("VQLOG_ENCODING");
  if (name.empty()) return;
  std::string reason;
  if (!SetTextEncoding(name, &reason)) {
    throw Failure(kExitUsage, "--encoding: cannot decode " + name + ": " + reason);
  }
}

// What a backslash before a closing quote did to an argument on Windows,
// where it keeps the quote and joins the arguments after it.
const char kQuoteHint[] =
    "a backslash before a closing quote keeps the quote on Windows: leave the last backslash "
    "off (\"C:\\Logs\") or double it (\"C:\\Logs\\\\\")";

// --root, else VQLOG_ROOT, else the current folder.
std::string RootFolder(const std::string& root_option) {
  std::string root = root_option.empty() ? EnvironmentText("VQLOG_ROOT") : root_option;
  if (root.empty()) return ".";
  if (kWindows && root.find('"') != std::string::npos) {
    throw Failure(kExitUsage, "--root " + root + ": " + kQuoteHint);
  }
  return root;
}

// Runs the command: its logs opened as it needs them, its text paged when
// its row and its options say so.
int Dispatch(const Command& command, CommandRun& run, const GlobalOptions& globals) {
  Context context;
  context.verbose = globals.verbose;
  // A command that reads no logs (one over the store) still pages and colours.
  std::unique_ptr<Logs> logs;
  if (run.NeedsLogs()) {
    std::string folder = RootFolder(globals.root);
    ChooseEncoding(globals.encoding);
    run.Check(folder + kPathSeparator + kLogFolderName);
    logs = std::make_unique<Logs>(folder, run.AccessNeeded(command.access));
    context.logs = logs.get();
  }
  ColorMode color_mode = ColorMode::kAuto;
  ParseColorMode(globals.color, &color_mode);
  Output output(!globals.no_pager && command.pager && run.Pages(), color_mode);
  context.out = output.stream();
  // Text for people; data (JSON, a follow's stream, the export) stays as it is.
  if (command.pager && run.Pages()) UseTextOutput(context.out, globals.bom);
  try {
    return output.Finish(run.Run(context));
  } catch (const Failure&) {
    output.Finish(0);
    throw;
  }
}

int Run(std::vector<std::string> args) {
  CLI::App app{"vqlog " DEVEZIVA_VERSION
               ": reads the session logs that the DEVezIva library keeps in DIR/VQLog.",
               "vqlog"};
  app.footer(kExitStatusText);
  // Global options may also follow the command.
  app.fallthrough();
  app.require_subcommand(1);
  app.set_version_flag("-V,--version", "vqlog " DEVEZIVA_VERSION);
  GlobalOptions globals;
  AddGlobalOptions(app, &globals);
  // With --store the commands read the store: their rows of the store's table.
  bool store = StoreRequested(args);
  AddStoreOption(app, store);
  const std::vector<Command>& table = store ? StoreCommands() : Commands();
  std::vector<std::unique_ptr<CommandRun>> runs;
  for (const Command& command : table) {
    CLI::App* subcommand =
        app.add_subcommand(command.name, command.summary != nullptr ? command.summary : "");
    if (command.summary == nullptr) subcommand->group("");
    // As Windows takes command names: in any case.
    subcommand->ignore_case(kWindows);
    runs.push_back(command.add(subcommand));
  }
  if (kWindows) {
    for (std::string& arg : args) {
      if (arg == "/?") arg = "--help";
    }
  }

  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    std::string message = ParseErrorText(app, error, args);
    if (kWindows) {
      for (const std::string& arg : args) {
        if (arg.find('"') != std::string::npos) message += "; " + arg + ": " + kQuoteHint;
      }
    }
    std::fprintf(stderr, "vqlog: %s (see vqlog --help)\n", message.c_str());
    return kExitUsage;
  }

  EchoDebugLines(globals.debug);
  try {
    const std::string name = app.get_subcommands().front()->get_name();
    for (size_t i = 0; i < table.size(); ++i) {
      if (name == table[i].name) return Dispatch(table[i], *runs[i], globals);
    }
    return kExitUsage;
  } catch (const Failure& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "vqlog: %s\n", failure.what());
    return failure.code();
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "vqlog: %s\n", error.what());
    return kExitError;
  }
}

}  // namespace
}  // namespace vqlog::cli

int main(int argc, char** argv) {
  vqlog::cli::PrepareOutput();
  return vqlog::cli::Run(vqlog::cli::CommandLineArguments(argc, argv));
}
