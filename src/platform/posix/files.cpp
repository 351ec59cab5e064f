// Files and folders over POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string_view>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "platform/replacement_name.h"

namespace vqlog::platform {

const bool kOpenFilesStayRemovable = true;

const char kPathSeparator = '/';

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolder(const char* path) { return ::mkdir(path, 0777) == 0; }

bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// unlink never follows a symbolic link, to a folder or to a file.
bool RemoveLink(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool MoveFileOver(const std::string& source, const std::string& target) {
  return ::rename(source.c_str(), target.c_str()) == 0;
}

namespace {

// Writes size bytes at offset, or at the position (the end, for a file
// opened to append) when offset is -1, as far as an injected fault lets them
// through. Returns the count stored; -1, with errno set, when none was and
// some were wanted.
int64_t WriteBytes(int fd, const char* data, size_t size, int64_t offset = -1) {
  int64_t at = -1, length = -1;
  if (NeedsFileExtent()) {
    struct stat st;
    if (::fstat(fd, &st) == 0) length = st.st_size;
    bool appends = (::fcntl(fd, F_GETFL) & O_APPEND) != 0;
    at = offset >= 0 ? offset : appends ? length : ::lseek(fd, 0, SEEK_CUR);
  }
  WriteFault fault;
  size_t allowed = AllowedWriteBytes(size, at, length, &fault);
  size_t done = 0;
  while (done < allowed) {
    ssize_t n = offset >= 0 ? ::pwrite(fd, data + done, allowed - done,
                                       static_cast<off_t>(offset + static_cast<int64_t>(done)))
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

bool WriteAll(int fd, const char* data, size_t size, int64_t offset = -1) {
  return WriteBytes(fd, data, size, offset) == static_cast<int64_t>(size);
}

}  // namespace

namespace {

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileStamp StampOfStat(const struct stat& st) {
  FileStamp stamp;
  stamp.volume = static_cast<uint64_t>(st.st_dev);
  stamp.file = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<int64_t>(st.st_size);
  stamp.modified = Nanoseconds(st.st_mtim);
  ApplyForcedStamp(&stamp);
  return stamp;
}

bool SetModified(int fd, int64_t time) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(time / 1000000000);
  times[1].tv_nsec = static_cast<long>(time % 1000000000);
  return ::futimens(fd, times) == 0;
}

// Sets the modification time of the open file one nanosecond (on a coarser
// file system, one of its steps) before the time its last write gave it, and
// takes its stamp. *settled: the time is now before the written one. With
// previous (a write that kept the size), the time also goes below previous's
// when the write came within the same step of the clock, so that the stamps
// of the two versions differ.
bool SettleAndStamp(int fd, FileStamp* stamp, bool* settled, const FileStamp* previous = nullptr) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  int64_t written = Nanoseconds(st.st_mtim);
  int64_t back = written - 1;
  if (previous != nullptr && back >= previous->modified) back = previous->modified - 1;
  if (SetModified(fd, back) && written % 100 != 0) {
    // A time that is no whole multiple of 100 ns comes from a file system
    // that keeps nanoseconds, and so keeps the time as set: no second look.
    // The coarser ones (100 ns, microseconds, seconds) round it down.
    *stamp = StampOfStat(st);
    stamp->modified = back;
    ApplyForcedStamp(stamp);
    *settled = true;
    return true;
  }
  if (::fstat(fd, &st) != 0) return false;
  *stamp = StampOfStat(st);
  if (previous != nullptr && *stamp == *previous) {
    // A file system too coarse to keep the step: the time of the write
    // itself tells the versions apart, though not a later write in its step.
    SetModified(fd, written);
    if (::fstat(fd, &st) != 0) return false;
    *stamp = StampOfStat(st);
  }
  *settled = stamp->modified < written;
  return true;
}

// Gives fd the owner, mode and access list of the file old describes.
void CopyPermissions(int fd, int old_fd, const struct stat& old) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_uid != old.st_uid || st.st_gid != old.st_gid)) {
    // Only the super-user may give a file away; a group the writer belongs
    // to may be kept.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  ::fchmod(fd, old.st_mode & 07777);
  static const char kAccessList[] = "system.posix_acl_access";
  ssize_t size = ::fgetxattr(old_fd, kAccessList, nullptr, 0);
  if (size > 0) {
    std::vector<char> acl(static_cast<size_t>(size));
    size = ::fgetxattr(old_fd, kAccessList, acl.data(), acl.size());
    if (size > 0) ::fsetxattr(fd, kAccessList, acl.data(), static_cast<size_t>(size), 0);
  }
}

}  // namespace

