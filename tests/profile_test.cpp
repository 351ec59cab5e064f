// The profile engine against the table of Windows behaviour, and what the
// table does not show: long values, files changed by others, UTF-16 files
// edited in place, key lists, the index the library writes, transactions and
// the copies the engine keeps of files.
#include "profile/profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"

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

TEST_F(ProfileTest, SeesARewriteOfTheSameSizeRightAfterTheLast) {
  // Both writes fall within one tick of the file system's clock: the file,
  // its size and its time are all the same. The content still counts.
  Put("[S]\r\nk=1\r\n");
  EXPECT_EQ(Get("S", "k"), "1");
  Put("[S]\r\nk=2\r\n");
  EXPECT_EQ(Get("S", "k"), "2");
  ASSERT_TRUE(profile::WriteString("S", "j", "3", path_));
  EXPECT_EQ(*Contents(), "[S]\r\nk=2\r\nj=3\r\n");
  Put("[S]\r\nk=4\r\nj=5\r\n");
  EXPECT_EQ(Get("S", "k"), "4");
  EXPECT_EQ(Get("S", "j"), "5");
}

// The stamp of the file at path; which file it is tells an append from a
// replacement.
platform::FileStamp StampAt(const std::string& path) {
  platform::FileStamp stamp;
  EXPECT_TRUE(platform::StampOf(path, &stamp)) << path;
  return stamp;
}

TEST_F(ProfileTest, AddsAtTheEndByAppendingAndReplacesTheFileForAnythingElse) {
  Put("[A]\r\na=1\r\n[B]\r\nb=2\r\n");
  uint64_t file = StampAt(path_).file;
  ASSERT_TRUE(profile::WriteString("B", "c", "3", path_));  // the last section
  ASSERT_TRUE(profile::WriteString("C", "d", "4", path_));  // a new section
  EXPECT_EQ(StampAt(path_).file, file) << "appended";
  ASSERT_TRUE(profile::WriteString("A", "e", "5", path_));  // not at the end
  EXPECT_NE(StampAt(path_).file, file) << "replaced";
  EXPECT_EQ(*Contents(), "[A]\r\na=1\r\ne=5\r\n[B]\r\nb=2\r\nc=3\r\n[C]\r\nd=4\r\n");
  EXPECT_EQ(test::Entries(folder_.path()), std::vector<std::string>{"profile.ini"});
}

