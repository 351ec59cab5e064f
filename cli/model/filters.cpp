/*
 * Turns the filter options of a command line into a SessionFilter and applies it to a list of
 * sessions. AddFilterOptions binds the options to a FilterOptions, Parse checks them and turns
 * time texts into calendar times, and Apply sorts the sessions, drops those that Matches refuses,
 * then cuts and reverses the rest. Bad input ends in a Failure from Parse, before sessions are
 * looked at. Time bounds are half open: since is included, until is not.
 */
#include "model/filters.h"

#include <algorithm>
#include <limits>

#include "host/host.h"
#include "model/address.h"
#include "output/format.h"

namespace vqlog::cli {
namespace {

// Folds ASCII letters alone and leaves other bytes as they are, so UTF-8 sequences are not damaged
// and the locale plays no part.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Glob(std::string_view pattern, std::string_view text) {
  // Iterative glob with one backtrack point: linear in practice.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Remembers the star and the text position where its run begins; the run is empty at first.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more byte and matching resumes after it. With "a*c"
      // on "abc", "c" fails on "b", so the star takes "b" and "c" is tried again.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match nothing, so they were skipped; anything else left in the pattern is a
  // mismatch.
  return p == pattern.size();
}

// The local midnight that begins the day of time, plus days days.
bool MidnightOf(int64_t time, int days, int64_t* midnight) {
  std::tm local;
  if (!LocalTime(time, &local)) return false;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  // Moves by calendar day and not by 86400 seconds, since a day with a clock change has 23 or 25
  // hours. tm_mday may leave its month here, so CalendarTimeOfLocal has to normalise it.
  local.tm_mday += days;
  // -1 has daylight saving worked out for the new date; the flag of the old one may not hold
  // there.
  local.tm_isdst = -1;
  return CalendarTimeOfLocal(local, midnight);
}

// Reads count digits at position at. -1 stands for a text that is too short or has another
// character, so callers can catch both with one test for a negative value.
int Digits(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "-7d" and the like: the seconds before now.
bool ParseAgo(std::string_view text, int64_t* seconds) {
  // The minus sign is optional: "7d" means the same as "-7d".
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  if (text.size() < 2) return false;
  int64_t unit;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    case 'w':
      unit = 7 * 86400;
      break;
    default:
      return false;
  }
  int64_t count = 0;
  for (char c : text.substr(0, text.size() - 1)) {
    // The limit is tested before the multiplication, so count ends at 1000000009 at most, and even
    // in weeks the product fits int64_t.
    if (c < '0' || c > '9' || count > 100000000) return false;
    count = count * 10 + (c - '0');
  }
  *seconds = count * unit;
  return true;
}

// "2 days ago", "an hour ago", "last week": the calendar time that long
// before now. Months and years go back by the calendar.
bool ParsePhrase(std::string_view text, int64_t now, int64_t* time) {
  std::vector<std::string> words;
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find(' ', at), text.size());
    // Runs of blanks give no empty words, so "2  days ago" still has three.
    if (end > at) {
      std::string word(text.substr(at, end - at));
      for (char& c : word) c = Lower(c);
      words.push_back(word);
    }
    at = end + 1;
  }
  int64_t count = 0;
  std::string unit;
  if (words.size() == 2 && words[0] == "last") {
    // "last" means one unit back from now, not the previous calendar unit: "last week" is this
    // same time 7 days ago.
    count = 1;
    unit = words[1];
  } else if (words.size() == 3 && words[2] == "ago") {
    if (words[0] == "a" || words[0] == "an") {
      count = 1;
    } else {
      // Nine digits keep count below 1000000000, so the seconds of that many weeks fit int64_t.
      if (words[0].empty() || words[0].size() > 9) return false;
      for (char c : words[0]) {
        if (c < '0' || c > '9') return false;
        count = count * 10 + (c - '0');
      }
    }
    unit = words[1];
  } else {
    return false;
  }
  // Drops a plural s, so the table needs one form of each unit; "1 days ago" passes too.
  if (unit.size() > 1 && unit.back() == 's') unit.pop_back();
  static const struct {
    const char* name;
    int64_t seconds;  // 0: months by the calendar
    int months;
  } kUnits[] = {{"second", 1, 0},       {"sec", 1, 0},     {"minute", 60, 0},
                {"min", 60, 0},         {"hour", 3600, 0}, {"day", 86400, 0},
                {"week", 7 * 86400, 0}, {"month", 0, 1},   {"year", 0, 12}};
  for (const auto& u : kUnits) {
    if (unit != u.name) continue;
    if (u.seconds != 0) {
      *time = now - count * u.seconds;
      return true;
    }
    // Months differ in length, so they are taken off the calendar fields and not off the seconds.
    std::tm local;
    if (!LocalTime(now, &local)) return false;
    local.tm_mon -= static_cast<int>(count * u.months);
    local.tm_isdst = -1;
    return CalendarTimeOfLocal(local, time);
  }
  return false;
}

}  // namespace

