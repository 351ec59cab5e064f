// Where a file system's times are coarse and it gives a replaced file's
// number to the next new one, a stamp cannot tell one version of the index
// from another. A process's kept copy of an earlier version must still never
// be written back over what others wrote since.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/fault_injection.h"
#include "profile/documents.h"
#include "profile/profile.h"
#include "support/support.h"
#include "vqlog.h"

namespace vqlog {
namespace {

using profile::internal::KeptFiles;
using test::TempFolder;

class IndexVersionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dlVQLogInitData(root_.path().c_str());
    platform::ForceEqualStamps(true);
  }
  void TearDown() override {
    platform::ForceEqualStamps(false);
    KeptFiles::Instance().Clear();
  }

  std::string Index() const { return root_ / "VQLog" + test::Sep() + "VQIndex.db"; }

  int32_t Start(const char* guid) {
    SessionRecord r = {};
    r.guid = guid;
    r.ownerId = "op";
    return dlVQLogWrite(LOG_INDEX, &r);
  }
  int32_t Finish(const char* guid) {
    SessionRecord r = {};
    r.guid = guid;
    r.ownerId = "op";
    r.finished = 1;
    return dlVQLogWrite(LOG_INDEX, &r);
  }
  std::string FinishTime(const char* guid) {
    char buffer[64];
    profile::GetString(guid, "REMOTE_FTIME", "", buffer, sizeof buffer, Index());
    return buffer;
  }

  TempFolder root_;
};

// Process one restarts G from its copy, another finishes X in place and
// restarts G twice (same size, same stamp), then the first restarts G again
// from the copy it kept: X stays finished.
TEST_F(IndexVersionsTest, AKeptCopyOfAnEarlierVersionIsNeverWrittenBack) {
  ASSERT_EQ(Start("G"), 1);
  ASSERT_EQ(Start("X"), 1);
  ASSERT_EQ(Start("G"), 1);
  // The first process's copy, as it was after its restart.
  std::unique_ptr<profile::internal::Document> first = KeptFiles::Instance().Remove(Index());
  ASSERT_TRUE(first);
  std::string before = test::ReadFile(Index());
  ASSERT_EQ(Finish("X"), 1);
  ASSERT_EQ(Start("G"), 1);
  ASSERT_EQ(Start("G"), 1);
  ASSERT_EQ(test::ReadFile(Index()).size(), before.size());
  KeptFiles::Instance().Clear();
  KeptFiles::Instance().Put(Index(), std::move(first));
  ASSERT_EQ(Start("G"), 1);
  platform::ForceEqualStamps(false);
  KeptFiles::Instance().Clear();
  EXPECT_NE(FinishTime("X"), "");
  EXPECT_EQ(FinishTime("G"), "");
}

}  // namespace
}  // namespace vqlog
