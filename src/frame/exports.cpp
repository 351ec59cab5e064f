// The library's C boundary: the four exports, their checks in order, their
// debugger lines and results, and the dispatch by log type. No exception
// crosses this file: each export maps one to its failure result.
#include <string>

#include "frame/log_folder.h"
#include "frame/viewer.h"
#include "housekeeping/folder_access.h"
#include "housekeeping/retention.h"
#include "index/index_writer.h"
#include "platform/platform.h"
#include "vqlog.h"

namespace vqlog {
namespace {

using Writer = int32_t (*)(void* record);
using Reader = int32_t (*)(const void* data);

int32_t WriteIndex(void* record) {
  return VQSave_IndexLog(static_cast<SessionRecord*>(record));
}

// Writers and readers by log type; a null slot has no implementation yet and
// answers as a type outside the table does.
constexpr int kLogTypes = 7;
constexpr Writer kWriters[kLogTypes] = {WriteIndex, nullptr, nullptr, nullptr,
                                        nullptr,    nullptr, nullptr};
constexpr Reader kReaders[kLogTypes] = {nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr};

// Only the low 16 bits of a log type count.
uint16_t LowType(int32_t type) { return static_cast<uint16_t>(static_cast<uint32_t>(type)); }

int32_t Write(uint16_t type, void* record) {
  const std::string& folder = LogFolder();
  if (!platform::PathExists(folder) && !platform::CreateFolder(folder)) {
    platform::EmitDebugText("FileException: LogFolder not found!\n");
    return 0;
  }
  std::string index;
  if (!JoinPath(folder, kIndexFileName, &index)) {
    platform::EmitDebugText("SystemException: Fail to WriteLog.");
    return 0;
  }
  bool index_existed = platform::PathExists(index);

  int32_t result = 1;
  if (type < kLogTypes) {
    if (record == nullptr) {
      result = 0;
    } else if (kWriters[type] != nullptr) {
      result = kWriters[type](record);
    }
  }
  if (!index_existed) {
    FolderAccess access;
    access.GrantEveryone(index.c_str());
  }
  if (result == 0) platform::EmitDebugText("SystemException: Fail to WriteLog.");
  return result;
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
  if (type < kLogTypes && kReaders[type] != nullptr) return kReaders[type](data);
  return -1;
}

}  // namespace
}  // namespace vqlog

extern "C" {

VQLOG_EXPORT void VQLOG_CALL dlVQLogInitData(const char* root) {
  try {
    if (vqlog::MoveLogFolder(root)) vqlog::RunStartUpRetention();
  } catch (...) {
  }
}

VQLOG_EXPORT int32_t VQLOG_CALL dlVQLogWrite(int32_t type, void* record) {
  try {
    return vqlog::Write(vqlog::LowType(type), record);
  } catch (...) {
    vqlog::platform::EmitDebugText("SystemException: Fail to WriteLog.");
    return 0;
  }
}

VQLOG_EXPORT int32_t VQLOG_CALL dlVQLogRead(int32_t type, const void* data,
                                           VQLOG_WINDOW window) {
  try {
    return vqlog::Read(vqlog::LowType(type), data,
                       reinterpret_cast<vqlog::platform::Window>(window));
  } catch (...) {
    return -1;
  }
}

VQLOG_EXPORT int32_t VQLOG_CALL dlVQLogClear(int32_t days) {
  try {
    return vqlog::ClearLog(days);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
