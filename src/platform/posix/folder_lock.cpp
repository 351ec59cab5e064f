// The folder and file locks over flock(2) on the folder itself: released by the kernel
// when the process dies, and never on a file that a rename could replace.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace vqlog::platform {

FolderLock::FolderLock(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int result;
  do {
    result = ::flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ::close(fd);
    return;
  }
  handle_ = fd;
}

FolderLock::~FolderLock() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));  // closing releases the lock
}

bool File::LockExclusive() {
  if (handle_ < 0) return false;
  int result;
  do {
    result = ::flock(static_cast<int>(handle_), LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result == 0;  // O_APPEND writes at the end whatever the position
}

}  // namespace vqlog::platform
