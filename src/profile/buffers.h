// The rules for the callers' arguments and buffers: trimming, defaults, how
// a text or a list of names is cut to a buffer, integers and key lists.
#ifndef DEVEZIVA_PROFILE_BUFFERS_H_
#define DEVEZIVA_PROFILE_BUFFERS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vqlog::profile::internal {

// A section or key argument without its leading and trailing spaces; other
// blanks count. A view into text.
std::string_view TrimSpaces(std::string_view text);

// The default as it is returned: null means empty, trailing spaces go, and
// so does one pair of matching quotes around it. A view into default_value.
std::string_view DefaultText(const char* default_value);

// Copies as much of text as fits into buffer of size bytes with its zero
// (nothing when size is 0). Returns the characters copied.
// REQUIRES: buffer holds size bytes.
uint32_t CopyString(std::string_view text, char* buffer, uint32_t size);

// Copies names as a list: each followed by a zero, then one more zero.
// for_each(put) calls put with every name (std::string_view), the same names
// each time: it is called twice. Returns the characters written without the
// last zero. The list is written whole only if it fits with a byte to spare;
// otherwise (an exact fit too) it is cut to size - 2 characters and closed
// with two zeros, so its last name may be cut, and size - 2 is returned; a
// buffer of 1 or 2 bytes gets only zeros. An empty list is a single zero.
// REQUIRES: buffer holds size bytes.
template <typename ForEach>
uint32_t CopyList(ForEach&& for_each, char* buffer, uint32_t size) {
  size_t total = 0;
  size_t count = 0;
  for_each([&](std::string_view name) {
    total += name.size() + 1;
    ++count;
  });
  if (count == 0 || size <= 2) {
    std::fill_n(buffer, std::min<uint32_t>(size, count == 0 ? 1 : 2), '\0');
    return 0;
  }
  size_t limit = total + 1 < size ? total : size - 2;
  size_t at = 0;
  for_each([&](std::string_view name) {
    if (at >= limit) return;
    size_t n = std::min(name.size(), limit - at);
    std::copy_n(name.data(), n, buffer + at);
    at += n;
    if (at < limit) buffer[at++] = '\0';
  });
  buffer[limit] = '\0';
  if (limit != total) buffer[size - 1] = '\0';
  return static_cast<uint32_t>(limit);
}

// The integer a value reads as: blanks, a sign, an optional base prefix
// 0x, 0o or 0b (lower case), then digits up to the first one that does not
// belong to the base. The arithmetic wraps modulo 2^32; no digits is 0.
uint32_t ParseInteger(std::string_view text);

// The lines of a WritePrivateProfileSection key list: zero-terminated
// strings up to an empty one. REQUIRES: keys is such a list.
std::vector<std::string> KeyList(const char* keys);

}  // namespace vqlog::profile::internal

#endif  // DEVEZIVA_PROFILE_BUFFERS_H_
