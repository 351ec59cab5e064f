/*
 * Holds the process's single log folder string, which start-up sets and a later move replaces, and
 * builds length-checked paths for callers that read it by reference.
 */
#include "frame/log_folder.h"

#include <cstdio>

#include "platform/platform.h"

namespace vqlog {
namespace {

std::string& LogFolderStorage() {
  // Never deleted, so the reference stays valid even while static objects are destroyed at exit.
  static std::string* folder = new std::string;
  return *folder;
}

}  // namespace

const std::string& LogFolder() { return LogFolderStorage(); }

void SetDefaultLogFolder(const std::string& library_folder) {
  // A library whose folder cannot be told logs beneath the current folder.
  LogFolderStorage() = library_folder.empty()
                           ? std::string(kLogFolderName)
                           : library_folder + platform::kPathSeparator + kLogFolderName;
}

bool MoveLogFolder(const char* root) {
  if (root == nullptr) return false;
  std::string text = root;
  // At 242 characters, adding "\VQLog" gives 248 and "\VQIndex.db" 259, exactly kMaxPathLength.
  if (text.size() > kMaxRootLength || !platform::PathExists(text)) return false;
  LogFolderStorage() = text + platform::kPathSeparator + kLogFolderName;
  return true;
}

bool JoinPath(const std::string& first, const std::string& second, std::string* path) {
  // Checked before *path is touched. path must not be second itself, which the assignment would
  // overwrite before it is appended.
  if (first.size() + 1 + second.size() > kMaxPathLength) return false;
  *path = first;
  path->push_back(platform::kPathSeparator);
  path->append(second);
  return true;
}

int64_t CurrentTime64() { return platform::CalendarNow(); }

int32_t QueryFileLength(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  long length = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  std::fclose(file);
  // A failed seek leaves 0 and a failed ftell gives -1; both answer 0, as an empty file does.
  return length > 0 ? static_cast<int32_t>(length) : 0;
}

}  // namespace vqlog
