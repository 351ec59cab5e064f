// The one interface between the library's core and the operating system.
//
// The build picks the backend: platform/win32/ over the Windows API, or
// platform/posix/ for Linux. Backends assume valid arguments: the core checks
// its input before it calls down. Every path is a zero-terminated ANSI text as
// the core formed it; nothing here adds, folds or tests its components.
#ifndef DEVEZIVA_PLATFORM_PLATFORM_H_
#define DEVEZIVA_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace vqlog::platform {

// The separator that joins two path components.
extern const char kPathSeparator;

// True when the file system tells apart names that differ only in the letter
// case of A-Z (Linux); false where such names name one file (Windows).
extern const bool kNamesKeepLetterCase;

// True when a file that a process holds open for reading can still be
// replaced or removed by name (Linux); false where an open file blocks that
// (Windows), so that a reader must not hold it while others may write.
extern const bool kOpenFilesStayReplaceable;

// True when the file system returns attributes for path: a file or a folder.
bool PathExists(const std::string& path);

// True when path names an existing folder.
bool FolderExists(const std::string& path);

// Creates one folder with default security. False if it could not be created
// (it exists already, or its parent is missing).
bool CreateFolder(const char* path);
inline bool CreateFolder(const std::string& path) { return CreateFolder(path.c_str()); }

// True when path is a symbolic link, junction or other reparse point itself,
// whatever it points to (or whether its target exists).
bool IsLink(const std::string& path);

// Removes the link at path itself, never what it points to. False on failure.
bool RemoveLink(const std::string& path);

struct FolderEntry {
  std::string name;
  bool is_folder = false;
  bool is_link = false;  // a symbolic link, junction or other reparse point
};

// Moves source over target, replacing target as a whole in one step. False,
// leaving both as they were, on failure.
bool MoveFileOver(const std::string& source, const std::string& target);

struct FileStamp;

// A folder held open. Whatever is opened, created or removed through it is
// found in this very folder, however the path that named it is renamed,
// replaced or linked meanwhile, and nothing through it ever follows a link:
// an entry that is a link is refused, or removed as the link it is. Another
// local user who can write in the log folder can plant links there; this is
// what keeps the library from reaching outside it.
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder at path, taking every component as given (the host
  // named it). False if it is not a folder.
  bool Open(const std::string& path);
  // Opens the subfolder name of parent. False when it is missing, a link or
  // not a folder. REQUIRES: name is one component.
  bool OpenChild(const Folder& parent, const std::string& name);
  // The same for the folder at path, its parent's path taken as given: one
  // open where the parent is not needed itself.
  bool OpenChild(const std::string& path);
  bool is_open() const { return handle_ != -1; }
  void Close();
  // The path it was opened by, for messages and for the names of locks.
  const std::string& path() const { return path_; }

  // Creates the subfolder name with default security. False if it could not
  // be made (it exists already, as anything).
  bool CreateChild(const std::string& name) const;
  // The entries, without "." and "..", as they are themselves (a link is a
  // link, whatever it points to). False if the folder cannot be listed.
  bool Entries(std::vector<FolderEntry>* entries) const;
  // Removes the entry name: a file, a link (never what it points to), or an
  // empty folder when is_folder. A read-only file is removed all the same.
  bool RemoveEntry(const std::string& name, bool is_folder) const;

 private:
  friend class File;
  friend bool ReplaceWholeFile(const Folder&, const std::string&, std::string_view, FileStamp*,
                               bool*);
  friend void RemoveStaleReplacements(const Folder&, const std::string&, int64_t);
  intptr_t handle_ = -1;
  std::string path_;
};

// One version of a file: which file it is (a rename keeps it, a new file has
// another), its size and its modification time. Two stamps of one path are
// equal while nobody has written the file.
struct FileStamp {
  uint64_t volume = 0;
  uint64_t file = 0;
  int64_t size = 0;
  int64_t modified = 0;  // nanoseconds since 1970-01-01 00:00:00 UTC

  bool operator==(const FileStamp&) const = default;
};

// The current time of the clock that stamps files, as FileStamp::modified.
int64_t FileClockNow();

// The whole-file functions below take path's folder as given and its last
// component as one entry of that folder (Folder above): they read or write
// only a regular file with one link, never a link, a device or a file that
// another name also reaches, and refuse anything else as they refuse a file
// that cannot be opened.

// The stamp of the file at path. False if there is no such file there.
bool StampOf(const std::string& path, FileStamp* stamp);

// Reads a whole file and the stamp it had before the read, so that a change
// made during the read shows as a later stamp. False if it cannot be opened
// or read. *bytes keeps room for ReadRoom(size) more bytes, so that a copy
// that grows by appends does not move at once.
bool ReadWholeFile(const std::string& path, std::string* bytes, FileStamp* stamp);

