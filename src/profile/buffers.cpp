/*
 * Cleans up text arguments, copies text out to fixed buffers, and parses integers and key lists.
 * The trimming functions return views, so the caller's text must outlive their results, while
 * KeyList makes copies. The functions share no state and may be called in any order.
 */
#include "profile/buffers.h"

#include <cstring>

namespace vqlog::profile::internal {

std::string_view TrimSpaces(std::string_view text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return std::string_view();
  size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

std::string_view DefaultText(const char* default_value) {
  std::string_view text = default_value != nullptr ? default_value : "";
  size_t end = text.find_last_not_of(' ');
  text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
  // Two characters are required so that a lone quote is not taken as its own partner. Trailing
  // spaces went first, so spaces inside the quotes survive.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

uint32_t CopyString(std::string_view text, char* buffer, uint32_t size) {
  // Returns before size - 1 could wrap around.
  if (size == 0) return 0;
  size_t count = std::min<size_t>(text.size(), size - 1);
  std::copy_n(text.data(), count, buffer);
  buffer[count] = '\0';
  return static_cast<uint32_t>(count);
}

uint32_t ParseInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t base = 10;
  if (i + 1 < text.size() && text[i] == '0') {
    switch (text[i + 1]) {
      case 'x':
        base = 16;
        break;
      case 'o':
        base = 8;
        break;
      case 'b':
        base = 2;
        break;
      default:
        break;
    }
    if (base != 10) i += 2;
  }
  uint32_t total = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    // Letters count as digits from 10 up, and this check ends the number: 0b102 gives 2, and 12ab
    // gives 12.
    if (digit >= base) break;
    total = total * base + digit;
  }
  // Negation wraps too: -1 gives 4294967295.
  return negative ? 0u - total : total;
}

std::vector<std::string> KeyList(const char* keys) {
  std::vector<std::string> lines;
  for (const char* p = keys; *p != '\0'; p += std::strlen(p) + 1) {
    lines.emplace_back(p);
  }
  return lines;
}

}  // namespace vqlog::profile::internal
