#include "index/index_writer.h"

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

// Creates the session folder unless it is there already.
bool EnsureFolder(const std::string& path) {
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

}  // namespace

int32_t VQSave_IndexLog(SessionRecord* record) {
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
  const char* section = record->guid;
  profile::Transaction index(paths.index);
  FollowSectionSpelling(&index, section, record->finished == 0, &paths.folder);
  // A session whose folder cannot be had could hold no record: refuse it
  // before the index names it.
  if (!EnsureFolder(paths.folder)) return 0;
  bool ok = true;
  int64_t now = CurrentTime64();
  std::string time_text = FormatIndexTime(now);
  if (record->finished == 0) {
    ok = index.WriteSection(section, nullptr) && ok;
    record->startTime = now;
    ok = index.WriteString(section, kKeyStartTime, time_text.c_str()) && ok;
  } else {
    record->finishTime = now;
    ok = index.WriteString(section, kKeyFinishTime, time_text.c_str()) && ok;
  }
  const struct {
    const char* key;
    const char* text;
  } texts[] = {
      {kKeyOwnerId, record->ownerId},       {kKeyAgentPc, record->agentPc},
      {kKeyAgentIp, record->agentIp},       {kKeyAgentOs, record->agentOs},
      {kKeyRemoteMode, record->remoteMode}, {kKeyRemoteType, record->remoteType},
  };
  for (const auto& field : texts) {
    if (field.text == nullptr) continue;
    ok = index.WriteString(section, field.key, IndexValue(field.text).c_str()) && ok;
  }
  ok = index.WriteString(section, kKeyStepTrace, record->stepTrace != 0 ? "1" : "0") && ok;
  ok = index.Commit() && ok;
  return ok ? 1 : 0;
}

void EnsureSessionStart(const char* guid) {
  SessionPaths paths;
  if (guid == nullptr || !MakeSessionPaths(guid, &paths)) return;
  platform::FolderLock lock(LogFolder());
  profile::Transaction index(paths.index);
  if (index.GetInt(guid, kKeyStepTrace, -1) != static_cast<uint32_t>(-1)) return;
  FollowSectionSpelling(&index, guid, false, &paths.folder);
  platform::CreateFolder(paths.folder);
  std::string time_text = FormatIndexTime(CurrentTime64());
  index.WriteString(guid, kKeyStartTime, time_text.c_str());
  index.WriteString(guid, kKeyStepTrace, "1");
  index.Commit();
}

void RemoveIndexLeftovers() {
  constexpr int64_t kStaleAge = 3600;
  platform::FolderLock lock(LogFolder());
  platform::Folder folder;
  if (folder.Open(LogFolder()))
    platform::RemoveStaleReplacements(folder, kIndexFileName, kStaleAge);
}

}  // namespace vqlog
