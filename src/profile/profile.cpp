// The public functions: the reads of a transaction, and each of the five
// functions as a transaction of its own.
#include "profile/profile.h"

#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "profile/buffers.h"
#include "profile/documents.h"
#include "profile/lines.h"
#include "profile/sections.h"
#include "profile/transaction.h"

namespace vqlog::profile {

using internal::Arg;
using internal::CopyList;
using internal::CopyString;
using internal::DefaultText;
using internal::KeptFiles;
using internal::kNoChunk;
using internal::kNone;
using internal::Line;
using internal::LineKind;
using internal::Parsed;
using internal::ParseInteger;
using internal::Sections;
using internal::Text;
using internal::ToText;
using internal::TrimSpaces;
using internal::UnitOf;
using internal::View;

namespace {

// The names of the first section called section, in file order.
template <typename Char>
std::vector<View<Char>> KeyNames(const Sections<Char>& sections, View<Char> section) {
  // The views point into the text that sections holds, so they last no longer than it does. A
  // missing section and one without entries both give an empty list, and GetString answers both
  // with the default. A key that occurs twice is listed twice.
  std::vector<View<Char>> names;
  uint32_t c = sections.Find(section);
  if (c == kNoChunk) return names;
  const Parsed<Char>& parsed = sections.Parse(c);
  for (const Line& line : parsed.lines()) {
    if (line.kind == LineKind::kEntry) names.push_back(parsed.Name(line));
  }
  return names;
}

// The value of the first key called key in the first section called
// section, as it is read; nullopt when there is none.
template <typename Char>
std::optional<View<Char>> ReadValue(const Sections<Char>& sections, View<Char> section,
                                    View<Char> key) {
  uint32_t c = sections.Find(section);
  if (c == kNoChunk) return std::nullopt;
  const Parsed<Char>& parsed = sections.Parse(c);
  size_t entry = parsed.FindKey(0, key);
  if (entry == kNone) return std::nullopt;
  return parsed.Value(parsed.line(entry));
}

}  // namespace

uint32_t Transaction::GetInt(const char* section, const char* key, int32_t default_value) {
  // The value is read into a 30-character buffer, so only its first 29
  // characters count. An empty value gives the default.
  char text[30];
  // With "" as the default, a missing section or key comes back as length 0, just like an empty
  // value, so one test below covers all three. A null section or key is not refused: the number is
  // then read from the list of names that GetString returns.
  uint32_t length = GetString(section, key, "", text, sizeof text);
  // A negative default wraps modulo 2^32: -1 is returned as 4294967295.
  if (length == 0) return static_cast<uint32_t>(default_value);
  return ParseInteger(std::string_view(text, length));
}

// A null section is tested before a null key, so with both null the section names are listed and
// key is ignored.
uint32_t Transaction::GetString(const char* section, const char* key, const char* default_value,
                                char* buffer, uint32_t size) {
  if (buffer == nullptr) return 0;
  if (section == nullptr) return GetSectionNames(buffer, size);
  std::string_view section_name = TrimSpaces(section);
  // The body is compiled once per unit type and runs for the one the file uses. The views made
  // inside point into the sections' text or into local arguments, so the result is copied to
  // buffer before the lambda returns.
  return state_->Read()->Visit([&](auto& sections) -> uint32_t {
    using Char = UnitOf<decltype(sections)>;
    Arg<Char> name(section_name);
    if (key == nullptr) {
      std::vector<View<Char>> names = KeyNames(sections, name.get());
      if (names.empty()) return CopyString(DefaultText(default_value), buffer, size);
      return CopyList(
          [&](auto&& put) {
            for (View<Char> n : names) put(ToText(n));
          },
          buffer, size);
    }
    // The temporary Arg lives until the end of this statement, long enough for the search. The
    // view that comes back points into the file's text, not into the key.
    std::optional<View<Char>> value =
        ReadValue(sections, name.get(), Arg<Char>(TrimSpaces(key)).get());
    // Only a missing section or key takes the default. An entry "key=" has a value, the empty
    // text, and that is what is copied.
    if (!value) return CopyString(DefaultText(default_value), buffer, size);
    if constexpr (std::is_same_v<Char, char>) {
      return CopyString(*value, buffer, size);
    } else {
      return CopyString(ToText(*value), buffer, size);
    }
  });
}

bool Transaction::GetStrings(std::string_view section, const std::string_view* keys, size_t count,
                             std::string* values) {
  // Cleared before the lookup, so that a missing section or key leaves an empty text and not what
  // the caller had there.
  for (size_t i = 0; i < count; ++i) values[i].clear();
  std::string_view section_name = TrimSpaces(section);
  return state_->Read()->Visit([&](auto& sections) {
    using Char = UnitOf<decltype(sections)>;
    uint32_t c = sections.Find(Arg<Char>(section_name).get());
    if (c == kNoChunk) return false;
    // The keys in the file's units: views of the arguments for single-byte
    // text, converted once for UTF-16.
    std::vector<Text<Char>> converted;
    // Filled completely before key() hands out views into it: a later emplace_back could move the
    // strings and leave those views dangling.
    if constexpr (!std::is_same_v<Char, char>) {
      for (size_t i = 0; i < count; ++i) converted.emplace_back(Arg<Char>(keys[i]).get());
    }
    auto key = [&](size_t i) -> View<Char> {
      if constexpr (std::is_same_v<Char, char>) {
        return keys[i];
      } else {
        return converted[i];
      }
    };
    // The first entry of each key wins, as FindKey finds it.
    uint64_t found = 0;
    // Counts the keys still without a value, so the pass stops as soon as the last one is found
    // instead of reading the rest of the section.
    size_t left = count;
    const Parsed<Char>& parsed = sections.Parse(c);
    for (size_t l = 1; l < parsed.lines().size() && left > 0; ++l) {
      const Line& line = parsed.line(l);
      if (line.kind != LineKind::kEntry) continue;
      View<Char> name = parsed.Name(line);
      for (size_t i = 0; i < count; ++i) {
        // Bit i of found marks keys[i] as filled, which is why count may not exceed 64. With keys
        // "a" and "b", the line "B=1" sets bit 1 (found is 2), and a later "b=2" is passed over.
        if ((found >> i & 1) != 0 || !internal::SameName(name, key(i))) continue;
        found |= uint64_t{1} << i;
        --left;
        if constexpr (std::is_same_v<Char, char>) {
          values[i].assign(parsed.Value(line));
        } else {
          values[i] = ToText(parsed.Value(line));
        }
        break;
      }
    }
    return true;
  });
}

std::vector<std::string> Transaction::SectionNames() {
  std::vector<std::string> names;
  state_->Read()->Visit([&](auto& sections) {
    sections.ForEachName([&](auto name) {
      if (!name.empty()) names.emplace_back(ToText(name));
    });
  });
  return names;
}

Transaction::NameList Transaction::SectionNamesWithoutZeros() {
  NameList list;
  state_->Read()->Visit([&](auto& sections) {
    sections.ForEachName([&](auto name) {
      if (name.empty()) return;
      auto text = ToText(name);
      // Tested on the converted text, since that is what the caller would have to pass back as a
      // zero-terminated name.
      if (std::string_view(text).find('\0') != std::string_view::npos) return;
      list.text.append(text);
      // Each end is also the start of the next name: "ab" and "cde" give the text "abcde" with
      // ends 2 and 5.
      list.ends.push_back(list.text.size());
    });
  });
  return list;
}

// Read() is evaluated first, so unreadable is looked at only after the file has been checked.
bool Transaction::FileExists() { return state_->Read()->exists || state_->unreadable; }

bool Transaction::SectionSpelling(const char* section, std::string* name) {
  if (section == nullptr) return false;
  std::string_view wanted = TrimSpaces(section);
  return state_->Read()->Visit([&](auto& sections) {
    using Char = UnitOf<decltype(sections)>;
    auto spelling = sections.Spelling(Arg<Char>(wanted).get());
    if (!spelling) return false;
    *name = ToText(*spelling);
    return true;
  });
}

uint32_t Transaction::GetSectionNames(char* buffer, uint32_t size) {
  if (buffer == nullptr) return 0;
  // A section with the empty name is left out: in a list of zero-terminated
  // names it would end the list.
  return state_->Read()->Visit([&](auto& sections) {
    return CopyList(
        [&](auto&& put) {
          sections.ForEachName([&](auto name) {
            if (!name.empty()) put(ToText(name));
          });
        },
        buffer, size);
  });
}

void DropKeptFiles() { KeptFiles::Instance().Clear(); }

uint64_t FileLoads() { return internal::LoadCount(); }

uint32_t GetInt(const char* section, const char* key, int32_t default_value,
                const std::string& path) {
  return Transaction(path).GetInt(section, key, default_value);
}

uint32_t GetString(const char* section, const char* key, const char* default_value, char* buffer,
                   uint32_t size, const std::string& path) {
  // Tested here as well as in the member, so that a call without a buffer returns before a
  // Transaction is set up.
  if (buffer == nullptr) return 0;
  return Transaction(path).GetString(section, key, default_value, buffer, size);
}

uint32_t GetSectionNames(char* buffer, uint32_t size, const std::string& path) {
  if (buffer == nullptr) return 0;
  return Transaction(path).GetSectionNames(buffer, size);
}

bool WriteString(const char* section, const char* key, const char* value, const std::string& path) {
  Transaction transaction(path);
  // Commit runs only when the write was recorded. If it was refused, the transaction ends without
  // Commit and the file stays as it was.
  return transaction.WriteString(section, key, value) && transaction.Commit();
}

bool WriteSection(const char* section, const char* keys, const std::string& path) {
  Transaction transaction(path);
  return transaction.WriteSection(section, keys) && transaction.Commit();
}

}  // namespace vqlog::profile
