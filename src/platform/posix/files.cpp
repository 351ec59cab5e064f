// Files and folders over POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fault_injection.h"
#include "platform/platform.h"

namespace vqlog::platform {

const char kPathSeparator = '/';

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0;
}

bool RemoveFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool RemoveFile(const std::string& path) {
  // There is no read-only attribute to clear: removal depends on the folder.
  return ::unlink(path.c_str()) == 0;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// unlink never follows a symbolic link, to a folder or to a file.
bool RemoveLink(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool FolderEntries(const std::string& path, std::vector<FolderEntry>* entries) {
  entries->clear();
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = name;
    struct stat st;
    std::string full = path + kPathSeparator + name;
    if (::lstat(full.c_str(), &st) == 0) {
      entry.is_link = S_ISLNK(st.st_mode);
      entry.is_folder = S_ISDIR(st.st_mode);
    }
    entries->push_back(std::move(entry));
  }
  ::closedir(dir);
  return true;
}

bool MoveFileOver(const std::string& source, const std::string& target) {
  return ::rename(source.c_str(), target.c_str()) == 0;
}

namespace {

// Writes size bytes at offset, or at the position (offset < 0; the end for a
// file opened to append), as far as an injected fault lets them through.
// restore: the bytes put back a file's earlier content (see WriteWholeFile).
// Returns the count stored; -1, with errno set, when none was and some were
// wanted.
int64_t WriteBytes(int fd, const char* data, size_t size, int64_t offset, bool restore) {
  int64_t at = -1, length = -1;
  if (NeedsFileExtent()) {
    struct stat st;
    if (::fstat(fd, &st) == 0) length = st.st_size;
    bool appends = (::fcntl(fd, F_GETFL) & O_APPEND) != 0;
    at = offset >= 0 ? offset : appends ? length : ::lseek(fd, 0, SEEK_CUR);
  }
  WriteFault fault;
  size_t allowed = restore ? AllowedRestoreBytes(size, at, length, &fault)
                           : AllowedWriteBytes(size, at, length, &fault);
  size_t done = 0;
  while (done < allowed) {
    ssize_t n = offset >= 0 ? ::pwrite(fd, data + done, allowed - done, offset + done)
                            : ::write(fd, data + done, allowed - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (fault == WriteFault::kFail) errno = EIO;
  if (fault == WriteFault::kDiskFull) errno = ENOSPC;
  if (done == 0 && size > 0 && fault != WriteFault::kShortWrite) return -1;
  return static_cast<int64_t>(done);
}

// Reads the whole file from its start.
bool ReadAll(int fd, std::string* bytes) {
  bytes->clear();
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    bytes->append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

bool WriteAllAt(int fd, const std::string& bytes, bool restore) {
  return WriteBytes(fd, bytes.data(), bytes.size(), 0, restore) ==
         static_cast<int64_t>(bytes.size());
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  bytes->reserve(static_cast<size_t>(st.st_size));
  bool ok = ReadAll(fd, bytes);
  ::close(fd);
  return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  // The file is rewritten in place, so that it stays the same file (its
  // permissions, the access granted on it), and what it held is kept in hand:
  // a write that fails part way puts it back.
  bool created = false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created = fd >= 0;
  }
  if (fd < 0) return false;
  std::string old;
  if (!created && !ReadAll(fd, &old)) {
    ::close(fd);
    return false;
  }
  bool ok = WriteAllAt(fd, bytes, false) &&
            ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
  if (!ok && !created) {
    WriteAllAt(fd, old, true);
    ::ftruncate(fd, static_cast<off_t>(old.size()));
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok && created) ::unlink(path.c_str());
  return ok;
}

File::~File() { Close(); }

bool File::Open(const std::string& path, Mode mode) {
  Close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kAppend: flags |= O_WRONLY | O_APPEND; break;
    case Mode::kCreate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Mode::kRead: flags |= O_RDONLY; break;
  }
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

int64_t File::Length() {
  struct stat st;
  if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0) return -1;
  return st.st_size;
}

int64_t File::Write(const void* data, size_t size) {
  if (handle_ < 0) return -1;
  return WriteBytes(static_cast<int>(handle_), static_cast<const char*>(data), size, -1, false);
}

int64_t File::Read(void* data, size_t size) {
  if (handle_ < 0) return -1;
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), data, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool File::Truncate(int64_t length) {
  return handle_ >= 0 && ::ftruncate(static_cast<int>(handle_), length) == 0;
}

void File::Close() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

}  // namespace vqlog::platform
