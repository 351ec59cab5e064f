// Session GUIDs as people type them and as short as the index allows, the
// way git abbreviates hashes.
#ifndef DEVEZIVA_CLI_MODEL_GUIDS_H_
#define DEVEZIVA_CLI_MODEL_GUIDS_H_

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/logs.h"

namespace vqlog::cli {

// The GUID that compares as people type it: without its braces (or a lone
// opening one), ASCII letters in lower case.
std::string GuidKey(std::string_view guid);

// The fewest characters that a short GUID shows: the first group of a
// {XXXXXXXX-...} GUID.
constexpr size_t kShortGuidLength = 8;

// The short form of every session of an index: its GUID without braces, cut
// to the shortest beginning of at least kShortGuidLength characters that
// names it alone, so that every command that takes a GUID takes it back. A
// GUID that it would hardly shorten stays whole, braces and all.
class ShortGuids {
 public:
  // None: every GUID is shown whole.
  ShortGuids() = default;
  // index: every session of the index, not only those shown.
  explicit ShortGuids(const std::vector<Session>& index);

  // The short form of a GUID in the system's text, as UTF-8; the whole GUID
  // when there are none or it is not one of the index's.
  std::string Of(const std::string& guid) const;

 private:
  std::unordered_map<std::string, size_t> lengths_;  // GUID -> characters of its bare form
};

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_MODEL_GUIDS_H_