// The room kept after a file of size bytes read whole: a 64th of it, and
// 64 KiB at least.
inline size_t ReadRoom(size_t size) { return size / 64 + 64 * 1024; }

// The file writers below leave the file's modification time one step before
// the time their write gave it. Any later write, by anyone, then gives the
// file a later time than the stamp they return, however coarse the file
// system's clock (unless the system clock is set back): an unchanged stamp
// means an unchanged file. *settled tells whether the step back took.

enum class AppendResult {
  kDone,     // bytes appended; *stamp is the file's new stamp
  kChanged,  // the file is not the version of `expected`; nothing written
  kFailed,   // nothing written: the file is as it was
};

// Appends bytes to the file at path if it is still the version `expected`
// gives (the same stamp); an append cut short is cut back off.
AppendResult AppendToFile(const std::string& path, std::string_view bytes,
                          const FileStamp& expected, FileStamp* stamp, bool* settled);

// Writes bytes over the file at path from offset on, in place, if it is still
// the version `expected` gives: the bytes after the first first_unit go
// first, the first first_unit last. The file keeps its size; its stamp
// differs from expected's even when the write comes within the clock step
// of the one before. kFailed, with the file perhaps holding the later bytes
// but not the first ones, on a failed write or a range outside the file.
AppendResult OverwriteInFile(const std::string& path, int64_t offset, std::string_view bytes,
                             size_t first_unit, const FileStamp& expected, FileStamp* stamp,
                             bool* settled);

// Replaces the file name in folder whole and in one step, or creates it:
// writes bytes to a new file beside it, created exclusively under a name no
// other process can foretell ("<name>.<pid>.<random>.new"), gives that the
// old file's permissions (on Windows its access list and attributes), then
// renames it over name. Readers see the old file or the new one, never a
// mix. False, with the file as it was, on any failure, and when the old file
// may not be written (its permissions or attributes forbid it, or it is not a
// regular file with one link), as an in-place write would fail.
bool ReplaceWholeFile(const Folder& folder, const std::string& name, std::string_view bytes,
                      FileStamp* stamp, bool* settled);
// The same for the file at path, its folder taken as given.
bool ReplaceWholeFile(const std::string& path, std::string_view bytes, FileStamp* stamp,
                      bool* settled);

// Removes what killed writers left of ReplaceWholeFile for the file name in
// folder: only entries named as it names its new files, only regular files,
// and only those whose writing process is gone or that are older than
// max_age_seconds. REQUIRES: the caller holds the lock that every writer of
// that file takes, so that no replacement is under way.
void RemoveStaleReplacements(const Folder& folder, const std::string& name,
                             int64_t max_age_seconds);

// An open file for the record logs.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  enum class Mode {
    kAppend,  // open for writing at its end, created when missing, never emptied
    kRead,    // open an existing file for reading
  };
  // Opens the file name in folder: only a regular file with one link, never
  // through a link. False if it cannot be opened in that mode or is refused.
  bool Open(const Folder& folder, const std::string& name, Mode mode);
  // The same for the file at path, its folder taken as given.
  bool Open(const std::string& path, Mode mode);
  // The same for the file name in the folder at folder, never through a link
  // as that folder's last component: what Folder::OpenChild(folder) and Open
  // in it open or refuse, in one call where the system allows. REQUIRES:
  // name is one component.
  bool Open(const std::string& folder, const std::string& name, Mode mode);
  bool is_open() const { return handle_ >= 0; }
  // After an Open that failed: true when nothing was there by that name, as
  // against an entry that is there and was refused or could not be opened.
  bool found_nothing() const { return found_nothing_; }
  // The current length of the file, or -1.
  int64_t Length();
  // Its length as the open saw it (which checks the file), or -1 where the
  // open did not tell: a guess for a read near the end, never the length.
  int64_t OpenedLength() const { return opened_length_; }
  // Writes size bytes at the end. Returns the number of bytes written, -1 on
  // failure.
  int64_t Write(const void* data, size_t size);
  // Reads up to size bytes from the current position (kRead) or from offset
  // (ReadAt, any mode). Returns the count, 0 at the end, -1 on failure.
  int64_t Read(void* data, size_t size);
  int64_t ReadAt(int64_t offset, void* data, size_t size);
  // Cuts the file to length bytes. False on failure.
  bool Truncate(int64_t length);
  // Takes an exclusive lock on the whole file for other processes and the
  // other open handles of this one, released when it is closed; a file opened
  // to append then writes at its end as it is at that moment. False when no
  // lock could be had.
  bool LockExclusive();
  // Releases that lock while the file stays open.
  bool Unlock();
  // Whether the file is still the log that path names: path (its last
  // component not followed) names this very file, a regular file that no
  // other name reaches, neither deleted, replaced, renamed nor linked since
  // the open, nor opened by this process before it was forked (the lock
  // would be the other process's too). Sets *length to its length now.
  // Under the lock, nobody who takes it changes that before the lock goes.
  // On Windows, where an open log cannot be renamed or replaced, the handle
  // tells (one link, not being deleted) and path is not looked at.
  bool StillNamedBy(const std::string& path, int64_t* length);
  void Close();

 private:
  intptr_t handle_ = -1;
  int64_t opened_length_ = -1;
  bool found_nothing_ = false;
  uint64_t volume_ = 0, id_ = 0;  // which file the open found, where the system tells
  uint64_t forks_ = 0;            // the process's forks before the open, where it has them
};