namespace {

// Only a regular file that no other name reaches is a log or an index: a
// hard link planted by another user would make us write through to its
// target as surely as a symbolic one. A file opened to be read may also have
// lost its one name since: another writer replaced it meanwhile, and it is
// the whole version before, as a read begun a moment earlier would see it.
bool IsOwnRegularFile(const struct stat& st, bool reading = false) {
  return S_ISREG(st.st_mode) && (st.st_nlink == 1 || (reading && st.st_nlink == 0));
}

// fd, opened with flags, when it is open on a plain file (IsOwnRegularFile),
// whose status goes to *st; else -1, closing it.
int KeptIfOwnRegularFile(int fd, int flags, struct stat* st) {
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !IsOwnRegularFile(*st, (flags & O_ACCMODE) == O_RDONLY)) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

// Opens name in the folder dir without following a link, and keeps it only
// when it is a plain file (O_NONBLOCK: a planted FIFO must not hang us).
int OpenEntry(int dir, const char* name, int flags, struct stat* st) {
  return KeptIfOwnRegularFile(
      ::openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666), flags, st);
}

// The folder and the last component of path.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  size_t at = path.rfind('/');
  if (at == std::string::npos) {
    *folder = std::string(1, '.');
    *name = path;
    return;
  }
  // "/x" lies in the root, which keeps its separator.
  // (Iterators: GCC 12 warns falsely on the other forms of this copy.)
  *folder = std::string(path.begin(), path.begin() + static_cast<ptrdiff_t>(at == 0 ? 1 : at));
  *name = std::string(path.begin() + static_cast<ptrdiff_t>(at + 1), path.end());
}

uint64_t RandomNumber() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    value ^= static_cast<uint64_t>(Nanoseconds(now)) * 0x9E3779B97F4A7C15ull;
  }
  return value;
}

}  // namespace

Folder::~Folder() { Close(); }

void Folder::Close() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  handle_ = -1;
  path_.clear();
}

bool Folder::Open(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  handle_ = fd;
  path_ = path;
  return true;
}

