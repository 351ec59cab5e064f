// Links that another local user plants in the log folder: nothing outside
// it is ever written, read as a log or removed, whatever the links, and a
// refused path fails as a file that cannot be opened does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/support.h"
#include "vqlog.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

namespace vqlog {
namespace {

namespace fs = std::filesystem;
using test::DebugCapture;
using test::RecordingViewer;
using test::Sep;
using test::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kGuid[] = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
constexpr char kFailLine[] = "SystemException: Fail to WriteLog.";

const char* const kLogFiles[] = {"VQConsult.log", "VQSystem.log",  "VQMessage.log",
                                 "VQTrans.log",   "VQHistory.log", "VQDbg.log"};

unsigned long ProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

enum class LinkKind { kSymbolic, kHard };

class PlantedLinksTest : public ::testing::TestWithParam<LinkKind> {
 protected:
  void SetUp() override {
    dlVQLogInitData(root_.path().c_str());
    SessionRecord r = {};
    r.guid = kGuid;
    ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1);
    test::MakeFolder(outside_);
    test::WriteFile(secret_, "outside bytes");
  }

  std::string Log() const { return root_ / "VQLog"; }
  std::string Session() const { return Log() + Sep() + kGuid; }

  // Plants a link of the test's kind at link to the outside file; skips the
  // test where the system makes no such link.
  void PlantFileLink(const std::string& link) {
    std::error_code error;
    fs::remove(link, error);
    if (GetParam() == LinkKind::kSymbolic) {
      fs::create_symlink(secret_, link, error);
    } else {
      fs::create_hard_link(secret_, link, error);
    }
    if (error || !test::Exists(link)) GTEST_SKIP() << "no such link here: " << error.message();
  }

  int32_t Write(int32_t type, const char* text = "planted?", int32_t value = 8) {
    LogEntry e = {kGuid, text, value, 0};
    return dlVQLogWrite(type, &e);
  }

