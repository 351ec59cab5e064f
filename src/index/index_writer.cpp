#include "index/index_writer.h"

#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/log_folder.h"
#include "base/session_guid.h"
#include "index/index_format.h"
#include "index/session_folder.h"
#include "platform/platform.h"
#include "profile/profile.h"

namespace vqlog {
namespace {

// The session folder and the index paths of a usable GUID.
struct SessionPaths {
  std::string folder;
  std::string index;
};

bool MakeSessionPaths(const char* guid, SessionPaths* paths) {
  return IsUsableSessionGuid(guid, LogFolder()) && JoinPath(LogFolder(), guid, &paths->folder) &&
         JoinPath(LogFolder(), kIndexFileName, &paths->index);
}

// Creates the session folder unless it is there already: a start's is
// mostly new, a finish's mostly there, and either is asked first.
bool EnsureFolder(const std::string& path, bool likely_new) {
  if (!likely_new && platform::FolderExists(path)) return true;
  return platform::CreateFolder(path) || platform::FolderExists(path);
}

// Where no folder is spelled as guid but the index spells its section
// otherwise, the session's folder is the one spelled as the section. A start
// renames it to guid's spelling, since the start spells the section anew;
// anything else writes to it as it is (*folder becomes its path).
void FollowSectionSpelling(profile::Transaction* index, const char* guid, bool start,
                           std::string* folder) {
  std::string other, path;
  if (!OtherSpelling(index, guid, &other) || !JoinPath(LogFolder(), other, &path) ||
      !platform::FolderExists(path)) {
    return;
  }
  if (start) {
    platform::MoveFileOver(path, *folder);
  } else {
    *folder = path;
  }
}

// The entries of a new section, one "key=value" text each, then its
// reserve.
class NewSection {
 public:
  void Add(const char* key, const std::string& value) {
    keys_.append(key).append(1, '=').append(value).append(1, '\0');
  }
  // The key list that WriteSection takes: each entry ended by a zero, and
  // one more zero after the last (c_str's).
  const char* KeyList() {
    list_ = keys_ + ReserveLine();
    list_.push_back('\0');
    return list_.c_str();
  }

 private:
  std::string keys_;
  std::string list_;
};

// Writes the entries of a section that the index lacks with one edit, or,
// where it holds one of that name (a file written otherwise), one key at a
// time as the profile functions would, without a reserve: the keys are
// texts[i].first = texts[i].second, in order.
bool WriteNewSection(profile::Transaction* index, const char* section,
                     const std::vector<std::pair<const char*, std::string>>& texts) {
  std::string spelled;
  if (!index->SectionSpelling(section, &spelled)) {
    NewSection lines;
    for (const auto& [key, value] : texts) lines.Add(key, value);
    return index->WriteSection(section, lines.KeyList());
  }
  bool ok = true;
  for (const auto& [key, value] : texts) {
    ok = index->WriteString(section, key, value.c_str()) && ok;
  }
  return ok;
}

}  // namespace

int32_t VQSave_IndexLog(SessionRecord* record) {
  bool looked, existed;
  return VQSave_IndexLog(record, &looked, &existed);
}

int32_t VQSave_IndexLog(SessionRecord* record, bool* index_looked, bool* index_existed) {
  *index_looked = false;
  if (record->guid == nullptr) {
    platform::EmitDebugText("User's GUID must be setup.");
    return 0;
  }
  SessionPaths paths;
  if (!MakeSessionPaths(record->guid, &paths)) {
    platform::EmitDebugText("SystemException: Invalid session GUID.");
    return 0;
  }
  // The writes of one record reach the index together, with one write of
  // the file, while other processes that write the same index wait.
  platform::FolderLock lock(LogFolder());
  if (!lock.held()) return 0;
  const char* section = record->guid;
  profile::Transaction index(paths.index, IndexVersionPath(paths.index), true);
  FollowSectionSpelling(&index, section, record->finished == 0, &paths.folder);
  *index_existed = index.FileExists();
  *index_looked = true;
  // A session whose folder cannot be had could hold no record: refuse it
  // before the index names it.
  if (!EnsureFolder(paths.folder, record->finished == 0)) return 0;
  bool ok = true;
  int64_t now = CurrentTime64();
  std::string time_text = FormatIndexTime(now);
  const struct {
    const char* key;
    const char* text;
  } fields[] = {
      {kKeyOwnerId, record->ownerId},       {kKeyAgentPc, record->agentPc},
      {kKeyAgentIp, record->agentIp},       {kKeyAgentOs, record->agentOs},
      {kKeyRemoteMode, record->remoteMode}, {kKeyRemoteType, record->remoteType},
  };
  std::vector<std::pair<const char*, std::string>> texts;
  for (const auto& field : fields) {
    if (field.text != nullptr) texts.emplace_back(field.key, IndexValue(field.text));
  }
  const char* step_trace = record->stepTrace != 0 ? "1" : "0";
  if (record->finished == 0) {
    // Nothing of an earlier session of the GUID survives; the new section
    // goes to the end, its reserve last.
    ok = index.DeleteSectionAndReserves(section, kReserveWidth) && ok;
    record->startTime = now;
    texts.insert(texts.begin(), {kKeyStartTime, time_text});
    texts.emplace_back(kKeyStepTrace, step_trace);
    ok = WriteNewSection(&index, section, texts) && ok;
  } else {
    // Where the texts and the flag are as the start wrote them, the finish
    // time takes the reserve in place and nothing else moves.
    record->finishTime = now;
    ok =
        index.WriteStringInReserve(section, kKeyFinishTime, time_text.c_str(), kReserveWidth) && ok;
    for (const auto& [key, value] : texts) {
      ok = index.WriteString(section, key, value.c_str()) && ok;
    }
    ok = index.WriteString(section, kKeyStepTrace, step_trace) && ok;
  }
  ok = index.Commit() && ok;
  return ok ? 1 : 0;
}

void EnsureSessionStart(const char* guid) {
  SessionPaths paths;
  if (guid == nullptr || !MakeSessionPaths(guid, &paths)) return;
  platform::FolderLock lock(LogFolder());
  if (!lock.held()) return;
  profile::Transaction index(paths.index, IndexVersionPath(paths.index));
  if (index.GetInt(guid, kKeyStepTrace, -1) != static_cast<uint32_t>(-1)) return;
  FollowSectionSpelling(&index, guid, false, &paths.folder);
  platform::CreateFolder(paths.folder);
  std::string time_text = FormatIndexTime(CurrentTime64());
  WriteNewSection(&index, guid, {{kKeyStartTime, time_text}, {kKeyStepTrace, "1"}});
  index.Commit();
}

void RemoveIndexLeftovers() {
  constexpr int64_t kStaleAge = 3600;
  platform::FolderLock lock(LogFolder());
  platform::Folder folder;
  if (lock.held() && folder.Open(LogFolder()))
    platform::RemoveStaleReplacements(folder, kIndexFileName, kStaleAge);
}

}  // namespace vqlog
