// The log folder, the exports' checks and results, and record delivery.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "base/clock.h"
#include "base/log_folder.h"
#include "base/viewer.h"
#include "support/support.h"
#include "vqlog.h"

namespace vqlog {
namespace {

using test::DebugCapture;
using test::RecordingViewer;
using test::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The log folder's path and the viewer window are state of the whole process, so each test here
// first points the library at a fresh root of its own. SetUp sets only the path; the folder is
// created by the first write or by test::CreateLogFolder.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override { dlVQLogInitData(root_.path().c_str()); }

  std::string LogDir() const { return root_ / "VQLog"; }

  TempFolder root_;
  DebugCapture debug_;
};

TEST_F(FrameTest, InitDataPutsTheLogFolderBeneathTheRootWithoutCreatingIt) {
  EXPECT_EQ(LogFolder(), LogDir());
  EXPECT_FALSE(test::Exists(LogDir()));
}

TEST_F(FrameTest, InitDataIgnoresANullOrMissingRoot) {
  dlVQLogInitData(nullptr);
  EXPECT_EQ(LogFolder(), LogDir());
  dlVQLogInitData((root_ / "missing").c_str());
  EXPECT_EQ(LogFolder(), LogDir());
  EXPECT_THAT(debug_.lines(), IsEmpty());
}

TEST_F(FrameTest, TheLastSuccessfulInitDataWinsAndTheOldFolderStays) {
  ASSERT_EQ(test::CreateLogFolder(), 1);
  TempFolder other;
  dlVQLogInitData(other.path().c_str());
  EXPECT_EQ(LogFolder(), other / "VQLog");
  EXPECT_TRUE(test::IsFolder(LogDir()));
}

TEST_F(FrameTest, ARootWithATrailingSeparatorKeepsIt) {
  std::string root = root_.path() + test::Sep();
  dlVQLogInitData(root.c_str());
  EXPECT_EQ(LogFolder(), root + test::Sep() + "VQLog");
}

TEST_F(FrameTest, ARootThatIsAFileMakesWritesFail) {
  std::string file = root_ / "file";
  test::WriteFile(file, "x");
  dlVQLogInitData(file.c_str());
  EXPECT_EQ(LogFolder(), file + test::Sep() + "VQLog");
  // Type 7 with a null record succeeds when the folder can be made, so the 0 comes from the folder
  // alone. The root was accepted earlier because it exists, file or not.
  EXPECT_EQ(dlVQLogWrite(7, nullptr), 0);
  EXPECT_THAT(debug_.lines(), ElementsAre("FileException: LogFolder not found!\n"));
}

TEST_F(FrameTest, ARootLongerThan242CharactersIsIgnored) {
  // Build a real folder of exactly 242 characters, then one of 243.
  std::string root = root_.path();
  while (root.size() < 230) root += test::Sep() + std::string(8, 'd');
  // Each turn of the loop adds 9 characters and the last one starts below 230, so it ends at 238
  // at most. The separator makes that 239, which leaves at least 3 characters for the last name.
  root += test::Sep();
  root += std::string(242 - root.size(), 'e');
  ASSERT_EQ(root.size(), 242u);
  test::MakeFolder(root);
  std::string longer = root_.path() + test::Sep() + std::string(242 - root_.path().size(), 'f');
  ASSERT_EQ(longer.size(), 243u);
  test::MakeFolder(longer);

  dlVQLogInitData(longer.c_str());
  EXPECT_EQ(LogFolder(), LogDir());
  dlVQLogInitData(root.c_str());
  EXPECT_EQ(LogFolder(), root + test::Sep() + "VQLog");
}

TEST(LogFolderTest, TheDefaultIsTheLibraryFolderFollowedByVQLog) {
  std::string before = LogFolder();
  SetDefaultLogFolder("base");
  EXPECT_EQ(LogFolder(), "base" + test::Sep() + "VQLog");
  SetDefaultLogFolder("");
  EXPECT_EQ(LogFolder(), "VQLog");
  SetDefaultLogFolder(before);
}

TEST(LogFolderTest, JoinPathKeepsPathsWithin259Characters) {
  std::string path;
  // The separator counts: 100 + 1 + 158 is 259 and fits, 100 + 1 + 159 is 260 and does not. A
  // refused join leaves the output at its former length.
  EXPECT_TRUE(JoinPath(std::string(100, 'a'), std::string(158, 'b'), &path));
  EXPECT_EQ(path.size(), 259u);
  EXPECT_FALSE(JoinPath(std::string(100, 'a'), std::string(159, 'b'), &path));
  EXPECT_EQ(path.size(), 259u);
}

TEST(LogFolderTest, CurrentTime64IsTheWholeCalendarTime) {
  int64_t before = static_cast<int64_t>(std::time(nullptr));
  int64_t now = CurrentTime64();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 1);
}

