#include "index/session_guid.h"

#include <cstring>

#include "frame/log_folder.h"

namespace vqlog {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices on Windows, also with an
// extension after them.
bool IsDeviceName(const std::string& guid) {
  std::string stem = guid.substr(0, guid.find('.'));
  for (char& c : stem) c = Upper(c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

bool IsValidSessionGuid(const char* guid) {
  std::string text = guid;
  if (text.empty() || text.size() > kMaxGuidLength) return false;
  if (text == "." || text == "..") return false;
  if (text.front() == ' ' || text.back() == ' ' || text.back() == '.') return false;
  for (unsigned char c : text) {
    if (c < 0x20 || std::strchr("\\/:*?\"<>|[]", c) != nullptr) return false;
  }
  return !IsDeviceName(text);
}

bool IsUsableSessionGuid(const char* guid, const std::string& log_folder) {
  return IsValidSessionGuid(guid) &&
         log_folder.size() + std::strlen(guid) <= kMaxFolderAndGuidLength;
}

}  // namespace vqlog
