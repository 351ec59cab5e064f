// ship_host.h for Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>

#include "host/host.h"
#include "host/ship_host.h"
#include "host/wide_win32.h"

namespace vqlog::cli {

// Implements the host name, state folder and file replacement for Windows with the wide file
// calls. OwnFolder::Open holds a handle that keeps the folder in place, which lets the other
// methods build full paths from path_ and still reach the same folder; it has to succeed before
// they are used. Write creates a new file, closes it and moves it over the target, while Create
// and Rename split those steps around a C stream. StreamOf turns a handle into such a stream and
// passes on its ownership.
std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // Goes in as the buffer's capacity and comes back as the length without the terminator, which is
  // what the view below needs.
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return "";
  return Utf8Of(std::wstring_view(name, size));
}

std::string UserStateFolder() {
  std::string local = EnvironmentText("LOCALAPPDATA");
  return local.empty() ? local : local + "\\vqlog";
}

bool ReplaceFileContents(const std::string& path, const std::string& contents, std::string* error) {
  std::string temp = path + ".tmp";
  // CREATE_ALWAYS empties a temporary file left by an earlier run, and share mode 0 keeps others
  // from opening it meanwhile.
  HANDLE file = CreateFileW(WidePath(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot write " + temp;
    return false;
  }
  DWORD written = 0;
  // The size is cut to 32 bits for WriteFile, and comparing written with the full size catches
  // that: 4 GB plus 5 bytes would write 5 and count as a failure. The flush comes before the move
  // so that the new name never stands for data not yet on the disk.
  bool ok =
      WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
      written == contents.size() && FlushFileBuffers(file);
  // CloseHandle stands first so that it runs even when ok is already false. The file must be
  // closed before it can be moved or deleted.
  ok = CloseHandle(file) && ok;
  if (!ok) {
    DeleteFileW(WidePath(temp).c_str());
    *error = "cannot write " + temp;
    return false;
  }
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move itself is on the disk.
  if (!MoveFileExW(WidePath(temp).c_str(), WidePath(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(WidePath(temp).c_str());
    *error = "cannot replace " + path;
    return false;
  }
  return true;
}

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// A C stream over file, which it then owns; null, with file closed, when
// none can be made.
std::FILE* StreamOf(HANDLE file, int flags, const char* mode) {
  // Ownership moves from the handle to the descriptor and then to the stream, so each failure
  // closes just the current owner; _close also closes the handle beneath it.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) _close(fd);
  return stream;
}

}  // namespace

OwnFolder::~OwnFolder() {
  // Tests for -1, which is both the initial value and INVALID_HANDLE_VALUE.
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

// Windows decides who may write by the folder's access list, which vqlog
// leaves to the system; a folder that is a link (a reparse point) is
// refused, and the folder is held open without sharing its deletion, so it
// cannot be renamed or replaced while the report writes.
bool OwnFolder::Open(const std::string& path, std::string* error, const OwnFolder* parent) {
  path_ = parent != nullptr ? parent->path_ + "\\" + path : path;
  // ERROR_ALREADY_EXISTS is also given when path is a plain file; the directory test further down
  // rejects that.
  if (!CreateDirectoryW(WidePath(path_).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    *error = "cannot create folder " + path_;
    return false;
  }
  // FILE_FLAG_BACKUP_SEMANTICS is required to open a folder at all. FILE_FLAG_OPEN_REPARSE_POINT
  // opens a link itself and not its target, so that the attribute check below can see it.
  HANDLE folder = CreateFileW(WidePath(path_).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    *error = "cannot open folder " + path_;
    return false;
  }
  // Kept before the checks, so the destructor releases the handle when one of them fails.
  handle_ = reinterpret_cast<intptr_t>(folder);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *error = "cannot open folder " + path_;
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *error = path_ + " is a link: give the folder itself";
    return false;
  }
  return true;
}

bool OwnFolder::Write(const std::string& name, const std::string& contents, std::string* error) {
  std::string temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = path_ + "\\" + UnpredictableName();
    // CREATE_NEW fails if the name exists in whatever form, so the handle is to a file made here.
    // Only that failure leads to another name.
    file = CreateFileW(WidePath(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  std::string target = path_ + "\\" + name;
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot write " + target;
    return false;
  }
  DWORD written = 0;
  bool ok =
      WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
      written == contents.size();
  // Closing comes before the move, because a handle opened with share mode 0 would block it.
  ok = CloseHandle(file) && ok;
  // A link or another hard link of the name is replaced, not written through.
  if (!ok ||
      !MoveFileExW(WidePath(temp).c_str(), WidePath(target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // Reached after a failed write or a failed move; in both cases the target still holds its old
    // contents.
    DeleteFileW(WidePath(temp).c_str());
    *error = "cannot write " + target;
    return false;
  }
  return true;
}

bool OwnFolder::Read(const std::string& name, std::string* contents) {
  std::string path = path_ + "\\" + name;
  // Sharing only reads means that no one can write or delete the file while it is open here, and
  // that the open fails while a writer has it.
  HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  // The order matters: info is filled by the second test and read by those after it. The high size
  // word must be 0 and the low one below 64 << 20, so the limit is 67108864 bytes.
  bool plain =
      GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
      info.nNumberOfLinks == 1 && info.nFileSizeHigh == 0 && info.nFileSizeLow < (64u << 20);
  contents->clear();
  char buffer[65536];
  DWORD read = 0;
  while (plain && ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    contents->append(buffer, read);
  }
  CloseHandle(file);
  return plain;
}

std::FILE* OwnFolder::Create(std::string* name, std::string* error) {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string path;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    *name = UnpredictableName();
    path = path_ + "\\" + *name;
    // Read access is needed too, since the caller may read back what it wrote through the same
    // stream.
    file = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot write in " + path_;
    return nullptr;
  }
  std::FILE* stream = StreamOf(file, _O_RDWR | _O_BINARY, "w+b");
  // StreamOf has closed the handle by now, so the file can be deleted by its path.
  if (stream == nullptr) {
    DeleteFileW(WidePath(path).c_str());
    *error = "cannot write in " + path_;
  }
  return stream;
}

std::FILE* OwnFolder::OpenToRead(const std::string& name) {
  std::string path = path_ + "\\" + name;
  HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  // The same tests as in Read but without the size limit, as the caller reads the stream piece by
  // piece and not into one string.
  bool plain =
      GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
      info.nNumberOfLinks == 1;
  if (!plain) {
    CloseHandle(file);
    return nullptr;
  }
  // The stream takes over the handle, so fclose on it releases the file.
  return StreamOf(file, _O_RDONLY | _O_BINARY, "rb");
}

bool OwnFolder::Rename(const std::string& from, const std::string& to, std::string* error) {
  std::string target = path_ + "\\" + to;
  // A file from Create must have its stream closed first: it was opened without sharing, and the
  // move would fail.
  if (MoveFileExW(WidePath(path_ + "\\" + from).c_str(), WidePath(target).c_str(),
                  MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  *error = "cannot write " + target;
  return false;
}

bool SeekFile(std::FILE* file, int64_t offset) { return _fseeki64(file, offset, SEEK_SET) == 0; }

bool OwnFolder::Remove(const std::string& name) {
  std::string path = path_ + "\\" + name;
  // A folder under that name is refused by DeleteFileW and gives false; a name that is not there
  // counts as removed.
  return DeleteFileW(WidePath(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace vqlog::cli
