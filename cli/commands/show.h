// vqlog show, also run by demo.
#ifndef DEVEZIVA_CLI_COMMANDS_SHOW_H_
#define DEVEZIVA_CLI_COMMANDS_SHOW_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "model/logs.h"
#include "output/line_text.h"

namespace vqlog::cli {

struct ShowOptions {
  std::string guid;         // the session as typed
  std::string log = "all";  // --log: a log name or "all"
  bool json = false;        // --json
  bool utc = false;         // --utc: times in UTC
  bool follow = false;      // --follow
  int64_t lines = -1;       // -n: the last N records first (-1: all; 10 with follow)
  int64_t stop_after = 0;   // --follow: stop after this many records (0: never)
};

// The session's header and its logs merged into one timeline; one log in
// file order with --log; with follow, then the records appended, until the
// session finishes or vqlog is interrupted.
int ShowSession(Logs& logs, const ShowOptions& options, std::FILE* out, std::FILE* err);

// One record as show prints it, appended to *out: a JSON line (machine
// first when not empty, then guid, both UTF-8), a line of the timeline, or
// with timeline false a line of its log.
void AppendShownRecord(const Record& record, size_t seq, bool timeline, bool json,
                       const ClockForm& form, std::string_view machine, std::string_view guid,
                       std::string* out);

// The line that ends a follow: the session's finish, as text or a JSON line.
void SayFinished(const Session& ended, bool json, bool utc, std::FILE* out);

// For a follow: from here on Ctrl-C, a kill or a closed terminal only mark
// the follow as ended (Ended()), and a closed pipe fails the next write.
void EndOnSignals();
bool Ended();

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_COMMANDS_SHOW_H_
