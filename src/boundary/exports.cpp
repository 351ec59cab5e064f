// The library's C boundary: the four exports, their checks in order, their
// debugger lines and results, and the dispatch by log type. No exception
// crosses this file: each export maps one to its failure result. Each export
// works in the log folder current at its start (LogFolderScope), whatever
// other threads set meanwhile.
#include <optional>
#include <string>

#include "base/log_folder.h"
#include "base/session_guid.h"
#include "base/viewer.h"
#include "housekeeping/folder_access.h"
#include "housekeeping/retention.h"
#include "index/index_format.h"
#include "index/index_reader.h"
#include "index/index_writer.h"
#include "platform/platform.h"
#include "records/record_reader.h"
#include "records/record_writer.h"
#include "vqlog.h"

namespace vqlog {
namespace {

using Writer = int32_t (*)(void* record);
using Reader = int32_t (*)(const void* data);

int32_t WriteIndex(void* record) { return VQSave_IndexLog(static_cast<SessionRecord*>(record)); }

template <int32_t (*Save)(const LogEntry*)>
int32_t WriteEntry(void* record) {
  return Save(static_cast<const LogEntry*>(record));
}

// Writers and readers by log type.
constexpr int kLogTypes = 7;
constexpr Writer kWriters[kLogTypes] = {
    WriteIndex,
    WriteEntry<VQSave_ConsultLog>,
    WriteEntry<VQSave_SystemLog>,
    WriteEntry<VQSave_MessageLog>,
    WriteEntry<VQSave_TransFTPLog>,
    WriteEntry<VQSave_HistoryLog>,
    WriteEntry<VQSave_DebugLog>,
};
constexpr Reader kReaders[kLogTypes] = {
    VQLoad_IndexLog,    VQLoad_ConsultLog, VQLoad_SystemLog, VQLoad_MessageLog,
    VQLoad_TransFTPLog, VQLoad_HistoryLog, VQLoad_DebugLog,
};

// Only the low 16 bits of a log type count.
uint16_t LowType(int32_t type) { return static_cast<uint16_t>(static_cast<uint32_t>(type)); }

// Only these writers can create the index: the others leave its access
// alone.
bool MayCreateIndex(uint16_t type) { return type == LOG_INDEX || type == LOG_DEBUG; }

// These writers only add to a file in an existing session folder: without
// a log folder they fail and change nothing.
bool NeedsSessionFolder(uint16_t type) {
  return type == LOG_SYSTEM || type == LOG_MESSAGE || type == LOG_TRANS || type == LOG_HISTORY;
}

// Says why a write failed, and fails.
int32_t Failed() {
  platform::EmitDebugText("SystemException: Fail to WriteLog.");
  return 0;
}

// Makes sure that the log folder exists, creating it when it is missing.
// Another writer may create it between a look and a create: it is missing
// only when neither finds it.
bool EnsureLogFolder(const std::string& folder) {
  if (platform::PathExists(folder) || platform::CreateFolder(folder) ||
      platform::FolderExists(folder)) {
    return true;
  }
  platform::EmitDebugText("FileException: LogFolder not found!\n");
  return false;
}

// A record that only adds to a file in an existing session folder. The
// folder's presence proves the log folder's, so the common case looks at
// nothing else; a record that found no session folder still leaves the log
// folder made sure of, as every write does.
int32_t AppendToSession(uint16_t type, void* record) {
  if (record != nullptr && kWriters[type](record) == 1) return 1;
  if (!EnsureLogFolder(LogFolder())) return 0;
  return Failed();
}

// The writer of a log type; a log type without one writes nothing, and that
// is no failure.
int32_t RunWriter(uint16_t type, void* record) {
  if (type >= kLogTypes) return 1;
  return record != nullptr ? kWriters[type](record) : 0;
}

// A session record that the writer will look at the disk for. The writer's
// own look at the index tells whether this write creates it, and so whether
// the log folder is there: no look of ours first. Where the record found no
// log folder it wrote nothing, and is written again once the folder is
// made. The grant of a new index goes with its write, under the folder lock
// (which lets the writer in again).
int32_t WriteSession(SessionRecord* record) {
  const std::string& folder = LogFolder();
  std::string index;
  if (!JoinPath(folder, kIndexFileName, &index)) return EnsureLogFolder(folder) ? Failed() : 0;
  std::optional<platform::FolderLock> lock(std::in_place, folder);
  bool looked = false, existed = false;
  int32_t result = 0;
  // A lock that could not be had may mean no log folder (on POSIX it lies
  // on the folder): the folder first, then the record, as on the common way.
  bool ran = lock->held();
  if (ran) result = VQSave_IndexLog(record, &looked, &existed);
  if (!ran || (result != 1 && looked && !existed && !platform::PathExists(folder))) {
    if (!EnsureLogFolder(folder)) return 0;
    if (!lock->held()) {
      lock.reset();
      lock.emplace(folder);
    }
    // A lock that cannot be had fails the write: nothing goes unlocked.
    result = lock->held() ? VQSave_IndexLog(record, &looked, &existed) : 0;
  }
  if (!looked) existed = platform::PathExists(index);
  if (!existed) {
    FolderAccess access;
    access.GrantEveryone(index.c_str());
  }
  return result == 1 ? 1 : Failed();
}

int32_t Write(uint16_t type, void* record) {
  if (NeedsSessionFolder(type)) return AppendToSession(type, record);
  // A record that the writer refuses before it looks at the disk takes the
  // common way, in its order of checks and messages.
  if (type == LOG_INDEX && record != nullptr) {
    auto* session = static_cast<SessionRecord*>(record);
    if (session->guid != nullptr && IsUsableSessionGuid(session->guid, LogFolder())) {
      return WriteSession(session);
    }
  }
  const std::string& folder = LogFolder();
  std::string index;
  bool have_index_path = JoinPath(folder, kIndexFileName, &index);
  // An index there means a log folder there: one look at the disk, not two.
  bool index_existed = have_index_path && MayCreateIndex(type) && platform::PathExists(index);
  if (!index_existed && !EnsureLogFolder(folder)) return 0;
  if (!have_index_path) return Failed();

  if (!MayCreateIndex(type) || index_existed) return RunWriter(type, record) == 1 ? 1 : Failed();
  // The first writes into a log folder race to create the index. Its grant
  // opens the file, and on Windows a file that is open cannot be replaced by
  // another writer's commit: the write and its grant go together, under the
  // lock that every index change takes (it lets its holder in again).
  platform::FolderLock lock(folder);
  int32_t result = lock.held() ? RunWriter(type, record) : 0;
  FolderAccess access;
  access.GrantEveryone(index.c_str());
  return result == 1 ? 1 : Failed();
}

int32_t Read(uint16_t type, const void* data, platform::Window window) {
  if (window == nullptr || !platform::IsLiveWindow(window)) return -1;
  if (type != LOG_INDEX && data == nullptr) {
    platform::EmitDebugText("FileException: User's GUID must be setup.\n");
    return -1;
  }
  if (!platform::PathExists(LogFolder())) {
    platform::EmitDebugText("FileException: LogFolder not found!");
    return -1;
  }
  SetViewerWindow(window);
  if (type < kLogTypes) return kReaders[type](data);
  return -1;
}

}  // namespace
}  // namespace vqlog

