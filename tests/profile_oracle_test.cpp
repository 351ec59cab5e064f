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
#include <utility>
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

// The library's index against a plain file that the real functions write
// from the same writes with the same times: the library's starts, finishes
// and debug lines, and a foreign write of the real functions into the
// library's index, read the same through the real functions, through our
// engine and through the library's own reader.
class IndexOracleTest : public testing::Test {
 protected:
  void SetUp() override { dlVQLogInitData(root_.path().c_str()); }

  // A start or a finish through the library, then the same writes with the
  // real functions into the plain file, at the time the library handed back.
  void Write(SessionRecord r) {
    ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1) << r.guid;
    const char* guid = r.guid;
    if (r.finished == 0) {
      ASSERT_TRUE(RealWriteSection(guid, nullptr, plain_));
      ASSERT_TRUE(
          RealWriteString(guid, "REMOTE_STIME", std::to_string(r.startTime).c_str(), plain_));
    } else {
      ASSERT_TRUE(
          RealWriteString(guid, "REMOTE_FTIME", std::to_string(r.finishTime).c_str(), plain_));
    }
    const std::pair<const char*, const char*> texts[] = {
        {"OWNER_ID", r.ownerId}, {"AGENT_PC", r.agentPc},       {"AGENT_IP", r.agentIp},
        {"AGENT_OS", r.agentOs}, {"REMOTE_MODE", r.remoteMode}, {"REMOTE_TYPE", r.remoteType},
    };
    for (const auto& [key, text] : texts) {
      if (text == nullptr) continue;
      ASSERT_TRUE(RealWriteString(guid, key, text, plain_));
    }
    ASSERT_TRUE(RealWriteString(guid, "STEP_TRACE", r.stepTrace != 0 ? "1" : "0", plain_));
  }

  void Finish(const char* guid, int32_t step_trace = 0) {
    SessionRecord r = {};
    r.guid = guid;
    r.finished = 1;
    r.stepTrace = step_trace;
    Write(r);
  }

  // The first debug line of a new GUID, which enters it in the index.
  void Debug(const char* guid) {
    LogEntry entry = {guid, "trace point", 7, 0};
    ASSERT_EQ(dlVQLogWrite(LOG_DEBUG, &entry), 1);
    test::RecordingViewer viewer;
    dlVQLogRead(LOG_INDEX, nullptr, viewer.window());
    int64_t start = 0;
    for (const auto& d : viewer.records()) {
      if (d.guid == guid) start = d.session.startTime;
    }
    ASSERT_NE(start, 0) << guid << " is not delivered";
    ASSERT_TRUE(RealWriteString(guid, "REMOTE_STIME", std::to_string(start).c_str(), plain_));
    ASSERT_TRUE(RealWriteString(guid, "STEP_TRACE", "1", plain_));
  }

  // The real functions keep a copy of a file while its time stamp is the
  // same: the library's writes may come within one step of that clock.
  static void ForgetRealCopies(const std::string& path) {
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
  }

  void ExpectSameReads() {
    ForgetRealCopies(ours_);
    ForgetRealCopies(plain_);
    std::vector<std::string> expected = ReadIndex(kWindows, plain_);
    ASSERT_GT(expected.size(), 1u);
    EXPECT_EQ(ReadIndex(kWindows, ours_), expected) << "the real functions on our index";
    EXPECT_EQ(ReadIndex(kEngine, ours_), expected) << "our engine on our index";
    EXPECT_EQ(ReadIndex(kEngine, plain_), expected) << "our engine on the plain file";

    test::RecordingViewer viewer;
    std::string names(4096, '\0');
    names.resize(RealGetSectionNames(names.data(), static_cast<uint32_t>(names.size()), plain_));
    std::vector<std::string> sections;
    for (const char* name = names.c_str(); *name != '\0'; name += std::strlen(name) + 1) {
      sections.emplace_back(name);
    }
    ASSERT_EQ(dlVQLogRead(LOG_INDEX, nullptr, viewer.window()),
              static_cast<int32_t>(sections.size()));
    auto plain = [&](const std::string& section, const char* key) {
      char buffer[256];
      RealGetString(section.c_str(), key, "", buffer, sizeof buffer, plain_);
      return std::string(buffer);
    };
    for (size_t i = 0; i < sections.size(); ++i) {
      const test::Delivered& d = viewer.records()[i];
      const std::string& s = sections[i];
      EXPECT_EQ(d.guid, s);
      EXPECT_EQ(std::to_string(d.session.startTime), plain(s, "REMOTE_STIME")) << s;
      EXPECT_EQ(d.session.finishTime == 0 ? "" : std::to_string(d.session.finishTime),
                plain(s, "REMOTE_FTIME"))
          << s;
      EXPECT_EQ(d.owner_id, plain(s, "OWNER_ID")) << s;
      EXPECT_EQ(d.agent_pc, plain(s, "AGENT_PC")) << s;
      EXPECT_EQ(d.agent_ip, plain(s, "AGENT_IP")) << s;
      EXPECT_EQ(d.agent_os, plain(s, "AGENT_OS")) << s;
      EXPECT_EQ(d.remote_mode, plain(s, "REMOTE_MODE")) << s;
      EXPECT_EQ(d.remote_type, plain(s, "REMOTE_TYPE")) << s;
      EXPECT_EQ(d.session.stepTrace,
                static_cast<int32_t>(RealGetInt(s.c_str(), "STEP_TRACE", 0, plain_)))
          << s;
    }
  }

  test::TempFolder root_;
  test::TempFolder plain_folder_;
  std::string ours_ = root_ / "VQLog" + "\\VQIndex.db";
  std::string plain_ = plain_folder_ / "VQIndex.db";
};

TEST_F(IndexOracleTest, TheLibrarysIndexReadsAsTheRealFunctionsWriteIt) {
  const char* first = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  const char* middle = "c0ffee00-1234-5678-9abc-def012345678";
  const char* last = "last session";
  SessionRecord partial = {};
  partial.guid = "partial";
  partial.agentPc = "PC 9";
  partial.agentOs = "";
  Write(test::SessionWithTexts(first, 0, 0));
  Write(test::SessionWithTexts("second", 0, 1));
  Write(test::SessionWithTexts(middle, 0, 0, "op 2"));
  Write(partial);
  Write(test::SessionWithTexts(last, 0, 1));
  Finish(first);
  SessionRecord moved = test::SessionWithTexts(middle, 1, 1, "op 3");
  moved.agentIp = "10.0.0.99";
  Write(moved);
  Finish(last, 1);
  Finish(middle);                              // a second finish
  Write(test::SessionWithTexts(first, 0, 1));  // a restart of a finished session
  Debug("A1B2C3D4-0000-1111-2222-333344445555");
  ExpectSameReads();

  // Someone else's write, with the real functions, into our index.
  ForgetRealCopies(ours_);
  ASSERT_TRUE(RealWriteString("second", "AGENT_PC", "PC-7 renamed by hand", ours_));
  ASSERT_TRUE(RealWriteString("second", "AGENT_PC", "PC-7 renamed by hand", plain_));
  Finish("second");
  Finish("partial", 1);
  Finish("A1B2C3D4-0000-1111-2222-333344445555");
  ExpectSameReads();
}

}  // namespace
}  // namespace vqlog::profile_cases
