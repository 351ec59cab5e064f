// file_stamp.h for Linux.
#include <sys/stat.h>
#include <time.h>

#include <algorithm>

#include "host/file_stamp.h"

namespace vqlog::cli {

std::string FileStamp(const std::string& path, bool* recent) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  if (recent != nullptr) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    auto nanoseconds = [](const struct timespec& t) {
      return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    };
    long long changed = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
    *recent = nanoseconds(now) - changed < 2000000000LL;
  }
  // The change time too: a write that keeps the size and sets the
  // modification time back still moves it.
  return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec) + ":" + std::to_string(st.st_ino);
}

}  // namespace vqlog::cli
