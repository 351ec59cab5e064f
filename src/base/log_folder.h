// The log folder: the one folder beneath which everything is stored, and the
// path rules that every part of the library builds its paths with.
#ifndef DEVEZIVA_BASE_LOG_FOLDER_H_
#define DEVEZIVA_BASE_LOG_FOLDER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vqlog {

// The longest path, in characters, that any file or folder may have.
inline constexpr size_t kMaxPathLength = 259;
// The longest root that dlVQLogInitData accepts: the index path still fits.
inline constexpr size_t kMaxRootLength = 242;
// The longest log folder path and session GUID together: every session file
// path still fits (two separators and a file name of up to 13 characters).
inline constexpr size_t kMaxFolderAndGuidLength = 244;

inline constexpr char kLogFolderName[] = "VQLog";
inline constexpr char kConfigFileName[] = "VQCfg.dat";

// The log folder is one value for the whole process that any thread may
// replace at any time; a change is one step, so that every reader sees the
// old folder or the new one whole. Never ends in a separator once set. Until
// a root is given, the default: the folder that holds the library's file
// followed by the separator and "VQLog", or "VQLog" alone when that folder is
// unknown.
//
// Every folder that has been the log folder is kept for the life of the
// process (once per distinct path), so that a reader's reference to one
// stays good whatever is set after.

// The log folder as it is now.
const std::string& CurrentLogFolder();

// Pins one log folder on the calling thread while it lives, so that one call
// of the library works in one folder from its start to its end whatever other
// threads set meanwhile. Scopes nest: a call made inside another one (from a
// viewer's window procedure, say) pins the folder current at its own start,
// and the outer call's folder comes back when it ends.
class LogFolderScope {
 public:
  LogFolderScope() : LogFolderScope(CurrentLogFolder()) {}
  // REQUIRES: folder is a reference that CurrentLogFolder or MoveLogFolder
  // gave.
  explicit LogFolderScope(const std::string& folder);
  ~LogFolderScope();
  LogFolderScope(const LogFolderScope&) = delete;
  LogFolderScope& operator=(const LogFolderScope&) = delete;

 private:
  const std::string* outer_;
};

// The log folder of the calling thread's innermost LogFolderScope; outside
// any scope (the subsystems' own tests), the folder current at the call.
const std::string& LogFolder();

// Sets the log folder to the default for a library in library_folder (empty
// if unknown), as LogFolder describes it.
void SetDefaultLogFolder(const std::string& library_folder);

// Moves the log folder beneath root and returns the new folder. Null,
// changing nothing, when root is null, does not exist or is longer than
// kMaxRootLength.
const std::string* MoveLogFolder(const char* root);

// Two components joined with one separator, unchanged, whatever their length.
std::string Joined(std::string_view first, std::string_view second);

// Joined, when the result is at most kMaxPathLength characters long. False,
// leaving *path alone, when it would be longer.
bool JoinPath(std::string_view first, std::string_view second, std::string* path);

// A file's length in bytes, of any size; 0 when it cannot be opened.
int64_t QueryFileLength(const std::string& path);

}  // namespace vqlog

#endif  // DEVEZIVA_BASE_LOG_FOLDER_H_
