// A live session's log changed by someone else between two of its records:
// the next record goes to the log that the log's path names then, never
// into one deleted, replaced, moved or linked meanwhile (where the library
// keeps a log open between records, and where it opens it for each one),
// and never after a torn record that a rewrite left at the length it knew.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "support/support.h"
#include "vqlog.h"

namespace vqlog {
namespace {

namespace fs = std::filesystem;
using test::Sep;
using test::TempFolder;

constexpr char kGuid[] = "{LIVE}";
constexpr char kOther[] = "{OTHER}";

class LiveLogTest : public ::testing::Test {
 public:
  void SetUp() override {
    dlVQLogInitData(root_.path().c_str());
    for (const char* guid : {kGuid, kOther}) {
      SessionRecord start = {};
      start.guid = guid;
      ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);
    }
    test::MakeFolder(outside_);
    test::WriteFile(secret_, "outside bytes");
  }

  int32_t Write(const char* text, const char* guid = kGuid) {
    LogEntry entry = {guid, text, 0, 0};
    return dlVQLogWrite(LOG_MESSAGE, &entry);
  }

  std::string Session(const char* guid = kGuid) const {
    return root_ / "VQLog" + Sep() + guid;
  }
  std::string Log(const char* guid = kGuid) const {
    return Session(guid) + Sep() + "VQMessage.log";
  }

  TempFolder root_;
  std::string outside_ = root_ / "outside";
  std::string secret_ = outside_ + Sep() + "secret";
};

// What the log's bytes hold: each text of the records there, in order.
bool Holds(const std::string& bytes, std::initializer_list<const char*> texts) {
  size_t at = 0;
  for (const char* text : texts) {
    at = bytes.find(text, at);
    if (at == std::string::npos) return false;
  }
  size_t records = 0;
  for (size_t i = 0; (i = bytes.find("] ", i)) != std::string::npos; ++i) ++records;
  return records == texts.size();
}

TEST_F(LiveLogTest, TheNextRecordGoesToTheLogThatThePathNamesThen) {
  struct Case {
    const char* name;
    std::function<bool(LiveLogTest&)> change;  // false: the system cannot make it
    int32_t result;                            // of the next write
    const char* moved;  // where the first record's log is now, or null
  };
  auto rename = [](const std::string& from, const std::string& to) {
    std::error_code error;
    fs::rename(from, to, error);
    return !error;
  };
  const Case cases[] = {
      {"deleted", [](LiveLogTest& t) { return fs::remove(t.Log()); }, 1, nullptr},
      {"replaced by another session's log",
       [&](LiveLogTest& t) {
         return t.Write("other's", kOther) == 1 && rename(t.Log(kOther), t.Log());
       },
       1, nullptr},
      {"renamed in its folder",
       [&](LiveLogTest& t) { return rename(t.Log(), t.Session() + Sep() + "old.log"); }, 1,
       "old.log"},
      {"its folder moved away and made anew",
       [&](LiveLogTest& t) {
         return rename(t.Session(), t.root_ / "moved") && fs::create_directory(t.Session());
       },
       1, "moved"},
      {"its folder removed",
       [](LiveLogTest& t) { return fs::remove_all(t.Session()) > 0; }, 0, nullptr},
      {"reached by a second name",
       [](LiveLogTest& t) {
         std::error_code error;
         fs::create_hard_link(t.Log(), t.outside_ + Sep() + "second", error);
         return !error;
       },
       0, nullptr},
      {"rewritten in place to its length, its last record torn",
       [](LiveLogTest& t) {
         std::string bytes = test::ReadFile(t.Log());
         size_t second = 2 + (static_cast<unsigned char>(bytes[0]) |
                              static_cast<unsigned char>(bytes[1]) << 8);
         bytes[second] = static_cast<char>(bytes[second] + 10);  // longer than what follows
         test::WriteFile(t.Log(), bytes);
         return true;
       },
       1, nullptr},
      {"replaced by a link to an outside file",
       [&](LiveLogTest& t) {
         std::error_code error;
         fs::create_symlink(t.secret_, t.Session() + Sep() + "link", error);
         return !error && rename(t.Session() + Sep() + "link", t.Log());
       },
       0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RemoveTree(Session());
    test::RemoveTree(root_ / "moved");
    test::MakeFolder(Session());
    ASSERT_EQ(Write("first"), 1);
    ASSERT_EQ(Write("second"), 1);
    if (!c.change(*this)) {
      std::printf("skipped: %s: not here\n", c.name);
      continue;
    }
    EXPECT_EQ(Write("third"), c.result);
    if (c.moved != nullptr) {
      std::string moved = c.moved == std::string("moved")
                              ? root_ / "moved" + Sep() + "VQMessage.log"
                              : Session() + Sep() + c.moved;
      EXPECT_TRUE(Holds(test::ReadFile(moved), {"first", "second"})) << test::ReadFile(moved);
    }
    std::string now = test::ReadFile(Log());
    if (c.result == 1 && std::string(c.name) == "replaced by another session's log") {
      EXPECT_TRUE(Holds(now, {"other's", "third"})) << now;
    } else if (c.result == 1 && std::string(c.name).starts_with("rewritten")) {
      EXPECT_TRUE(Holds(now, {"first", "third"})) << now;
    } else if (c.result == 1) {
      EXPECT_TRUE(Holds(now, {"third"})) << now;
    } else {
      EXPECT_EQ(test::ReadFile(Log()).find("third"), std::string::npos);
    }
    EXPECT_EQ(test::ReadFile(secret_), "outside bytes");
    std::error_code error;
    fs::remove(outside_ + Sep() + "second", error);
  }
  // Once the second name is gone, the log is written again.
  test::RemoveTree(Session());
  test::MakeFolder(Session());
  ASSERT_EQ(Write("first"), 1);
  std::error_code error;
  fs::create_hard_link(Log(), outside_ + Sep() + "second", error);
  if (error) return;
  EXPECT_EQ(Write("refused"), 0);
  fs::remove(outside_ + Sep() + "second");
  EXPECT_EQ(Write("again"), 1);
  EXPECT_TRUE(Holds(test::ReadFile(Log()), {"first", "again"}));
}

}  // namespace
}  // namespace vqlog
