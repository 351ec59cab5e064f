// The log folder: the one folder beneath which everything is stored, and the
// path rules that every part of the library builds its paths with.
#ifndef DEVEZIVA_FRAME_LOG_FOLDER_H_
#define DEVEZIVA_FRAME_LOG_FOLDER_H_

#include <cstdint>
#include <string>

namespace vqlog {

// The longest path, in characters, that any file or folder may have.
inline constexpr size_t kMaxPathLength = 259;
// The longest root that dlVQLogInitData accepts: the index path still fits.
inline constexpr size_t kMaxRootLength = 242;
// The longest log folder path and session GUID together: every session file
// path still fits (two separators and a file name of up to 13 characters).
inline constexpr size_t kMaxFolderAndGuidLength = 244;

inline constexpr char kLogFolderName[] = "VQLog";
inline constexpr char kIndexFileName[] = "VQIndex.db";
inline constexpr char kConfigFileName[] = "VQCfg.dat";

// The current log folder. Never ends in a separator once set.
const std::string& LogFolder();

// Sets the default log folder from the folder that holds the library's file
// (empty if unknown): that folder followed by the separator and "VQLog". Called
// once, from the library's entry point.
void SetDefaultLogFolder(const std::string& library_folder);

// Moves the log folder beneath root. Returns false, changing nothing, when
// root is null, does not exist or is longer than kMaxRootLength.
bool MoveLogFolder(const char* root);

// Joins two components with one separator, unchanged. False, leaving *path
// alone, when the result would be longer than kMaxPathLength.
bool JoinPath(const std::string& first, const std::string& second, std::string* path);

// The current calendar time in seconds since 1970-01-01 00:00:00 UTC, whole.
int64_t CurrentTime64();

// A file's length in bytes; 0 when it cannot be opened.
int32_t QueryFileLength(const std::string& path);

}  // namespace vqlog

#endif  // DEVEZIVA_FRAME_LOG_FOLDER_H_