const char kTimeForms[] =
    "YYYY-MM-DD, \"YYYY-MM-DD HH:MM[:SS]\" (or with T), now, today, yesterday, -30m, -12h, -7d, "
    "-2w, \"2 days ago\", \"an hour ago\", \"3 months ago\", \"last week\", \"last month\"";

// Tries three readings in turn: a wildcard pattern against the text, an address or range by its
// bits, and last plain text. By bits, "::1" finds an agent recorded as "0:0:0:0:0:0:0:1".
bool MatchesAddress(std::string_view pattern, std::string_view address) {
  if (pattern.find_first_of("*?") != std::string_view::npos) return Glob(pattern, address);
  AddressRange range;
  Address parsed;
  if (ParseAddressRange(pattern, &range) && ParseAddress(address, &parsed)) {
    return InRange(parsed, range);
  }
  return MatchesPattern(pattern, address, true);
}

bool MatchesPattern(std::string_view pattern, std::string_view text, bool whole) {
  // A wildcard pattern must cover the whole text, whatever whole says: "pc?" matches "PC1" but not
  // "mypc12".
  if (pattern.find_first_of("*?") != std::string_view::npos) return Glob(pattern, text);
  if (whole) {
    return pattern.size() == text.size() &&
           std::equal(pattern.begin(), pattern.end(), text.begin(),
                      [](char a, char b) { return Lower(a) == Lower(b); });
  }
  auto found = std::search(text.begin(), text.end(), pattern.begin(), pattern.end(),
                           [](char a, char b) { return Lower(a) == Lower(b); });
  // In an empty text the search for an empty pattern returns end, which would look like a miss
  // without the second test.
  return found != text.end() || pattern.empty();
}

bool ParseTimeBound(std::string_view text, int64_t now, bool upper, int64_t* time) {
  // A bare day given as an upper bound includes that day, so it becomes the midnight after it:
  // until 2024-05-01 gives 2024-05-02 00:00. Forms with a time of day ignore upper.
  int end_of_day = upper ? 1 : 0;
  if (text == "now") {
    *time = now;
    return true;
  }
  if (text == "today") return MidnightOf(now, end_of_day, time);
  // As an upper bound this is today's midnight (offset 0), as a lower bound yesterday's (offset
  // -1).
  if (text == "yesterday") return MidnightOf(now, end_of_day - 1, time);
  int64_t ago = 0;
  // Cannot take a date by mistake, since a date ends in a digit and not in a unit letter.
  if (ParseAgo(text, &ago)) {
    *time = now - ago;
    return true;
  }
  if (ParsePhrase(text, now, time)) return true;
  Day day;
  if (text.size() < 10 || !ParseDay(text.substr(0, 10), &day)) return false;
  std::tm local = NoonOf(day);
  local.tm_hour = 0;
  if (text.size() == 10) {
    local.tm_mday += end_of_day;
    return CalendarTimeOfLocal(local, time);
  }
  // "YYYY-MM-DD HH:MM" or "...:SS", with a blank or T.
  if ((text[10] != ' ' && text[10] != 'T') || (text.size() != 16 && text.size() != 19) ||
      text[13] != ':' || (text.size() == 19 && text[16] != ':')) {
    return false;
  }
  // The offsets follow "2024-05-01T08:30:15": hour at 11, minute at 14, second at 17. The length
  // test above makes sure that they exist.
  int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2);
  int second = text.size() == 19 ? Digits(text, 17, 2) : 0;
  // The tests for negative values also catch the -1 that Digits returns for a non-digit.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return false;
  }
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  return CalendarTimeOfLocal(local, time);
}

