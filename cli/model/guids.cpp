#include "model/guids.h"

#include "output/format.h"
#include "output/text.h"

namespace vqlog::cli {
namespace {

std::string_view Bare(std::string_view guid) {
  if (guid.size() >= 2 && guid.front() == '{' && guid.back() == '}') {
    return guid.substr(1, guid.size() - 2);
  }
  if (!guid.empty() && guid.front() == '{') guid.remove_prefix(1);
  return guid;
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A GUID is cut by this many characters at least, or shown whole.
constexpr size_t kLeastCut = 4;

}  // namespace

std::string GuidKey(std::string_view guid) {
  std::string key(Bare(guid));
  for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return key;
}

ShortGuids::ShortGuids(const std::vector<Session>& index) {
  std::vector<std::string> keys;
  keys.reserve(index.size());
  for (const Session& s : index) keys.push_back(GuidKey(s.guid));
  std::vector<size_t> lengths = UniquePrefixLengths(keys, kShortGuidLength);
  lengths_.reserve(index.size());
  for (size_t i = 0; i < index.size(); ++i) {
    auto [at, fresh] = lengths_.emplace(index[i].guid, lengths[i]);
    // The same GUID twice in the index: shown whole, as typed it names both.
    if (!fresh) at->second = std::string::npos;
  }
}

std::string ShortGuids::Of(const std::string& guid) const {
  auto at = lengths_.find(guid);
  std::string_view bare = Bare(guid);
  // A beginning is cut by bytes: a GUID beyond ASCII stays whole, and so
  // does one that a cut would shorten by less than kLeastCut.
  if (at == lengths_.end() || at->second + kLeastCut > bare.size() || !IsAscii(bare)) {
    return U(guid);
  }
  return U(bare.substr(0, at->second));
}

}  // namespace vqlog::cli