// True where a file held open may still be removed, and its folder with it
// (Linux); false where an open file keeps its folder from being removed
// (Windows): there no log is held open between writes.
extern const bool kOpenFilesStayRemovable;

// Writes one debugger line, exactly these bytes.
void EmitDebugText(const char* text);

// A viewer window: an HWND on Windows, a stand-in handle on Linux.
using Window = void*;

// True when window is a live window.
bool IsLiveWindow(Window window);

// Sends message to window and returns when its procedure has handled it. The
// procedure may call into the library and may destroy its window.
intptr_t DeliverToWindow(Window window, unsigned int message, uintptr_t wparam, intptr_t lparam);

// IsLiveWindow, then DeliverToWindow, in one step where the system allows:
// false, sending nothing, when window is not live.
bool DeliverToLiveWindow(Window window, unsigned int message, uintptr_t wparam, intptr_t lparam);

// The folder that holds the library's own file, without a trailing separator;
// empty if it cannot be told. Found once, on the first call (the entry point
// makes it while the library loads), and the same for the whole process.
std::string LibraryFolder();

// The current calendar time in seconds since 1970-01-01 00:00:00 UTC, in
// 64 bits on every target (32-bit Windows included).
int64_t CalendarNow();

// The local-time breakdown of a calendar time, taken whole (64 bits). False
// when the platform cannot convert it.
bool LocalTimeOf(int64_t time, std::tm* local);

// The calendar time of a local-time breakdown, normalising its fields as
// mktime does (tm_isdst < 0: decided for that day). False when the platform
// cannot represent it.
bool TimeOfLocal(std::tm* local, int64_t* time);

// Text conversion for files stored as UTF-16LE: the library's single-byte text
// is the ANSI code page on Windows and UTF-8 on Linux.
std::string WideToText(const std::u16string& wide);
std::u16string TextToWide(const std::string& text);

// Dynamic libraries.
void* LoadDynamicLibrary(const char* name);         // null if it cannot be loaded
void* FindSymbol(void* library, const char* name);  // null if missing
void ReleaseDynamicLibrary(void* library);

// A count that the writers of a folder's files keep for the folder, outside
// every file and every listing: an attribute of the folder on Linux, a memory
// section of the machine named as the folder's lock on Windows (kept while
// this process runs). Read and moved on under the folder's lock. False where
// the system keeps none (the file system takes no attributes, the section
// cannot be had); a missing count reads as 0.
bool ReadFolderCount(const std::string& folder, uint64_t* count);
bool WriteFolderCount(const std::string& folder, uint64_t count);

// The system's access lists on files: Windows' security services, loaded
// from their library by name when the object is made and given back when it
// goes. A platform without access lists has none to load.
class AccessLists {
 public:
  // Loads the services. Cannot fail: services that could not all be loaded
  // are simply not loaded.
  AccessLists();
  ~AccessLists();
  AccessLists(const AccessLists&) = delete;
  AccessLists& operator=(const AccessLists&) = delete;

  bool is_loaded() const { return services_ != nullptr; }

  // Adds to path's access list an entry that allows the Everyone group
  // (S-1-1-0, by its well-known SID, which resolves in every language) to
  // read, write and delete it, inherited by what is created beneath it; the
  // entries it has stay, and nobody gains the right to change permissions or
  // owner. 0 on success, else the error code of the first call that failed.
  // REQUIRES: is_loaded().
  int32_t GrantEveryone(const char* path);

 private:
  struct Services;  // the backend's library and entry points
  Services* services_ = nullptr;
};

// An exclusive lock that every process of the machine takes on the same log
// folder before it changes that folder's index, held until destruction. It
// lies on the folder itself, which is never replaced, and dies with its
// process, so a crash leaves no stale lock. Blocks until the lock is had; a
// lock that cannot be had at all (held() false) lets the caller go on
// unlocked rather than fail. Other threads of the process wait for it as
// other processes do; the thread that holds it may take it again (a call
// back into the library from a debug sink or a debugger hook) and gets it at
// once, until its outermost lock ends.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return handle_ != -1; }

 private:
  intptr_t handle_ = -1;
  std::string path_;  // the folder as the outermost lock of the thread named it
};

}  // namespace vqlog::platform

#endif  // DEVEZIVA_PLATFORM_PLATFORM_H_
