// vqlog: reads, exports and clears the session logs that DEVezIva keeps, and
// records a demo session; a host of the library like any other.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "host/host.h"
#include "model/logs.h"
#include "report/report.h"
#include "ship/ship.h"
#include "output/terminal.h"

namespace vqlog::cli {
namespace {

constexpr char kLogChoices[] = "consult|system|message|trans|history|debug|all";
const std::vector<std::string> kLogNames = {"consult", "system",  "message", "chat",
                                            "trans",   "history", "debug",   "all"};

// --encoding, else VQLOG_ENCODING, else the default decoding.
void ChooseEncoding(const std::string& option) {
  std::string name = option;
  if (name.empty()) {
    const char* variable = std::getenv("VQLOG_ENCODING");
    if (variable != nullptr) name = variable;
  }
  if (name.empty()) return;
  std::string reason;
  if (!SetTextEncoding(name, &reason)) {
    throw Failure(kExitUsage, "--encoding: cannot decode " + name + ": " + reason);
  }
}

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
  app.set_version_flag("-V,--version", "vqlog " DEVEZIVA_VERSION);

  std::string root;
  bool verbose = false;
  app.add_option("--root", root,
                 "the folder that holds VQLog (default: $VQLOG_ROOT, else the current folder)")
      ->option_text("DIR");
  app.add_flag("--verbose", verbose, "show the library's debugger lines on standard error");
  bool no_pager = false;
  app.add_flag("--no-pager", no_pager, "never page the output on a terminal");
  std::string color = "auto";
  app.add_option("--color", color, "colour on a terminal (NO_COLOR also turns it off)")
      ->option_text("auto|always|never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  std::string encoding;
  app.add_option("--encoding", encoding,
                 "the logs' text encoding (default: $VQLOG_ENCODING, else UTF-8, else Latin-1)")
      ->option_text("CP");

  Options options;
  CLI::App* sessions = app.add_subcommand("sessions", "one line per session");
  AddFilterOptions(sessions, &options.filters);
  sessions->add_flag("--json", options.json, "JSON Lines");

  CLI::App* show = app.add_subcommand("show", "the records of one session's logs");
  show->add_option("guid", options.guid, "the session GUID, or its unique beginning")->required();
  show->add_option("--log", options.log, "one log alone, in file order (default: all, merged)")
      ->option_text(kLogChoices)
      ->check(CLI::IsMember(kLogNames));
  show->add_flag("--json", options.json, "JSON Lines");
  show->add_flag("-f,--follow", options.follow,
                 "keep printing records as they are appended, until the session finishes");
  show->add_option("-n,--lines", options.lines, "only the last N records first (with --follow: 10)")
      ->option_text("N");
  // Ends --follow after that many records: for scripts and tests.
  show->add_option("--stop-after", options.stop_after)->group("")->check(CLI::PositiveNumber);

  CLI::App* export_command = app.add_subcommand("export", "every session and record as JSON Lines");
  AddFilterOptions(export_command, &options.filters);
  export_command->add_option("--log", options.logs, "only these logs (default: all)")
      ->option_text(kLogChoices)
      ->check(CLI::IsMember(kLogNames))
      ->delimiter(',');
  export_command->add_flag("--fields", options.fields,
                           "the session's fields on every record, not only on its session line");
  export_command->add_flag("-q,--quiet", options.quiet, "no progress and no summary");
  export_command->add_option("--out", options.out, "write to FILE instead of standard output")
      ->option_text("FILE");

  CLI::App* search = app.add_subcommand("search", "the records whose text holds TEXT");
  search->add_option("text", options.pattern, "the text (with --regex, the expression)")
      ->required();
  search->add_flag("--regex", options.regex, "TEXT is an ECMAScript regular expression");
  search->add_flag("-i,--ignore-case", options.ignore_case, "ignore the case of letters");
  search->add_option("--log", options.logs, "only these logs (default: all but system)")
      ->option_text(kLogChoices)
      ->check(CLI::IsMember(kLogNames))
      ->delimiter(',');
  search->add_flag("--json", options.json, "JSON Lines");
  AddFilterOptions(search, &options.filters);
  CLI::App* report =
      app.add_subcommand("report", "the sessions as a web site to open in a browser");
  report
      ->add_option(
          "--out", options.out,
          std::string("the folder to write it into (default: ") + kDefaultReportFolder + ")")
      ->option_text("DIR");
  AddFilterOptions(report, &options.filters);

  CLI::App* clear = app.add_subcommand("clear", "delete old sessions, or all of them");
  clear
      ->add_option("--older-than", options.older_than_text, "the sessions started before DAYS days")
      ->option_text("DAYS");
  clear->add_flag("--all", options.all, "the whole log, with --yes");
  clear->add_flag("--yes", options.yes, "confirm --all");
  clear->add_flag("--dry-run", options.dry_run, "only list what would be cleared");

  app.add_subcommand("demo", "record a support session and show it");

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
    const std::string command = app.get_subcommands().front()->get_name();
    ChooseEncoding(encoding);
    CheckOptions(command, &options, folder + kPathSeparator + "VQLog");
    Logs logs(folder, AccessOf(command) == Access::kWrite && options.dry_run ? Access::kRead
                                                                             : AccessOf(command));
    ColorMode color_mode = ColorMode::kAuto;
    ParseColorMode(color, &color_mode);
    // Pages what people read; never a stream that goes on or data for tools.
    bool page = !no_pager && !options.follow && !options.json && command != "export" &&
                command != "report" && command != "ship";
    Output output(page, color_mode);
    std::FILE* out = output.stream();
    try {
      if (sessions->parsed()) return output.Finish(ListSessions(logs, options, out));
      if (show->parsed()) return output.Finish(ShowSession(logs, options, out, stderr));
      if (export_command->parsed()) {
        return output.Finish(ExportSessions(logs, options, out, stderr));
      }
      if (search->parsed()) return output.Finish(SearchRecords(logs, options, out, stderr));
      if (report->parsed()) {
        return output.Finish(WriteReport(logs, SelectSessions(logs, options),
                                         options.out.empty() ? kDefaultReportFolder : options.out,
                                         stderr));
      }
      if (ship->parsed()) return output.Finish(Ship(logs, ship_options, out, stderr));
      if (clear->parsed()) return output.Finish(ClearSessions(logs, options, out));
      return output.Finish(RunDemo(logs, out));
    } catch (const Failure&) {
      output.Finish(0);
      throw;
    }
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
