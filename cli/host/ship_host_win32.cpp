// ship_host.h for Windows.
#include <io.h>
#include <windows.h>

#include <cstdlib>

#include "host/ship_host.h"

namespace vqlog::cli {

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return "";
  return std::string(name, size);
}

std::string UserStateFolder() {
  const char* local = std::getenv("LOCALAPPDATA");
  if (local != nullptr && local[0] != '\0') return std::string(local) + "\\vqlog";
  return "";
}

bool ReplaceFileContents(const std::string& path, const std::string& contents, std::string* error) {
  std::string temp = path + ".tmp";
  HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot write " + temp;
    return false;
  }
  DWORD written = 0;
  bool ok =
      WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
      written == contents.size() && FlushFileBuffers(file);
  ok = CloseHandle(file) && ok;
  if (!ok) {
    DeleteFileA(temp.c_str());
    *error = "cannot write " + temp;
    return false;
  }
  if (!MoveFileExA(temp.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(temp.c_str());
    *error = "cannot replace " + path;
    return false;
  }
  return true;
}

}  // namespace vqlog::cli
