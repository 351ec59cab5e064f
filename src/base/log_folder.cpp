#include "base/log_folder.h"

#include <atomic>
#include <mutex>
#include <set>

#include "platform/platform.h"

namespace vqlog {
namespace {

std::string DefaultLogFolder(const std::string& library_folder) {
  // A library whose folder cannot be told logs beneath the current folder.
  return library_folder.empty() ? std::string(kLogFolderName)
                                : Joined(library_folder, kLogFolderName);
}

// The current folder, and every folder that has been it: a set's elements
// never move, so a pointer to one stays good. Never destroyed: hosts may log
// from static destructors. Made on first use: the platform knows the
// library's folder from its load.
struct FolderState {
  std::mutex mutex;
  std::set<std::string> known;
  std::atomic<const std::string*> current{nullptr};

  // Makes folder the current one; returns the kept copy.
  const std::string* Publish(std::string folder) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::string* kept = &*known.insert(std::move(folder)).first;
    current.store(kept, std::memory_order_release);
    return kept;
  }
};

FolderState& State() {
  static FolderState* state = [] {
    auto* made = new FolderState;
    made->Publish(DefaultLogFolder(platform::LibraryFolder()));
    return made;
  }();
  return *state;
}

// The innermost scope's folder on this thread.
thread_local const std::string* t_pinned = nullptr;

}  // namespace

const std::string& CurrentLogFolder() { return *State().current.load(std::memory_order_acquire); }

LogFolderScope::LogFolderScope(const std::string& folder) : outer_(t_pinned) { t_pinned = &folder; }

LogFolderScope::~LogFolderScope() { t_pinned = outer_; }

const std::string& LogFolder() { return t_pinned != nullptr ? *t_pinned : CurrentLogFolder(); }

void SetDefaultLogFolder(const std::string& library_folder) {
  State().Publish(DefaultLogFolder(library_folder));
}

const std::string* MoveLogFolder(const char* root) {
  if (root == nullptr) return nullptr;
  std::string text = root;
  if (text.size() > kMaxRootLength || !platform::PathExists(text)) return nullptr;
  // What this call set, even if another thread sets another right after.
  return State().Publish(Joined(text, kLogFolderName));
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

int64_t QueryFileLength(const std::string& path) {
  platform::File file;
  if (!file.Open(path, platform::File::Mode::kRead)) return 0;
  int64_t length = file.Length();
  return length > 0 ? length : 0;
}

}  // namespace vqlog
