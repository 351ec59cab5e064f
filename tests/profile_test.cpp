// The profile engine against the table of Windows behaviour, and what the
// table does not show: long values, files changed by others, UTF-16 files
// edited in place, key lists, the index the library writes.
#include "platform/profile/profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "profile_cases.h"

namespace vqlog::profile_cases {
namespace {

using namespace std::string_literals;

class ProfileCaseTest : public testing::TestWithParam<Case> {};

TEST_P(ProfileCaseTest, BehavesAsWindows) {
  const Case& c = GetParam();
  ASSERT_TRUE(c.error.empty()) << c.error;
  const Outcome* expected = &c.expected;
  if (auto it = FollowsWine().find(c.id); it != FollowsWine().end()) {
    ASSERT_FALSE(c.wine_agrees) << "nothing to depart from";
    expected = &c.wine;
    RecordProperty("follows_wine", it->second);
  }
  test::TempFolder folder;
  ExpectOutcome(RunCase(c, kEngine, folder, true), *expected, c);
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileCaseTest, testing::ValuesIn(LoadCases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.id; });

class ProfileTest : public testing::Test {
 protected:
  void Put(const std::string& bytes) { test::WriteFile(path_, bytes); }
  std::optional<std::string> Contents() const { return ReadFileBytes(path_); }

  // The value GetString copies into a buffer of size bytes.
  std::string Get(const char* section, const char* key, uint32_t size = 256) {
    std::string buffer(size, kUntouched);
    uint32_t length = profile::GetString(section, key, "(default)", buffer.data(), size, path_);
    return buffer.substr(0, length);
  }

  test::TempFolder folder_;
  std::string path_ = folder_ / "profile.ini";
};

TEST_F(ProfileTest, ReadsLongValuesWholeCutOnlyByTheBuffer) {
  const std::string value(200000, 'v');
  ASSERT_TRUE(profile::WriteString("S", "k", value.c_str(), path_));
  EXPECT_TRUE(SameBytes(Get("S", "k", 200001), value));
  EXPECT_TRUE(SameBytes(Get("S", "k", 70000), value.substr(0, 69999)));
  EXPECT_TRUE(SameBytes(Get("S", "k", 65537), value.substr(0, 65536)));
}

TEST_F(ProfileTest, SeesTheFileAsItIsNow) {
  ASSERT_TRUE(profile::WriteString("S", "k", "1", path_));
  EXPECT_EQ(Get("S", "k"), "1");
  Put("[S]\r\nk=2\r\n");  // someone else rewrites it
  EXPECT_EQ(Get("S", "k"), "2");
  EXPECT_EQ(profile::GetInt("S", "k", 7, path_), 2u);
  std::filesystem::remove(path_);
  EXPECT_EQ(Get("S", "k"), "(default)");
  EXPECT_EQ(profile::GetInt("S", "k", 7, path_), 7u);
}

// The bytes of a UTF-16LE file with its mark.
std::string Utf16File(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

TEST_F(ProfileTest, EditsUtf16FilesInPlace) {
  // Characters the library's text may lack (on Windows, the code page's),
  // and a lone surrogate no conversion keeps: every other line stays exact.
  const std::u16string comment = u";\u4E2D\u6587 \U0001F600\r\n[S]\r\n";
  const std::u16string tail = u"; end \u00E9\r\n[T]\r\nt=\u4E2D\r\n";
  Put(Utf16File(comment + u"old=\xD800!\r\n" + tail));
  ASSERT_TRUE(profile::WriteString("S", "new", "x", path_));
  EXPECT_TRUE(SameBytes(*Contents(), Utf16File(comment + u"old=\xD800!\r\nnew=x\r\n" + tail)));
  ASSERT_TRUE(profile::WriteString("S", "old", "y", path_));
  EXPECT_TRUE(SameBytes(*Contents(), Utf16File(comment + u"old=y\r\nnew=x\r\n" + tail)));
  EXPECT_EQ(Get("S", "new"), "x");
}

TEST_F(ProfileTest, KeepsAUtf8MarkAndReadsPastIt) {
  Put("\xEF\xBB\xBF[S]\r\nk=v\r\n");
  EXPECT_EQ(Get("S", "k"), "v");
  ASSERT_TRUE(profile::WriteString("S", "j", "w", path_));
  EXPECT_TRUE(SameBytes(*Contents(), "\xEF\xBB\xBF[S]\r\nk=v\r\nj=w\r\n"));
  ASSERT_TRUE(profile::WriteSection("S", nullptr, path_));
  EXPECT_TRUE(SameBytes(*Contents(), "\xEF\xBB\xBF"));
}

TEST_F(ProfileTest, GetIntTakesBasePrefixesAndTheFirst29Characters) {
  for (const IntegerCase& c : kIntegerCases) {
    SCOPED_TRACE(c.value);
    Put("[S]\r\nk="s + c.value + "\r\n");
    EXPECT_EQ(profile::GetInt("S", "k", 77, path_), c.expected);
  }
}

TEST_F(ProfileTest, WriteSectionWithKeysReplacesTheEntries) {
  for (const SectionCase& c : SectionCases()) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    if (c.initial_file) Put(*c.initial_file);
    ASSERT_TRUE(profile::WriteSection(c.section, c.keys.data(), path_));
    EXPECT_TRUE(SameBytes(Contents().value_or("<none>"), c.file_after));
  }
}

TEST_F(ProfileTest, WritesTheGoldenIndex) {
  ASSERT_TRUE(WriteIndexDay(kEngine, path_));
  std::optional<std::string> golden = ReadFileBytes(test::TestDataPath("index-golden.db"));
  ASSERT_TRUE(golden.has_value());
  EXPECT_TRUE(SameBytes(*Contents(), *golden));
}

TEST_F(ProfileTest, LeavesAnUnchangedFileAlone) {
  Put("[S]\nk = v\n");
  // An hour back, so that a rewrite would show whatever the clock's grain.
  auto stamped = std::filesystem::last_write_time(path_) - std::chrono::hours(1);
  std::filesystem::last_write_time(path_, stamped);
  ASSERT_TRUE(profile::WriteString("S", "missing", nullptr, path_));
  ASSERT_TRUE(profile::WriteString("T", nullptr, nullptr, path_));
  ASSERT_TRUE(profile::WriteString("s", "K", "v", path_));  // the value it has
  EXPECT_EQ(std::filesystem::last_write_time(path_), stamped);
  EXPECT_EQ(*Contents(), "[S]\nk = v\n");
}

}  // namespace
}  // namespace vqlog::profile_cases
