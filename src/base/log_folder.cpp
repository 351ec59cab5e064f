#include "base/log_folder.h"

#include "platform/platform.h"

namespace vqlog {
namespace {

std::string DefaultLogFolder(const std::string& library_folder) {
  // A library whose folder cannot be told logs beneath the current folder.
  return library_folder.empty() ? std::string(kLogFolderName)
                                : Joined(library_folder, kLogFolderName);
}

// Taken on first use: the platform knows the library's folder from its load.
std::string& LogFolderStorage() {
  static std::string* folder = new std::string(DefaultLogFolder(platform::LibraryFolder()));
  return *folder;
}

}  // namespace

const std::string& LogFolder() { return LogFolderStorage(); }

void SetDefaultLogFolder(const std::string& library_folder) {
  LogFolderStorage() = DefaultLogFolder(library_folder);
}

bool MoveLogFolder(const char* root) {
  if (root == nullptr) return false;
  std::string text = root;
  if (text.size() > kMaxRootLength || !platform::PathExists(text)) return false;
  LogFolderStorage() = Joined(text, kLogFolderName);
  return true;
}

std::string Joined(std::string_view first, std::string_view second) {
  std::string path;
  path.reserve(first.size() + 1 + second.size());
  path.assign(first);
  path.push_back(platform::kPathSeparator);
  path.append(second);
  return path;
}

bool JoinPath(std::string_view first, std::string_view second, std::string* path) {
  if (first.size() + 1 + second.size() > kMaxPathLength) return false;
  *path = Joined(first, second);
  return true;
}

int32_t QueryFileLength(const std::string& path) {
  platform::File file;
  if (!file.Open(path, platform::File::Mode::kRead)) return 0;
  int64_t length = file.Length();
  return length > 0 ? static_cast<int32_t>(length) : 0;
}

}  // namespace vqlog
