// Many threads of one host at once: writers on shared and on their own
// sessions, readers with their own windows, the log folder moved and the log
// cleared while others write, and calls back into the library from a debug
// sink and from a window procedure. Nothing is lost, nothing goes to another
// thread's window, and nothing waits for itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/support.h"
#include "vqlog.h"

namespace vqlog {
namespace {

using test::DebugCapture;
using test::RecordingViewer;
using test::TempFolder;
using ::testing::ElementsAre;

constexpr int kThreads = 8;

int32_t Start(const std::string& guid, int32_t finished = 0) {
  SessionRecord r = test::SessionWithTexts(guid.c_str(), finished);
  return dlVQLogWrite(LOG_INDEX, &r);
}

int32_t Write(int32_t type, const std::string& guid, const std::string& text) {
  LogEntry e = {guid.c_str(), text.c_str(), 7, 0};
  return dlVQLogWrite(type, &e);
}

// Runs body(i) on threads 0 to n - 1 at once and waits for them all.
void OnThreads(int n, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back(body, i);
  for (std::thread& t : threads) t.join();
}

// Runs fn on a thread of its own; a call that has not returned after two
// minutes waits for something that never comes, and the test program stops.
void WithoutHanging(const std::function<void()>& fn) {
  std::packaged_task<void()> task(fn);
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  if (done.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    std::fprintf(stderr, "a call into the library never returned\n");
    std::abort();
  }
  thread.join();
  done.get();
}

// The text of a stamped record as delivered, without its time stamp.
std::string TextOf(const test::Delivered& d) {
  std::string text = d.text.c_str();
  size_t stamp_end = text.find("] ");
  return stamp_end == std::string::npos ? text : text.substr(stamp_end + 2);
}

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { dlVQLogInitData(root_.path().c_str()); }
  std::string LogDir() const { return root_ / "VQLog"; }
  std::string Index() const { return test::ReadFile(LogDir() + test::Sep() + "VQIndex.db"); }

  TempFolder root_;
};

TEST_F(ThreadTest, EachReadDeliversToItsOwnWindowOnly) {
  constexpr int kRecords = 40;
  constexpr int kRounds = 10;
  for (int i = 0; i < kThreads; ++i) {
    std::string guid = "reader-" + std::to_string(i);
    ASSERT_EQ(Start(guid), 1);
    for (int k = 0; k < kRecords; ++k) {
      ASSERT_EQ(Write(LOG_MESSAGE, guid, std::to_string(i) + ":" + std::to_string(k)), 1);
    }
  }
  struct Seen {
    int reads_right = 0;
    int strangers = 0;  // records of another thread's session
    int sessions = 0;
  };
  std::vector<Seen> seen(kThreads);
  OnThreads(kThreads, [&](int i) {
    RecordingViewer viewer;  // a window of this thread
    std::string guid = "reader-" + std::to_string(i);
    std::string mine = std::to_string(i) + ":";
    for (int round = 0; round < kRounds; ++round) {
      if (dlVQLogRead(LOG_MESSAGE, guid.c_str(), viewer.window()) == kRecords) {
        ++seen[i].reads_right;
      }
      if (dlVQLogRead(LOG_INDEX, nullptr, viewer.window()) == kThreads) ++seen[i].sessions;
    }
    for (const test::Delivered& d : viewer.records()) {
      if ((d.wparam >> 16) == LOG_MESSAGE && TextOf(d).rfind(mine, 0) != 0) ++seen[i].strangers;
    }
    if (viewer.records().size() != static_cast<size_t>(kRounds * (kRecords + kThreads))) {
      seen[i].strangers += 1000000;
    }
  });
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i].reads_right, kRounds) << i;
    EXPECT_EQ(seen[i].sessions, kRounds) << i;
    EXPECT_EQ(seen[i].strangers, 0) << i;
  }
}