TEST_F(ProfileTest, AReadOnlyFileIsWrittenOnlyWhereItCouldBeWrittenInPlace) {
  Put("[A]\r\na=1\r\n");
  namespace fs = std::filesystem;
  fs::permissions(path_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // The super-user may write a read-only file on Linux; nobody may on Windows.
  std::FILE* probe = std::fopen(path_.c_str(), "r+b");
  bool writable = probe != nullptr;
  if (probe != nullptr) std::fclose(probe);
  EXPECT_EQ(profile::WriteString("A", "a", "2", path_), writable);
  EXPECT_EQ(profile::WriteString("B", "b", "3", path_), writable);
  EXPECT_EQ(*Contents(), writable ? "[A]\r\na=2\r\n[B]\r\nb=3\r\n" : "[A]\r\na=1\r\n");
  fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(ProfileTest, DeletingASectionTakesTheBlankLinesBeforeItAndKeepsItsComments) {
  Put("[A]\r\na=1\r\n\r\n  \r\n[B]\r\n;note\r\nb=2\r\n\r\n[C]\r\nc=3");
  ASSERT_TRUE(profile::WriteSection("B", nullptr, path_));
  EXPECT_EQ(*Contents(), "[A]\r\na=1\r\n;note\r\n[C]\r\nc=3");
  ASSERT_TRUE(profile::WriteString("C", nullptr, nullptr, path_));
  EXPECT_EQ(*Contents(), "[A]\r\na=1\r\n;note\r\n");
}

class TransactionTest : public ProfileTest {};

TEST_F(TransactionTest, ReadsItsOwnWritesAndStoresThemAtCommit) {
  Put("[A]\r\na=1\r\n");
  profile::Transaction t(path_);
  ASSERT_TRUE(t.WriteString("A", "a", "2"));
  ASSERT_TRUE(t.WriteString("B", "b", "3"));
  ASSERT_TRUE(t.WriteSection("A", nullptr));
  char buffer[16];
  EXPECT_EQ(t.GetString("B", "b", "", buffer, sizeof buffer), 1u);
  EXPECT_STREQ(buffer, "3");
  EXPECT_EQ(t.GetInt("A", "a", 9), 9u);
  EXPECT_EQ(*Contents(), "[A]\r\na=1\r\n") << "nothing before the commit";
  ASSERT_TRUE(t.Commit());
  EXPECT_EQ(*Contents(), "[B]\r\nb=3\r\n");
}

TEST_F(TransactionTest, OneLeftWithoutCommitChangesNothing) {
  Put("[A]\r\na=1\r\n");
  {
    profile::Transaction t(path_);
    ASSERT_TRUE(t.WriteString("A", "a", "2"));
  }
  EXPECT_EQ(*Contents(), "[A]\r\na=1\r\n");
  EXPECT_EQ(Get("A", "a"), "1");
  {
    profile::Transaction t(folder_ / "missing.ini");
    ASSERT_TRUE(t.WriteSection("A", nullptr));
  }
  EXPECT_FALSE(test::Exists(folder_ / "missing.ini"));
}

TEST_F(TransactionTest, StoresItsWritesOnWhatAnotherWriterStoredMeanwhile) {
  Put("[A]\r\na=1\r\n");
  profile::Transaction t(path_);
  ASSERT_TRUE(t.WriteString("A", "b", "2"));
  ASSERT_TRUE(profile::WriteString("C", "c", "3", path_));  // someone else, first
  ASSERT_TRUE(t.Commit());
  EXPECT_EQ(*Contents(), "[A]\r\na=1\r\nb=2\r\n[C]\r\nc=3\r\n");
}

TEST_F(TransactionTest, AWriteThatChangesNothingOnTheKeptCopyStillMeetsTheFileAsItIs) {
  ASSERT_TRUE(profile::WriteString("S", "k", "1", path_));
  std::filesystem::remove(path_);  // someone removes it
  ASSERT_TRUE(profile::WriteString("S", "k", "1", path_));
  EXPECT_EQ(*Contents(), "[S]\r\nk=1\r\n");
  Put("[S]\r\nk=2\r\n");  // someone rewrites it
  ASSERT_TRUE(profile::WriteString("S", "k", "1", path_));
  EXPECT_EQ(*Contents(), "[S]\r\nk=1\r\n");
}

// Reserves: a comment line of a given width that a key the section lacks
// takes in place. Each case writes key "f" with value "12" into section S at
// width 8 (";" and 7 blanks), on the file before.
struct ReserveCase {
  const char* name;
  std::string before;
  std::string after;
  bool in_place;  // the file kept its identity and size
};

const std::string kR = ";       ";  // a reserve of width 8, as written

const ReserveCase kReserveCases[] = {
    {"filled in place", "[S]\r\na=1\r\n" + kR + "\r\n[T]\r\n" + kR + "\r\n",
     "[S]\r\na=1\r\nf=12    \r\n[T]\r\n" + kR + "\r\n", true},
    {"a half-written one is taken again", "[S]\r\na=1\r\n;=99    \r\n",
     "[S]\r\na=1\r\nf=12    \r\n", true},
    {"after a UTF-8 mark", "\xEF\xBB\xBF[S]\r\na=1\r\n" + kR + "\r\n",
     "\xEF\xBB\xBF[S]\r\na=1\r\nf=12    \r\n", true},
    {"the first of two after the last entry", "[S]\r\na=1\r\n;x\r\n" + kR + "\r\n" + kR + "\r\n",
     "[S]\r\na=1\r\n;x\r\nf=12    \r\n" + kR + "\r\n", true},
    {"none after the last entry", "[S]\r\n" + kR + "\r\na=1\r\n",
     "[S]\r\n" + kR + "\r\na=1\r\nf=12\r\n", false},
    {"a comment of another width", "[S]\r\na=1\r\n;      \r\n", "[S]\r\na=1\r\nf=12\r\n;      \r\n",
     false},
    {"a comment that ends in text", "[S]\r\na=1\r\n;  note\r\n",
     "[S]\r\na=1\r\nf=12\r\n;  note\r\n", false},
    {"the key is there already", "[S]\r\nf=1\r\n" + kR + "\r\n", "[S]\r\nf=12\r\n" + kR + "\r\n",
     false},
    {"no such section", "[T]\r\n" + kR + "\r\n", "[T]\r\n" + kR + "\r\n[S]\r\nf=12\r\n", false},
};

TEST_F(TransactionTest, AKeyTakesAReserveInPlaceWhereItFits) {
  for (const ReserveCase& c : kReserveCases) {
    SCOPED_TRACE(c.name);
    Put(c.before);
    platform::FileStamp before = StampAt(path_);
    profile::Transaction t(path_);
    ASSERT_TRUE(t.WriteStringInReserve("S", "f", "12", 8));
    char buffer[16];
    EXPECT_EQ(t.GetString("S", "f", "", buffer, sizeof buffer), 2u);
    ASSERT_TRUE(t.Commit());
    EXPECT_EQ(*Contents(), c.after);
    platform::FileStamp after = StampAt(path_);
    EXPECT_EQ(after.file == before.file && after.size == before.size, c.in_place);
    EXPECT_NE(after, before);
    EXPECT_EQ(Get("S", "f"), "12");
    if (c.in_place) {
      EXPECT_EQ(Get("S", nullptr), "a\0f\0"s);
    }
  }
}

TEST_F(TransactionTest, AKeyTakesAReserveInPlaceInAUtf16File) {
  const std::u16string head = u";\u4E2D\r\n[S]\r\na=\u6587\r\n";
  Put(Utf16File(head + u";       \r\n[T]\r\n"));
  platform::FileStamp before = StampAt(path_);
  profile::Transaction t(path_);
  ASSERT_TRUE(t.WriteStringInReserve("S", "f", "12", 8));
  ASSERT_TRUE(t.Commit());
  EXPECT_TRUE(SameBytes(*Contents(), Utf16File(head + u"f=12    \r\n[T]\r\n")));
  EXPECT_EQ(StampAt(path_).file, before.file);
  EXPECT_EQ(Get("S", "f"), "12");
}

// Anything else in the same batch, or a value too long for it, and the file
// is replaced, the reserve taken or left alike.
TEST_F(TransactionTest, AReserveTakenWithOtherChangesReplacesTheFile) {
  Put("[S]\r\na=1\r\n" + kR + "\r\n[T]\r\nt=1\r\n");
  {
    profile::Transaction t(path_);
    ASSERT_TRUE(t.WriteStringInReserve("S", "f", "12", 8));
    ASSERT_TRUE(t.WriteString("T", "u", "2"));
    ASSERT_TRUE(t.Commit());
  }
  EXPECT_EQ(*Contents(), "[S]\r\na=1\r\nf=12    \r\n[T]\r\nt=1\r\nu=2\r\n");
  Put("[S]\r\na=1\r\n" + kR + "\r\n");
  ASSERT_TRUE(profile::WriteString("S", "a", "2", path_));
  {
    profile::Transaction t(path_);
    ASSERT_TRUE(t.WriteStringInReserve("S", "long", "123456", 8));
    ASSERT_TRUE(t.Commit());
  }
  EXPECT_EQ(*Contents(), "[S]\r\na=2\r\nlong=123456\r\n" + kR + "\r\n");
  {
    profile::Transaction t(path_);
    ASSERT_TRUE(t.WriteStringInReserve("S", "b", "\n[X]", 8));
    ASSERT_TRUE(t.Commit());
  }
  EXPECT_EQ(*Contents(), "[S]\r\na=2\r\nlong=123456\r\nb=\n[X]\r\n" + kR + "\r\n");
  EXPECT_EQ(Get(nullptr, nullptr), "S\0X\0"s);
}

// Writes in place one after the other, however quick, each give the file a
// stamp of its own: a copy kept of any earlier version is seen to be old.
TEST_F(TransactionTest, EveryWriteInPlaceGivesTheFileANewStamp) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "[S" + std::to_string(i) + "]\r\n" + kR + "\r\n";
  Put(text);
  std::vector<platform::FileStamp> stamps = {StampAt(path_)};
  for (int i = 0; i < 20; ++i) {
    std::string section = "S" + std::to_string(i);
    profile::Transaction t(path_);
    ASSERT_TRUE(t.WriteStringInReserve(section.c_str(), "f", std::to_string(i).c_str(), 8));
    ASSERT_TRUE(t.Commit());
    stamps.push_back(StampAt(path_));
  }
  for (size_t i = 0; i < stamps.size(); ++i) {
    for (size_t j = i + 1; j < stamps.size(); ++j) EXPECT_NE(stamps[i], stamps[j]) << i << " " << j;
  }
}

// A deletion that names the width takes the section's reserves, and only
// them, with it.
TEST_F(TransactionTest, ADeletionTakesTheSectionsReserves) {
  Put("[A]\r\na=1\r\n[S]\r\ns=1\r\n;keep\r\n" + kR + "\r\n[T]\r\n");
  profile::Transaction t(path_);
  ASSERT_TRUE(t.DeleteSectionAndReserves("s", 8));
  ASSERT_TRUE(t.Commit());
  EXPECT_EQ(*Contents(), "[A]\r\na=1\r\n;keep\r\n[T]\r\n");
}

TEST_F(TransactionTest, RefreshTakesInWhatOthersChanged) {
  Put("[A]\r\na=1\r\n");
  profile::Transaction t(path_);
  ASSERT_TRUE(profile::WriteString("A", "a", "2", path_));
  EXPECT_EQ(t.GetInt("A", "a", 0), 1u) << "its own copy until then";
  t.Refresh();
  EXPECT_EQ(t.GetInt("A", "a", 0), 2u);
}

// Another writer's change (here the file written by hand) is taken in once
// the reads since the file was read have parsed as much text as it holds:
// a walk that refreshes after every section does not read the file again at
// every step.
TEST_F(TransactionTest, RefreshTakesInAnotherWritersChangeOnceItsReadsHaveCostARead) {
  Put("[A]\r\na=1\r\n[B]\r\nb=1\r\n[C]\r\nc=1\r\n[D]\r\nd=1\r\n");
  profile::Transaction t(path_);
  EXPECT_EQ(t.GetInt("A", "a", 0), 1u);
  Put("[A]\r\na=22\r\n[B]\r\nb=22\r\n[C]\r\nc=22\r\n[D]\r\nd=22\r\n");
  uint64_t loads = profile::FileLoads();
  for (const char* section : {"B", "C", "D"}) {
    // Refresh looks at the file every 10 ms at most.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    t.Refresh();
    char key[2] = {static_cast<char>(section[0] - 'A' + 'a'), '\0'};
    EXPECT_EQ(t.GetInt(section, key, 0), 1u) << section << ": the copy it began with";
  }
  EXPECT_EQ(profile::FileLoads(), loads);
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  t.Refresh();
  EXPECT_EQ(profile::FileLoads(), loads + 1);
  EXPECT_EQ(t.GetInt("A", "a", 0), 22u);
}

// The whole names are those of the list, which cannot tell a zero byte in a
// name from the end of one; the empty name is in neither.
TEST_F(TransactionTest, SectionNamesAreTheListsNamesWhole) {
  Put("[a]\r\n[\0x]\r\n[]\r\n[ b\0c ]\r\nk=v\r\n[\r\n[A]"s);
  profile::Transaction t(path_);
  EXPECT_EQ(t.SectionNames(), (std::vector<std::string>{"a", "\0x"s, "b\0c"s, "A"}));
  char list[32];
  uint32_t length = t.GetSectionNames(list, sizeof list);
  EXPECT_EQ(std::string(list, length + 1), "a\0\0x\0b\0c\0A\0\0"s);
}

// Random files and writes: a transaction, the functions one by one on a
// file read anew each time, and the functions one by one on the kept copy
// leave the same bytes and read the same values.
class RandomEditsTest : public ProfileTest {
 protected:
  std::mt19937 random_{20240607};

  template <size_t N>
  const char* Pick(const char* const (&choices)[N]) {
    return choices[std::uniform_int_distribution<size_t>(0, N - 1)(random_)];
  }
  bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }

  std::string RandomFile() {
    static const char* const kPieces[] = {
        "[A]\r\n",     "[b]\r\n",     "[ a ]\r\n",    "[C]",          "[D]\n",
        "k=1\r\n",     " K = 2 \r\n", "x=\r\n",       ";c\r\n",       "\r\n",
        "  \r\n",      "j=v\n",       "\r",           "text\r\n",     "=e\r\n",
        "m=\"q\"\r\n", "k=3",         ";       \r\n", ";       \r\n", ";=1     \r\n"};
    std::string text;
    int pieces = std::uniform_int_distribution<int>(0, 14)(random_);
    for (int i = 0; i < pieces; ++i) text += Pick(kPieces);
    return text;
  }

  struct Op {
    int kind;  // 0 set, 1 delete key, 2 delete section, 3 delete section, 4 replace section,
               // 5 set in a reserve of width 8, 6 delete section and its reserves
    const char* section;
    const char* key;
    const char* value;
  };

  Op RandomOp() {
    static const char* const kSections[] = {"A", "a", "b", "C", "D", "E", " A ", "new"};
    static const char* const kKeys[] = {"k", "K", "j", "new", "x", ";c", "m", "w"};
    static const char* const kValues[] = {
        "1", "2", "", "v v", "x\r\ny=1", "z\n[E]\nw=1", "\"q\"", "long value of the key"};
    return {std::uniform_int_distribution<int>(0, 6)(random_), Pick(kSections), Pick(kKeys),
            Pick(kValues)};
  }

  static constexpr char kKeyList[] = "p=1\0q=2\0";

  template <typename Target>
  static bool Perform(const Op& op, Target&& target) {
    switch (op.kind) {
      case 0:
        return target.WriteString(op.section, op.key, op.value);
      case 1:
        return target.WriteString(op.section, op.key, nullptr);
      case 2:
        return target.WriteString(op.section, nullptr, nullptr);
      case 3:
        return target.WriteSection(op.section, nullptr);
      case 4:
        return target.WriteSection(op.section, kKeyList);
      case 5:
        return target.WriteStringInReserve(op.section, op.key, op.value, 8);
      default:
        return target.DeleteSectionAndReserves(op.section, 8);
    }
  }

  // The free functions, on one file.
  struct OneByOne {
    std::string path;
    bool forget;
    bool WriteString(const char* s, const char* k, const char* v) {
      if (forget) profile::DropKeptFiles();
      return profile::WriteString(s, k, v, path);
    }
    bool WriteSection(const char* s, const char* keys) {
      if (forget) profile::DropKeptFiles();
      return profile::WriteSection(s, keys, path);
    }
    // Each alone in a transaction: in place wherever it can be.
    bool WriteStringInReserve(const char* s, const char* k, const char* v, size_t width) {
      if (forget) profile::DropKeptFiles();
      profile::Transaction t(path);
      return t.WriteStringInReserve(s, k, v, width) && t.Commit();
    }
    bool DeleteSectionAndReserves(const char* s, size_t width) {
      if (forget) profile::DropKeptFiles();
      profile::Transaction t(path);
      return t.DeleteSectionAndReserves(s, width) && t.Commit();
    }
  };

  static std::string Read(profile::Transaction& t, const char* section, const char* key) {
    std::string buffer(64, '\xCC');
    uint32_t n = t.GetString(section, key, "(d)", buffer.data(), 64);
    return buffer.substr(0, n);
  }
  static std::string Read(const std::string& path, const char* section, const char* key) {
    profile::Transaction t(path);
    return Read(t, section, key);
  }
};

