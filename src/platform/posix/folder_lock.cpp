// The folder and file locks over flock(2) on the folder itself: released by the kernel
// when the process dies, and never on a file that a rename could replace.
//
// flock excludes every open of the folder from every other, threads of one process
// included, so a thread that took the lock and asked again on the same thread would wait
// for itself. The registry below lets the owning thread in again, and makes the other
// threads of the process wait for it in the process rather than in the kernel.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vqlog::platform {
namespace {

// The holder of one folder's lock in this process, by the folder's device and inode.
struct Holder {
  std::thread::id owner;
  int depth = 0;  // how often the owner holds it; 0: nobody does
  int users = 0;  // the owner and the threads waiting for it
  int fd = -1;    // the open that holds the flock
  std::condition_variable released;
};

using Key = std::pair<dev_t, ino_t>;
using Holders = std::map<Key, Holder>;

struct Registry {
  std::mutex mutex;
  Holders holders;  // a folder's entry lives while anyone holds or waits for it
};

// Never destroyed: hosts may log from static destructors.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

bool FlockExclusive(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// The folders this thread holds the lock of, by the path it named them with:
// a call further in that names one again is let in without a look at the
// disk.
struct HeldByThread {
  const std::string* path;  // the outermost FolderLock's, alive while it holds
  Holders::value_type* node;
};
thread_local std::vector<HeldByThread> t_held;

}  // namespace

FolderLock::FolderLock(const std::string& folder) {
  for (const HeldByThread& held : t_held) {
    if (*held.path == folder) {
      std::lock_guard<std::mutex> lock(TheRegistry().mutex);
      ++held.node->second.depth;
      handle_ = reinterpret_cast<intptr_t>(held.node);
      return;
    }
  }
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  Registry& registry = TheRegistry();
  std::unique_lock<std::mutex> lock(registry.mutex);
  auto node = registry.holders.try_emplace(Key(st.st_dev, st.st_ino)).first;
  Holder& holder = node->second;
  if (holder.depth > 0 && holder.owner == std::this_thread::get_id()) {
    ++holder.depth;  // this thread holds it already, in a call further out
    ::close(fd);
    handle_ = reinterpret_cast<intptr_t>(&*node);
    return;
  }
  ++holder.users;
  holder.released.wait(lock, [&holder] { return holder.depth == 0; });
  holder.owner = std::this_thread::get_id();
  holder.depth = 1;
  lock.unlock();
  // Other processes are waited for outside the registry's mutex.
  bool locked = FlockExclusive(fd);
  lock.lock();
  if (!locked) {
    ::close(fd);
    holder.depth = 0;
    if (--holder.users == 0) {
      registry.holders.erase(node);
    } else {
      holder.released.notify_one();
    }
    return;
  }
  holder.fd = fd;
  handle_ = reinterpret_cast<intptr_t>(&*node);
  path_ = folder;
  t_held.push_back({&path_, &*node});
}

FolderLock::~FolderLock() {
  if (handle_ == -1) return;
  auto* node = reinterpret_cast<Holders::value_type*>(handle_);
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  Holder& holder = node->second;
  if (--holder.depth > 0) return;
  std::erase_if(t_held, [node](const HeldByThread& held) { return held.node == node; });
  ::close(holder.fd);  // closing releases the flock
  holder.fd = -1;
  if (--holder.users == 0) {
    registry.holders.erase(node->first);
  } else {
    holder.released.notify_one();
  }
}

bool File::LockExclusive() {
  if (handle_ < 0) return false;
  return FlockExclusive(static_cast<int>(handle_));  // O_APPEND writes at the end
}

// The count lies in an attribute of the folder itself: eight bytes,
// little-endian. The folder is taken as the lock takes it.
constexpr char kCountAttribute[] = "user.deveziva.versions";

bool ReadFolderCount(const std::string& folder, uint64_t* count) {
  unsigned char bytes[8];
  ssize_t n = ::lgetxattr(folder.c_str(), kCountAttribute, bytes, sizeof bytes);
  *count = 0;
  if (n < 0) return errno == ENODATA;
  if (n != static_cast<ssize_t>(sizeof bytes)) return true;
  for (int i = 7; i >= 0; --i) *count = *count << 8 | bytes[i];
  return true;
}

bool WriteFolderCount(const std::string& folder, uint64_t count) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(count >> (8 * i));
  return ::lsetxattr(folder.c_str(), kCountAttribute, bytes, sizeof bytes, 0) == 0;
}

}  // namespace vqlog::platform
