#include "index/index_reader.h"

#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "frame/log_folder.h"
#include "frame/viewer.h"
#include "index/index_writer.h"
#include "index/session_guid.h"
#include "platform/platform.h"
#include "platform/profile/profile.h"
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

// The names of all sections, in file order, in a list of zero-terminated
// names. The list of a file of n bytes normally fits n + 1 bytes; it can be
// longer when a UTF-16 file converts to longer text, so a list that may have
// been cut is read again, larger. The buffer is left as it comes: only the
// part the list fills is ever touched.
struct SectionList {
  std::unique_ptr<char[]> buffer;
  std::vector<std::string_view> names;
};

SectionList SectionNames(profile::Transaction* index, uint32_t length) {
  SectionList list;
  uint32_t size = length + 1;
  uint32_t used = 0;
  for (;;) {
    list.buffer.reset(new char[size]);
    list.buffer[size - 1] = '\0';
    used = index->GetSectionNames(list.buffer.get(), size);
    // A cut list comes back as size - 2 characters.
    if (used + 2 < size || size > std::numeric_limits<uint32_t>::max() / 2) break;
    size *= 2;
  }
  for (uint32_t at = 0; at < used;) {
    size_t name_length = std::strlen(list.buffer.get() + at);
    if (name_length == 0) break;
    list.names.emplace_back(list.buffer.get() + at, name_length);
    at += static_cast<uint32_t>(name_length) + 1;
  }
  return list;
}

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
  std::string start_text, finish_text;
  SessionRecord record = {};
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

int64_t ParseIndexTime(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  uint64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
  }
  if (negative) value = 0 - value;
  return static_cast<int64_t>(value);
}

bool IsSameDay(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

int32_t VQLoad_IndexLog(const void* data) {
  std::string index;
  if (!JoinPath(LogFolder(), kIndexFileName, &index)) return -1;
  int32_t length = QueryFileLength(index);
  if (length <= 0) return -1;
  // The whole walk reads one copy of the index, taken in anew only after a
  // record was delivered: the viewer may have changed the index meanwhile.
  profile::Transaction reader(index);
  SectionList list = SectionNames(&reader, static_cast<uint32_t>(length));
  if (list.names.empty()) return -1;

  // The day of the filter; a time without a local date matches no session.
  bool filtered = data != nullptr;
  bool have_day = false;
  std::tm day = {};
  if (filtered) {
    int32_t day_time;
    std::memcpy(&day_time, data, sizeof day_time);
    have_day = platform::LocalTimeOf(day_time, &day);
  }

  int32_t result = -1;
  int32_t number = 1;
  Session s;
  std::string start, finish;
  for (std::string_view name : list.names) {
    // A longer name is no session GUID of this library, and cut it would
    // name another session's folder and section, or none.
    if (name.size() > kMaxGuidLength) {
      platform::EmitDebugText("SystemException: Invalid session GUID.");
      continue;
    }
    s.guid = name;
    ReadText(&reader, s.guid, kKeyOwnerId, kLongText, &s.owner_id);
    ReadText(&reader, s.guid, kKeyAgentPc, kLongText, &s.agent_pc);
    ReadText(&reader, s.guid, kKeyAgentIp, kAddressText, &s.agent_ip);
    ReadText(&reader, s.guid, kKeyAgentOs, kLongText, &s.agent_os);
    ReadText(&reader, s.guid, kKeyStartTime, kShortText, &start);
    ReadText(&reader, s.guid, kKeyFinishTime, kShortText, &finish);
    ReadText(&reader, s.guid, kKeyRemoteMode, kShortText, &s.remote_mode);
    ReadText(&reader, s.guid, kKeyRemoteType, kShortText, &s.remote_type);
    s.start_text.clear();
    s.finish_text.clear();

    SessionRecord& r = s.record;
    r = SessionRecord{};
    r.guid = s.guid.c_str();
    r.ownerId = s.owner_id.c_str();
    r.agentPc = s.agent_pc.c_str();
    r.agentIp = s.agent_ip.c_str();
    r.agentOs = s.agent_os.c_str();
    r.remoteMode = s.remote_mode.c_str();
    r.remoteType = s.remote_type.c_str();
    r.stepTrace = static_cast<int32_t>(reader.GetInt(s.guid.c_str(), kKeyStepTrace, 0));

    // Times are converted whole, so that sessions after 2038 keep their date.
    r.startTime = ParseIndexTime(start);
    std::tm start_local = {};
    if (r.startTime == 0 || !platform::LocalTimeOf(r.startTime, &start_local)) {
      platform::EmitDebugText("SystemException: found not StartRemoteTime.");
      continue;
    }
    s.start_text = FormatTimeText(start_local);
    r.startText = s.start_text.c_str();
    // A finish time without a local date keeps its value and has no text.
    r.finishTime = ParseIndexTime(finish);
    std::tm finish_local = {};
    if (r.finishTime != 0 && platform::LocalTimeOf(r.finishTime, &finish_local)) {
      s.finish_text = FormatTimeText(finish_local);
      r.finishText = s.finish_text.c_str();
    }

    if (filtered && !(have_day && IsSameDay(day, start_local))) {
      platform::EmitDebugText("VQLoad_IndexLog, Filtered Data.");
      continue;
    }
    if (!DeliverRecord(LOG_INDEX, &r)) return -1;
    reader.Refresh();
    result = number++;
  }
  return result;
}

}  // namespace vqlog