TEST_F(FrameTest, QueryFileLengthIsZeroForMissingAndEmptyFiles) {
  EXPECT_EQ(QueryFileLength(root_ / "missing"), 0);
  test::WriteFile(root_ / "empty", "");
  EXPECT_EQ(QueryFileLength(root_ / "empty"), 0);
  test::WriteFile(root_ / "ten", "0123456789");
  EXPECT_EQ(QueryFileLength(root_ / "ten"), 10);
}

// Lengths of 2 GiB and more, where a 32-bit count turns negative or wraps:
// sparse files, which take no room.
TEST_F(FrameTest, QueryFileLengthTellsLengthsOfAnySize) {
  const int64_t kGiB = int64_t{1} << 30;
  // The lengths lie on both sides of 2^31 and 2^32. In a signed 32-bit count 2 GiB would read as
  // -2147483648, 4 GiB - 1 as -1, and 4 GiB + 1 as 1.
  for (int64_t length : {2 * kGiB - 1, 2 * kGiB, 2 * kGiB + (1 << 20), 4 * kGiB - 1, 4 * kGiB,
                         4 * kGiB + 1}) {
    std::string path = root_ / ("sparse-" + std::to_string(length));
    test::WriteFile(path, "");
    std::error_code error;
    std::filesystem::resize_file(path, static_cast<uintmax_t>(length), error);
    // A file system that cannot hold such a length skips the test instead of failing it; the
    // lengths rise, so the smaller ones have been checked by then.
    if (error) GTEST_SKIP() << "no file of " << length << " bytes here: " << error.message();
    EXPECT_EQ(QueryFileLength(path), length);
    std::filesystem::remove(path, error);
  }
}

TEST_F(FrameTest, WriteOfAnUnknownTypeCreatesTheLogFolderAndNothingElse) {
  for (int32_t type : {7, 65535, -1}) {
    EXPECT_EQ(dlVQLogWrite(type, nullptr), 1) << type;
  }
  EXPECT_TRUE(test::IsFolder(LogDir()));
  EXPECT_FALSE(test::Exists(LogDir() + test::Sep() + "VQIndex.db"));
  EXPECT_THAT(debug_.lines(), IsEmpty());
}

TEST_F(FrameTest, WriteOfANullRecordFails) {
  // 65539 is 0x10003 and fails like the known types, as its lower 16 bits are 3. The types that
  // pass with a null record, 65535 and -1 among them, have no known type in those bits.
  for (int32_t type : {0, 1, 2, 3, 4, 5, 6, 65539}) {
    debug_.Clear();
    EXPECT_EQ(dlVQLogWrite(type, nullptr), 0) << type;
    EXPECT_THAT(debug_.lines(), ElementsAre("SystemException: Fail to WriteLog.")) << type;
  }
}

TEST_F(FrameTest, WriteReportsAMissingParentFolderOnce) {
  std::string root = root_ / "gone";
  test::MakeFolder(root);
  dlVQLogInitData(root.c_str());
  // The root has to exist when it is set, or it would be ignored, and be gone by the time of the
  // write. The write creates the log folder alone, not a missing parent, so it fails.
  test::RemoveTree(root);
  SessionRecord record = {};
  record.guid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
  EXPECT_EQ(dlVQLogWrite(LOG_INDEX, &record), 0);
  EXPECT_THAT(debug_.lines(), ElementsAre("FileException: LogFolder not found!\n"));
  EXPECT_FALSE(test::Exists(root));
}

class ReadTest : public FrameTest {
 protected:
  void SetUp() override {
    // The path must be set before the folder is created, or it would be made under an earlier
    // test's root. The viewer window outlives a test too, so it is cleared to let the tests see
    // whether a read has set it.
    FrameTest::SetUp();
    ASSERT_EQ(test::CreateLogFolder(), 1);
    SetViewerWindow(nullptr);
  }
  RecordingViewer viewer_;
};

TEST_F(ReadTest, ANullOrDestroyedWindowFailsSilently) {
  EXPECT_EQ(dlVQLogRead(LOG_MESSAGE, "guid", nullptr), -1);
  EXPECT_EQ(dlVQLogRead(LOG_MESSAGE, nullptr, test::DestroyedWindow()), -1);
  EXPECT_EQ(dlVQLogRead(LOG_INDEX, nullptr, test::DestroyedWindow()), -1);
  EXPECT_THAT(debug_.lines(), IsEmpty());
  EXPECT_EQ(ViewerWindow(), nullptr);
}

