// The profile engine against the real Windows functions (under Wine in our
// builds). On every row of the table where Wine behaves as Windows, both give
// the same result, the same buffer bytes and the same file. On the other rows
// the real functions are held to what Wine is known to do, so its differences
// stay on record instead of loosening the engine's tests. The library's index
// written by either side is the golden file, and each side reads the other's.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "profile_cases.h"

namespace vqlog::profile_cases {
namespace {

uint32_t RealGetInt(const char* section, const char* key, int32_t default_value,
                    const std::string& path) {
  return GetPrivateProfileIntA(section, key, default_value, path.c_str());
}

uint32_t RealGetString(const char* section, const char* key, const char* default_value,
                       char* buffer, uint32_t size, const std::string& path) {
  return GetPrivateProfileStringA(section, key, default_value, buffer, size, path.c_str());
}

uint32_t RealGetSectionNames(char* buffer, uint32_t size, const std::string& path) {
  return GetPrivateProfileSectionNamesA(buffer, size, path.c_str());
}

bool RealWriteString(const char* section, const char* key, const char* value,
                     const std::string& path) {
  return WritePrivateProfileStringA(section, key, value, path.c_str()) != FALSE;
}

bool RealWriteSection(const char* section, const char* keys, const std::string& path) {
  return WritePrivateProfileSectionA(section, keys, path.c_str()) != FALSE;
}

const Functions kWindows = {&RealGetInt, &RealGetString, &RealGetSectionNames, &RealWriteString,
                            &RealWriteSection};

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class ProfileOracleTest : public testing::TestWithParam<Case> {};

TEST_P(ProfileOracleTest, MatchesTheRealFunctions) {
  const Case& c = GetParam();
  ASSERT_TRUE(c.error.empty()) << c.error;
  if (c.Utf16File() && GetACP() != 1252) {
    GTEST_SKIP() << "the table's texts are in code page 1252, this system's is " << GetACP();
  }
  const bool wine = UnderWine();
  const bool follows_wine = FollowsWine().count(c.id) != 0;
  test::TempFolder real_folder;
  Outcome real = RunCase(c, kWindows, real_folder, false);
  {
    SCOPED_TRACE(wine ? "the real functions, as Wine 8 is known to behave"
                      : "the real functions, as Windows is known to behave");
    ExpectOutcome(real, wine ? c.wine : c.expected, c);
  }
  if (wine ? c.wine_agrees || follows_wine : !follows_wine) {
    SCOPED_TRACE("our engine, byte for byte as the real functions");
    test::TempFolder our_folder;
    ExpectSameOutcome(RunCase(c, kEngine, our_folder, true), real);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileOracleTest, testing::ValuesIn(LoadCases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.id; });

class ProfileOracleFileTest : public testing::Test {
 protected:
  test::TempFolder our_folder_;
  test::TempFolder real_folder_;
  std::string ours_ = our_folder_ / "profile.ini";
  std::string real_ = real_folder_ / "profile.ini";
};

TEST_F(ProfileOracleFileTest, GetIntReadsValuesAsTheRealFunction) {
  for (const IntegerCase& c : kIntegerCases) {
    SCOPED_TRACE(c.value);
    std::string file = std::string("[S]\r\nk=") + c.value + "\r\n";
    test::WriteFile(ours_, file);
    test::WriteFile(real_, file);
    uint32_t real = RealGetInt("S", "k", 77, real_);
    if (UnderWine()) {
      EXPECT_EQ(real, c.expected) << "as Wine 8 was seen to read it";
    }
    EXPECT_EQ(profile::GetInt("S", "k", 77, ours_), real);
  }
}

TEST_F(ProfileOracleFileTest, WriteSectionWithKeysAsTheRealFunction) {
  for (const SectionCase& c : SectionCases()) {
    if (!c.wine_agrees && UnderWine()) continue;
    SCOPED_TRACE(c.name);
    for (const std::string& path : {ours_, real_}) {
      DeleteFileA(path.c_str());
      if (c.initial_file) test::WriteFile(path, *c.initial_file);
    }
    ASSERT_TRUE(RealWriteSection(c.section, c.keys.data(), real_));
    ASSERT_TRUE(profile::WriteSection(c.section, c.keys.data(), ours_));
    EXPECT_TRUE(SameBytes(*ReadFileBytes(ours_), *ReadFileBytes(real_)));
    EXPECT_TRUE(SameBytes(*ReadFileBytes(ours_), c.file_after));
  }
}

TEST_F(ProfileOracleFileTest, KeepsTheLineOfAnUnchangedValue) {
  const std::string file = "[A]\r\n  a = 1 \r\nb=\"2\"";
  test::WriteFile(ours_, file);
  test::WriteFile(real_, file);
  // Exactly what the file holds, quotes included: nothing is written.
  ASSERT_TRUE(RealWriteString("A", "a", "1", real_));
  ASSERT_TRUE(RealWriteString("A", "B", "\"2\"", real_));
  ASSERT_TRUE(profile::WriteString("A", "a", "1", ours_));
  ASSERT_TRUE(profile::WriteString("A", "B", "\"2\"", ours_));
  EXPECT_TRUE(SameBytes(*ReadFileBytes(real_), file));
  EXPECT_TRUE(SameBytes(*ReadFileBytes(ours_), file));
}

TEST_F(ProfileOracleFileTest, BothWriteTheGoldenIndex) {
  std::optional<std::string> golden = ReadFileBytes(test::TestDataPath("index-golden.db"));
  ASSERT_TRUE(golden.has_value());
  ASSERT_TRUE(WriteIndexDay(kWindows, real_));
  ASSERT_TRUE(WriteIndexDay(kEngine, ours_));
  EXPECT_TRUE(SameBytes(*ReadFileBytes(real_), *golden));
  EXPECT_TRUE(SameBytes(*ReadFileBytes(ours_), *golden));
}

// Everything a reader of the index can ask: the section list, each section's
// key list, every value and STEP_TRACE as a number.
std::vector<std::string> ReadIndex(const Functions& f, const std::string& path) {
  std::vector<std::string> seen;
  std::string buffer(4096, '\0');
  auto size = static_cast<uint32_t>(buffer.size());
  uint32_t length = f.get_section_names(buffer.data(), size, path);
  std::string sections = buffer.substr(0, length);
  seen.push_back(sections);
  for (const char* section = sections.c_str(); *section != '\0';
       section += std::strlen(section) + 1) {
    length = f.get_string(section, nullptr, "", buffer.data(), size, path);
    std::string keys = buffer.substr(0, length);
    seen.push_back(keys);
    for (const char* key = keys.c_str(); *key != '\0'; key += std::strlen(key) + 1) {
      length = f.get_string(section, key, "(none)", buffer.data(), size, path);
      seen.push_back(std::string(section) + "/" + key + "=" + buffer.substr(0, length));
    }
    seen.push_back("STEP_TRACE " + std::to_string(f.get_int(section, "STEP_TRACE", -1, path)));
  }
  return seen;
}

TEST_F(ProfileOracleFileTest, EachSideReadsTheOthersIndex) {
  ASSERT_TRUE(WriteIndexDay(kWindows, real_));
  ASSERT_TRUE(WriteIndexDay(kEngine, ours_));
  std::vector<std::string> real_reads_real = ReadIndex(kWindows, real_);
  ASSERT_GT(real_reads_real.size(), 1u);
  EXPECT_EQ(ReadIndex(kWindows, ours_), real_reads_real);
  EXPECT_EQ(ReadIndex(kEngine, real_), real_reads_real);
  EXPECT_EQ(ReadIndex(kEngine, ours_), real_reads_real);
}

}  // namespace
}  // namespace vqlog::profile_cases
