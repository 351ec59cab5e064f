/*
 * Prepares text for the places where an HTML report needs it: page content, JSON inside a script
 * element, file names and links. Each function replaces just the characters that have a meaning in
 * its target and copies the rest. SessionFileName makes a file name from a session's id, with
 * Fnv1a telling shortened names apart, and UrlSegment then suits such a name to a link.
 */
#include "output/html.h"

#include <cstdint>
#include <cstdio>

namespace vqlog::cli {
namespace {

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Writes lead and two upper-case digits: byte 2E with lead ~ gives ~2E.
void AppendHex(unsigned char byte, char lead, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  *out += lead;
  *out += kHex[byte >> 4];
  *out += kHex[byte & 15];
}

// Names that Windows keeps for devices, with or without an extension.
bool IsDeviceName(std::string_view name) {
  static constexpr const char* kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  std::string upper;
  for (char c : name) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  for (const char* device : kDevices) {
    if (upper == device) return true;
  }
  // COM and LPT count only with exactly one digit after them, so COM10 is no match.
  return upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) &&
         upper[3] >= '0' && upper[3] <= '9';
}


}  // namespace

// Passing an earlier result as hash continues it, so a text can be hashed in pieces. The product
// wraps modulo 2^64.
uint64_t Fnv1a(std::string_view text, uint64_t hash) {
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string HtmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        // Escaping both kinds of quotes makes the result fit quoted attribute values as well as
        // element content.
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\r':
        // CR LF becomes one line feed, and so does a lone CR.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += '\n';
        break;
      case '\n':
      case '\t':
        out += c;
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", byte);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string JsonForScript(std::string_view json) {
  std::string out;
  out.reserve(json.size() + json.size() / 16);
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    // In valid JSON these three characters occur only inside strings, where the escape reads back
    // as the same character. A "</script>" in the data thus cannot end the element early.
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are allowed raw in JSON strings, but older JavaScript treats them as
      // line ends inside a literal.
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string SessionFileName(std::string_view guid) {
  std::string name;
  for (size_t i = 0; i < guid.size(); ++i) {
    auto byte = static_cast<unsigned char>(guid[i]);
    bool keep = IsAsciiAlnum(byte) || byte == '-' || byte == '_' || byte == '{' || byte == '}';
    // Escaping the first character is enough to break a device name: con becomes ~63on. A dot is
    // never kept, so NUL.txt turns into NUL~2Etxt.
    if (keep && !(i == 0 && IsDeviceName(guid))) {
      name += guid[i];
    } else {
      AppendHex(byte, '~', &name);
    }
  }
  // A ~ in the id is itself escaped, so a bare ~ can only mean an empty id.
  if (name.empty()) name.push_back('~');
  constexpr size_t kMaxName = 120;
  if (name.size() > kMaxName) {
    char hash[24];
    std::snprintf(hash, sizeof hash, "~~%016llx", static_cast<unsigned long long>(Fnv1a(guid)));
    // 102 characters plus ~~ and 16 hex digits make 120 again. The hash covers the whole id, so
    // long ids with the same beginning still get different names unless their hashes collide.
    name.resize(kMaxName - 18);
    name += hash;
  }
  return name;
}

// Only braces need encoding in names from SessionFileName; the other characters it emits may stand
// in a URL as they are.
std::string UrlSegment(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '{') {
      out += "%7B";
    } else if (c == '}') {
      out += "%7D";
    } else {
      out += c;
    }
  }
  return out;
}

std::string FoldAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes outside A to Z stay, so UTF-8 characters survive and the length does not change.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace vqlog::cli
