// file_stamp.h for Windows.
#include <windows.h>

#include <cstdint>

#include "host/file_stamp.h"
#include "host/wide_win32.h"

namespace vqlog::cli {

std::string FileStamp(const std::string& path, bool* recent) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return "";
  }
  // Windows hands out the size and both times as two 32-bit halves. The high half is widened
  // before the shift, since shifting a 32-bit value by 32 is undefined.
  uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  uint64_t written = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
  uint64_t created = (static_cast<uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) |
                     data.ftCreationTime.dwLowDateTime;
  // FILETIME counts in 100 ns units. Adding to written, not subtracting from now, keeps a write
  // time ahead of the clock recent, where an unsigned difference would wrap to a huge age.
  if (recent != nullptr) {
    FILETIME now_time;
    GetSystemTimeAsFileTime(&now_time);
    uint64_t now = (static_cast<uint64_t>(now_time.dwHighDateTime) << 32) | now_time.dwLowDateTime;
    *recent = now < written + 20000000;  // two seconds in 100 ns
  }
  return std::to_string(size) + ":" + std::to_string(written) + ":" + std::to_string(created);
}

}  // namespace vqlog::cli
