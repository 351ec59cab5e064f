#include "index/index_reader.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_folder.h"
#include "base/session_guid.h"
#include "base/viewer.h"
#include "index/index_format.h"
#include "platform/platform.h"
#include "profile/profile.h"
#include "vqlog.h"

namespace vqlog {
namespace {

// Sizes of the buffers the values are read into: a value arrives cut to one
// character less.
constexpr uint32_t kLongText = 128;
constexpr uint32_t kShortText = 32;
// An agent address holds up to 45 characters: the longest IPv6 text, with an
// IPv4 tail.
constexpr uint32_t kAddressText = 46;

// A value of the section, cut to size - 1 characters; empty when missing.
// REQUIRES: size <= kLongText.
void ReadText(profile::Transaction* index, const std::string& section, const char* key,
              uint32_t size, std::string* text) {
  char buffer[kLongText];
  uint32_t length = index->GetString(section.c_str(), key, "", buffer, size);
  text->assign(buffer, length);
}

// value in decimal, with leading zeros up to width digits.
std::string Padded(int64_t value, size_t width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? '-' + digits : digits;
}

// One section as the viewer receives it; the record points into the strings.
struct Session {
  std::string guid, owner_id, agent_pc, agent_ip, agent_os, remote_mode, remote_type;
  std::string start, finish, start_text, finish_text;
  std::tm start_local = {};
  SessionRecord record = {};
};

// Reads the section `name` into *s. False, with its debugger line, when the
// section is no session to deliver: a name too long for a session GUID (cut,
// it would name another session's folder and section, or none), or no start
// time with a local date.
bool ReadSession(profile::Transaction* index, std::string_view name, Session* s) {
  if (name.size() > kMaxGuidLength) {
    platform::EmitDebugText("SystemException: Invalid session GUID.");
    return false;
  }
  s->guid = name;
  ReadText(index, s->guid, kKeyOwnerId, kLongText, &s->owner_id);
  ReadText(index, s->guid, kKeyAgentPc, kLongText, &s->agent_pc);
  ReadText(index, s->guid, kKeyAgentIp, kAddressText, &s->agent_ip);
  ReadText(index, s->guid, kKeyAgentOs, kLongText, &s->agent_os);
  ReadText(index, s->guid, kKeyStartTime, kShortText, &s->start);
  ReadText(index, s->guid, kKeyFinishTime, kShortText, &s->finish);
  ReadText(index, s->guid, kKeyRemoteMode, kShortText, &s->remote_mode);
  ReadText(index, s->guid, kKeyRemoteType, kShortText, &s->remote_type);
  s->start_text.clear();
  s->finish_text.clear();

  SessionRecord& r = s->record;
  r = SessionRecord{};
  r.guid = s->guid.c_str();
  r.ownerId = s->owner_id.c_str();
  r.agentPc = s->agent_pc.c_str();
  r.agentIp = s->agent_ip.c_str();
  r.agentOs = s->agent_os.c_str();
  r.remoteMode = s->remote_mode.c_str();
  r.remoteType = s->remote_type.c_str();
  r.stepTrace = static_cast<int32_t>(index->GetInt(s->guid.c_str(), kKeyStepTrace, 0));

  // Times are converted whole, so that sessions after 2038 keep their date.
  r.startTime = ParseIndexTime(s->start);
  s->start_local = std::tm{};
  if (r.startTime == 0 || !platform::LocalTimeOf(r.startTime, &s->start_local)) {
    platform::EmitDebugText("SystemException: found not StartRemoteTime.");
    return false;
  }
  s->start_text = FormatTimeText(s->start_local);
  r.startText = s->start_text.c_str();
  // A finish time without a local date keeps its value and has no text.
  r.finishTime = ParseIndexTime(s->finish);
  std::tm finish_local = {};
  if (r.finishTime != 0 && platform::LocalTimeOf(r.finishTime, &finish_local)) {
    s->finish_text = FormatTimeText(finish_local);
    r.finishText = s->finish_text.c_str();
  }
  return true;
}

// The day that the data of a read selects: none (every session), or the local
// calendar date of a time; a time without a local date matches no session.
struct DayFilter {
  bool filtered = false;
  bool have_day = false;
  std::tm day = {};

  explicit DayFilter(const void* data) : filtered(data != nullptr) {
    if (!filtered) return;
    int32_t day_time;
    std::memcpy(&day_time, data, sizeof day_time);
    have_day = platform::LocalTimeOf(day_time, &day);
  }
  bool Admits(const std::tm& start_local) const {
    return !filtered || (have_day && IsSameDay(day, start_local));
  }
};

}  // namespace

std::string FormatTimeText(const std::tm& local) {
  static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string text = local.tm_wday >= 0 && local.tm_wday < 7 ? kWeekdays[local.tm_wday] : "???";
  text += ' ';
  text += local.tm_mon >= 0 && local.tm_mon < 12 ? kMonths[local.tm_mon] : "???";
  text += ' ' + Padded(local.tm_mday, 2) + ' ' + Padded(local.tm_hour, 2) + ':' +
          Padded(local.tm_min, 2) + ':' + Padded(local.tm_sec, 2) + ' ';
  // In 64 bits: tm_year + 1900 can exceed an int for far times.
  text += Padded(static_cast<int64_t>(local.tm_year) + 1900, 4) + '\n';
  return text;
}

bool IsSameDay(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

int32_t VQLoad_IndexLog(const void* data) {
  std::string index;
  if (!JoinPath(LogFolder(), kIndexFileName, &index)) return -1;
  int64_t length = QueryFileLength(index);
  if (length <= 0) return -1;
  // The walk reads one copy of the index, refreshed after each delivered
  // record: the viewer's own changes are seen at once, other writers' as
  // often as that is cheap against the walk.
  profile::Transaction reader(index, IndexVersionPath(index));
  std::vector<std::string> names = SessionSectionNames(&reader);
  if (names.empty()) return -1;

  DayFilter filter(data);
  int32_t result = -1;
  int32_t number = 1;
  Session s;
  for (const std::string& name : names) {
    if (!ReadSession(&reader, name, &s)) continue;
    if (!filter.Admits(s.start_local)) {
      platform::EmitDebugText("VQLoad_IndexLog, Filtered Data.");
      continue;
    }
    if (!DeliverRecord(LOG_INDEX, &s.record)) return -1;
    reader.Refresh();
    result = number++;
  }
  return result;
}

}  // namespace vqlog