// Gives a calendar time inside the wanted day, in the 32 bits that the library's day filter takes.
// Today is the present moment; other days use noon, which clock changes around midnight cannot
// push into a neighbouring day.
int32_t DayFilterTime(const std::string& day) {
  if (day == "today") {
    int64_t now = Now();
    if (now < 0 || now > std::numeric_limits<int32_t>::max()) {
      throw Failure(kExitError, "today lies beyond the library's day filter");
    }
    return static_cast<int32_t>(now);
  }
  std::tm noon;
  Day parsed;
  if (day == "yesterday") {
    if (!LocalTime(Now(), &noon)) throw Failure(kExitNothing, "the clock gives no local time");
    noon.tm_mday -= 1;
    noon.tm_hour = 12;
    noon.tm_min = noon.tm_sec = 0;
    noon.tm_isdst = -1;
  } else if (ParseDay(day, &parsed)) {
    noon = NoonOf(parsed);
  } else {
    throw Failure(kExitUsage, "--day: not a day (YYYY-MM-DD, today or yesterday): \"" + day + "\"");
  }
  int64_t time = 0;
  // The 32 bits run out on 2038-01-19 at 03:14:07 UTC, before noon of that day, which is why the
  // message ends at 01-18.
  if (!CalendarTimeOfLocal(noon, &time) || time < 0 || time > std::numeric_limits<int32_t>::max()) {
    throw Failure(kExitUsage,
                  "--day: not a day the library can filter (1970-01-01 to 2038-01-18): " + day);
  }
  return static_cast<int32_t>(time);
}

// Options are stored through the pointer while CLI11 parses, so *options must outlive the parse of
// command.
void AddFilterOptions(CLI::App* command, FilterOptions* options, bool with_limit) {
  command
      ->add_option_function<std::string>(
          "--day",
          [options](const std::string& day) {
            options->day = day;
            // Tells an empty --day from a missing one; the text alone could not.
            options->day_given = true;
          },
          "only the sessions that started that day")
      ->option_text("YYYY-MM-DD|today|yesterday");
  constexpr char kTimeText[] = "TIME";
  command
      ->add_option(
          "--since", options->since,
          std::string("only the sessions that started from then on; TIME is ") + kTimeForms)
      ->option_text(kTimeText);
  command->add_option("--until", options->until, "only the sessions that started before then")
      ->option_text(kTimeText);
  // Repeated, a filter passes what any of its values passes; each value takes
  // one argument, so that the ones after it stay the command's own.
  command
      ->add_option("--owner", options->owner,
                   "only the operators whose name has TEXT (repeated: any of them)")
      ->option_text("TEXT|GLOB")
      ->allow_extra_args(false);
  command
      ->add_option("--pc", options->pc,
                   "only the agent PCs whose name has TEXT (repeated: any of them)")
      ->option_text("TEXT|GLOB")
      ->allow_extra_args(false);
  command
      ->add_option("--ip", options->ip,
                   "only the agent address ADDR (any IPv4 or IPv6 spelling), range ADDR/BITS, or "
                   "a glob (repeated: any of them)")
      ->option_text("ADDR|ADDR/BITS|GLOB")
      ->allow_extra_args(false);
  command->add_flag("--running", options->running, "only the sessions without a finish");
  command->add_flag("--finished", options->finished, "only the finished sessions");
  if (with_limit) {
    command
        ->add_option_function<int64_t>(
            "-n,--last", [options](const int64_t& n) { options->last = n; },
            "only the last N sessions by start (0: none)")
        ->option_text("N");
    command->add_flag("-r,--reverse", options->reverse, "newest first");
  }
}