extern "C" {

VQLOG_EXPORT void VQLOG_CALL dlVQLogInitData(const char* root) {
  try {
    // The pass runs on the folder this call set, whatever others set since.
    if (const std::string* folder = vqlog::MoveLogFolder(root)) {
      vqlog::LogFolderScope scope(*folder);
      vqlog::RunStartUpRetention();
    }
  } catch (...) {
  }
}

VQLOG_EXPORT int32_t VQLOG_CALL dlVQLogWrite(int32_t type, void* record) {
  try {
    vqlog::LogFolderScope scope;
    return vqlog::Write(vqlog::LowType(type), record);
  } catch (...) {
    vqlog::platform::EmitDebugText("SystemException: Fail to WriteLog.");
    return 0;
  }
}

VQLOG_EXPORT int32_t VQLOG_CALL dlVQLogRead(int32_t type, const void* data, VQLOG_WINDOW window) {
  try {
    vqlog::LogFolderScope scope;
    return vqlog::Read(vqlog::LowType(type), data,
                       reinterpret_cast<vqlog::platform::Window>(window));
  } catch (...) {
    return -1;
  }
}

VQLOG_EXPORT int32_t VQLOG_CALL dlVQLogClear(int32_t days) {
  try {
    vqlog::LogFolderScope scope;
    return vqlog::ClearLog(days);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
