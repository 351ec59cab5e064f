// file_stamp.h for Linux.
#include <sys/stat.h>

#include "host/file_stamp.h"

namespace vqlog::cli {

std::string FileStamp(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  // The change time too: a write that keeps the size and sets the
  // modification time back still moves it.
  return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec) + ":" + std::to_string(st.st_ino);
}

}  // namespace vqlog::cli
