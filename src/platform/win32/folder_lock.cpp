// The folder lock as a named mutex: the name comes from the folder's
// identity, so that every process that writes there meets on it however it
// spells the folder; an abandoned mutex (its owner died) is taken over like
// a free one. The mutex may be opened by every local account, which is what
// the index's own access grant allows too. A lock that cannot be had holds
// nothing, and its holder writes nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace vqlog::platform {
namespace {

// The name of the folder itself, not of its path: its volume's serial
// number and its file ID, which every spelling of it shares (a long name and
// its short one, another drive letter or a share mapped onto it, a
// junction). Empty when the folder cannot be opened.
std::string MutexName(const std::string& folder) {
  HANDLE handle = CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::string();
  char name[96];
  FILE_ID_INFO id;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    unsigned long long high, low;
    std::memcpy(&low, id.FileId.Identifier, 8);
    std::memcpy(&high, id.FileId.Identifier + 8, 8);
    std::snprintf(name, sizeof name, "Global\\DEVezIva.LogFolder.%016llx.%016llx%016llx",
                  static_cast<unsigned long long>(id.VolumeSerialNumber), high, low);
  } else if (GetFileInformationByHandle(handle, &info)) {
    std::snprintf(name, sizeof name, "Global\\DEVezIva.LogFolder.%08lx.%08lx%08lx",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh),
                  static_cast<unsigned long>(info.nFileIndexLow));
  } else {
    name[0] = '\0';
  }
  CloseHandle(handle);
  return name;
}

// Security attributes that let every local account (S-1-1-0) have access,
// nothing more, to a named object; the system's defaults where they cannot
// be built.
class EveryoneMay {
 public:
  explicit EveryoneMay(DWORD access) {
    auto* acl = reinterpret_cast<ACL*>(acl_bytes_);
    if (InitializeAcl(acl, sizeof acl_bytes_, ACL_REVISION) &&
        AddAccessAllowedAce(acl, ACL_REVISION, access, &everyone_) &&
        InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) {
      attributes_.lpSecurityDescriptor = &descriptor_;
    }
  }
  EveryoneMay(const EveryoneMay&) = delete;
  EveryoneMay& operator=(const EveryoneMay&) = delete;
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  SID everyone_ = {SID_REVISION, 1, SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID}};
  alignas(8) unsigned char acl_bytes_[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + sizeof(SID)];
  SECURITY_DESCRIPTOR descriptor_;
  SECURITY_ATTRIBUTES attributes_ = {sizeof attributes_, nullptr, FALSE};
};

// The folders this thread holds the lock of, by the path its outermost lock
// named them with, and how often: a call further in that names one again
// takes it without a word to the system (a named mutex lets its owner in
// again). Plain data: a thread's own that needs no destruction at its exit.
struct HeldByThread {
  const std::string* path;  // the outermost FolderLock's, alive while it holds
  HANDLE mutex;
  int depth;
};
constexpr int kHeldByThread = 4;
thread_local HeldByThread t_held[kHeldByThread];
thread_local int t_held_count = 0;

}  // namespace

FolderLock::FolderLock(const std::string& folder) {
  for (int i = 0; i < t_held_count; ++i) {
    if (*t_held[i].path == folder) {
      ++t_held[i].depth;
      handle_ = reinterpret_cast<intptr_t>(t_held[i].mutex);
      return;
    }
  }
  // Everyone (S-1-1-0) may wait on the mutex and release it, nothing more.
  EveryoneMay everyone(SYNCHRONIZE | MUTEX_MODIFY_STATE);
  std::string name = MutexName(folder);
  if (name.empty()) return;
  HANDLE mutex = CreateMutexA(everyone.attributes(), FALSE, name.c_str());
  if (mutex == nullptr) mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
  if (mutex == nullptr) return;
  DWORD wait = WaitForSingleObject(mutex, INFINITE);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return;
  }
  handle_ = reinterpret_cast<intptr_t>(mutex);
  if (t_held_count < kHeldByThread) {
    path_ = folder;
    t_held[t_held_count++] = {&path_, mutex, 1};
  }
}

FolderLock::~FolderLock() {
  if (handle_ == -1) return;
  HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
  for (int i = 0; i < t_held_count; ++i) {
    if (t_held[i].mutex != mutex) continue;
    if (--t_held[i].depth > 0) return;
    t_held[i] = t_held[--t_held_count];
    break;
  }
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

bool File::LockExclusive() {
  if (handle_ < 0) return false;
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  // Windows locks are mandatory for the bytes they cover: lock one byte far
  // beyond any record instead, so that readers are never refused.
  OVERLAPPED beyond = {};
  beyond.OffsetHigh = 0x7FFFFFFF;
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &beyond)) return false;
  // Another process may have appended while we waited.
  LARGE_INTEGER zero = {};
  return SetFilePointerEx(file, zero, nullptr, FILE_END) != 0;
}

namespace {

// The count of a folder: eight bytes of a memory section named as the
// folder's mutex, in the machine's namespace where this account may make one,
// else in the session's. Mapped once per folder and kept while the process
// runs, so that the count lives as long as any process may hold a copy that
// it vouches for; a new section starts at 0, which vouches for nothing.
volatile LONG64* CountOf(const std::string& folder) {
  static std::mutex* mutex = new std::mutex;
  static auto* mapped = new std::map<std::string, volatile LONG64*>;
  std::string name = MutexName(folder);
  if (name.empty()) return nullptr;
  name += ".Versions";
  std::lock_guard<std::mutex> lock(*mutex);
  auto found = mapped->find(name);
  if (found != mapped->end()) return found->second;
  EveryoneMay everyone(FILE_MAP_READ | FILE_MAP_WRITE);
  HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, everyone.attributes(), PAGE_READWRITE,
                                      0, sizeof(LONG64), name.c_str());
  if (section == nullptr) {
    std::string local = "Local\\" + name.substr(name.find('\\') + 1);
    section = CreateFileMappingA(INVALID_HANDLE_VALUE, everyone.attributes(), PAGE_READWRITE, 0,
                                 sizeof(LONG64), local.c_str());
  }
  if (section == nullptr) return nullptr;
  void* view = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG64));
  if (view == nullptr) {
    CloseHandle(section);
    return nullptr;
  }
  auto* count = static_cast<volatile LONG64*>(view);
  (*mapped)[name] = count;
  return count;
}

}  // namespace

bool ReadFolderCount(const std::string& folder, uint64_t* count) {
  volatile LONG64* shared = CountOf(folder);
  *count = 0;
  if (shared == nullptr) return false;
  *count = static_cast<uint64_t>(InterlockedCompareExchange64(shared, 0, 0));
  return true;
}

bool WriteFolderCount(const std::string& folder, uint64_t count) {
  volatile LONG64* shared = CountOf(folder);
  if (shared == nullptr) return false;
  InterlockedExchange64(shared, static_cast<LONG64>(count));
  return true;
}

}  // namespace vqlog::platform
