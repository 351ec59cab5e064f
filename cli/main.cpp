// vqlog: reads, exports and clears the session logs that DEVezIva keeps, and
// records a demo session; a host of the library like any other.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "host.h"
#include "logs.h"
#include "report.h"
#include "ship.h"

namespace vqlog::cli {
namespace {

constexpr char kLogChoices[] = "consult|system|message|trans|history|debug|all";

// --root, else VQLOG_ROOT, else the current folder.
std::string RootFolder(const std::string& root_option) {
  if (!root_option.empty()) return root_option;
  const char* root = std::getenv("VQLOG_ROOT");
  if (root != nullptr && *root != '\0') return root;
  return ".";
}

int Run(int argc, char** argv) {
  CLI::App app{"vqlog " DEVEZIVA_VERSION
               ": reads the session logs that the DEVezIva library keeps in DIR/VQLog.",
               "vqlog"};
  // Global options may also follow the command.
  app.fallthrough();
  app.require_subcommand(1);
  app.set_version_flag("--version", "vqlog " DEVEZIVA_VERSION);

  std::string root;
  bool verbose = false;
  app.add_option("--root", root,
                 "the folder that holds VQLog (default: $VQLOG_ROOT, else the current folder)")
      ->option_text("DIR");
  app.add_flag("--verbose", verbose, "show the library's debugger lines on standard error");

  Options options;
  CLI::App* sessions = app.add_subcommand("sessions", "one line per session");
  sessions->add_option("--day", options.day, "only the sessions that started that day")
      ->option_text("YYYY-MM-DD|today");
  sessions->add_flag("--json", options.json, "JSON Lines");

  CLI::App* show = app.add_subcommand("show", "the records of one session's logs");
  show->add_option("guid", options.guid, "the session GUID")->required();
  show->add_option("--log", options.log, "which log (default: all)")
      ->option_text(kLogChoices)
      ->check(CLI::IsMember({"consult", "system", "message", "trans", "history", "debug", "all"}));
  show->add_flag("--json", options.json, "JSON Lines");
  show->add_flag("--follow", options.follow, "keep printing records as they are appended");
  // Ends --follow after that many records: for scripts and tests.
  show->add_option("--stop-after", options.stop_after)->group("")->check(CLI::PositiveNumber);

  CLI::App* export_command = app.add_subcommand("export", "every session and record as JSON Lines");
  export_command->add_option("--day", options.day, "only the sessions that started that day")
      ->option_text("YYYY-MM-DD|today");
  export_command->add_option("--out", options.out, "write to FILE instead of standard output")
      ->option_text("FILE");

  CLI::App* report =
      app.add_subcommand("report", "the sessions as a web site to open in a browser");
  report->add_option("--day", options.day, "only the sessions that started that day")
      ->option_text("YYYY-MM-DD|today");
  report
      ->add_option(
          "--out", options.out,
          std::string("the folder to write it into (default: ") + kDefaultReportFolder + ")")
      ->option_text("DIR");

  CLI::App* clear = app.add_subcommand("clear", "delete old sessions, or all of them");
  clear->add_option("--older-than", options.older_than, "the sessions started before DAYS days")
      ->option_text("DAYS")
      ->check(CLI::NonNegativeNumber);
  clear->add_flag("--all", options.all, "the whole log, with --yes");
  clear->add_flag("--yes", options.yes, "confirm --all");

  CLI::App* demo = app.add_subcommand("demo", "record a support session and show it");

  ShipOptions ship_options;
  CLI::App* ship = AddShipCommand(app, &ship_options);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    std::string message = error.what();
    // A misspelt command is left over, and CLI11 would only miss the command.
    std::vector<std::string> left = app.remaining();
    if (app.get_subcommands().empty() && !left.empty()) message = "unknown command: " + left[0];
    std::fprintf(stderr, "vqlog: %s (see vqlog --help)\n", message.c_str());
    return kExitUsage;
  }

  EchoDebugLines(verbose);
  try {
    ship_options.verbose = verbose;
    if (ship->parsed() && ship_options.schema) return ShipSchema(ship_options, stdout, stderr);
    std::string folder = RootFolder(root);
    CheckOptions(app.get_subcommands().front()->get_name(), &options,
                 folder + kPathSeparator + "VQLog");
    Logs logs(folder, demo->parsed());
    if (sessions->parsed()) return ListSessions(logs, options, stdout);
    if (show->parsed()) return ShowSession(logs, options, stdout);
    if (export_command->parsed()) return ExportSessions(logs, options, stdout, stderr);
    if (report->parsed()) {
      return WriteReport(logs, SelectSessions(logs, options),
                         options.out.empty() ? kDefaultReportFolder : options.out, stderr);
    }
    if (clear->parsed()) return ClearSessions(logs, options, stdout);
    if (ship->parsed()) return Ship(logs, ship_options, stdout, stderr);
    return RunDemo(logs, stdout);
  } catch (const Failure& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "vqlog: %s\n", failure.what());
    return failure.code();
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "vqlog: %s\n", error.what());
    return kExitNothing;
  }
}

}  // namespace
}  // namespace vqlog::cli

int main(int argc, char** argv) {
  vqlog::cli::PrepareOutput();
  return vqlog::cli::Run(argc, argv);
}