bool Folder::OpenChild(const Folder& parent, const std::string& name) {
  Close();
  if (!parent.is_open()) return false;
  int fd = ::openat(static_cast<int>(parent.handle_), name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  handle_ = fd;
  path_ = parent.path_ + kPathSeparator + name;
  return true;
}

bool Folder::OpenChild(const std::string& path) {
  Close();
  // O_NOFOLLOW refuses a link only as the last component: the rest is taken
  // as given.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  handle_ = fd;
  path_ = path;
  return true;
}

bool Folder::CreateChild(const std::string& name) const {
  return is_open() && ::mkdirat(static_cast<int>(handle_), name.c_str(), 0777) == 0;
}

bool Folder::Entries(std::vector<FolderEntry>* entries) const {
  entries->clear();
  if (!is_open()) return false;
  int fd = ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = name;
    struct stat st;
    if (::fstatat(static_cast<int>(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.is_link = S_ISLNK(st.st_mode);
      entry.is_folder = S_ISDIR(st.st_mode);
    }
    entries->push_back(std::move(entry));
  }
  ::closedir(dir);
  return true;
}

bool Folder::RemoveEntry(const std::string& name, bool is_folder) const {
  // unlinkat never follows a link; AT_REMOVEDIR refuses one.
  return is_open() &&
         ::unlinkat(static_cast<int>(handle_), name.c_str(), is_folder ? AT_REMOVEDIR : 0) == 0;
}

int64_t FileClockNow() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

bool StampOf(const std::string& path, FileStamp* stamp) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !IsOwnRegularFile(st)) return false;
  *stamp = StampOfStat(st);
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, FileStamp* stamp) {
  bytes->clear();
  struct stat st;
  int fd = OpenEntry(AT_FDCWD, path.c_str(), O_RDONLY, &st);
  if (fd < 0) return false;
  *stamp = StampOfStat(st);
  // Read straight into the string: one buffer, as large as the file.
  size_t capacity = static_cast<size_t>(st.st_size) + 1;
  bytes->reserve(capacity + ReadRoom(capacity));
  bytes->resize(capacity);
  size_t used = 0;
  for (;;) {
    if (used == bytes->size()) bytes->resize(bytes->size() * 2);
    ssize_t n = ::read(fd, bytes->data() + used, bytes->size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      bytes->clear();
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes->resize(used);
  return true;
}

namespace {

// Opens the file at path with flags if it is still the version `expected`
// gives. -1, with *result telling why (kChanged, kFailed), otherwise.
int OpenVersion(const std::string& path, int flags, const FileStamp& expected,
                AppendResult* result) {
  struct stat st;
  int fd = OpenEntry(AT_FDCWD, path.c_str(), flags, &st);
  if (fd < 0) {
    *result = errno == ENOENT ? AppendResult::kChanged : AppendResult::kFailed;
    return -1;
  }
  if (!(StampOfStat(st) == expected)) {
    ::close(fd);
    *result = AppendResult::kChanged;
    return -1;
  }
  return fd;
}

}  // namespace

AppendResult AppendToFile(const std::string& path, std::string_view bytes,
                          const FileStamp& expected, FileStamp* stamp, bool* settled) {
  AppendResult result;
  int fd = OpenVersion(path, O_WRONLY | O_APPEND, expected, &result);
  if (fd < 0) return result;
  if (!WriteAll(fd, bytes.data(), bytes.size())) {
    // Whatever part went in comes off again: the file stays as it was.
    ::ftruncate(fd, expected.size);
    ::close(fd);
    return AppendResult::kFailed;
  }
  bool ok = SettleAndStamp(fd, stamp, settled);
  return ::close(fd) == 0 && ok ? AppendResult::kDone : AppendResult::kFailed;
}

AppendResult OverwriteInFile(const std::string& path, int64_t offset, std::string_view bytes,
                             size_t first_unit, const FileStamp& expected, FileStamp* stamp,
                             bool* settled) {
  AppendResult result;
  int fd = OpenVersion(path, O_WRONLY, expected, &result);
  if (fd < 0) return result;
  size_t first = first_unit < bytes.size() ? first_unit : bytes.size();
  bool ok = offset >= 0 && static_cast<int64_t>(offset + bytes.size()) <= expected.size &&
            WriteAll(fd, bytes.data() + first, bytes.size() - first,
                     offset + static_cast<int64_t>(first)) &&
            WriteAll(fd, bytes.data(), first, offset);
  // Whatever part of it went in, the file still reads as the version it was
  // until its first unit is there, so a failure leaves nothing to undo.
  ok = ok && SettleAndStamp(fd, stamp, settled, &expected);
  return ::close(fd) == 0 && ok ? AppendResult::kDone : AppendResult::kFailed;
}

bool ReplaceWholeFile(const Folder& folder, const std::string& name, std::string_view bytes,
                      FileStamp* stamp, bool* settled) {
  if (!folder.is_open()) return false;
  int dir = static_cast<int>(folder.handle_);
  // The old file, opened for writing as an in-place write would open it:
  // what may not be written is not replaced either.
  struct stat old;
  int old_fd = OpenEntry(dir, name.c_str(), O_WRONLY, &old);
  if (old_fd < 0 && errno != ENOENT) return false;
  // Created exclusively under a name nobody can foretell: nothing planted
  // there beforehand is written or followed.
  std::string fresh;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    fresh = ReplacementName(name, static_cast<uint64_t>(::getpid()), RandomNumber());
    fd = ::openat(dir, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (old_fd >= 0) ::close(old_fd);
    return false;
  }
  if (old_fd >= 0) {
    CopyPermissions(fd, old_fd, old);
    ::close(old_fd);
  }
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && SettleAndStamp(fd, stamp, settled);
  if (ok) NoteDurableStep(DurableStep::kWrite, name);
  // On the disk before it takes the old file's place: a power cut leaves
  // the old version or the whole new one, never a name without its bytes.
  ok = ok && ::fsync(fd) == 0;
  if (ok) NoteDurableStep(DurableStep::kFlushFile, name);
  ok = ::close(fd) == 0 && ok;
  // renameat replaces whatever name now is, a link included, and never
  // writes through it.
  if (ok && ::renameat(dir, fresh.c_str(), dir, name.c_str()) == 0) {
    NoteDurableStep(DurableStep::kRename, name);
    // The folder holds the name: flushed, the new version survives a cut.
    if (::fsync(dir) == 0) NoteDurableStep(DurableStep::kFlushFolder, name);
    return true;
  }
  ::unlinkat(dir, fresh.c_str(), 0);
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
  int dir = static_cast<int>(folder.handle_);
  // A listing of its own: the log folder holds a folder per session, and
  // only the names of the pattern are worth a look.
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (listing == nullptr) {
    if (fd >= 0) ::close(fd);
    return;
  }
  std::vector<std::string> stale;
  int64_t now = FileClockNow();
  while (struct dirent* e = ::readdir(listing)) {
    uint64_t pid;
    if (!IsReplacementName(e->d_name, name, &pid)) continue;
    struct stat st;
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    bool old = now - Nanoseconds(st.st_mtim) > max_age_seconds * 1000000000;
    bool gone = pid != static_cast<uint64_t>(::getpid()) && pid <= 0x7FFFFFFF &&
                ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    if (old || gone) stale.emplace_back(e->d_name);
  }
  ::closedir(listing);
  for (const std::string& entry : stale) ::unlinkat(dir, entry.c_str(), 0);
}

namespace {

// The forks of this process so far, as its child sees them: a file opened
// before a fork shares its lock with the other process, so it is no longer
// this process's own to append to.
std::atomic<uint64_t> g_forks{0};

uint64_t Forks() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); });
  });
  return g_forks.load(std::memory_order_relaxed);
}

}  // namespace