  TempFolder root_;
  std::string outside_ = root_ / "outside";
  std::string secret_ = outside_ + Sep() + "secret";
  DebugCapture debug_;
  RecordingViewer viewer_;
};

// A record log that is a link to an outside file is neither written nor
// read: the writer fails as it does on a file it cannot open, the reader
// reports the file as one it cannot open.
TEST_P(PlantedLinksTest, ALinkedLogIsNeitherWrittenNorRead) {
  for (int32_t type = LOG_CONSULT; type <= LOG_DEBUG; ++type) {
    SCOPED_TRACE(kLogFiles[type - 1]);
    std::string log = Session() + Sep() + kLogFiles[type - 1];
    PlantFileLink(log);
    if (IsSkipped()) return;
    debug_.Clear();
    EXPECT_EQ(Write(type), 0);
    EXPECT_THAT(debug_.lines(), ElementsAre(kFailLine));
    EXPECT_EQ(test::ReadFile(secret_), "outside bytes");
    debug_.Clear();
    EXPECT_EQ(dlVQLogRead(type, kGuid, viewer_.window()), -1);
    EXPECT_THAT(viewer_.records(), IsEmpty());
    ASSERT_FALSE(debug_.lines().empty());
    EXPECT_EQ(debug_.lines().back(), log);
  }
}

// The index as a link: the writers refuse it, as a file that cannot be
// written, and the outside file stays as it was.
TEST_P(PlantedLinksTest, ALinkedIndexIsNotWritten) {
  PlantFileLink(Log() + Sep() + "VQIndex.db");
  if (IsSkipped()) return;
  SessionRecord r = {};
  r.guid = "another";
  EXPECT_EQ(dlVQLogWrite(LOG_INDEX, &r), 0);
  EXPECT_EQ(test::ReadFile(secret_), "outside bytes");
  EXPECT_EQ(Write(LOG_DEBUG), 1);  // the record goes on, the index is refused
  EXPECT_EQ(test::ReadFile(secret_), "outside bytes");
}

// New files are created exclusively under names nobody can foretell: links
// planted at the names that writers once used are left alone.
TEST_P(PlantedLinksTest, LinksAtOldNamesOfNewFilesAreNotFollowed) {
  std::vector<std::string> planted = {
      Session() + Sep() + "VQSystem.log." + std::to_string(ProcessId()) + ".new",
      Log() + Sep() + "VQIndex.db." + std::to_string(ProcessId()) + ".new",
  };
  for (const std::string& link : planted) {
    PlantFileLink(link);
    if (IsSkipped()) return;
  }
  EXPECT_EQ(Write(LOG_SYSTEM, "block", 5), 1);
  SessionRecord r = {};
  r.guid = "another";
  EXPECT_EQ(dlVQLogWrite(LOG_INDEX, &r), 1);
  EXPECT_EQ(test::ReadFile(secret_), "outside bytes");
  for (const std::string& link : planted) EXPECT_TRUE(test::Exists(link)) << link;
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedLinksTest,
                         ::testing::Values(LinkKind::kSymbolic, LinkKind::kHard),
                         [](const auto& info) {
                           return info.param == LinkKind::kSymbolic ? "Symbolic" : "Hard";
                         });

// Folder links: a session folder that is a link to an outside folder gets
// no log written through it and none read from it.
TEST(PlantedFolderLinkTest, ALinkedSessionFolderIsNeitherWrittenNorRead) {
  TempFolder root;
  dlVQLogInitData(root.path().c_str());
  ASSERT_EQ(test::CreateLogFolder(), 1);
  std::string outside = root / "outside";
  test::MakeFolder(outside);
  std::error_code error;
  fs::create_directory_symlink(outside, root / "VQLog" + Sep() + kGuid, error);
  if (error || !test::Exists(root / "VQLog" + Sep() + kGuid)) {
    GTEST_SKIP() << "no folder links here: " << error.message();
  }
  DebugCapture debug;
  RecordingViewer viewer;
  for (int32_t type = LOG_CONSULT; type <= LOG_DEBUG; ++type) {
    LogEntry e = {kGuid, "planted?", 8, 0};
    EXPECT_EQ(dlVQLogWrite(type, &e), 0) << type;
    EXPECT_EQ(dlVQLogRead(type, kGuid, viewer.window()), -1) << type;
  }
  EXPECT_THAT(test::Entries(outside), IsEmpty());
}

#ifndef _WIN32
// Retention walks by folder handles: a subfolder that another user keeps
// swapping for a link to an outside folder while an expired session is
// cleared never lets the removal reach that folder.
TEST(PlantedFolderLinkTest, ASwappedSubfolderNeverLeadsRetentionOutside) {
  const int kTrials = 100, kSubfolders = 8, kSwappers = 8;
  int reached = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    TempFolder root;
    dlVQLogInitData(root.path().c_str());
    ASSERT_EQ(test::CreateLogFolder(), 1);
    std::string log = root / "VQLog";
    std::string outside = root / "outside";
    test::MakeFolder(outside);
    for (int i = 0; i < 50; ++i) test::WriteFile(outside + "/precious-" + std::to_string(i), "x");
    std::string session = log + "/old";
    test::MakeFolder(session);
    test::WriteFile(log + "/VQIndex.db", "[old]\r\nREMOTE_STIME=1000\r\n");
    std::vector<std::string> subs, spares;
    for (int i = 0; i < kSubfolders; ++i) {
      subs.push_back(session + "/sub-" + std::to_string(i));
      test::MakeFolder(subs.back());
      spares.push_back(root / ("spare-" + std::to_string(i)));
      fs::create_directory_symlink(outside, spares.back());
    }
    // Each subfolder is a folder when looked at and a link to the outside
    // folder a moment later, over and over: the two swap places atomically.
    std::atomic<bool> stop = false;
    std::vector<std::thread> swappers;
    for (int w = 0; w < kSwappers; ++w) {
      swappers.emplace_back([&, w] {
        std::error_code error;
        while (!stop) {
          for (int i = w; i < kSubfolders; i += kSwappers) {
            ::renameat2(AT_FDCWD, subs[i].c_str(), AT_FDCWD, spares[i].c_str(), RENAME_EXCHANGE);
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    dlVQLogClear(1);
    stop = true;
    for (std::thread& swapper : swappers) swapper.join();
    if (test::Entries(outside).size() != 50u) ++reached;
  }
  EXPECT_EQ(reached, 0) << "trials in which retention removed files outside the log folder";
}
#endif

}  // namespace
}  // namespace vqlog
