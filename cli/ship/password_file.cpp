/*
 * Takes the password out of a file's raw bytes: after a UTF-16 byte order mark each code point is
 * re-encoded as UTF-8, while other bytes are copied as they stand up to the first line end.
 */
#include "ship/password_file.h"

#include <cstdint>

namespace vqlog::cli {
namespace {

// Code must be no surrogate and at most 0x10FFFF, which the decoding loop ensures; 0xE9 becomes C3
// A9.
void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 after its byte order mark as UTF-8, up to its first line end.
bool Utf16ToUtf8(std::string_view bytes, bool little, std::string* text) {
  auto unit = [&](size_t at) -> uint32_t {
    // Through unsigned char, since a signed char from 0x80 up would spread its sign bits over the
    // other byte.
    auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
    return little ? a | (b << 8) : (a << 8) | b;
  };
  for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
    uint32_t code = unit(at);
    // What follows the first line is never decoded, so broken text there does no harm.
    if (code == '\n' || code == '\r') return true;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (at + 3 >= bytes.size()) return false;
      uint32_t low = unit(at + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      at += 2;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return false;
    }
    AppendUtf8(code, text);
  }
  // Without a line end, a leftover odd byte means a cut-off unit.
  return bytes.size() % 2 == 0;
}

}  // namespace

bool PasswordOfFile(std::string_view bytes, std::string* password, std::string* error) {
  password->clear();
  if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")) {
    bool little = bytes[0] == '\xFF';
    if (!Utf16ToUtf8(bytes.substr(2), little, password)) {
      // Drops what was decoded before the bad unit.
      password->clear();
      *error = std::string("not whole UTF-16 text (") + (little ? "little" : "big") +
               "-endian, as its byte order mark says)";
      return false;
    }
    return true;
  }
  // Left in, the mark would become part of the password.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  *password = std::string(bytes.substr(0, bytes.find_first_of("\r\n")));
  return true;
}

}  // namespace vqlog::cli