File::~File() { Close(); }

bool File::Open(const Folder& folder, const std::string& name, Mode mode) {
  Close();
  if (!folder.is_open()) return false;
  int dir = static_cast<int>(folder.handle_);
  struct stat st;
  int fd;
  if (mode == Mode::kRead) {
    fd = OpenEntry(dir, name.c_str(), O_RDONLY, &st);
  } else {
    // Created when missing, never emptied: another writer may have put its
    // first record in already. Read access lets a writer check the tail.
    fd = OpenEntry(dir, name.c_str(), O_RDWR | O_APPEND | O_CREAT, &st);
    if (fd < 0 && errno == EACCES) fd = OpenEntry(dir, name.c_str(), O_WRONLY | O_APPEND, &st);
  }
  if (fd < 0) {
    found_nothing_ = errno == ENOENT;
    return false;
  }
  handle_ = fd;
  opened_length_ = st.st_size;
  volume_ = static_cast<uint64_t>(st.st_dev);
  id_ = static_cast<uint64_t>(st.st_ino);
  forks_ = Forks();
  return true;
}

namespace {

// Cleared when the kernel lacks openat2 (before Linux 5.6) or a filter
// refuses it: the opens take the way of two calls from then on.
std::atomic<bool> g_openat2{true};

// OpenEntry of a path in one call, with no link followed anywhere on it.
// -1 on any failure.
int OpenWithoutLinks(const std::string& path, int flags, struct stat* st) {
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? 0666 : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) g_openat2 = false;
  return KeptIfOwnRegularFile(fd, flags, st);
}

}  // namespace

bool File::Open(const std::string& folder, const std::string& name, Mode mode) {
  Close();
  if (g_openat2.load(std::memory_order_relaxed)) {
    // No link anywhere on the path, the log folder's own included: a path
    // with one takes the other way, which takes the log folder as given.
    std::string path = folder + kPathSeparator + name;
    struct stat st;
    int fd = mode == Mode::kRead ? OpenWithoutLinks(path, O_RDONLY, &st)
                                 : OpenWithoutLinks(path, O_RDWR | O_APPEND | O_CREAT, &st);
    if (fd >= 0) {
      handle_ = fd;
      opened_length_ = st.st_size;
      volume_ = static_cast<uint64_t>(st.st_dev);
      id_ = static_cast<uint64_t>(st.st_ino);
      forks_ = Forks();
      return true;
    }
    // Nothing there by that name, and no link on the way to it (a link
    // would have ended the walk first): the other way finds nothing either.
    if (errno == ENOENT) {
      found_nothing_ = true;
      return false;
    }
  }
  Folder session;
  if (!session.OpenChild(folder)) {
    found_nothing_ = errno == ENOENT;
    return false;
  }
  return Open(session, name, mode);
}

bool File::Open(const std::string& path, Mode mode) {
  std::string parent, name;
  SplitPath(path, &parent, &name);
  Folder folder;
  return folder.Open(parent) && Open(folder, name, mode);
}

int64_t File::Length() {
  struct stat st;
  if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0) return -1;
  return st.st_size;
}

int64_t File::Write(const void* data, size_t size) {
  if (handle_ < 0) return -1;
  return WriteBytes(static_cast<int>(handle_), static_cast<const char*>(data), size);
}

int64_t File::Read(void* data, size_t size) {
  if (handle_ < 0) return -1;
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), data, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

int64_t File::ReadAt(int64_t offset, void* data, size_t size) {
  if (handle_ < 0) return -1;
  for (;;) {
    ssize_t n = ::pread(static_cast<int>(handle_), data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool File::Unlock() { return handle_ >= 0 && ::flock(static_cast<int>(handle_), LOCK_UN) == 0; }

bool File::StillNamedBy(const std::string& path, int64_t* length) {
  // The open file keeps its number: no other file can have it meanwhile.
  struct stat st;
  if (handle_ < 0 || forks_ != Forks() ||
      ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      static_cast<uint64_t>(st.st_dev) != volume_ || static_cast<uint64_t>(st.st_ino) != id_ ||
      !IsOwnRegularFile(st)) {
    return false;
  }
  *length = st.st_size;
  return true;
}

bool File::Truncate(int64_t length) {
  return handle_ >= 0 && ::ftruncate(static_cast<int>(handle_), length) == 0;
}

void File::Close() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
  opened_length_ = -1;
  found_nothing_ = false;
}

}  // namespace vqlog::platform
