// The bytes of an INI file, read and written through the profile engine.
// Every buffer is exactly as large as the engine is told, so that the
// sanitizer sees a byte written past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "profile/profile.h"
#include "profile/section_walk.h"
#include "stage.h"

namespace {

using vqlog::fuzz::Broken;
namespace profile = vqlog::profile;

// Buffer sizes around the edges of the buffer rules.
constexpr uint32_t kSizes[] = {0, 1, 2, 3, 64};

// A list of zero-terminated names, as the enumerations return it.
std::vector<std::string> Names(const char* list, uint32_t length) {
  std::vector<std::string> names;
  for (uint32_t at = 0; at < length;) {
    size_t n = strnlen(list + at, length - at);
    if (n == 0) break;
    names.emplace_back(list + at, n);
    at += static_cast<uint32_t>(n) + 1;
  }
  return names;
}

// Calls read with a buffer of each size and checks the result fits it.
template <typename Read>
std::string EachSize(Read&& read, uint32_t whole) {
  std::string last;
  for (uint32_t size : kSizes) {
    std::unique_ptr<char[]> buffer(new char[size]);
    uint32_t n = read(buffer.get(), size);
    if (size == 0 ? n != 0 : n >= size) Broken("a result that does not fit its buffer");
  }
  std::unique_ptr<char[]> buffer(new char[whole]);
  uint32_t n = read(buffer.get(), whole);
  if (n >= whole) Broken("a result that does not fit its buffer");
  return std::string(buffer.get(), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqlog::fuzz::Stage& stage = vqlog::fuzz::Stage::Get();
  std::string path = stage.InLogFolder("fuzz.ini");
  vqlog::fuzz::Stage::Put(path, data, size);
  // Room for any list: a UTF-16 file can convert to text longer than itself.
  auto whole = static_cast<uint32_t>(size * 3 + 16);

  std::string list =
      EachSize([&](char* b, uint32_t n) { return profile::GetSectionNames(b, n, path); }, whole);
  std::string same = EachSize(
      [&](char* b, uint32_t n) { return profile::GetString(nullptr, nullptr, "", b, n, path); },
      whole);
  if (list != same) Broken("the two section lists differ");
  // The whole names are the list's, zero bytes in them included.
  std::string joined;
  for (const std::string& name : profile::Transaction(path).SectionNames()) {
    joined += name;
    joined += '\0';
  }
  if (joined != list) Broken("the whole section names differ from the list");

  std::vector<std::string> sections = Names(list.data(), static_cast<uint32_t>(list.size()));
  if (sections.size() > 3) sections.resize(3);
  for (const std::string& section : sections) {
    std::string keys = EachSize(
        [&](char* b, uint32_t n) {
          return profile::GetString(section.c_str(), nullptr, "dflt", b, n, path);
        },
        whole);
    std::vector<std::string> names = Names(keys.data(), static_cast<uint32_t>(keys.size()));
    if (names.size() > 3) names.resize(3);
    for (const std::string& key : names) {
      EachSize(
          [&](char* b, uint32_t n) {
            return profile::GetString(section.c_str(), key.c_str(), "dflt", b, n, path);
          },
          whole);
      profile::GetInt(section.c_str(), key.c_str(), -1, path);
    }
  }

  // The walk that reads the file as it goes lists what a Transaction lists:
  // the same names, each with the same values of the first section's keys.
  {
    profile::Transaction index(path);
    std::vector<std::string> key_texts = {"a", "absent"};
    if (!sections.empty()) {
      std::string keys = EachSize(
          [&](char* b, uint32_t n) {
            return profile::GetString(sections[0].c_str(), nullptr, "", b, n, path);
          },
          whole);
      for (std::string& key : Names(keys.data(), static_cast<uint32_t>(keys.size()))) {
        if (key_texts.size() < 8) key_texts.push_back(std::move(key));
      }
    }
    std::vector<std::string_view> keys(key_texts.begin(), key_texts.end());
    profile::Transaction::NameList names = index.SectionNamesWithoutZeros();
    std::vector<std::string> expected(keys.size()), walked(keys.size());
    profile::SectionWalk walk(path, {}, keys.data(), keys.size());
    std::string_view name;
    size_t i = 0;
    for (; walk.Next(&name, walked.data()); ++i) {
      if (i >= names.size() || name != names[i]) Broken("the walk names another section");
      index.GetStrings(names[i], keys.data(), keys.size(), expected.data());
      if (walked != expected) Broken("the walk reads other values");
    }
    if (i != names.size()) Broken("the walk lists fewer sections");
  }

  // A key written reads back as written, whatever the file held.
  if (!profile::WriteString("FuzzSection", "FuzzKey", "written", path)) {
    Broken("a write to a writable file failed");
  }
  char value[16];
  uint32_t n = profile::GetString("FuzzSection", "FuzzKey", "", value, sizeof value, path);
  if (std::string(value, n) != "written") Broken("a written key does not read back");
  if (!sections.empty()) {
    profile::WriteString(sections[0].c_str(), "FuzzKey", "v", path);
    profile::WriteString(sections[0].c_str(), nullptr, nullptr, path);
    profile::WriteSection(sections.back().c_str(), nullptr, path);
  }
  profile::GetInt("FuzzSection", "FuzzKey", 7, path);
  return 0;
}
