// What killed writers leave of a whole-file replacement ("<file>.<pid>.
// <random>.new") is swept: only names of that pattern, only plain files,
// and only when their writer is gone or they are old.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/support.h"
#include "vqlog.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vqlog {
namespace {

using test::Sep;
using test::TempFolder;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

std::string OwnPid() {
#ifdef _WIN32
  return std::to_string(GetCurrentProcessId());
#else
  return std::to_string(getpid());
#endif
}

// A process number that no process has (beyond Linux's pid_max and not a
// Windows one, which are multiples of four).
constexpr char kGonePid[] = "999999999";

TEST(LeftoversTest, StartUpSweepsTheIndexLeftoversOfGoneWritersOnly) {
  TempFolder root;
  std::string log = root / "VQLog";
  test::MakeFolder(log);
  test::WriteFile(log + Sep() + "VQIndex.db", "[s]\r\nREMOTE_STIME=5\r\n");
  const std::string kept[] = {
      "VQIndex.db." + OwnPid() + ".0123456789abcdef.new",  // a writer that runs
      "VQIndex.db.backup.new",                             // not our pattern
      "VQIndex.db.999999999.0123456789abcdeg.new",         // not hex
      "VQOther.db.999999999.new",                          // another file's
  };
  const std::string swept[] = {
      std::string("VQIndex.db.") + kGonePid + ".0123456789abcdef.new",
      std::string("VQIndex.db.") + kGonePid + ".new",  // as earlier versions named them
  };
  for (const std::string& name : kept) test::WriteFile(log + Sep() + name, "kept");
  for (const std::string& name : swept) test::WriteFile(log + Sep() + name, "left over");
  dlVQLogInitData(root.path().c_str());
  EXPECT_THAT(test::Entries(log),
              UnorderedElementsAre("VQIndex.db", kept[0], kept[1], kept[2], kept[3]));
}

TEST(LeftoversTest, ASystemWriteSweepsTheLeftoversOfItsSessionFolder) {
  TempFolder root;
  dlVQLogInitData(root.path().c_str());
  SessionRecord r = {};
  r.guid = "s";
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1);
  std::string session = root / "VQLog" + Sep() + "s";
  std::string left = std::string("VQSystem.log.") + kGonePid + ".fedcba9876543210.new";
  test::WriteFile(session + Sep() + left, "left over");
  LogEntry e = {"s", "block", 5, 0};
  ASSERT_EQ(dlVQLogWrite(LOG_SYSTEM, &e), 1);
  EXPECT_THAT(test::Entries(session), ElementsAre("VQSystem.log"));
}

}  // namespace
}  // namespace vqlog
