// The session filters that every listing command shares: a time range,
// owner, PC and address patterns, running or finished, the last N sessions
// and their order, and the library's own day filter.
#ifndef DEVEZIVA_CLI_FILTERS_H_
#define DEVEZIVA_CLI_FILTERS_H_

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/logs.h"

namespace vqlog::cli {

// The options as given on the command line; Parse turns them into a
// SessionFilter.
struct FilterOptions {
  std::string day;    // --day: "YYYY-MM-DD", "today" or "yesterday"
  std::string since;  // --since: see ParseTimeBound
  std::string until;  // --until
  // Each filter given more than once passes a session that any value passes.
  std::vector<std::string> owner;  // --owner: a part of the owner, or a glob
  std::vector<std::string> pc;     // --pc: a part of the agent PC, or a glob
  std::vector<std::string> ip;     // --ip: an address, a CIDR range, or a glob
  bool running = false;
  bool finished = false;
  std::optional<int64_t> last;  // -n: the last N sessions by start time
  bool reverse = false;
  bool day_given = false;  // --day was on the command line, also when empty
};

// Adds --day, --since, --until, --owner, --pc, --ip, --running, --finished,
// -n and --reverse to command, filling options. with_limit false leaves out
// -n and --reverse, for a command that gives them another meaning.
void AddFilterOptions(CLI::App* command, FilterOptions* options, bool with_limit = true);

class SessionFilter {
 public:
  // Everything passes.
  SessionFilter() = default;

  // The filter of options at the calendar time now. Throws Failure (usage)
  // with one plain line for a value that cannot work.
  static SessionFilter Parse(const FilterOptions& options, int64_t now);

  // The calendar time that names the day of --day for the library's day
  // filter, or null when --day was not given.
  const int32_t* day_time() const { return day_time_ ? &*day_time_ : nullptr; }
  const std::string& day() const { return day_; }

  // Whether one session passes the range, pattern and state filters. A
  // session that started at since passes; one that started at until does not.
  bool Matches(const Session& session) const;

  // The sessions that pass, ordered by start time (ties keep their index
  // order), the last N of them with -n (none for -n 0), newest first with
  // --reverse.
  std::vector<Session> Apply(std::vector<Session> sessions) const;

  // Whether -n 0 asked for no session at all.
  bool none() const { return last_ && *last_ == 0; }

  // -n and --reverse, for a command that lists the sessions as it reads them.
  std::optional<int64_t> last() const { return last_; }
  bool reverse() const { return reverse_; }

  // Whether any filter beyond the day is set: then an empty result says "no
  // sessions match" rather than "no sessions".
  bool narrows() const { return narrows_; }

  // The range bounds, for commands that filter records by time.
  std::optional<int64_t> since() const { return since_; }
  std::optional<int64_t> until() const { return until_; }

 private:
  std::optional<int32_t> day_time_;
  std::string day_;
  std::optional<int64_t> since_, until_;
  std::vector<std::string> owner_, pc_, ip_;
  bool running_ = false, finished_ = false;
  std::optional<int64_t> last_;
  bool reverse_ = false;
  bool narrows_ = false;
};

// The calendar time of a --since or --until value at now: "YYYY-MM-DD"
// (local midnight; as an upper bound, the midnight that ends that day),
// "YYYY-MM-DD HH:MM[:SS]" (also with T), "now", "today", "yesterday" (their
// midnights; as upper bounds their ends), "-7d", "-12h", "-30m", "-2w" or
// "2 days ago", "an hour ago", "3 months ago" (that long before now; months
// and years by the calendar), or "last week", "last month" (one of them
// before now). False for any other text.
bool ParseTimeBound(std::string_view text, int64_t now, bool upper, int64_t* time);

// Every time form of ParseTimeBound, for --help.
extern const char kTimeForms[];

// Whether an agent address passes an --ip value: a glob over the whole text;
// else an address or a CIDR range, compared as addresses (any spelling of
// IPv4 or IPv6); else the whole text, ignoring case.
bool MatchesAddress(std::string_view pattern, std::string_view address);

// Whether text matches pattern, ignoring ASCII case: a pattern with * (any
// run) or ? (one character) is a glob over the whole text; any other
// pattern is the whole text with whole, else a part of it.
bool MatchesPattern(std::string_view pattern, std::string_view text, bool whole);

// The calendar time that names a day for the library's day filter: local
// noon of a "YYYY-MM-DD" day or of yesterday, or now for "today". Throws
// Failure (usage) for any other text or a day out of the filter's range.
int32_t DayFilterTime(const std::string& day);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_FILTERS_H_
