// Files and folders over the Windows API.
#include <windows.h>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "platform/replacement_name.h"

namespace vqlog::platform {

const bool kOpenFilesStayRemovable = false;

const char kPathSeparator = '\\';

bool PathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FolderExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateFolder(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

bool IsLink(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool RemoveLink(const std::string& path) {
  // A link to a folder is removed as a folder, which takes the link alone. No
  // attribute is changed first: that could reach through to the target.
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return RemoveDirectoryA(path.c_str()) != 0;
  }
  return DeleteFileA(path.c_str()) != 0;
}

namespace {

// The entries of the folder at path, without "." and "..". False if it
// cannot be listed.
bool FolderEntries(const std::string& path, std::vector<FolderEntry>* entries) {
  entries->clear();
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((path + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = name;
    entry.is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.is_link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entries->push_back(std::move(entry));
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return true;
}

}  // namespace

bool MoveFileOver(const std::string& source, const std::string& target) {
  return MoveFileExA(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

namespace {

// Writes size bytes at the file pointer, as far as an injected fault lets
// them through. Returns the count stored; -1, with the last error set, when
// none was and some were wanted.
int64_t WriteBytes(HANDLE handle, const char* data, size_t size) {
  int64_t at = -1, length = -1;
  if (NeedsFileExtent()) {
    LARGE_INTEGER size_now, zero = {}, current;
    if (GetFileSizeEx(handle, &size_now)) length = size_now.QuadPart;
    if (SetFilePointerEx(handle, zero, &current, FILE_CURRENT)) at = current.QuadPart;
  }
  WriteFault fault;
  size_t allowed = AllowedWriteBytes(size, at, length, &fault);
  size_t done = 0;
  while (done < allowed) {
    DWORD chunk = allowed - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(allowed - done);
    DWORD written = 0;
    if (!WriteFile(handle, data + done, chunk, &written, nullptr)) {
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (written == 0) break;
    done += written;
  }
  if (fault == WriteFault::kFail) SetLastError(ERROR_WRITE_FAULT);
  if (fault == WriteFault::kDiskFull) SetLastError(ERROR_DISK_FULL);
  if (done == 0 && size > 0 && fault != WriteFault::kShortWrite) return -1;
  return static_cast<int64_t>(done);
}

bool WriteAll(HANDLE handle, const char* data, size_t size) {
  return WriteBytes(handle, data, size) == static_cast<int64_t>(size);
}

}  // namespace

namespace {

// FILETIME counts 100-nanosecond steps from 1601-01-01.
constexpr int64_t kUnixEpochSteps = 116444736000000000;

uint64_t StepsOf(const FILETIME& time) {
  return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

int64_t Nanoseconds(const FILETIME& time) {
  return (static_cast<int64_t>(StepsOf(time)) - kUnixEpochSteps) * 100;
}

// The file's index on its volume, through ntdll: the Win32 queries that
// give it also look up the volume, which costs a hundred times more. The
// volume is the path's own, so the stamp leaves it out.
bool FileIndexOf(HANDLE handle, uint64_t* index) {
  using QueryFn = LONG(WINAPI*)(HANDLE, void* status, void* info, ULONG size, int info_class);
  constexpr int kFileInternalInformation = 6;
  static const QueryFn query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
  struct {
    void* pointer;
    ULONG_PTR information;
  } status;
  LARGE_INTEGER number;
  if (query != nullptr &&
      query(handle, &status, &number, sizeof number, kFileInternalInformation) >= 0) {
    *index = static_cast<uint64_t>(number.QuadPart);
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  *index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}

bool StampOfHandle(HANDLE handle, FileStamp* stamp) {
  FILE_STANDARD_INFO standard;
  FILE_BASIC_INFO basic;
  uint64_t index = 0;
  if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
      standard.Directory ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !FileIndexOf(handle, &index)) {
    return false;
  }
  stamp->volume = 0;
  stamp->file = index;
  stamp->size = standard.EndOfFile.QuadPart;
  FILETIME written;
  written.dwLowDateTime = basic.LastWriteTime.LowPart;
  written.dwHighDateTime = static_cast<DWORD>(basic.LastWriteTime.HighPart);
  stamp->modified = Nanoseconds(written);
  ApplyForcedStamp(stamp);
  return true;
}

// Sets the last-write time of the open file one step (100 ns) before the
// time its writes gave it, and takes its stamp. *settled: the time is now
// before the written one.
void SetWritten(HANDLE handle, uint64_t steps) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(steps);
  time.dwHighDateTime = static_cast<DWORD>(steps >> 32);
  SetFileTime(handle, nullptr, nullptr, &time);
}

// With previous (a write that kept the size), the time also goes below
// previous's when the write came within the same step of the clock, so that
// the stamps of the two versions differ.
bool SettleAndStamp(HANDLE handle, FileStamp* stamp, bool* settled,
                    const FileStamp* previous = nullptr) {
  FILETIME written;
  if (!GetFileTime(handle, nullptr, nullptr, &written)) return false;
  uint64_t back = StepsOf(written) - 1;
  if (previous != nullptr) {
    auto previous_steps = static_cast<uint64_t>(previous->modified / 100 + kUnixEpochSteps);
    if (back >= previous_steps) back = previous_steps - 1;
  }
  SetWritten(handle, back);
  if (!StampOfHandle(handle, stamp)) return false;
  if (previous != nullptr && *stamp == *previous) {
    // A file system too coarse to keep the step: the time of the write
    // itself tells the versions apart, though not a later write in its step.
    SetWritten(handle, StepsOf(written));
    if (!StampOfHandle(handle, stamp)) return false;
  }
  *settled = stamp->modified < Nanoseconds(written);
  return true;
}

bool MoveTo(HANDLE handle, int64_t position) {
  LARGE_INTEGER at;
  at.QuadPart = position;
  return SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

int64_t FileClockNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return Nanoseconds(now);
}

namespace {

// Only a plain file that no other name reaches is a log or an index: a hard
// link or a reparse point planted by another user would make us write
// through to what it reaches.
bool IsOwnFile(HANDLE handle) {
  FILE_STANDARD_INFO standard;
  FILE_BASIC_INFO basic;
  return GetFileType(handle) == FILE_TYPE_DISK &&
         GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
         !standard.Directory && standard.NumberOfLinks == 1 &&
         GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
         (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Opens path without following a reparse point at its last component, and
// keeps it only when it is a plain file (IsOwnFile).
HANDLE OpenEntry(const std::string& path, DWORD access, DWORD disposition) {
  HANDLE handle = CreateFileA(
      path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  if (!IsOwnFile(handle)) {
    CloseHandle(handle);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// A folder handle that keeps the folder where it is: without FILE_SHARE_DELETE
// nobody can rename or remove it while it is held, so the paths formed
// through it keep reaching it.
HANDLE OpenFolderHandle(const std::string& path, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle =
      CreateFileA(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (!follow && (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

std::string EntryPath(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path.push_back('\\');
  return path.append(name);
}

void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  size_t at = path.find_last_of("\\/");
  if (at == std::string::npos) {
    *folder = std::string(1, '.');
    *name = path;
    return;
  }
  // "C:\x" and "\x" lie in a root, which keeps its separator.
  bool root = at == 0 || path[at - 1] == ':';
  // (Iterators: GCC 12 warns falsely on the other forms of this copy.)
  *folder = std::string(path.begin(), path.begin() + static_cast<ptrdiff_t>(root ? at + 1 : at));
  *name = std::string(path.begin() + static_cast<ptrdiff_t>(at + 1), path.end());
}

uint64_t RandomNumber() {
  // RtlGenRandom, as advapi32 exports it.
  using RandomFn = BOOLEAN(WINAPI*)(void*, ULONG);
  static const RandomFn generate = reinterpret_cast<RandomFn>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("advapi32.dll"), "SystemFunction036")));
  uint64_t value = 0;
  if (generate == nullptr || !generate(&value, sizeof value)) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    value = static_cast<uint64_t>(counter.QuadPart) * 0x9E3779B97F4A7C15ull ^ GetTickCount();
  }
  return value;
}

}  // namespace

Folder::~Folder() { Close(); }

void Folder::Close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  path_.clear();
}

bool Folder::Open(const std::string& path) {
  Close();
  HANDLE handle = OpenFolderHandle(path, true);
  if (handle == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(handle);
  path_ = path;
  return true;
}

bool Folder::OpenChild(const Folder& parent, const std::string& name) {
  Close();
  if (!parent.is_open()) return false;
  std::string path = EntryPath(parent.path_, name);
  HANDLE handle = OpenFolderHandle(path, false);
  if (handle == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(handle);
  path_ = path;
  return true;
}

bool Folder::OpenChild(const std::string& path) {
  Close();
  HANDLE handle = OpenFolderHandle(path, false);
  if (handle == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(handle);
  path_ = path;
  return true;
}

bool Folder::CreateChild(const std::string& name) const {
  return is_open() && CreateDirectoryA(EntryPath(path_, name).c_str(), nullptr) != 0;
}

bool Folder::Entries(std::vector<FolderEntry>* entries) const {
  entries->clear();
  return is_open() && FolderEntries(path_, entries);
}

bool Folder::RemoveEntry(const std::string& name, bool is_folder) const {
  if (!is_open()) return false;
  std::string path = EntryPath(path_, name);
  if (is_folder) return RemoveDirectoryA(path.c_str()) != 0;
  // Through a handle on the entry itself: clearing read-only and deleting
  // reach the link when it is one, never what it points to.
  HANDLE handle =
      CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO archive = {};  // zero times: left as they are
    archive.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    SetFileInformationByHandle(handle, FileBasicInfo, &archive, sizeof archive);
  }
  FILE_DISPOSITION_INFO disposition = {TRUE};
  bool ok = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                       sizeof disposition) != 0;
  CloseHandle(handle);
  return ok;
}

bool StampOf(const std::string& path, FileStamp* stamp) {
  HANDLE handle = CreateFileA(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool ok = IsOwnFile(handle) && StampOfHandle(handle, stamp);
  CloseHandle(handle);
  return ok;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, FileStamp* stamp) {
  bytes->clear();
  HANDLE handle = OpenEntry(path, GENERIC_READ, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return false;
  if (!StampOfHandle(handle, stamp)) {
    CloseHandle(handle);
    return false;
  }
  // Read straight into the string: one buffer, as large as the file.
  size_t capacity = static_cast<size_t>(stamp->size) + 1;
  bytes->reserve(capacity + ReadRoom(capacity));
  bytes->resize(capacity);
  size_t used = 0;
  bool ok = true;
  for (;;) {
    if (used == bytes->size()) bytes->resize(bytes->size() * 2);
    size_t want = bytes->size() - used;
    DWORD chunk = want > 0x40000000 ? 0x40000000 : static_cast<DWORD>(want);
    DWORD read = 0;
    if (!ReadFile(handle, bytes->data() + used, chunk, &read, nullptr)) {
      ok = false;
      break;
    }
    if (read == 0) break;
    used += read;
  }
  CloseHandle(handle);
  bytes->resize(ok ? used : 0);
  return ok;
}

namespace {

// Opens the file at path for writing if it is still the version `expected`
// gives. INVALID_HANDLE_VALUE, with *result telling why (kChanged,
// kFailed), otherwise.
HANDLE OpenVersion(const std::string& path, const FileStamp& expected, AppendResult* result) {
  HANDLE handle = OpenEntry(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    *result =
        GetLastError() == ERROR_FILE_NOT_FOUND ? AppendResult::kChanged : AppendResult::kFailed;
    return handle;
  }
  FileStamp now;
  bool stamped = StampOfHandle(handle, &now);
  if (!stamped || !(now == expected)) {
    CloseHandle(handle);
    *result = stamped ? AppendResult::kChanged : AppendResult::kFailed;
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

}  // namespace

AppendResult AppendToFile(const std::string& path, std::string_view bytes,
                          const FileStamp& expected, FileStamp* stamp, bool* settled) {
  AppendResult result;
  HANDLE handle = OpenVersion(path, expected, &result);
  if (handle == INVALID_HANDLE_VALUE) return result;
  if (!MoveTo(handle, expected.size) || !WriteAll(handle, bytes.data(), bytes.size())) {
    // Whatever part went in comes off again: the file stays as it was.
    MoveTo(handle, expected.size);
    SetEndOfFile(handle);
    CloseHandle(handle);
    return AppendResult::kFailed;
  }
  bool ok = SettleAndStamp(handle, stamp, settled);
  return CloseHandle(handle) != 0 && ok ? AppendResult::kDone : AppendResult::kFailed;
}

AppendResult OverwriteInFile(const std::string& path, int64_t offset, std::string_view bytes,
                             size_t first_unit, const FileStamp& expected, FileStamp* stamp,
                             bool* settled) {
  AppendResult result;
  HANDLE handle = OpenVersion(path, expected, &result);
  if (handle == INVALID_HANDLE_VALUE) return result;
  size_t first = first_unit < bytes.size() ? first_unit : bytes.size();
  bool ok = offset >= 0 && static_cast<int64_t>(offset + bytes.size()) <= expected.size &&
            MoveTo(handle, offset + static_cast<int64_t>(first)) &&
            WriteAll(handle, bytes.data() + first, bytes.size() - first) &&
            MoveTo(handle, offset) && WriteAll(handle, bytes.data(), first);
  // Whatever part of it went in, the file still reads as the version it was
  // until its first unit is there, so a failure leaves nothing to undo.
  ok = ok && SettleAndStamp(handle, stamp, settled, &expected);
  return CloseHandle(handle) != 0 && ok ? AppendResult::kDone : AppendResult::kFailed;
}

bool ReplaceWholeFile(const Folder& folder, const std::string& name, std::string_view bytes,
                      FileStamp* stamp, bool* settled) {
  if (!folder.is_open()) return false;
  std::string path = EntryPath(folder.path_, name);
  DWORD attributes = GetFileAttributesA(path.c_str());
  bool had = attributes != INVALID_FILE_ATTRIBUTES;
  std::string security;
  if (had) {
    // The old file, opened for writing as an in-place write would open it:
    // what may not be written (read-only, refused, held without sharing, not
    // a plain file) is not replaced either. Its access list goes to the new
    // file.
    HANDLE old = OpenEntry(path, GENERIC_WRITE | READ_CONTROL, OPEN_EXISTING);
    if (old == INVALID_HANDLE_VALUE) return false;
    DWORD needed = 0;
    GetKernelObjectSecurity(old, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    security.resize(needed);
    if (needed == 0 || !GetKernelObjectSecurity(old, DACL_SECURITY_INFORMATION, security.data(),
                                                needed, &needed)) {
      security.clear();
    }
    CloseHandle(old);
  }
  DWORD kept = had ? attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)
                   : 0;
  // Created exclusively under a name nobody can foretell: nothing planted
  // there beforehand is written or followed.
  std::string fresh;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 8 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    fresh = EntryPath(folder.path_, ReplacementName(name, GetCurrentProcessId(), RandomNumber()));
    handle = CreateFileA(
        fresh.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC | DELETE, 0, nullptr, CREATE_NEW,
        (kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL) | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool ok = security.empty() ||
            SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, security.data()) != 0;
  ok = ok && WriteAll(handle, bytes.data(), bytes.size()) && SettleAndStamp(handle, stamp, settled);
  if (ok) NoteDurableStep(DurableStep::kWrite, name);
  // On the disk before it takes the old file's place: a power cut leaves
  // the old version or the whole new one, never a name without its bytes.
  ok = ok && FlushFileBuffers(handle) != 0;
  if (ok) NoteDurableStep(DurableStep::kFlushFile, name);
  ok = CloseHandle(handle) != 0 && ok;
  // MoveFileEx replaces whatever the name now is, a link included, and never
  // writes through it; write-through: it returns once the move is on disk.
  if (ok && MoveFileExA(fresh.c_str(), path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
    NoteDurableStep(DurableStep::kRename, name);
    NoteDurableStep(DurableStep::kFlushFolder, name);
    return true;
  }
  DeleteFileA(fresh.c_str());
  return false;
}

bool ReplaceWholeFile(const std::string& path, std::string_view bytes, FileStamp* stamp,
                      bool* settled) {
  std::string parent, name;
  SplitPath(path, &parent, &name);
  Folder folder;
  return folder.Open(parent) && ReplaceWholeFile(folder, name, bytes, stamp, settled);
}

void RemoveStaleReplacements(const Folder& folder, const std::string& name,
                             int64_t max_age_seconds) {
  if (!folder.is_open()) return;
  // Only the names of the pattern are listed: the log folder holds a folder
  // per session.
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(EntryPath(folder.path_, name + ".*.new").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> stale;
  int64_t now = FileClockNow();
  do {
    uint64_t pid;
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !IsReplacementName(data.cFileName, name, &pid)) {
      continue;
    }
    bool old = now - Nanoseconds(data.ftLastWriteTime) > max_age_seconds * 1000000000;
    bool gone = false;
    if (pid != GetCurrentProcessId() && pid <= 0xFFFFFFFF) {
      HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
      if (process == nullptr) {
        gone = GetLastError() == ERROR_INVALID_PARAMETER;
      } else {
        gone = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        CloseHandle(process);
      }
    }
    if (old || gone) stale.emplace_back(data.cFileName);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  for (const std::string& entry : stale) folder.RemoveEntry(entry, false);
}

File::~File() { Close(); }

bool File::Open(const Folder& folder, const std::string& name, Mode mode) {
  Close();
  if (!folder.is_open()) return false;
  std::string path = EntryPath(folder.path_, name);
  // Created when missing, never emptied: another writer may have put its
  // first record in already.
  HANDLE handle = mode == Mode::kRead ? OpenEntry(path, GENERIC_READ, OPEN_EXISTING)
                                      : OpenEntry(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    found_nothing_ = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return false;
  }
  if (mode == Mode::kAppend) {
    LARGE_INTEGER zero = {};
    SetFilePointerEx(handle, zero, nullptr, FILE_END);
  }
  handle_ = reinterpret_cast<intptr_t>(handle);
  return true;
}

bool File::Open(const std::string& path, Mode mode) {
  std::string parent, name;
  SplitPath(path, &parent, &name);
  Folder folder;
  return folder.Open(parent) && Open(folder, name, mode);
}

bool File::Open(const std::string& folder, const std::string& name, Mode mode) {
  Folder session;
  return session.OpenChild(folder) && Open(session, name, mode);
}

int64_t File::Length() {
  LARGE_INTEGER size;
  if (handle_ < 0 || !GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return -1;
  return size.QuadPart;
}

int64_t File::Write(const void* data, size_t size) {
  if (handle_ < 0) return -1;
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER zero = {};
  SetFilePointerEx(handle, zero, nullptr, FILE_END);
  return WriteBytes(handle, static_cast<const char*>(data), size);
}

int64_t File::Read(void* data, size_t size) {
  if (handle_ < 0) return -1;
  DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD read = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), data, chunk, &read, nullptr)) return -1;
  return read;
}

int64_t File::ReadAt(int64_t offset, void* data, size_t size) {
  if (handle_ < 0 || !MoveTo(reinterpret_cast<HANDLE>(handle_), offset)) return -1;
  return Read(data, size);
}

bool File::Unlock() {
  if (handle_ < 0) return false;
  OVERLAPPED beyond = {};
  beyond.OffsetHigh = 0x7FFFFFFF;  // the byte that LockExclusive locks
  return UnlockFileEx(reinterpret_cast<HANDLE>(handle_), 0, 1, 0, &beyond) != 0;
}

bool File::StillNamedBy(const std::string&, int64_t* length) {
  FILE_STANDARD_INFO standard;
  if (handle_ < 0 ||
      !GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(handle_), FileStandardInfo, &standard,
                                    sizeof standard) ||
      standard.NumberOfLinks != 1 || standard.DeletePending || standard.Directory) {
    return false;
  }
  *length = standard.EndOfFile.QuadPart;
  return true;
}

bool File::Truncate(int64_t length) {
  if (handle_ < 0) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER position;
  position.QuadPart = length;
  return SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

void File::Close() {
  if (handle_ >= 0) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
  }
  found_nothing_ = false;
}

}  // namespace vqlog::platform