TEST_F(ThreadTest, WritersOnSharedAndOwnSessionsLoseNothing) {
  constexpr int kWrites = 100;
  // Every log exists before the threads start: the first record of a log is
  // the record layer's own concern.
  ASSERT_EQ(Start("shared"), 1);
  ASSERT_EQ(Write(LOG_MESSAGE, "shared", "first"), 1);
  ASSERT_EQ(Write(LOG_DEBUG, "shared", "first"), 1);
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_EQ(Start("own-" + std::to_string(i)), 1);
    ASSERT_EQ(Write(LOG_TRANS, "own-" + std::to_string(i), "first"), 1);
  }
  std::vector<int> failures(kThreads, 0);
  OnThreads(kThreads, [&](int i) {
    std::string own = "own-" + std::to_string(i);
    for (int k = 0; k < kWrites; ++k) {
      std::string text = std::to_string(i) + ":" + std::to_string(k);
      failures[i] += Write(LOG_MESSAGE, "shared", text) != 1;
      failures[i] += Write(LOG_DEBUG, "shared", text) != 1;
      failures[i] += Write(LOG_TRANS, own, text) != 1;
      if (k % 10 == 0) {
        std::string session = "s-" + std::to_string(i) + "-" + std::to_string(k);
        failures[i] += Start(session) != 1;
        failures[i] += Write(LOG_DEBUG, session, text) != 1;  // with its implicit start
        failures[i] += Start(session, 1) != 1;
      }
    }
  });
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[i], 0) << i;

  RecordingViewer viewer;
  EXPECT_EQ(dlVQLogRead(LOG_MESSAGE, "shared", viewer.window()), 1 + kThreads * kWrites);
  EXPECT_EQ(dlVQLogRead(LOG_DEBUG, "shared", viewer.window()), 1 + kThreads * kWrites);
  std::set<std::string> texts;
  for (const test::Delivered& d : viewer.records()) texts.insert(TextOf(d));
  EXPECT_EQ(texts.size(), 1u + kThreads * kWrites);  // every line whole, none twice
  for (int i = 0; i < kThreads; ++i) {
    std::string own = "own-" + std::to_string(i);
    EXPECT_EQ(dlVQLogRead(LOG_TRANS, own.c_str(), viewer.window()), 1 + kWrites) << own;
  }
  test::IndexText index = test::ParseIndexText(Index());
  EXPECT_TRUE(index.whole);
  EXPECT_EQ(index.sections.size(), 1u + kThreads + kThreads * (kWrites / 10));
  for (const test::IndexText::Section& s : index.sections) {
    std::vector<std::string> keys = index.Keys(s.name);
    EXPECT_EQ(keys.front(), "REMOTE_STIME") << s.name;
    EXPECT_EQ(s.name.rfind("s-", 0) == 0, keys.back() == "REMOTE_FTIME") << s.name;
  }
}

TEST_F(ThreadTest, FirstStartsIntoAFreshRootAllLandWhole) {
  TempFolder fresh;  // no log folder yet: the first writes race to make it
  dlVQLogInitData(fresh.path().c_str());
  std::vector<int32_t> results(kThreads, 0);
  OnThreads(kThreads, [&](int i) {
    std::string guid = "first-" + std::to_string(i);
    results[i] = Start(guid) + Start(guid, 1);
  });
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], 2) << i;
  RecordingViewer viewer;
  EXPECT_EQ(dlVQLogRead(LOG_INDEX, nullptr, viewer.window()), kThreads);
  for (const test::Delivered& d : viewer.records()) EXPECT_NE(d.session.finishTime, 0) << d.guid;
}

TEST_F(ThreadTest, MovingTheLogFolderWhileOthersWriteTearsNoPath) {
  constexpr int kWrites = 150;
  TempFolder other;
  for (const TempFolder* root : {&root_, &other}) {
    dlVQLogInitData(root->path().c_str());
    ASSERT_EQ(Start("moving"), 1);
    ASSERT_EQ(Write(LOG_MESSAGE, "moving", "first"), 1);
  }
  std::vector<std::string> here_before = test::Entries(".");
  std::atomic<int> writers_left{kThreads};
  std::vector<int> written(kThreads, 0);
  std::vector<std::vector<std::string>> started(kThreads);
  std::thread mover([&] {
    for (int n = 0; writers_left > 0; ++n) {
      dlVQLogInitData((n % 2 == 0 ? root_ : other).path().c_str());
    }
  });
  OnThreads(kThreads, [&](int i) {
    for (int k = 0; k < kWrites; ++k) {
      std::string text = std::to_string(i) + ":" + std::to_string(k);
      written[i] += Write(LOG_MESSAGE, "moving", text) == 1;
      std::string guid = "w-" + std::to_string(i) + "-" + std::to_string(k);
      if (k % 15 == 0 && Start(guid) == 1) started[i].push_back(guid);
    }
    --writers_left;
  });
  mover.join();

  // Every write went whole to one of the two folders, and nowhere else.
  RecordingViewer viewer;
  int32_t records = 0;
  std::set<std::string> sessions;
  for (const TempFolder* root : {&root_, &other}) {
    dlVQLogInitData(root->path().c_str());
    EXPECT_THAT(test::Entries(root->path()), ElementsAre("VQLog"));
    records += dlVQLogRead(LOG_MESSAGE, "moving", viewer.window()) - 1;
    test::IndexText index =
        test::ParseIndexText(test::ReadFile(*root / "VQLog" + test::Sep() + "VQIndex.db"));
    EXPECT_TRUE(index.whole);
    for (const auto& s : index.sections) {
      EXPECT_TRUE(sessions.insert(s.name).second || s.name == "moving") << s.name;
    }
  }
  int32_t total = 0;
  for (int i = 0; i < kThreads; ++i) {
    total += written[i];
    for (const std::string& guid : started[i]) EXPECT_EQ(sessions.count(guid), 1u) << guid;
  }
  EXPECT_EQ(total, kThreads * kWrites);
  EXPECT_EQ(records, total);
  EXPECT_EQ(test::Entries("."), here_before);
}

