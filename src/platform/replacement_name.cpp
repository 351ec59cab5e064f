/*
 * Builds and recognises the names of new files written beside the one they replace.
 * ReplacementName appends a tail to the name, and IsReplacementName takes the same tail apart from
 * both ends and hands back the pid. The two must change together, or names built here would no
 * longer be recognised.
 */
#include "platform/replacement_name.h"

#include <cstdio>

namespace vqlog::platform {
namespace {

// Empty text fails, so a missing pid is rejected.
bool AllOf(std::string_view text, bool (*test)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!test(c)) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string ReplacementName(std::string_view name, uint64_t pid, uint64_t random) {
  char tail[64];
  // The longest tail is 42 characters (20 pid digits, 16 hex digits, 6 fixed), so 64 bytes cannot
  // truncate it.
  std::snprintf(tail, sizeof tail, ".%llu.%016llx.new", static_cast<unsigned long long>(pid),
                static_cast<unsigned long long>(random));
  return std::string(name).append(tail);
}

bool IsReplacementName(std::string_view entry, std::string_view name, uint64_t* pid) {
  constexpr std::string_view kNew = ".new";
  if (entry.size() <= name.size() + 1 + kNew.size() || entry.substr(0, name.size()) != name ||
      entry[name.size()] != '.' || entry.substr(entry.size() - kNew.size()) != kNew) {
    return false;
  }
  std::string_view middle = entry.substr(name.size() + 1);
  middle.remove_suffix(kNew.size());
  size_t dot = middle.find('.');
  std::string_view digits = middle.substr(0, dot);
  // Ten digits at most keep the sum below far from overflowing 64 bits.
  if (!AllOf(digits, IsDigit) || digits.size() > 10) return false;
  if (dot != std::string_view::npos) {
    std::string_view random = middle.substr(dot + 1);
    if (random.size() != 16 || !AllOf(random, IsHexDigit)) return false;
  }
  uint64_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<uint64_t>(c - '0');
  *pid = value;
  return true;
}

}  // namespace vqlog::platform
