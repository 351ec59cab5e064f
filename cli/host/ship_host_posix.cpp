// ship_host.h for Linux.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/ship_host.h"

namespace vqlog::cli {

// Implements the host name, state folder and file replacement for Linux with plain system calls.
// OwnFolder::Open has to succeed first: it keeps a descriptor of the folder, and the other methods
// name files relative to it, so they stay in that folder even if its path is renamed. Write makes
// a new file and renames it over the target; Create and Rename let a caller do the same in two
// steps with a stream. Read and OpenToRead check the opened file itself, not its name.
std::string HostName() {
  // The extra zeroed byte keeps the name terminated even if gethostname cuts it short.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string UserStateFolder() {
  const char* state = getenv("XDG_STATE_HOME");
  // An empty or relative value is passed over, so the result never depends on the current
  // directory.
  if (state != nullptr && state[0] == '/') return std::string(state) + "/vqlog";
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/vqlog";
  return "";
}

bool ReplaceFileContents(const std::string& path, const std::string& contents, std::string* error) {
  // The temporary file sits beside path because rename replaces in one step only within one file
  // system.
  std::string temp = path + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot write " + temp + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    // A signal can interrupt the write before any byte is taken; errno is then EINTR and the same
    // range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot write " + temp + ": " + std::strerror(errno);
      close(fd);
      unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (fsync(fd) != 0 || close(fd) != 0) {
    *error = "cannot write " + temp + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot replace " + path + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

namespace {

// Loops because write may take only part of the data. On failure errno is left for the caller's
// message; empty contents succeed without a write.
bool WriteAll(int fd, const std::string& contents) {
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

OwnFolder::~OwnFolder() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool OwnFolder::Open(const std::string& path, std::string* error, const OwnFolder* parent) {
  // A given parent must be open already: its descriptor is the base for the relative path.
  // AT_FDCWD makes path resolve as usual.
  int at = parent != nullptr ? static_cast<int>(parent->handle_) : AT_FDCWD;
  path_ = parent != nullptr ? parent->path_ + "/" + path : path;
  // At most rwxr-xr-x, so that the folder passes the check below next time.
  if (mkdirat(at, path.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot create folder " + path_ + ": " + std::strerror(errno);
    return false;
  }
  // O_NOFOLLOW refuses a link as the last part of path. The checks below use fstat on this
  // descriptor, so they judge the very folder that is held.
  int fd = openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    // Saved at once, since close and fstatat may overwrite errno before the message is built.
    int code = errno;
    if (fd >= 0) close(fd);
    struct stat link;
    if (fstatat(at, path.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
      *error = path_ + " is a link: give the folder itself";
    } else {
      *error = "cannot open folder " + path_ + ": " + std::strerror(code);
    }
    return false;
  }
  // Stored before the ownership checks, so the destructor closes the descriptor when they fail
  // too.
  handle_ = fd;
  if (st.st_uid != geteuid()) {
    *error = path_ +
             " belongs to another user, who could plant files in it: give a folder of "
             "your own or a new one";
    return false;
  }
  // Mode 0755 passes, 0775 fails on the group's write bit, and 1777 passes because the sticky bit
  // stops others from replacing files they do not own.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    *error = "others may write in " + path_ +
             ", and so plant files in it: give a folder only you can write in, or a new one";
    return false;
  }
  return true;
}

bool OwnFolder::Write(const std::string& name, const std::string& contents, std::string* error) {
  int dir = static_cast<int>(handle_);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = UnpredictableName();
    fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a name that is already taken is worth another try; other errors would repeat.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *error = "cannot write in " + path_ + ": " + std::strerror(errno);
    return false;
  }
  bool written = WriteAll(fd, contents);
  int code = errno;
  // A close error counts only when the writing went well, so the message names the first failure.
  if (close(fd) != 0 && written) {
    written = false;
    code = errno;
  }
  if (!written || renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    if (written) code = errno;
    // Whether writing or renaming failed, the temporary name goes and the old file under name
    // stays.
    unlinkat(dir, temp.c_str(), 0);
    *error = "cannot write " + path_ + "/" + name + ": " + std::strerror(code);
    return false;
  }
  return true;
}

bool OwnFolder::Read(const std::string& name, std::string* contents) {
  int fd = openat(static_cast<int>(handle_), name.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Opening with O_NONBLOCK keeps a FIFO from hanging before this check rejects it. A link count
  // above 1 means that the file has another name elsewhere. The size must be below 64 << 20, that
  // is 67108864 bytes.
  bool plain = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
               st.st_nlink == 1 && st.st_size < (64 << 20);
  contents->clear();
  char buffer[65536];
  // A read of 0 bytes is the end of the file. An error clears plain, which ends the loop and makes
  // the result false.
  for (ssize_t n = 0; plain && (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) plain = false;
    if (n > 0) contents->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return plain;
}

std::FILE* OwnFolder::Create(std::string* name, std::string* error) {
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    *name = UnpredictableName();
    fd = openat(static_cast<int>(handle_), name->c_str(),
                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "w+b");
  if (file == nullptr) {
    *error = "cannot write in " + path_ + ": " + std::strerror(errno);
    // The file was made but got no stream, so both the descriptor and the new name are cleaned up
    // here.
    if (fd >= 0) {
      close(fd);
      unlinkat(static_cast<int>(handle_), name->c_str(), 0);
    }
  }
  return file;
}

std::FILE* OwnFolder::OpenToRead(const std::string& name) {
  int fd = openat(static_cast<int>(handle_), name.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  std::FILE* file = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) {
    file = fdopen(fd, "rb");
  }
  // Once fdopen succeeds the stream owns fd and fclose closes it; otherwise it is closed here.
  if (file == nullptr) close(fd);
  return file;
}

bool OwnFolder::Rename(const std::string& from, const std::string& to, std::string* error) {
  int dir = static_cast<int>(handle_);
  if (renameat(dir, from.c_str(), dir, to.c_str()) == 0) return true;
  *error = "cannot write " + path_ + "/" + to + ": " + std::strerror(errno);
  return false;
}

bool SeekFile(std::FILE* file, int64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool OwnFolder::Remove(const std::string& name) {
  // With flags 0 unlinkat refuses folders and removes a link itself. A name that was not there
  // counts as removed.
  return unlinkat(static_cast<int>(handle_), name.c_str(), 0) == 0 || errno == ENOENT;
}

}  // namespace vqlog::cli
