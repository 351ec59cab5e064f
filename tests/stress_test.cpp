// Several writers at once, and writers killed part way: whatever a call
// reported as done must be found afterwards, and no file may be torn.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "profile/profile.h"
#include "support/child_process.h"
#include "support/support.h"

namespace vqlog {
namespace {

using test::ChildProcess;
using test::TempFolder;

// The stress_writer program built beside the tests.
std::string StressWriterPath() {
#ifdef _WIN32
  std::string path = std::string("Z:") + DEVEZIVA_STRESS_WRITER;  // Wine maps / to Z:
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
#else
  return DEVEZIVA_STRESS_WRITER;
#endif
}

std::unique_ptr<ChildProcess> StartWriter(const std::string& root, const std::string& prefix,
                                          int sessions, const std::string& progress) {
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{StressWriterPath(), root, prefix, std::to_string(sessions),
                               progress},
      "", test::EnvChanges{});
}

// What the writers noted as done.
struct Progress {
  std::set<std::string> started, finished;
  std::map<std::string, int> messages;
};

void ReadProgress(const std::string& path, Progress* progress) {
  std::string text = test::ReadFile(path);
  text.erase(text.rfind('\n') + 1);  // a line cut by the kill was not noted
  std::istringstream in(text);
  std::string kind, guid;
  while (in >> kind >> guid) {
    if (kind == "S") progress->started.insert(guid);
    if (kind == "F") progress->finished.insert(guid);
    if (kind == "M") {
      int n = 0;
      in >> n;
      progress->messages[guid] = std::max(progress->messages[guid], n);
    }
  }
}

// The number of whole records in a chat log, or -1 when its end is torn.
int WholeMessageRecords(const std::string& bytes) {
  size_t at = 0;
  int count = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 2) return -1;
    size_t length = static_cast<unsigned char>(bytes[at]) |
                    static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    if (bytes.size() - at - 2 < length || length < 21 || bytes[at + 2] != '[' ||
        bytes[at + 1 + length] != '\0') {
      return -1;
    }
    at += 2 + length;
    ++count;
  }
  return count;
}

// Every section of the index by name.
std::set<std::string> Sections(const std::string& index) {
  std::vector<char> list(test::ReadFile(index).size() + 2);
  uint32_t used = profile::GetSectionNames(list.data(), static_cast<uint32_t>(list.size()), index);
  std::set<std::string> names;
  for (uint32_t at = 0; at < used && list[at] != '\0';) {
    std::string name(list.data() + at);
    at += static_cast<uint32_t>(name.size()) + 1;
    names.insert(name);
  }
  return names;
}

std::string Value(const std::string& index, const std::string& section, const char* key) {
  char buffer[64];
  profile::GetString(section.c_str(), key, "", buffer, sizeof buffer, index);
  return buffer;
}

// Everything the writers noted is on disk, whole.
void ExpectNothingLost(const std::string& root, const Progress& progress) {
  std::string log = root + test::Sep() + "VQLog";
  std::string index = log + test::Sep() + "VQIndex.db";
  std::set<std::string> sections = Sections(index);
  for (const std::string& guid : progress.started) {
    ASSERT_TRUE(sections.count(guid)) << guid << " was started but is not in the index";
    EXPECT_NE(Value(index, guid, "REMOTE_STIME"), "") << guid;
    EXPECT_EQ(Value(index, guid, "OWNER_ID"), "owner") << guid;
  }
  for (const std::string& guid : progress.finished) {
    EXPECT_NE(Value(index, guid, "REMOTE_FTIME"), "") << guid << " lost its finish";
  }
  for (const auto& [guid, n] : progress.messages) {
    std::string chat = test::ReadFile(log + test::Sep() + guid + test::Sep() + "VQMessage.log");
    int whole = WholeMessageRecords(chat);
    EXPECT_GE(whole, n) << guid << ": the chat log is torn or lost lines";
  }
}

int EnvOr(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

TEST(StressTest, SeveralWritersAtOnceLoseNoUpdate) {
  const int kWriters = 8;
  const int sessions = EnvOr("VQLOG_STRESS_SESSIONS", 1000);
  TempFolder root;
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(StartWriter(root.path(), std::string("w").append(std::to_string(w)), sessions,
                                  root / ("progress-" + std::to_string(w))));
    ASSERT_TRUE(writers.back()->started());
  }
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(), 0) << writer->err();

  Progress progress;
  for (int w = 0; w < kWriters; ++w)
    ReadProgress(root / ("progress-" + std::to_string(w)), &progress);
  EXPECT_EQ(progress.finished.size(), static_cast<size_t>(kWriters * sessions));
  std::string index = root / "VQLog" + test::Sep() + "VQIndex.db";
  EXPECT_EQ(Sections(index).size(), static_cast<size_t>(kWriters * sessions));
  ExpectNothingLost(root.path(), progress);
  for (const auto& [guid, n] : progress.messages) EXPECT_EQ(n, 3) << guid;
}

TEST(StressTest, AWriterKilledAtAnyPointLosesNothing) {
  const int budget_ms = EnvOr("VQLOG_CRASH_MS", 8000);
  TempFolder root;
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_ms(0, 30);
  Progress progress;
  int kills = 0;
  auto begin = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(budget_ms)) {
    std::string file = root / ("progress-" + std::to_string(kills));
    auto writer =
        StartWriter(root.path(), std::string("k").append(std::to_string(kills)), 100000, file);
    ASSERT_TRUE(writer->started());
    // Kill it once it is at work (a process starts slowly under Wine).
    auto started = std::chrono::steady_clock::now();
    while (test::ReadFile(file).empty() &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    writer->Kill();
    writer->Wait();
    ++kills;
    ReadProgress(file, &progress);
    ExpectNothingLost(root.path(), progress);
    if (testing::Test::HasFailure()) break;
  }
  std::printf("killed %d writers; %zu sessions started, %zu finished\n", kills,
              progress.started.size(), progress.finished.size());
  EXPECT_GT(kills, 0);
}

}  // namespace
}  // namespace vqlog