TEST_F(ThreadTest, ClearingWhileOthersWriteLeavesAWholeIndex) {
  constexpr int kWrites = 60;
  std::atomic<int> writers_left{kThreads};
  int strange_results = 0;
  std::thread clearer([&] {
    for (int n = 0; writers_left > 0; ++n) {
      strange_results += dlVQLogClear(n % 25 == 24 ? -1 : 0) < -1;
    }
  });
  OnThreads(kThreads, [&](int i) {
    for (int k = 0; k < kWrites; ++k) {
      std::string guid = "c-" + std::to_string(i) + "-" + std::to_string(k);
      Start(guid);
      Write(LOG_MESSAGE, guid, "hello");
      Write(LOG_DEBUG, guid, "trace");
    }
    --writers_left;
  });
  clearer.join();
  EXPECT_EQ(strange_results, 0);
  // Whatever was cleared, every section left is one that a writer made whole.
  test::IndexText index = test::ParseIndexText(Index());
  EXPECT_TRUE(index.whole);
  for (const test::IndexText::Section& s : index.sections) {
    EXPECT_EQ(index.Keys(s.name).front(), "REMOTE_STIME") << s.name;
  }
  RecordingViewer viewer;
  if (!index.sections.empty()) {
    EXPECT_EQ(dlVQLogRead(LOG_INDEX, nullptr, viewer.window()),
              static_cast<int32_t>(index.sections.size()));
  }
}

TEST_F(ThreadTest, ADebugSinkThatLogsDuringRetentionIsServed) {
  test::MakeFolder(LogDir());
  test::WriteFile(LogDir() + test::Sep() + "VQIndex.db",
                  "[old]\r\nREMOTE_STIME=1000\r\nSTEP_TRACE=0\r\n");
  test::WriteFile(LogDir() + test::Sep() + "VQCfg.dat", "[Setup]\r\nLifeCycle=100000\r\n");
  DebugCapture debug;
  std::atomic<int32_t> logged{-2};
  debug.on_line = [&](const char* text) {
    if (std::string(text) == "SystemException: ClearLog, mktime failed") {
      logged = Write(LOG_DEBUG, "sink", text);
    }
  };
  WithoutHanging([&] { dlVQLogInitData(root_.path().c_str()); });
  debug.on_line = nullptr;
  EXPECT_EQ(logged, 1);
  test::IndexText index = test::ParseIndexText(Index());
  ASSERT_EQ(index.sections.size(), 2u);
  EXPECT_EQ(index.sections[0].name, "old");
  EXPECT_EQ(index.sections[1].name, "sink");
  RecordingViewer viewer;
  EXPECT_EQ(dlVQLogRead(LOG_DEBUG, "sink", viewer.window()), 1);
}

TEST_F(ThreadTest, TheThreadThatHoldsTheFolderLockMayTakeItAgainAndOthersWait) {
  ASSERT_EQ(test::CreateLogFolder(), 1);
  // A call into the library that takes the lock while this thread holds it,
  // as a debug sink's or a debugger hook's call would.
  WithoutHanging([this] {
    platform::FolderLock outer(LogDir());
    EXPECT_TRUE(outer.held());
    EXPECT_EQ(Start("while-held"), 1);
  });
  EXPECT_NE(Index().find("[while-held]"), std::string::npos);
  // One holder at a time across threads, each holding it twice over.
  int counter = 0;  // guarded by the folder lock alone
  constexpr int kRounds = 200;
  OnThreads(kThreads, [&](int) {
    for (int k = 0; k < kRounds; ++k) {
      platform::FolderLock lock(LogDir());
      platform::FolderLock again(LogDir());
      int seen = counter;
      std::this_thread::yield();
      counter = seen + 1;
    }
  });
  EXPECT_EQ(counter, kThreads * kRounds);
}

TEST_F(ThreadTest, AWindowProcedureMayCallEveryExportWhileItsReadRuns) {
  ASSERT_EQ(Start("outer"), 1);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(Write(LOG_MESSAGE, "outer", "line"), 1);
  int nested = 0;
  int failures = 0;
  int32_t lines = 0, sessions = 0;
  WithoutHanging([&] {
    RecordingViewer viewer;  // a window of the thread that reads
    viewer.on_record = [&](RecordingViewer&) {
      std::string guid = "nested-" + std::to_string(nested++);
      failures += Start(guid) != 1;
      failures += Write(LOG_MESSAGE, guid, "inside") != 1;
      failures += Write(LOG_DEBUG, guid, "inside") != 1;
      failures += Write(LOG_MESSAGE, "outer", "inside") != 1;
      // A clear of a day's age walks the index and keeps these sessions:
      // one of 0 days would clear every session started a second before.
      failures += dlVQLogClear(1) < -1;
      dlVQLogInitData(root_.path().c_str());
    };
    lines = dlVQLogRead(LOG_MESSAGE, "outer", viewer.window());
    sessions = dlVQLogRead(LOG_INDEX, nullptr, viewer.window());
  });
  EXPECT_EQ(lines, 3);  // the read walks the log as it was when it began
  EXPECT_GE(sessions, 1);
  EXPECT_EQ(failures, 0);
  EXPECT_GE(nested, 4);
}

}  // namespace
}  // namespace vqlog