// Checks all options against one value of now, so that --since and --until are measured from the
// same moment. Throws Failure with kExitUsage for values that are malformed or contradict each
// other.
SessionFilter SessionFilter::Parse(const FilterOptions& options, int64_t now) {
  SessionFilter filter;
  if (options.day_given) {
    filter.day_time_ = DayFilterTime(options.day);
    filter.day_ = options.day;
  }
  auto bound = [now](const char* name, const std::string& text, bool upper) {
    int64_t time = 0;
    if (!ParseTimeBound(text, now, upper, &time)) {
      throw Failure(kExitUsage,
                    std::string(name) + ": not a time (" + kTimeForms + "): \"" + text + "\"");
    }
    return time;
  };
  if (!options.since.empty()) filter.since_ = bound("--since", options.since, false);
  if (!options.until.empty()) filter.until_ = bound("--until", options.until, true);
  // Equal bounds are refused too, since until is excluded. Since 2024-05-02 with until 2024-05-01
  // gives the same midnight twice, while "today" for both spans one day and passes.
  if (filter.since_ && filter.until_ && *filter.since_ >= *filter.until_) {
    throw Failure(kExitUsage, "--since " + options.since + " is not before --until " +
                                  options.until + ": no session can match");
  }
  if (options.running && options.finished) {
    throw Failure(kExitUsage, "--running and --finished exclude each other");
  }
  if (options.last && *options.last < 0) throw Failure(kExitUsage, "-n: not a count of sessions");
  for (const std::string& ip : options.ip) {
    AddressRange range;
    // Just a text with a slash and no wildcard must be a range. Other texts stay valid, because
    // MatchesAddress can compare them as a glob or as plain text.
    if (ip.find('/') != std::string::npos && ip.find_first_of("*?") == std::string::npos &&
        !ParseAddressRange(ip, &range)) {
      throw Failure(kExitUsage, "--ip: not an address range (ADDR/BITS): " + ip);
    }
  }
  filter.owner_ = options.owner;
  filter.pc_ = options.pc;
  filter.ip_ = options.ip;
  filter.running_ = options.running;
  filter.finished_ = options.finished;
  filter.last_ = options.last;
  filter.reverse_ = options.reverse;
  // True when Matches has a test to make. The day, the count and the order are left out, as
  // Matches does not look at them; a new test there needs its term here.
  filter.narrows_ = filter.since_ || filter.until_ || !filter.owner_.empty() ||
                    !filter.pc_.empty() || !filter.ip_.empty() || filter.running_ ||
                    filter.finished_;
  return filter;
}

// A session must pass every kind of filter, and within one kind any one of the values is enough.
bool SessionFilter::Matches(const Session& s) const {
  if (since_ && s.start_time < *since_) return false;
  if (until_ && s.start_time >= *until_) return false;
  if (running_ && s.finish_time != 0) return false;
  if (finished_ && s.finish_time == 0) return false;
  auto any = [](const std::vector<std::string>& patterns, const std::string& system_text,
                auto matches) {
    // Without patterns the field passes at once, which also saves decoding its text.
    if (patterns.empty()) return true;
    // Session texts are in the system's encoding and are decoded before they are compared with the
    // patterns.
    std::string text = SystemTextToUtf8(system_text);
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return matches(p, text); });
  };
  auto part = [](const std::string& p, const std::string& text) {
    return MatchesPattern(p, text, false);
  };
  if (!any(owner_, s.owner_id, part) || !any(pc_, s.agent_pc, part)) return false;
  return any(ip_, s.agent_ip,
             [](const std::string& p, const std::string& text) { return MatchesAddress(p, text); });
}

// Takes the sessions by value, so a caller can move its list in. The steps depend on their order:
// sort, filter, keep the last N, reverse.
std::vector<Session> SessionFilter::Apply(std::vector<Session> sessions) const {
  // Sorted and filtered in place, so that a large index is held once: the
  // order found by sorting positions, then followed cycle by cycle.
  auto earlier = [](const Session& a, const Session& b) { return a.start_time < b.start_time; };
  if (!std::is_sorted(sessions.begin(), sessions.end(), earlier)) {
    std::vector<size_t> order(sessions.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable, so that sessions with the same start stay in the order in which they came.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return earlier(sessions[a], sessions[b]); });
    // order[i] is the position that the session for slot i comes from. Starts 30, 10, 20 give the
    // order 1, 2, 0: 30 is held, 10 moves to slot 0, 20 to slot 1, and 30 goes into slot 2.
    for (size_t i = 0; i < order.size(); ++i) {
      if (order[i] == i) continue;
      Session held = std::move(sessions[i]);
      size_t j = i;
      while (order[j] != i) {
        size_t from = order[j];
        sessions[j] = std::move(sessions[from]);
        // Marks the slot as filled, so that the outer loop does not follow this cycle again.
        order[j] = j;
        j = from;
      }
      sessions[j] = std::move(held);
      order[j] = j;
    }
  }
  std::vector<Session> kept = std::move(sessions);
  kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const Session& s) { return !Matches(s); }),
             kept.end());
  // Counts after filtering, so -n 5 means the last five that match. The cast is sound because
  // Parse refuses a negative count.
  if (last_ && kept.size() > static_cast<uint64_t>(*last_)) {
    kept.erase(kept.begin(), kept.end() - *last_);
  }
  // Comes after the cut, so that -n with -r still gives the newest sessions and just turns them
  // round.
  if (reverse_) std::reverse(kept.begin(), kept.end());
  return kept;
}

}  // namespace vqlog::cli
