#include "model/records.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>

#include "host/host.h"
#include "output/format.h"

namespace vqlog::cli {

bool HasCode(int type) { return type == LOG_TRANS || type == LOG_DEBUG; }

uint32_t Code(const Record& r) { return static_cast<uint32_t>(r.value) & 0xFFFF; }

bool SplitStamp(const Record& r, std::string* stamp, std::string* iso, std::string_view* rest) {
  if (r.type == LOG_CONSULT || r.type == LOG_SYSTEM) return false;
  return TimeStamped(r.bytes, stamp, iso, rest, r.year);
}

int StampYear(const Session& session) {
  if (session.start_time <= 0) return 0;
  return std::stoi(FormatUtc(session.start_time).substr(0, 4));
}

int64_t ClockSeconds(const std::string& iso) {
  std::tm local = {};
  local.tm_year = std::stoi(iso.substr(0, 4)) - 1900;
  local.tm_mon = std::stoi(iso.substr(5, 2)) - 1;
  local.tm_mday = std::stoi(iso.substr(8, 2));
  local.tm_hour = std::stoi(iso.substr(11, 2));
  local.tm_min = std::stoi(iso.substr(14, 2));
  local.tm_sec = std::stoi(iso.substr(17, 2));
  return UtcOffsetOf(local, 0);
}

bool LooksLikeText(std::string_view bytes) {
  if (bytes.empty()) return false;
  size_t plain = 0;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 || c == '\r' || c == '\n' || c == '\t') ++plain;
  }
  return plain * 10 >= bytes.size() * 9;
}

namespace {

// The viewer's own UTC offset at a calendar time, if it has one.
std::optional<int64_t> LocalOffsetAt(int64_t time) {
  std::tm local;
  if (!LocalTime(time, &local)) return std::nullopt;
  return UtcOffsetOf(local, time);
}

}  // namespace

std::optional<int64_t> RecorderOffset(const Session* session, const std::vector<Record>& records,
                                      int64_t now) {
  if (session == nullptr || session->start_time <= 0) return std::nullopt;
  int64_t finish = session->finish_time != 0 ? session->finish_time : now;
  // A session across a change of the local offset (daylight saving time) ran
  // at two offsets: no one offset holds for all its records.
  if (LocalOffsetAt(session->start_time) != LocalOffsetAt(finish)) return std::nullopt;
  int64_t low = std::numeric_limits<int64_t>::min(), high = std::numeric_limits<int64_t>::max();
  bool any = false;
  // The clock of each log goes on in file order; one that goes back by
  // more than a slip of the clock was set back (the autumn change).
  std::map<int, int64_t> last_clock;
  for (const Record& r : records) {
    std::string stamp, iso;
    std::string_view rest;
    if (!SplitStamp(r, &stamp, &iso, &rest)) continue;
    int64_t clock = ClockSeconds(iso);
    auto last = last_clock.find(r.type);
    if (last != last_clock.end() && clock < last->second - 60) return std::nullopt;
    last_clock[r.type] = clock;
    // A second of slack each way: the clock texts have whole seconds.
    low = std::max(low, clock - finish - 1);
    high = std::min(high, clock - session->start_time + 1);
    any = true;
  }
  if (!any || low > high || high - low > 15 * 60 * 4) return std::nullopt;
  // The offsets are whole quarter hours.
  constexpr int64_t kQuarter = 15 * 60;
  std::optional<int64_t> found;
  for (int64_t q = low / kQuarter - 1; q * kQuarter <= high; ++q) {
    if (q * kQuarter < low) continue;
    if (found) return std::nullopt;  // more than one fits
    found = q * kQuarter;
  }
  if (found && (*found < -14 * 3600 || *found > 14 * 3600)) return std::nullopt;
  return found;
}

std::string OffsetText(int64_t offset) {
  int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d:%02d", offset < 0 ? '-' : '+',
                static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
  return text;
}

}  // namespace vqlog::cli