TEST_F(ReadTest, ANullGuidFailsForEveryTypeButTheIndex) {
  for (int32_t type : {1, 3, 6, 9, 65539}) {
    debug_.Clear();
    EXPECT_EQ(dlVQLogRead(type, nullptr, viewer_.window()), -1);
    EXPECT_THAT(debug_.lines(), ElementsAre("FileException: User's GUID must be setup.\n"));
  }
  EXPECT_EQ(ViewerWindow(), nullptr);
  debug_.Clear();
  // 65536 has 0 in its lower 16 bits and so counts as the index, which needs no GUID.
  dlVQLogRead(65536, nullptr, viewer_.window());
  EXPECT_THAT(debug_.lines(),
              ::testing::Not(::testing::Contains("FileException: User's GUID must be setup.\n")));
}

TEST_F(ReadTest, AMissingLogFolderFailsWithoutALineFeedAndIsNotCreated) {
  TempFolder other;
  dlVQLogInitData(other.path().c_str());
  EXPECT_EQ(dlVQLogRead(LOG_MESSAGE, "guid", viewer_.window()), -1);
  EXPECT_THAT(debug_.lines(), ElementsAre("FileException: LogFolder not found!"));
  EXPECT_FALSE(test::Exists(other / "VQLog"));
  EXPECT_EQ(ViewerWindow(), nullptr);
}

TEST_F(ReadTest, AnUnknownTypeFailsSilentlyButSetsTheViewerWindow) {
  EXPECT_EQ(dlVQLogRead(9, "guid", viewer_.window()), -1);
  EXPECT_THAT(debug_.lines(), IsEmpty());
  // The viewer is set once the window, the GUID and the log folder have passed, but before the
  // type is looked up, so it stays set after this failure.
  EXPECT_EQ(ViewerWindow(), reinterpret_cast<platform::Window>(viewer_.window()));
}

TEST(DeliverTest, ARecordGoesToTheCurrentViewerWithItsTypeInTheUpperHalf) {
  RecordingViewer viewer;
  SetViewerWindow(reinterpret_cast<platform::Window>(viewer.window()));
  LogEntry entry = {};
  ASSERT_TRUE(DeliverRecord(LOG_TRANS, &entry));
  ASSERT_EQ(viewer.records().size(), 1u);
  EXPECT_EQ(viewer.records()[0].message, static_cast<unsigned>(WM_LOG_RECORD));
  // LOG_TRANS is 4, and 4 << 16 is 0x00040000; the lower half is 0.
  EXPECT_EQ(viewer.records()[0].wparam, 0x00040000u);
}

TEST(DeliverTest, AViewerThatDestroysItsWindowReceivesNoFurtherRecord) {
  RecordingViewer viewer;
  viewer.on_record = [](RecordingViewer& v) { v.Destroy(); };
  SetViewerWindow(reinterpret_cast<platform::Window>(viewer.window()));
  LogEntry entry = {};
  // The window dies while it handles this record, which still counts as delivered. The next call
  // finds no live window and returns false without calling the viewer.
  EXPECT_TRUE(DeliverRecord(LOG_CONSULT, &entry));
  EXPECT_FALSE(DeliverRecord(LOG_CONSULT, &entry));
  EXPECT_EQ(viewer.records().size(), 1u);
}

TEST(DeliverTest, ANestedViewerTakesTheRestOfTheRecords) {
  RecordingViewer outer, inner;
  outer.on_record = [&](RecordingViewer&) {
    SetViewerWindow(reinterpret_cast<platform::Window>(inner.window()));
  };
  SetViewerWindow(reinterpret_cast<platform::Window>(outer.window()));
  LogEntry entry = {};
  // The viewer is looked up anew for each record, so the switch made during this delivery takes
  // effect with the next one.
  EXPECT_TRUE(DeliverRecord(LOG_MESSAGE, &entry));
  EXPECT_TRUE(DeliverRecord(LOG_MESSAGE, &entry));
  EXPECT_EQ(outer.records().size(), 1u);
  EXPECT_EQ(inner.records().size(), 1u);
}

#ifndef _WIN32
// The Linux stand-in behaves as Windows' windows do for the library.
TEST(WindowStandInTest, HandlesAreLiveUntilDestroyedAndNeverReused) {
  auto proc = [](VQLOG_WINDOW, unsigned int, uintptr_t, intptr_t, void*) -> intptr_t { return 0; };
  EXPECT_EQ(dlVQLogCreateWindow(nullptr, nullptr), nullptr);
  VQLOG_WINDOW first = dlVQLogCreateWindow(proc, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(platform::IsLiveWindow(first));
  EXPECT_EQ(dlVQLogDestroyWindow(first), 1);
  EXPECT_EQ(dlVQLogDestroyWindow(first), 0);
  EXPECT_FALSE(platform::IsLiveWindow(first));
  VQLOG_WINDOW second = dlVQLogCreateWindow(proc, nullptr);
  // The first window is already destroyed, so a reused handle would be equal here, and an old copy
  // of it would reach the new window.
  EXPECT_NE(second, first);
  dlVQLogDestroyWindow(second);
}
#endif

}  // namespace
}  // namespace vqlog
