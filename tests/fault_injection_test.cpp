// Writes that fail, come up short or find the disk full, injected at the file
// layer one write at a time: every writer then fails with its line, leaves no
// torn record, and loses nothing that was there before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "support/support.h"
#include "vqlog.h"

namespace vqlog {
namespace {

using platform::WriteFault;
using test::DebugCapture;
using test::TempFolder;
using test::Tree;
using ::testing::ElementsAre;

constexpr char kGuid[] = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";  // a record of each kind
constexpr char kBare[] = "bare";    // started, no record yet
constexpr char kOther[] = "other";  // started, a record of each kind; only ever read
constexpr char kFailLine[] = "SystemException: Fail to WriteLog.";

const WriteFault kFaults[] = {WriteFault::kFail, WriteFault::kShortWrite, WriteFault::kDiskFull};

const char* FaultName(WriteFault fault) {
  switch (fault) {
    case WriteFault::kNone: return "none";
    case WriteFault::kFail: return "failed write";
    case WriteFault::kShortWrite: return "short write";
    case WriteFault::kDiskFull: return "full disk";
  }
  return "?";
}

// A fault armed for the life of the object.
class ArmedFault {
 public:
  ArmedFault(WriteFault fault, int64_t nth) { platform::ArmWriteFault(fault, nth); }
  ~ArmedFault() { platform::ClearWriteFault(); }
  ArmedFault(const ArmedFault&) = delete;
  ArmedFault& operator=(const ArmedFault&) = delete;
  bool struck() const { return platform::WriteFaultStruck(); }
};

int32_t StartSession(const char* guid, int32_t finished = 0) {
  SessionRecord r = {};
  r.guid = guid;
  r.ownerId = "owner";
  r.agentPc = "PC-7";
  r.agentIp = "10.0.0.7";
  r.agentOs = "Windows 10";
  r.remoteMode = "control";
  r.remoteType = "support";
  r.finished = finished;
  return dlVQLogWrite(LOG_INDEX, &r);
}

int32_t WriteEntry(int32_t type, const char* guid, const char* text = "a record",
                   int32_t value = 7) {
  LogEntry e = {guid, text, type == LOG_SYSTEM ? 8 : value, 0};
  return dlVQLogWrite(type, &e);
}

// A log folder in a new root: empty, or holding three started sessions, two
// of them with a record of every kind.
class Scene {
 public:
  explicit Scene(bool populated) {
    dlVQLogInitData(root_.path().c_str());
    if (!populated) return;
    for (const char* guid : {kGuid, kBare, kOther}) EXPECT_EQ(StartSession(guid), 1);
    for (const char* guid : {kGuid, kOther}) {
      for (int32_t type = LOG_CONSULT; type <= LOG_DEBUG; ++type) {
        EXPECT_EQ(WriteEntry(type, guid), 1);
      }
    }
  }

  std::string LogDir() const { return root_ / "VQLog"; }
  std::string Index() const { return test::ReadFile(LogDir() + test::Sep() + "VQIndex.db"); }
  // Everything in the log folder but the index.
  Tree Files() const {
    Tree files = test::Snapshot(LogDir());
    files.erase(test::Sep() + "VQIndex.db");
    return files;
  }

 private:
  TempFolder root_;
};

// What one write did with a fault armed for its nth write.
struct Attempt {
  const Scene* scene = nullptr;
  int32_t result = 0;
  bool struck = false;
  std::vector<std::string> lines;
  std::string index_before, index_after;
  Tree files_before, files_after;
};

using Write = std::function<int32_t()>;

// Makes `write` meet a fault at each of its writes in turn, for every kind of
// fault, each time on a fresh scene, and runs check on the outcome while the
// scene is still there.
void ForEveryWrite(bool populated, const Write& write,
                   const std::function<void(const Attempt&)>& check) {
  for (WriteFault fault : kFaults) {
    for (int64_t nth = 1;; ++nth) {
      ASSERT_LT(nth, 100) << "the write never completes";
      Scene scene(populated);
      Attempt a;
      a.scene = &scene;
      a.index_before = scene.Index();
      a.files_before = scene.Files();
      DebugCapture debug;
      {
        ArmedFault armed(fault, nth);
        a.result = write();
        a.struck = armed.struck();
      }
      if (!a.struck) {
        // It makes fewer than nth writes: all of them have been failed.
        EXPECT_EQ(a.result, 1) << FaultName(fault);
        break;
      }
      a.lines = debug.lines();
      a.index_after = scene.Index();
      a.files_after = scene.Files();
      SCOPED_TRACE(std::string(FaultName(fault)) + " at write " + std::to_string(nth));
      check(a);
    }
  }
}

TEST(FaultInjectionTest, AFailedRecordWriteLeavesEveryFileAsItWas) {
  for (int32_t type = LOG_CONSULT; type <= LOG_DEBUG; ++type) {
    for (const char* guid : {kGuid, kBare}) {
      SCOPED_TRACE("type " + std::to_string(type) + " for " + guid);
      ForEveryWrite(true, [&] { return WriteEntry(type, guid, "the new record"); },
                    [](const Attempt& a) {
                      EXPECT_EQ(a.result, 0);
                      EXPECT_THAT(a.lines, ElementsAre(kFailLine));
                      EXPECT_EQ(a.files_after, a.files_before);
                      EXPECT_EQ(a.index_after, a.index_before);
                    });
    }
  }
}

TEST(FaultInjectionTest, AFailedRecordWriteLeavesThePlaybackWhole) {
  ForEveryWrite(true, [] { return WriteEntry(LOG_TRANS, kGuid, "the new record"); },
                [](const Attempt&) {
                  test::RecordingViewer viewer;
                  EXPECT_EQ(dlVQLogRead(LOG_TRANS, kGuid, viewer.window()), 1);
                  ASSERT_EQ(viewer.records().size(), 1u);
                  EXPECT_EQ(viewer.records()[0].text.substr(20), std::string("a record") + '\0');
                  EXPECT_EQ(viewer.records()[0].entry.value, 7);
                });
}

}  // namespace
}  // namespace vqlog
