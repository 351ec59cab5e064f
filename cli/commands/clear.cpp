// vqlog clear: the library's retention, by age or everything; with
// --dry-run, the sessions it would clear.
#include <CLI/CLI.hpp>
#include <ctime>

#include "base/log_folder.h"
#include "commands/command.h"
#include "housekeeping/retention.h"
#include "host/host.h"
#include "output/text.h"

namespace vqlog::cli {
namespace {

// CLI11 writes these fields while it parses, and Check then fills older_than from older_than_text.
// ClearSessions relies on Check having let through exactly one of all and an older_than of 0 or
// more.
struct ClearOptions {
  std::string older_than_text;  // --older-than as typed
  int64_t older_than = -1;      // --older-than DAYS, -1 when not given
  bool all = false;             // --all
  bool yes = false;             // --yes
  bool dry_run = false;         // --dry-run
};

// Needs options that passed Check. A dry run works out its list and returns before either call of
// logs.Clear, so deletion happens only below that block.
int ClearSessions(Logs& logs, const ClearOptions& options, std::FILE* out) {
  if (options.dry_run) {
    std::vector<Session> sessions = logs.Sessions(nullptr);
    std::vector<const Session*> doomed;
    std::string why;
    if (options.all) {
      for (const Session& s : sessions) doomed.push_back(&s);
      why = "with everything in " + logs.folder();
    } else {
      // The library's own rule: its cutoff, and what expires at it.
      int64_t cutoff = 0;
      // The cast cannot overflow: Check accepts at most nine digits, and 999999999 fits in an
      // int32_t. A false result ends the dry run here, so the initial cutoff of 0 is not used.
      if (!ComputeCutoff(Now(), static_cast<int32_t>(options.older_than), &cutoff)) {
        throw Failure(kExitUsage, "--older-than " + std::to_string(options.older_than) +
                                        " reaches back before 1970: the library clears nothing");
      }
      for (const Session& s : sessions) {
        if (IsExpired(s.start_time, cutoff)) doomed.push_back(&s);
      }
      why = "started before " + LocalText(cutoff);
    }
    for (const Session* s : doomed) {
      std::fprintf(out, "would clear %s  started %s\n", Cell(s->guid).c_str(),
                   LocalText(s->start_time).c_str());
    }
    std::fprintf(out, "would clear %s %s; nothing was changed\n",
                 Count(doomed.size(), "session", "sessions").c_str(), why.c_str());
    std::string config = logs.folder() + kPathSeparator + kConfigFileName;
    // A period above 0 adds a note, because in a real run the start-up retention comes before the
    // requested clear and may take sessions that the list above does not show.
    int32_t period = ReadLifeCycle(logs.folder());
    if (period > 0) {
      std::fprintf(out,
                   "before that, the library's start-up retention would clear the sessions "
                   "started more than %s ago (LifeCycle in %s)\n",
                   Count(static_cast<size_t>(period), "day", "days").c_str(), config.c_str());
    }
    return kExitDone;
  }
  if (options.all) {
    // Counted before the call, since the sessions are gone afterwards and a successful Clear(-1)
    // returns 0, not a count.
    size_t sessions = logs.Sessions(nullptr).size();
    if (logs.Clear(-1) != 0) {
      throw Failure(kExitError, "the library could not clear " + logs.folder());
    }
    std::fprintf(out, "cleared %s: the whole log %s\n",
                 Count(sessions, "session", "sessions").c_str(), logs.folder().c_str());
    return kExitDone;
  }
  // A negative result becomes the nothing-found exit, while 0 or more is printed as the number
  // cleared.
  int32_t cleared = logs.Clear(static_cast<int32_t>(options.older_than));
  if (cleared < 0) throw Failure(kExitNothing, "no sessions to clear in " + logs.folder());
  std::fprintf(out, "cleared %s older than %s\n",
               Count(static_cast<size_t>(cleared), "session", "sessions").c_str(),
               Count(static_cast<size_t>(options.older_than), "day", "days").c_str());
  return kExitDone;
}

class Clear : public CommandRun {
 public:
  explicit Clear(CLI::App* command) {
    command
        ->add_option("--older-than", options_.older_than_text,
                     "the sessions started before DAYS days")
        ->option_text("DAYS");
    command->add_flag("--all", options_.all, "the whole log, with --yes");
    command->add_flag("--yes", options_.yes, "confirm --all");
    command->add_flag("--dry-run", options_.dry_run, "only list what would be cleared");
  }

  void Check(const std::string& folder) override {
    if (!options_.older_than_text.empty()) {
      const std::string& t = options_.older_than_text;
      // Digits alone pass, so a sign or a blank is refused, and the limit of nine keeps std::stoll
      // and the later int32_t casts in range: "030" gives 30, "-1" fails.
      if (t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) {
        throw Failure(kExitUsage, "--older-than: not a number of days (0 to 999999999): " + t);
      }
      options_.older_than = std::stoll(t);
    }
    // Equal sides mean both choices or neither: with no option it is false == false, with --all
    // --older-than 7 it is true == true, and both are refused. --older-than 0 counts as given.
    if (options_.all == (options_.older_than >= 0)) {
      throw Failure(kExitUsage, "clear needs either --older-than DAYS or --all --yes");
    }
    if (options_.all && !options_.yes && !options_.dry_run) {
      throw Failure(kExitUsage, "clear --all deletes every session and the log folder " + folder +
                                    "; add --yes to do it");
    }
  }

  // A dry run changes nothing, not even by the start-up retention.
  Access AccessNeeded(Access row) const override { return options_.dry_run ? Access::kRead : row; }

  int Run(const Context& context) override {
    return ClearSessions(*context.logs, options_, context.out);
  }

 private:
  ClearOptions options_;
};

}  // namespace

// CLI11 keeps references to the fields of the returned object, so the caller must keep it alive
// until the line is parsed.
std::unique_ptr<CommandRun> AddClear(CLI::App* command) { return std::make_unique<Clear>(command); }

}  // namespace vqlog::cli
