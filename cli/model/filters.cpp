#include "model/filters.h"

#include <algorithm>
#include <limits>

#include "output/format.h"
#include "host/host.h"

namespace vqlog::cli {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Glob(std::string_view pattern, std::string_view text) {
  // Iterative glob with one backtrack point: linear in practice.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The local midnight that begins the day of time, plus days days.
bool MidnightOf(int64_t time, int days, int64_t* midnight) {
  std::tm local;
  if (!LocalTime(time, &local)) return false;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_mday += days;
  local.tm_isdst = -1;
  return CalendarTimeOfLocal(local, midnight);
}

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
    if (c < '0' || c > '9' || count > 100000000) return false;
    count = count * 10 + (c - '0');
  }
  *seconds = count * unit;
  return true;
}

}  // namespace

bool MatchesPattern(std::string_view pattern, std::string_view text, bool whole) {
  if (pattern.find_first_of("*?") != std::string_view::npos) return Glob(pattern, text);
  if (whole) {
    return pattern.size() == text.size() &&
           std::equal(pattern.begin(), pattern.end(), text.begin(),
                      [](char a, char b) { return Lower(a) == Lower(b); });
  }
  auto found = std::search(text.begin(), text.end(), pattern.begin(), pattern.end(),
                           [](char a, char b) { return Lower(a) == Lower(b); });
  return found != text.end() || pattern.empty();
}

bool ParseTimeBound(std::string_view text, int64_t now, bool upper, int64_t* time) {
  int end_of_day = upper ? 1 : 0;
  if (text == "now") {
    *time = now;
    return true;
  }
  if (text == "today") return MidnightOf(now, end_of_day, time);
  if (text == "yesterday") return MidnightOf(now, end_of_day - 1, time);
  int64_t ago = 0;
  if (ParseAgo(text, &ago)) {
    *time = now - ago;
    return true;
  }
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
  int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2);
  int second = text.size() == 19 ? Digits(text, 17, 2) : 0;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return false;
  }
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  return CalendarTimeOfLocal(local, time);
}

int32_t DayFilterTime(const std::string& day) {
  if (day == "today") {
    int64_t now = Now();
    if (now < 0 || now > std::numeric_limits<int32_t>::max()) {
      throw Failure(kExitError, "today lies beyond the library's day filter");
    }
    return static_cast<int32_t>(now);
  }
  Day parsed;
  if (!ParseDay(day, &parsed)) {
    throw Failure(kExitUsage, "--day: not a day (YYYY-MM-DD or today): \"" + day + "\"");
  }
  int64_t time = 0;
  if (!CalendarTimeOfLocal(NoonOf(parsed), &time) || time < 0 ||
      time > std::numeric_limits<int32_t>::max()) {
    throw Failure(kExitUsage,
                  "--day: not a day the library can filter (1970-01-01 to 2038-01-18): " + day);
  }
  return static_cast<int32_t>(time);
}

void AddFilterOptions(CLI::App* command, FilterOptions* options, bool with_limit) {
  command
      ->add_option_function<std::string>(
          "--day",
          [options](const std::string& day) {
            options->day = day;
            options->day_given = true;
          },
          "only the sessions that started that day")
      ->option_text("YYYY-MM-DD|today");
  constexpr char kTimeText[] = "DATE[ HH:MM[:SS]]|today|yesterday|-7d";
  command->add_option("--since", options->since, "only the sessions that started from then on")
      ->option_text(kTimeText);
  command->add_option("--until", options->until, "only the sessions that started before then")
      ->option_text(kTimeText);
  command->add_option("--owner", options->owner, "only the operators whose name has TEXT")
      ->option_text("TEXT|GLOB");
  command->add_option("--pc", options->pc, "only the agent PCs whose name has TEXT")
      ->option_text("TEXT|GLOB");
  command->add_option("--ip", options->ip, "only the agent address ADDR")->option_text("ADDR|GLOB");
  command->add_flag("--running", options->running, "only the sessions without a finish");
  command->add_flag("--finished", options->finished, "only the finished sessions");
  if (with_limit) {
    command->add_option("-n,--last", options->last, "only the last N sessions by start")
        ->option_text("N");
    command->add_flag("-r,--reverse", options->reverse, "newest first");
  }
}

SessionFilter SessionFilter::Parse(const FilterOptions& options, int64_t now) {
  SessionFilter filter;
  if (options.day_given) {
    filter.day_time_ = DayFilterTime(options.day);
    filter.day_ = options.day;
  }
  auto bound = [now](const char* name, const std::string& text, bool upper) {
    int64_t time = 0;
    if (!ParseTimeBound(text, now, upper, &time)) {
      throw Failure(kExitUsage, std::string(name) + ": not a time (YYYY-MM-DD[ HH:MM[:SS]], " +
                                    "today, yesterday or -7d): \"" + text + "\"");
    }
    return time;
  };
  if (!options.since.empty()) filter.since_ = bound("--since", options.since, false);
  if (!options.until.empty()) filter.until_ = bound("--until", options.until, true);
  if (filter.since_ && filter.until_ && *filter.since_ >= *filter.until_) {
    throw Failure(kExitUsage, "--since " + options.since + " is not before --until " +
                                  options.until + ": no session can match");
  }
  if (options.running && options.finished) {
    throw Failure(kExitUsage, "--running and --finished exclude each other");
  }
  if (options.last < 0) throw Failure(kExitUsage, "-n: not a count of sessions");
  filter.owner_ = options.owner;
  filter.pc_ = options.pc;
  filter.ip_ = options.ip;
  filter.running_ = options.running;
  filter.finished_ = options.finished;
  filter.last_ = options.last;
  filter.reverse_ = options.reverse;
  filter.narrows_ = filter.since_ || filter.until_ || !filter.owner_.empty() ||
                    !filter.pc_.empty() || !filter.ip_.empty() || filter.running_ ||
                    filter.finished_;
  return filter;
}

bool SessionFilter::Matches(const Session& s) const {
  if (since_ && s.start_time < *since_) return false;
  if (until_ && s.start_time >= *until_) return false;
  if (running_ && s.finish_time != 0) return false;
  if (finished_ && s.finish_time == 0) return false;
  if (!owner_.empty() && !MatchesPattern(owner_, SystemTextToUtf8(s.owner_id), false)) {
    return false;
  }
  if (!pc_.empty() && !MatchesPattern(pc_, SystemTextToUtf8(s.agent_pc), false)) return false;
  if (!ip_.empty() && !MatchesPattern(ip_, SystemTextToUtf8(s.agent_ip), true)) return false;
  return true;
}

std::vector<Session> SessionFilter::Apply(std::vector<Session> sessions) const {
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const Session& a, const Session& b) { return a.start_time < b.start_time; });
  std::vector<Session> kept;
  for (Session& s : sessions) {
    if (Matches(s)) kept.push_back(std::move(s));
  }
  if (last_ > 0 && kept.size() > static_cast<uint64_t>(last_)) {
    kept.erase(kept.begin(), kept.end() - last_);
  }
  if (reverse_) std::reverse(kept.begin(), kept.end());
  return kept;
}

}  // namespace vqlog::cli
