// Files and folders over the Windows API.
#include <windows.h>

#include "platform/fault_injection.h"
#include "platform/platform.h"

namespace vqlog::platform {

const char kPathSeparator = '\\';

bool PathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FolderExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateFolder(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr) != 0;
}

bool RemoveFolder(const std::string& path) { return RemoveDirectoryA(path.c_str()) != 0; }

bool RemoveFile(const std::string& path) {
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileA(path.c_str()) != 0;
}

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

bool MoveFileOver(const std::string& source, const std::string& target) {
  return MoveFileExA(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

namespace {

HANDLE OpenHandle(const std::string& path, DWORD access, DWORD disposition) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Writes size bytes at offset, or at the file pointer (offset < 0), as far
// as an injected fault lets them through. restore: the bytes put back a
// file's earlier content (see WriteWholeFile). Returns the count stored; -1,
// with the last error set, when none was and some were wanted.
int64_t WriteBytes(HANDLE handle, const char* data, size_t size, int64_t offset, bool restore) {
  LARGE_INTEGER position = {};
  if (offset >= 0) {
    position.QuadPart = offset;
    if (!SetFilePointerEx(handle, position, nullptr, FILE_BEGIN)) return -1;
  }
  int64_t at = -1, length = -1;
  if (NeedsFileExtent()) {
    LARGE_INTEGER size_now, zero = {}, current;
    if (GetFileSizeEx(handle, &size_now)) length = size_now.QuadPart;
    if (SetFilePointerEx(handle, zero, &current, FILE_CURRENT)) at = current.QuadPart;
  }
  WriteFault fault;
  size_t allowed = restore ? AllowedRestoreBytes(size, at, length, &fault)
                           : AllowedWriteBytes(size, at, length, &fault);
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

bool WriteAllAt(HANDLE handle, const std::string& bytes, bool restore) {
  return WriteBytes(handle, bytes.data(), bytes.size(), 0, restore) ==
         static_cast<int64_t>(bytes.size());
}

bool CutAt(HANDLE handle, size_t length) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(length);
  return SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

// Reads the whole file from its start.
bool ReadAll(HANDLE handle, std::string* bytes) {
  bytes->clear();
  LARGE_INTEGER zero = {};
  if (!SetFilePointerEx(handle, zero, nullptr, FILE_BEGIN)) return false;
  LARGE_INTEGER size;
  if (GetFileSizeEx(handle, &size) && size.QuadPart > 0) {
    bytes->reserve(static_cast<size_t>(size.QuadPart));
  }
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &read, nullptr)) return false;
    if (read == 0) return true;
    bytes->append(buffer, read);
  }
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  HANDLE handle = OpenHandle(path, GENERIC_READ, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool ok = ReadAll(handle, bytes);
  CloseHandle(handle);
  return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  // The file is rewritten in place, so that it stays the same file (the
  // access granted on it, its attributes), and what it held is kept in hand:
  // a write that fails part way puts it back.
  bool created = false;
  HANDLE handle = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    handle = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    created = handle != INVALID_HANDLE_VALUE;
  }
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::string old;
  if (!created && !ReadAll(handle, &old)) {
    CloseHandle(handle);
    return false;
  }
  bool ok = WriteAllAt(handle, bytes, false) && CutAt(handle, bytes.size());
  if (!ok && !created) {
    WriteAllAt(handle, old, true);
    CutAt(handle, old.size());
  }
  ok = CloseHandle(handle) != 0 && ok;
  if (!ok && created) DeleteFileA(path.c_str());
  return ok;
}

File::~File() { Close(); }

bool File::Open(const std::string& path, Mode mode) {
  Close();
  HANDLE handle = INVALID_HANDLE_VALUE;
  switch (mode) {
    case Mode::kAppend: handle = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING); break;
    case Mode::kCreate: handle = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS); break;
    case Mode::kRead: handle = OpenHandle(path, GENERIC_READ, OPEN_EXISTING); break;
  }
  if (handle == INVALID_HANDLE_VALUE) return false;
  if (mode == Mode::kAppend) {
    LARGE_INTEGER zero = {};
    SetFilePointerEx(handle, zero, nullptr, FILE_END);
  }
  handle_ = reinterpret_cast<intptr_t>(handle);
  return true;
}

int64_t File::Length() {
  LARGE_INTEGER size;
  if (handle_ < 0 || !GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return -1;
  return size.QuadPart;
}

int64_t File::Write(const void* data, size_t size) {
  if (handle_ < 0) return -1;
  return WriteBytes(reinterpret_cast<HANDLE>(handle_), static_cast<const char*>(data), size, -1,
                    false);
}

int64_t File::Read(void* data, size_t size) {
  if (handle_ < 0) return -1;
  DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD read = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), data, chunk, &read, nullptr)) return -1;
  return read;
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
}

}  // namespace vqlog::platform
