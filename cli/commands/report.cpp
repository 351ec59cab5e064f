// vqlog report: the selected sessions as a web site to open in a browser.
#include "report/report.h"

#include <CLI/CLI.hpp>

#include "commands/command.h"
#include "host/host.h"

namespace vqlog::cli {
namespace {

struct ReportOptions {
  FilterOptions filters;
  SessionFilter filter;  // filters, parsed by Check
  std::string out;       // --out DIR; empty: kDefaultReportFolder
};

class Report : public CommandRun {
 public:
  explicit Report(CLI::App* command) {
    command
        ->add_option(
            "--out", options_.out,
            std::string("the folder to write it into (default: ") + kDefaultReportFolder +
                "); run again into it, the report reads only the logs that changed")
        ->option_text("DIR");
    AddFilterOptions(command, &options_.filters);
  }

  void Check(const std::string&) override {
    options_.filter = SessionFilter::Parse(options_.filters, Now());
  }

  int Run(const Context& context) override {
    return WriteReport(*context.logs, SelectSessions(*context.logs, options_.filter),
                       options_.out.empty() ? kDefaultReportFolder : options_.out, context.err);
  }

 private:
  ReportOptions options_;
};

}  // namespace

std::unique_ptr<CommandRun> AddReport(CLI::App* command) {
  return std::make_unique<Report>(command);
}

}  // namespace vqlog::cli
