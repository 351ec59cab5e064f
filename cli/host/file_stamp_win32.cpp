// file_stamp.h for Windows.
#include <windows.h>

#include <cstdint>

#include "host/file_stamp.h"

namespace vqlog::cli {

std::string FileStamp(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return "";
  }
  uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  uint64_t written = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
  uint64_t created = (static_cast<uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) |
                     data.ftCreationTime.dwLowDateTime;
  return std::to_string(size) + ":" + std::to_string(written) + ":" + std::to_string(created);
}

}  // namespace vqlog::cli
