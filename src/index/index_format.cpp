/*
 * Converts between values in memory and the text the index stores: times go out through
 * FormatIndexTime and come back through ParseIndexTime, host texts pass through IndexValue, and
 * section names are filtered before use. The functions share no state.
 */
#include "index/index_format.h"

namespace vqlog {

std::string ReserveLine() {
  std::string line(kReserveWidth, ' ');
  line[0] = ';';
  return line;
}

std::string FormatIndexTime(int64_t time) { return std::to_string(static_cast<uint64_t>(time)); }

int64_t ParseIndexTime(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  uint64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
  }
  // Unsigned negation wraps: "-1" becomes 2^64 - 1 and casts to -1, just as the 20 digits that
  // FormatIndexTime writes for -1 do.
  if (negative) value = 0 - value;
  return static_cast<int64_t>(value);
}

std::vector<std::string> SessionSectionNames(profile::Transaction* index) {
  std::vector<std::string> names = index->SectionNames();
  std::erase_if(names,
                [](const std::string& name) { return name.find('\0') != std::string::npos; });
  return names;
}

std::string IndexValue(const char* text) {
  std::string value = text;
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return value;
}

std::string IndexVersionPath(const std::string& index_path) {
  std::string_view name = kIndexFileName;
  // "logs/VQIndex.db" has 15 characters and is cut to 15 - 10 - 1 = 4, "logs".
  std::string path = index_path;
  // The log folder, without the separator before the index's name.
  if (path.size() > name.size()) path.resize(path.size() - name.size() - 1);
  return path;
}

}  // namespace vqlog
