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
#include "profile/buffers.h"
#include "profile/section_walk.h"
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
// An integer is read as GetPrivateProfileIntA reads it: its first 29
// characters.
constexpr uint32_t kIntegerText = 30;

// The keys a session is read from, each with the size of the buffer its
// value is read into.
enum Field { kOwner, kPc, kIp, kOs, kStart, kFinish, kMode, kType, kStep, kFieldCount };
constexpr std::string_view kFieldKeys[kFieldCount] = {
    kKeyOwnerId,   kKeyAgentPc,   kKeyAgentIp,    kKeyAgentOs,  kKeyStartTime,
    kKeyFinishTime, kKeyRemoteMode, kKeyRemoteType, kKeyStepTrace};
constexpr uint32_t kFieldSizes[kFieldCount] = {kLongText,  kLongText,  kAddressText,
                                               kLongText,  kShortText, kShortText,
                                               kShortText, kShortText, kIntegerText};

// Writes value in decimal at out, with leading zeros up to width digits.
// Returns the characters written. REQUIRES: out has room for 21 + width.
size_t PutPadded(int64_t value, size_t width, char* out) {
  char digits[24];
  size_t n = 0;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t at = 0;
  if (value < 0) out[at++] = '-';
  for (size_t i = n; i < width; ++i) out[at++] = '0';
  while (n > 0) out[at++] = digits[--n];
  return at;
}

// One section as the viewer receives it; the record points into the strings,
// which keep their room from one section to the next.
struct Session {
  std::string guid;
  std::string values[kFieldCount];
  std::string start_text, finish_text;
  std::tm start_local = {};
  SessionRecord record = {};
};

// Fills *s from the values of the section `name`, read in one pass over it.
// False, with its debugger line, when the section is no session to deliver:
// a name too long for a session GUID (cut, it would name another session's
// folder and section, or none), or no start time with a local date.
bool ReadSession(std::string_view name, Session* s) {
  if (name.size() > kMaxGuidLength) {
    platform::EmitDebugText("SystemException: Invalid session GUID.");
    return false;
  }
  s->guid = name;
  for (int i = 0; i < kFieldCount; ++i) {
    if (s->values[i].size() >= kFieldSizes[i]) s->values[i].resize(kFieldSizes[i] - 1);
  }
  s->start_text.clear();
  s->finish_text.clear();

  SessionRecord& r = s->record;
  r = SessionRecord{};
  r.guid = s->guid.c_str();
  r.ownerId = s->values[kOwner].c_str();
  r.agentPc = s->values[kPc].c_str();
  r.agentIp = s->values[kIp].c_str();
  r.agentOs = s->values[kOs].c_str();
  r.remoteMode = s->values[kMode].c_str();
  r.remoteType = s->values[kType].c_str();
  const std::string& step = s->values[kStep];
  r.stepTrace = step.empty() ? 0 : static_cast<int32_t>(profile::internal::ParseInteger(step));

  // Times are converted whole, so that sessions after 2038 keep their date.
  r.startTime = ParseIndexTime(s->values[kStart]);
  s->start_local = std::tm{};
  if (r.startTime == 0 || !platform::LocalTimeOf(r.startTime, &s->start_local)) {
    platform::EmitDebugText("SystemException: found not StartRemoteTime.");
    return false;
  }
  AppendTimeText(s->start_local, &s->start_text);
  r.startText = s->start_text.c_str();
  // A finish time without a local date keeps its value and has no text.
  r.finishTime = ParseIndexTime(s->values[kFinish]);
  std::tm finish_local = {};
  if (r.finishTime != 0 && platform::LocalTimeOf(r.finishTime, &finish_local)) {
    AppendTimeText(finish_local, &s->finish_text);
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

void AppendTimeText(const std::tm& local, std::string* text) {
  static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char out[64];
  size_t at = 0;
  auto put = [&](const char* word) {
    std::memcpy(out + at, word, 3);
    at += 3;
    out[at++] = ' ';
  };
  put(local.tm_wday >= 0 && local.tm_wday < 7 ? kWeekdays[local.tm_wday] : "???");
  put(local.tm_mon >= 0 && local.tm_mon < 12 ? kMonths[local.tm_mon] : "???");
  at += PutPadded(local.tm_mday, 2, out + at);
  out[at++] = ' ';
  at += PutPadded(local.tm_hour, 2, out + at);
  out[at++] = ':';
  at += PutPadded(local.tm_min, 2, out + at);
  out[at++] = ':';
  at += PutPadded(local.tm_sec, 2, out + at);
  out[at++] = ' ';
  // In 64 bits: tm_year + 1900 can exceed an int for far times.
  at += PutPadded(static_cast<int64_t>(local.tm_year) + 1900, 4, out + at);
  out[at++] = '\n';
  text->append(out, at);
}

std::string FormatTimeText(const std::tm& local) {
  std::string text;
  AppendTimeText(local, &text);
  return text;
}

bool IsSameDay(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

int32_t VQLoad_IndexLog(const void* data) {
  std::string index;
  if (!JoinPath(LogFolder(), kIndexFileName, &index)) return -1;
  // The walk reads the index as it goes, one section at a time: the
  // viewer's own changes are seen at once, other writers' where the bytes
  // read show them.
  profile::SectionWalk walk(index, IndexVersionPath(index), kFieldKeys, kFieldCount);
  DayFilter filter(data);
  int32_t result = -1;
  int32_t number = 1;
  Session s;
  std::string_view name;
  while (walk.Next(&name, s.values)) {
    if (!ReadSession(name, &s)) continue;
    if (!filter.Admits(s.start_local)) {
      platform::EmitDebugText("VQLoad_IndexLog, Filtered Data.");
      continue;
    }
    if (!DeliverRecord(LOG_INDEX, &s.record)) return -1;
    result = number++;
  }
  return result;
}

}  // namespace vqlog
