// Writes that fail, come up short or find the disk full, injected at the file
// layer one write at a time: every writer then fails with its line, leaves no
// torn record, and loses nothing that was there before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "support/support.h"
#include "vqlog.h"

namespace vqlog {
namespace {

using platform::WriteFault;
using test::DebugCapture;
using test::IndexText;
using test::TempFolder;
using test::Tree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kGuid[] = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";  // a record of each kind
constexpr char kBare[] = "bare";                                    // started, no record yet
constexpr char kOther[] = "other";  // started, a record of each kind; only ever read
constexpr char kFailLine[] = "SystemException: Fail to WriteLog.";

const WriteFault kFaults[] = {WriteFault::kFail, WriteFault::kShortWrite, WriteFault::kDiskFull};

const char* FaultName(WriteFault fault) {
  switch (fault) {
    case WriteFault::kNone:
      return "none";
    case WriteFault::kFail:
      return "failed write";
    case WriteFault::kShortWrite:
      return "short write";
    case WriteFault::kDiskFull:
      return "full disk";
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

int32_t StartSession(const char* guid, int32_t finished = 0, const char* owner = "owner") {
  SessionRecord r = test::SessionWithTexts(guid, finished, 0, owner);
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

// The files of after that before lacks, when each of them is empty: a log
// that a failed first write created stays, empty, since another writer may
// have opened it meanwhile; it must never be removed.
Tree WithoutNewEmptyFiles(const Tree& after, const Tree& before) {
  Tree kept;
  for (const auto& [path, bytes] : after) {
    if (before.count(path) != 0 || !bytes.empty()) kept[path] = bytes;
  }
  return kept;
}

TEST(FaultInjectionTest, AFailedRecordWriteLeavesEveryFileAsItWas) {
  for (int32_t type = LOG_CONSULT; type <= LOG_DEBUG; ++type) {
    for (const char* guid : {kGuid, kBare}) {
      SCOPED_TRACE("type " + std::to_string(type) + " for " + guid);
      ForEveryWrite(
          true, [&] { return WriteEntry(type, guid, "the new record"); },
          [](const Attempt& a) {
            EXPECT_EQ(a.result, 0);
            EXPECT_THAT(a.lines, ElementsAre(kFailLine));
            EXPECT_EQ(WithoutNewEmptyFiles(a.files_after, a.files_before), a.files_before);
            EXPECT_EQ(a.index_after, a.index_before);
          });
    }
  }
}

TEST(FaultInjectionTest, AFailedRecordWriteLeavesThePlaybackWhole) {
  ForEveryWrite(
      true, [] { return WriteEntry(LOG_TRANS, kGuid, "the new record"); },
      [](const Attempt&) {
        test::RecordingViewer viewer;
        EXPECT_EQ(dlVQLogRead(LOG_TRANS, kGuid, viewer.window()), 1);
        ASSERT_EQ(viewer.records().size(), 1u);
        EXPECT_EQ(viewer.records()[0].text.substr(20), std::string("a record") + '\0');
        EXPECT_EQ(viewer.records()[0].entry.value, 7);
      });
}

// The index writes: a start and a finish (with a new owner) of a known
// session, the start of a new one, the first start in an empty log folder,
// and the first debug line of a new session (which enters it in the index
// before its record).
struct IndexWrite {
  const char* name;
  bool populated;
  const char* guid;
  bool new_session;
  bool appends_record;
  Write write;
};

const IndexWrite kIndexWrites[] = {
    {"restart", true, kGuid, false, false, [] { return StartSession(kGuid); }},
    {"finish", true, kGuid, false, false, [] { return StartSession(kGuid, 1, "successor"); }},
    {"new session", true, "fresh", true, false, [] { return StartSession("fresh"); }},
    {"first session", false, "fresh", true, false, [] { return StartSession("fresh"); }},
    {"first debug line", true, "traced", true, true,
     [] { return WriteEntry(LOG_DEBUG, "traced"); }},
};

// The section's lines with the times masked: they differ from run to run.
std::vector<std::string> Masked(const IndexText::Section* section) {
  std::vector<std::string> lines;
  if (section == nullptr) return lines;
  for (const std::string& line : section->lines) {
    bool time = line.rfind("REMOTE_STIME=", 0) == 0 || line.rfind("REMOTE_FTIME=", 0) == 0;
    lines.push_back(time ? line.substr(0, 13) : line);
  }
  return lines;
}

// The index's sections but the one named guid.
std::vector<IndexText::Section> Others(const IndexText& index, const std::string& guid) {
  std::vector<IndexText::Section> others;
  for (const auto& s : index.sections) {
    if (s.name != guid) others.push_back(s);
  }
  return others;
}

// The session's section as the write leaves it without a fault.
std::vector<std::string> WrittenSection(const IndexWrite& w) {
  Scene scene(w.populated);
  EXPECT_EQ(w.write(), 1);
  return Masked(test::ParseIndexText(scene.Index()).Find(w.guid));
}

TEST(FaultInjectionTest, AFailedIndexWriteLosesNoOtherSessionAndARetryRepairsIt) {
  for (const IndexWrite& w : kIndexWrites) {
    SCOPED_TRACE(w.name);
    std::vector<std::string> written = WrittenSection(w);
    ForEveryWrite(w.populated, w.write, [&](const Attempt& a) {
      // A debug line's record goes on when the index could not be written.
      bool record_written = w.appends_record && a.result == 1;
      if (!record_written) {
        EXPECT_EQ(a.result, 0);
        EXPECT_THAT(a.lines, ElementsAre(kFailLine));
      } else {
        EXPECT_THAT(a.lines, IsEmpty());
      }
      IndexText before = test::ParseIndexText(a.index_before);
      IndexText after = test::ParseIndexText(a.index_after);
      EXPECT_TRUE(after.whole) << a.index_after;
      EXPECT_EQ(Others(after, w.guid), Others(before, w.guid));
      // Nothing else changed; the new session's folder may have been made.
      Tree files = a.files_after;
      std::string folder = test::Sep() + w.guid;
      if (w.new_session) {
        std::string record = folder + test::Sep() + "VQDbg.log";
        if (record_written) {
          EXPECT_EQ(files[record].size(), 2u + 20u + 9u + 2u);
          files.erase(record);
        }
        files.erase(folder);
      }
      EXPECT_EQ(WithoutNewEmptyFiles(files, a.files_before), a.files_before);

      // The same write again, without the fault, makes the section whole,
      // and every session is listed.
      EXPECT_EQ(w.write(), 1);
      EXPECT_EQ(Masked(test::ParseIndexText(a.scene->Index()).Find(w.guid)), written);
      test::RecordingViewer viewer;
      int32_t sessions = (w.populated ? 3 : 0) + (w.new_session ? 1 : 0);
      EXPECT_EQ(dlVQLogRead(LOG_INDEX, nullptr, viewer.window()), sessions);
    });
  }
}

// Each record reaches the index in one write: a fault leaves the section as
// it was, or the write went through whole.
TEST(FaultInjectionTest, AFailedIndexWriteLeavesTheSessionAsItWasOrAsWritten) {
  for (const IndexWrite& w : kIndexWrites) {
    SCOPED_TRACE(w.name);
    std::vector<std::string> written = WrittenSection(w);
    ForEveryWrite(w.populated, w.write, [&](const Attempt& a) {
      IndexText index_before = test::ParseIndexText(a.index_before);
      IndexText index_after = test::ParseIndexText(a.index_after);
      const IndexText::Section* before = index_before.Find(w.guid);
      const IndexText::Section* after = index_after.Find(w.guid);
      bool as_it_was = before == nullptr ? after == nullptr : after != nullptr && *after == *before;
      EXPECT_TRUE(as_it_was || Masked(after) == written) << a.index_after;
    });
  }
}

// A power cut drops every byte not yet flushed: the new file's data unless
// it was flushed, the rename unless the folder was. At every step of every
// replacement (the index rewritten by a restart, the system block), the name
// then holds the old version or the whole new one, never a file without its
// bytes.
TEST(PowerCutTest, EveryReplacementLeavesTheOldOrTheNewVersionAtEveryStep) {
  TempFolder root;
  dlVQLogInitData(root.path().c_str());
  SessionRecord start = {};
  start.guid = kGuid;
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);
  platform::RecordDurableSteps();
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &start), 1);  // a restart: the index replaced
  LogEntry block = {kGuid, "block", 5, 0};
  ASSERT_EQ(dlVQLogWrite(LOG_SYSTEM, &block), 1);
  ASSERT_EQ(dlVQLogWrite(LOG_SYSTEM, &block), 1);
  auto steps = platform::TakeDurableSteps();
  using platform::DurableStep;
  std::vector<std::string> renamed;
  for (const auto& [step, name] : steps) {
    if (step == DurableStep::kRename) renamed.push_back(name);
  }
  EXPECT_THAT(renamed, ElementsAre("VQIndex.db", "VQSystem.log", "VQSystem.log"));
  // Per name: the version a cut leaves, and whether its bytes are on disk.
  struct Name {
    int durable = 0;         // the version the name holds after a cut; 0: the one before
    bool whole = true;       // that version's bytes were flushed
    int written = 0;         // the version being written
    bool flushed = false;    // its bytes are flushed
    int renamed = 0;         // the version renamed in, not yet flushed in the folder
  };
  for (size_t cut = 0; cut <= steps.size(); ++cut) {
    std::map<std::string, Name> names;
    for (size_t i = 0; i < cut; ++i) {
      Name& n = names[steps[i].second];
      switch (steps[i].first) {
        case DurableStep::kWrite:
          n.written++;
          n.flushed = false;
          break;
        case DurableStep::kFlushFile:
          n.flushed = true;
          break;
        case DurableStep::kRename:
          n.renamed = n.written;
          break;
        case DurableStep::kFlushFolder:
          n.durable = n.renamed;
          n.whole = n.flushed;
          break;
      }
    }
    for (const auto& [name, n] : names) {
      SCOPED_TRACE(name + " after step " + std::to_string(cut));
      EXPECT_TRUE(n.whole);
      EXPECT_GE(n.durable, n.written - 1);
    }
  }
}

}  // namespace
}  // namespace vqlog
