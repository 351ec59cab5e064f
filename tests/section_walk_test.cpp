// The walk over a profile file's sections that reads the file as it goes:
// it gives the names and values that a Transaction on the same file gives,
// whatever the text holds and wherever its reads cut it.
#include "profile/section_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "profile/profile.h"
#include "profile_cases.h"

namespace vqlog::profile_cases {
namespace {

using namespace std::string_literals;

// Every section as one text: its name and each key's value.
using Listing = std::vector<std::string>;

std::string Row(std::string_view name, const std::vector<std::string>& values) {
  std::string row(name);
  for (const std::string& value : values) row.append("|").append(value);
  return row;
}

// The keys of the file's sections as the Transaction lists them (at most
// 64), with one that no section has.
std::vector<std::string> KeysOf(const std::string& path) {
  profile::Transaction index(path);
  std::vector<std::string> keys = {"absent"};
  std::vector<char> buffer(1 << 20);
  for (const std::string& name : index.SectionNames()) {
    uint32_t n = index.GetString(name.c_str(), nullptr, "", buffer.data(),
                                 static_cast<uint32_t>(buffer.size()));
    for (size_t at = 0; at < n && keys.size() < 64;) {
      std::string key(buffer.data() + at);
      at += key.size() + 1;
      bool known = false;
      for (const std::string& k : keys) known = known || k == key;
      if (!known && !key.empty()) keys.push_back(key);
    }
  }
  return keys;
}

Listing ThroughTransaction(const std::string& path, const std::vector<std::string_view>& keys) {
  profile::Transaction index(path);
  profile::Transaction::NameList names = index.SectionNamesWithoutZeros();
  Listing rows;
  std::vector<std::string> values(keys.size());
  for (size_t i = 0; i < names.size(); ++i) {
    index.GetStrings(names[i], keys.data(), keys.size(), values.data());
    rows.push_back(Row(names[i], values));
  }
  return rows;
}

Listing ThroughWalk(const std::string& path, const std::vector<std::string_view>& keys) {
  profile::SectionWalk walk(path, {}, keys.data(), keys.size());
  Listing rows;
  std::vector<std::string> values(keys.size());
  std::string_view name;
  while (walk.Next(&name, values.data())) rows.push_back(Row(name, values));
  return rows;
}

void ExpectSameAsTransaction(const std::string& path, const std::string& label) {
  std::vector<std::string> keys = KeysOf(path);
  std::vector<std::string_view> views(keys.begin(), keys.end());
  profile::DropKeptFiles();
  Listing expected = ThroughTransaction(path, views);
  profile::DropKeptFiles();
  EXPECT_EQ(ThroughWalk(path, views), expected) << label;
}

// Every file of the table of Windows behaviour, read as the Transaction
// reads it.
TEST(SectionWalkTest, ListsEveryFileOfTheBehaviourTableAsATransactionDoes) {
  test::TempFolder folder;
  std::string path = folder / "walk.ini";
  size_t files = 0;
  for (const Case& c : LoadCases()) {
    ASSERT_TRUE(c.error.empty()) << c.error;
    if (!c.initial_file) continue;
    test::WriteFile(path, *c.initial_file);
    ExpectSameAsTransaction(path, c.id);
    ++files;
  }
  EXPECT_GT(files, 50u);
}

TEST(SectionWalkTest, ListsTheCasesATableOfFilesMayLackAsATransactionDoes) {
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"a second section of a name, in another case",
       "[s]\r\na=1\r\n[t]\r\na=2\r\n[S]\r\na=3\r\nb=4\r\n[s]\r\nb=5\r\n"},
      {"lines before the first header, an empty name, a name with a zero",
       "a=0\r\n[]\r\na=1\r\n[x\0y]\r\na=2\r\n[z]\r\na=3\r\n"s},
      {"lone CRs and LFs, blanks, quotes, a second entry of a key",
       "\t[ q ]  tail\ra = \"v\" \n;a=c\na=w\r\r\n b= 'x'\n[r]\nb=\"y\nc=\0z\n"s},
      {"a UTF-8 mark", "\xEF\xBB\xBF[m]\r\na=1\r\n[n]\r\na=2"},
      {"UTF-16", "\xFF\xFE[\0u\0]\0\r\0\n\0a\0=\0\xE9\0\r\0\n\0"s},
      {"no header at all", "a=1\r\nb=2\r\n"},
  };
  test::TempFolder folder;
  std::string path = folder / "walk.ini";
  for (const auto& c : cases) {
    test::WriteFile(path, c.text);
    ExpectSameAsTransaction(path, c.label);
  }
}

// A text of some megabytes, cut by the walk's reads anywhere: inside a CR LF
// pair, a header, an entry, and a value longer than a read.
TEST(SectionWalkTest, AFileOfManyReadsListsAsATransactionAndIsNeverReadWhole) {
  std::string text;
  for (int i = 0; text.size() < (size_t{5} << 20); ++i) {
    std::string name = "{S" + std::to_string(i) + "}";
    text += "[" + name + "]\r\nREMOTE_STIME=" + std::to_string(i) + "\r\nOWNER_ID=" +
            std::string(static_cast<size_t>(i % 97), 'o') + "\r\n;" + std::string(33, ' ') + "\r\n";
    if (i == 3000) text += "BIG=" + std::string(size_t{3} << 19, 'b') + "\r\n";
  }
  test::TempFolder folder;
  std::string path = folder / "walk.ini";
  test::WriteFile(path, text);
  ExpectSameAsTransaction(path, "large");

  std::string_view keys[] = {"REMOTE_STIME", "BIG"};
  profile::DropKeptFiles();
  uint64_t loads = profile::FileLoads();
  ThroughWalk(path, {keys[0], keys[1]});
  EXPECT_EQ(profile::FileLoads(), loads) << "walked without a parsed copy";
}

}  // namespace
}  // namespace vqlog::profile_cases