TEST_F(RandomEditsTest, LeaveTheBytesOfTheCallsOneByOne) {
  static const char* const kReadSections[] = {"A", "a", "b", "C", "D", "E", "new", nullptr};
  static const char* const kReadKeys[] = {"k", "j", "x", "m", "w", "y", "p", nullptr};
  for (int round = 0; round < 80; ++round) {
    std::string initial = RandomFile();
    if (Chance(0.15)) {
      std::string wide = "\xFF\xFE";
      for (char c : initial) wide += std::string{c, '\0'};
      initial = wide;
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", file " + Escape(initial));
    std::string batched = folder_ / "batched.ini";
    std::string fresh = folder_ / "fresh.ini";
    std::string kept = folder_ / "kept.ini";
    bool exists = !Chance(0.1);
    for (const std::string& path : {batched, fresh, kept}) {
      std::filesystem::remove(path);
      if (exists) test::WriteFile(path, initial);
    }
    {
      profile::Transaction t(batched);
      OneByOne one_by_one{fresh, true};
      OneByOne on_kept{kept, false};
      int ops = std::uniform_int_distribution<int>(1, 12)(random_);
      for (int i = 0; i < ops; ++i) {
        Op op = RandomOp();
        SCOPED_TRACE("op " + std::to_string(i) + ": " + std::to_string(op.kind) + " [" +
                     op.section + "] " + op.key + "=" + Escape(op.value));
        ASSERT_TRUE(Perform(op, t));
        ASSERT_TRUE(Perform(op, one_by_one));
        ASSERT_TRUE(Perform(op, on_kept));
        if (Chance(0.3)) {
          const char* section = Pick(kReadSections);
          const char* key = Pick(kReadKeys);
          EXPECT_EQ(Read(t, section, key), Read(kept, section, key));
        }
        if (Chance(0.25)) {
          ASSERT_TRUE(t.Commit());
        }
      }
      ASSERT_TRUE(t.Commit());
    }
    std::optional<std::string> expected = ReadFileBytes(fresh);
    ASSERT_TRUE(expected.has_value());
    EXPECT_TRUE(SameBytes(ReadFileBytes(batched).value_or("<none>"), *expected));
    EXPECT_TRUE(SameBytes(ReadFileBytes(kept).value_or("<none>"), *expected));
    for (const char* section : kReadSections) {
      for (const char* key : kReadKeys) {
        std::string read = Read(batched, section, key);  // from the kept copy
        profile::DropKeptFiles();
        EXPECT_EQ(read, Read(batched, section, key))
            << (section ? section : "(null)") << "/" << (key ? key : "(null)");
      }
    }
    // Every section in file order, all keys in one pass, as GetString reads
    // each.
    profile::Transaction t(batched);
    std::vector<std::string_view> keys(std::begin(kReadKeys), std::end(kReadKeys) - 1);
    std::vector<std::string> values(keys.size());
    for (const std::string& name : t.SectionNames()) {
      EXPECT_TRUE(t.GetStrings(name, keys.data(), keys.size(), values.data())) << name;
      for (size_t k = 0; k < keys.size(); ++k) {
        std::string buffer(256, '\xCC');
        uint32_t n = t.GetString(name.c_str(), kReadKeys[k], "", buffer.data(), 256);
        EXPECT_EQ(values[k], buffer.substr(0, n)) << name << "/" << kReadKeys[k];
      }
    }
  }
}

}  // namespace
}  // namespace vqlog::profile_cases
