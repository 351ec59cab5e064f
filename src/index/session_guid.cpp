/*
 * Decides whether a GUID can serve as a single folder name and a section name: its characters are
 * checked first, then device names, and last its length together with the log folder's.
 */
#include "index/session_guid.h"

#include <cstring>
#include <string_view>

#include "frame/log_folder.h"

namespace vqlog {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// True when text, in upper case, is name.
bool IsUpper(std::string_view text, std::string_view name) {
  if (text.size() != name.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (Upper(text[i]) != name[i]) return false;
  }
  return true;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices on Windows, also with an
// extension after them.
bool IsDeviceName(std::string_view guid) {
  // Without a dot, find returns npos and substr keeps the whole name; "com1.txt" is cut to "com1"
  // and matches.
  std::string_view stem = guid.substr(0, guid.find('.'));
  if (IsUpper(stem, "CON") || IsUpper(stem, "PRN") || IsUpper(stem, "AUX") ||
      IsUpper(stem, "NUL")) {
    return true;
  }
  return stem.size() == 4 && (IsUpper(stem.substr(0, 3), "COM") || IsUpper(stem.substr(0, 3), "LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

bool IsValidSessionGuid(const char* guid) {
  // The view is built from the pointer, so guid must not be null.
  std::string_view text = guid;
  if (text.empty() || text.size() > kMaxGuidLength) return false;
  if (text == "." || text == "..") return false;
  if (text.front() == ' ' || text.back() == ' ' || text.back() == '.') return false;
  // As unsigned char, bytes from 0x80 up do not turn negative and fail the control character test.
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
