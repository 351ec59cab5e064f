#include "base/session_guid.h"

#include <cstring>

#include "base/log_folder.h"

namespace vqlog {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices on Windows, also with
// an extension after them and with blanks before that ("NUL .txt"). The
// superscript digits 1, 2 and 3 of the ANSI code page count as digits there.
bool IsDeviceName(const std::string& guid) {
  std::string stem = guid.substr(0, guid.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = Upper(c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  if (stem.size() != 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) {
    return false;
  }
  return (stem[3] >= '1' && stem[3] <= '9') || std::strchr("\xB9\xB2\xB3", stem[3]) != nullptr;
}

}  // namespace

bool IsValidSessionGuid(const char* guid) {
  std::string text = guid;
  if (text.empty() || text.size() > kMaxGuidLength) return false;
  if (text == "." || text == "..") return false;
  if (text.front() == ' ' || text.back() == ' ' || text.back() == '.') return false;
  // "~" makes 8.3 short names on Windows, which can name another session's
  // folder ("A-LONG~1"); DEL is a control character like those below 0x20.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|[]~", c) != nullptr) return false;
  }
  return !IsDeviceName(text);
}

bool IsUsableSessionGuid(const char* guid, const std::string& log_folder) {
  return IsValidSessionGuid(guid) &&
         log_folder.size() + std::strlen(guid) <= kMaxFolderAndGuidLength;
}

std::string FoldedName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = Upper(c);
  return folded;
}

}  // namespace vqlog
