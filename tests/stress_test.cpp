// Several writers at once, and writers killed part way: whatever a call
// reported as done must be found afterwards, and no file may be torn.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "profile/profile.h"
#include "stress_text.h"
#include "support/child_process.h"
#include "support/support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vqlog {
namespace {

using test::ChildProcess;
using test::RecordingViewer;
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
                                          int sessions, const std::string& progress,
                                          const std::string& mode = "",
                                          const test::EnvChanges& env = {}) {
  std::vector<std::string> command = {StressWriterPath(), root, prefix, std::to_string(sessions),
                                      progress};
  if (!mode.empty()) command.push_back(mode);
  return std::make_unique<ChildProcess>(command, "", env);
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

#ifndef _WIN32
// A file system whose times have a one-second grain and that gives a replaced
// file's number to the next new file (ext4 with 128-byte inodes, in an image
// that the test makes and mounts): writers that restart shared sessions
// (rewrites of one size) and finish their own in place lose no finish, also
// when their clock runs far ahead of or behind the file system's (a clock
// shim preloaded). Needs the super-user and e2fsprogs, as CI has them.
void WritersLoseNoFinishWhereTimesAreCoarse(long long shift) {
  TempFolder folder;
  std::string image = folder / "coarse.img", mount = folder / "mnt";
  ASSERT_EQ(std::system(("truncate -s 64M '" + image + "' && mkfs.ext4 -q -F -I 128 '" + image +
                         "' && mkdir '" + mount + "' && mount -o loop '" + image + "' '" + mount +
                         "'")
                            .c_str()),
            0);
  struct Unmount {
    std::string path;
    ~Unmount() { std::system(("umount -l '" + path + "'").c_str()); }
  } unmount{mount};
  test::EnvChanges env;
  if (shift != 0) {
    // Under AddressSanitizer its runtime must otherwise come first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env = {{"LD_PRELOAD", std::string(DEVEZIVA_CLOCK_SHIM)},
           {"VQLOG_CLOCK_SHIFT", std::to_string(shift)},
           {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                (asan != nullptr && *asan != '\0' ? ":" : "") +
                                "verify_asan_link_order=0"}};
  }
  const int kWriters = 6;
  const int sessions = EnvOr("VQLOG_COARSE_SESSIONS", 150);
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(StartWriter(mount, "c" + std::to_string(w), sessions,
                                  folder / ("progress-" + std::to_string(w)), "restarts", env));
    ASSERT_TRUE(writers.back()->started());
  }
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(), 0) << writer->err();
  Progress progress;
  for (int w = 0; w < kWriters; ++w) {
    ReadProgress(folder / ("progress-" + std::to_string(w)), &progress);
  }
  EXPECT_EQ(progress.finished.size(), static_cast<size_t>(kWriters * sessions));
  ExpectNothingLost(mount, progress);
}

// The writers' clock as the system's, a year ahead, a year behind.
TEST(StressTest, WritersWhereTimesAreCoarseLoseNoFinish) {
  if (::geteuid() != 0 || std::system("command -v mkfs.ext4 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and mkfs.ext4 to mount a file system of its own";
  }
  for (long long shift : {0LL, 365LL * 86400, -365LL * 86400}) {
    SCOPED_TRACE("clock shifted by " + std::to_string(shift) + " s");
    WritersLoseNoFinishWhereTimesAreCoarse(shift);
  }
}

#endif

#ifdef _WIN32
// A drive letter of its own for a folder while it lives, as `subst` makes one:
// on Windows through DefineDosDevice; under Wine, whose drives are links in the
// prefix's dosdevices folder (its DefineDosDevice names a device that no file
// open reaches), such a link, made by ln as a Unix program.
class DriveLetter {
 public:
  explicit DriveLetter(const std::string& folder) : folder_(folder) {
    DWORD used = GetLogicalDrives();
    for (char c = 'Y'; c >= 'M' && letter_ == 0; --c) {
      if ((used & (1u << (c - 'A'))) == 0) letter_ = c;
    }
    if (letter_ == 0) return;
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    using UnixName = char*(__cdecl*)(const wchar_t*);
    auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    const char* prefix = std::getenv("WINEPREFIX");
    if (ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr) {
      if (unix_name == nullptr || prefix == nullptr) return;
      std::wstring wide(folder.begin(), folder.end());
      char* target = unix_name(wide.c_str());
      if (target == nullptr) return;
      link_ = std::string(prefix) + "/dosdevices/" + static_cast<char>(letter_ + 'a' - 'A') + ":";
      RunUnix("Z:\\bin\\ln -s \"" + std::string(target) + "\" \"" + link_ + "\"");
      HeapFree(GetProcessHeap(), 0, target);
      // Wine does not wait for a Unix program: wait for the drive instead.
      for (int i = 0; i < 1000 && !IsFolder(Device() + "\\"); ++i) Sleep(10);
    } else {
      DefineDosDeviceA(0, Device().c_str(), folder.c_str());
    }
  }
  ~DriveLetter() {
    if (letter_ == 0) return;
    if (!link_.empty()) {
      RunUnix("Z:\\bin\\rm -f \"" + link_ + "\"");
      for (int i = 0; i < 1000 && IsFolder(Device() + "\\"); ++i) Sleep(10);
    } else {
      DefineDosDeviceA(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, Device().c_str(),
                       folder_.c_str());
    }
  }
  DriveLetter(const DriveLetter&) = delete;
  DriveLetter& operator=(const DriveLetter&) = delete;

  // "Q:\\", the root of the drive, or empty when no letter could be given.
  std::string root() const {
    if (letter_ == 0) return "";
    std::string root = Device() + "\\";
    return IsFolder(root) ? root : "";
  }

 private:
  static bool IsFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  std::string Device() const { return std::string(1, letter_) + ":"; }

  static void RunUnix(std::string command) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process)) {
      WaitForSingleObject(process.hProcess, 30000);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }

  std::string folder_;
  std::string link_;
  char letter_ = 0;
};
#endif

// Writers that name one root in several spellings (on Windows its long name,
// its short 8.3 name and a drive letter of its own; on Linux the folder and a
// symbolic link to it) share one lock: no acknowledged start or finish is
// lost.
TEST(StressTest, WritersThatSpellTheRootTwoWaysLoseNothing) {
  TempFolder folder;
  std::string root = folder / "Support Session Logs of the Team";
  ASSERT_TRUE(std::filesystem::create_directory(root));
  std::vector<std::string> spellings = {root};
#ifdef _WIN32
  char short_path[MAX_PATH];
  DWORD length = GetShortPathNameA(root.c_str(), short_path, sizeof short_path);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, sizeof short_path);
  spellings.emplace_back(short_path, length);
  DriveLetter drive(root);
  ASSERT_NE(drive.root(), "") << "no drive letter for " << root;
  spellings.push_back(drive.root());
#else
  std::string link = folder / "link";
  std::filesystem::create_directory_symlink(root, link);
  spellings.push_back(link);
#endif
  for (size_t i = 1; i < spellings.size(); ++i) ASSERT_NE(spellings[i], root);
  const int sessions = EnvOr("VQLOG_SPELLING_SESSIONS", 150);
  const int count = 2 * static_cast<int>(spellings.size());
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int w = 0; w < count; ++w) {
    writers.push_back(StartWriter(spellings[w % spellings.size()], "s" + std::to_string(w),
                                  sessions, folder / ("progress-" + std::to_string(w))));
    ASSERT_TRUE(writers.back()->started());
  }
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(), 0) << writer->err();
  Progress progress;
  for (int w = 0; w < count; ++w) {
    ReadProgress(folder / ("progress-" + std::to_string(w)), &progress);
  }
  EXPECT_EQ(progress.finished.size(), static_cast<size_t>(count * sessions));
  ExpectNothingLost(root, progress);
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

// The notes of a progress file: each line's words, whole lines only.
std::vector<std::vector<std::string>> Notes(const std::string& path) {
  std::string text = test::ReadFile(path);
  text.erase(text.rfind('\n') + 1);
  std::vector<std::vector<std::string>> notes;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    notes.emplace_back();
    for (std::string word; words >> word;) notes.back().push_back(word);
  }
  return notes;
}

// Several processes write the first records of the same fresh sessions at
// once: each log is created by one of them, and no record goes with it.
TEST(StressTest, WritersOfTheSameFreshSessionsLoseNoRecord) {
  const int kWriters = 4;
  const int sessions = EnvOr("VQLOG_SHARED_SESSIONS", 300);
  TempFolder root;
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(StartWriter(root.path(), "shared", sessions,
                                  root / ("progress-" + std::to_string(w)), "shared"));
    ASSERT_TRUE(writers.back()->started());
  }
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(), 0) << writer->err();
  std::map<std::string, int> noted;  // "C guid" / "M guid": writes that returned 1
  for (int w = 0; w < kWriters; ++w) {
    for (const auto& note : Notes(root / ("progress-" + std::to_string(w)))) {
      if (note.size() == 2) ++noted[note[0] + " " + note[1]];
    }
  }
  EXPECT_EQ(noted.size(), static_cast<size_t>(2 * sessions));
  dlVQLogInitData(root.path().c_str());
  RecordingViewer viewer;
  int lost = 0;
  for (int i = 0; i < sessions; ++i) {
    std::string guid = "shared-" + std::to_string(i);
    int consult = dlVQLogRead(LOG_CONSULT, guid.c_str(), viewer.window());
    int chat = dlVQLogRead(LOG_MESSAGE, guid.c_str(), viewer.window());
    if (consult != noted["C " + guid] || chat != noted["M " + guid]) ++lost;
  }
  EXPECT_EQ(lost, 0) << "sessions that lost records";
  for (const auto& d : viewer.records()) {
    EXPECT_TRUE(d.text == "consultation line" + std::string(1, '\0') ||
                d.text.substr(20) == "chat line" + std::string(1, '\0'))
        << d.text;
  }
}

// Writers of records of 40 to 65 KB killed part way leave torn records
// among whole ones: every record whose write returned 1 plays back whole,
// and nothing else is delivered but whole records that some writer wrote.
TEST(StressTest, WritersKilledInLargeRecordsLoseNoWholeRecord) {
  const int budget_ms = EnvOr("VQLOG_LARGE_KILL_MS", 2000);
  TempFolder root;
  dlVQLogInitData(root.path().c_str());
  SessionRecord session = {};
  session.guid = "large";
  ASSERT_EQ(dlVQLogWrite(LOG_INDEX, &session), 1);
  std::mt19937 random(4242);
  std::uniform_int_distribution<int> delay_ms(0, 4);
  std::set<std::string> noted;  // "writer n"
  int kills = 0;
  auto begin = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(budget_ms)) {
    std::string name = std::string("k").append(std::to_string(kills));
    std::string file = root / std::string("progress-").append(name);
    // Two at a time, so that a kill tears a record that another follows.
    auto first = StartWriter(root.path(), name, 400, file, "large");
    auto second = StartWriter(root.path(), name + "b", 400, file + "b", "large");
    ASSERT_TRUE(first->started() && second->started());
    auto started = std::chrono::steady_clock::now();
    while (test::ReadFile(file).empty() &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    first->Kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    second->Kill();
    first->Wait();
    second->Wait();
    ++kills;
    for (const std::string& progress : {file, file + "b"}) {
      std::string writer = progress == file ? name : name + "b";
      for (const auto& note : Notes(progress)) {
        if (note.size() == 2 && note[0] == "T") noted.insert(writer + " " + note[1]);
      }
    }
  }
  RecordingViewer viewer;
  int delivered = dlVQLogRead(LOG_TRANS, "large", viewer.window());
  std::set<std::string> whole;
  int garbage = 0;
  for (const auto& d : viewer.records()) {
    if (d.text.size() < 21) {
      ++garbage;
      continue;
    }
    std::string text = d.text.substr(20);
    text.pop_back();  // the zero
    std::istringstream words(text);
    std::string writer;
    long n = -1;
    words >> writer >> n;
    if (n >= 0 && text == LargeText(writer, n) && d.entry.value == (n & 0xFFFF)) {
      whole.insert(writer + " " + std::to_string(n));
    } else {
      ++garbage;
    }
  }
  int lost = 0;
  for (const std::string& id : noted) lost += whole.count(id) == 0 ? 1 : 0;
  std::string file =
      test::ReadFile(root / "VQLog" + test::Sep() + "large" + test::Sep() + "VQTrans.log");
  size_t whole_bytes = 0;
  for (const auto& d : viewer.records()) whole_bytes += 2 + d.text.size() + 2;
  std::printf(
      "%d kills: %zu writes returned 1, %d records delivered, %d lost, %d garbage, %zu torn "
      "bytes passed over\n",
      kills, noted.size(), delivered, lost, garbage, file.size() - whole_bytes);
  EXPECT_GT(kills, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(garbage, 0);
}

// The keys of a session of the "finishes" writer: those its start writes,
// with their values, and the finish time.
const std::pair<const char*, const char*> kStartTexts[] = {
    {"OWNER_ID", kStressOwner},
    {"AGENT_PC", kStressAgentPc},
    {"AGENT_IP", kStressAgentIp},
    {"AGENT_OS", kStressAgentOs},
    {"REMOTE_MODE", kStressRemoteMode},
    {"REMOTE_TYPE", kStressRemoteType},
    {"STEP_TRACE", "0"},
};

// Whether text is a time as the writers store it, decimal digits without a
// leading zero, from `from` to `to`.
bool IsTimeIn(const std::string& text, int64_t from, int64_t to) {
  if (text.empty() || text.size() > 18 || text[0] == '0' ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  int64_t time = std::stoll(text);
  return time >= from && time <= to;
}

// Every section name, in file order, read at once through the profile engine.
std::vector<std::string> SectionList(const std::string& index) {
  for (uint32_t size = 1 << 16;; size *= 2) {
    std::vector<char> list(size);
    uint32_t used = profile::GetSectionNames(list.data(), size, index);
    if (used + 2 >= size) continue;  // cut short: the index grew meanwhile
    std::vector<std::string> names;
    for (uint32_t at = 0; at < used && list[at] != '\0';) {
      names.emplace_back(list.data() + at);
      at += static_cast<uint32_t>(names.back().size()) + 1;
    }
    return names;
  }
}

// What one session of the "finishes" writer shows through the profile engine.
struct SessionView {
  std::string start, finish;  // REMOTE_STIME, REMOTE_FTIME ("" when missing)
  std::string fault;          // empty when the section is whole
};

// A whole section holds only keys that the writer writes, each once, every
// key of its start with its text, a start time from `from` to `to` and, when
// it has one, a finish time from its start to `to`.
SessionView ViewSession(const std::string& index, const std::string& name, int64_t from,
                        int64_t to) {
  SessionView view;
  char list[1024];
  uint32_t used = profile::GetString(name.c_str(), nullptr, "", list, sizeof list, index);
  std::set<std::string> keys;
  for (uint32_t at = 0; at < used && list[at] != '\0';) {
    std::string key(list + at);
    at += static_cast<uint32_t>(key.size()) + 1;
    bool known = key == "REMOTE_STIME" || key == "REMOTE_FTIME";
    for (const auto& [start_key, text] : kStartTexts) known = known || key == start_key;
    if (!known || !keys.insert(key).second) view.fault += " key " + key + ";";
  }
  for (const auto& [key, text] : kStartTexts) {
    char buffer[64];
    profile::GetString(name.c_str(), key, "(missing)", buffer, sizeof buffer, index);
    std::string value = buffer;
    if (value != text) view.fault += std::string(" ") + key + "=" + value + ";";
  }
  view.start = Value(index, name, "REMOTE_STIME");
  view.finish = Value(index, name, "REMOTE_FTIME");
  bool start_whole = IsTimeIn(view.start, from, to);
  if (!start_whole) view.fault += " REMOTE_STIME=" + view.start + ";";
  if (!view.finish.empty() && (!IsTimeIn(view.finish, from, to) ||
                               (start_whole && std::stoll(view.finish) < std::stoll(view.start)))) {
    view.fault += " REMOTE_FTIME=" + view.finish + ";";
  }
  return view;
}

// Reads the index over and over, without a lock, while writers change it:
// sessions are only ever added at the end and finished once, so each look
// must list the sections of the last one and then perhaps more, every section
// once, each whole, and keep every finish time that it saw.
class RacingReader {
 public:
  RacingReader(std::string index, int64_t from) : index_(std::move(index)), from_(from) {
    thread_ = std::thread([this] { Run(); });
  }
  ~RacingReader() { Stop(); }

  // Stops the reader; returns what it found wrong.
  std::vector<std::string> Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return faults_;
  }
  int looks() const { return looks_; }

 private:
  void Fault(const std::string& text) {
    if (faults_.size() < 20) faults_.push_back(text);
  }

  void Run() {
    RecordingViewer viewer;  // on this thread, as the viewer of its reads
    std::vector<std::string> before;
    std::map<std::string, std::string> finishes;
    while (!stop_) {
      int64_t to = static_cast<int64_t>(std::time(nullptr)) + 2;
      std::vector<std::string> names = SectionList(index_);
      if (names.size() < before.size() ||
          !std::equal(before.begin(), before.end(), names.begin())) {
        Fault("a listed section went missing or moved: " + std::to_string(before.size()) +
              " sections before, " + std::to_string(names.size()) + " now");
      }
      if (std::set<std::string>(names.begin(), names.end()).size() != names.size()) {
        Fault("a section is listed twice");
      }
      for (const std::string& name : names) {
        // Later than any time written before the read: a slow look (a loaded
        // machine) sees sessions started after it began.
        to = static_cast<int64_t>(std::time(nullptr)) + 2;
        SessionView view = ViewSession(index_, name, from_, to);
        if (!view.fault.empty()) Fault(name + " is torn:" + view.fault);
        auto seen = finishes.find(name);
        if (seen != finishes.end() && view.finish != seen->second) {
          Fault(name + " had REMOTE_FTIME=" + seen->second + ", now " + view.finish);
        }
        if (!view.finish.empty()) finishes[name] = view.finish;
      }
      if (looks_ % 4 == 0) ReadThroughTheLibrary(&viewer, to);
      before = std::move(names);
      ++looks_;
    }
  }

  // The library's own reader, which takes no lock either.
  void ReadThroughTheLibrary(RecordingViewer* viewer, int64_t to) {
    viewer->Clear();
    if (dlVQLogRead(LOG_INDEX, nullptr, viewer->window()) <= 0) return;
    to = std::max(to, static_cast<int64_t>(std::time(nullptr)) + 2);
    std::set<std::string> guids;
    std::vector<test::Delivered> records = viewer->records();
    for (const auto& d : records) {
      const SessionRecord& r = d.session;
      if (!guids.insert(d.guid).second) Fault(d.guid + " was delivered twice");
      if (r.startTime < from_ || r.startTime > to || (r.finishTime != 0 && r.finishTime > to) ||
          d.owner_id != kStressOwner || d.agent_pc != kStressAgentPc ||
          d.agent_ip != kStressAgentIp || d.agent_os != kStressAgentOs ||
          d.remote_mode != kStressRemoteMode || d.remote_type != kStressRemoteType) {
        Fault(d.guid + " was delivered torn: start " + std::to_string(r.startTime) + ", finish " +
              std::to_string(r.finishTime) + ", look's end " + std::to_string(to) + ", owner " +
              d.owner_id + ", os " + d.agent_os);
      }
    }
  }

  const std::string index_;
  const int64_t from_;
  std::atomic<bool> stop_{false};
  std::atomic<int> looks_{0};
  std::vector<std::string> faults_;  // the reader thread's until Stop
  std::thread thread_;
};

// A writer that starts sessions and then finishes them, the first, the last
// and a middle one in turn, is killed at a random note; in the next round
// another writer adds its own sessions. After each kill the index holds every
// session it noted as started once, in start order, every noted finish, and
// nothing but whole sessions, finished or not; a reader that raced the
// writers never saw less.
TEST(StressTest, FinishesKilledAtAnyPointLeaveEverySessionOldOrNew) {
#ifdef _WIN32
  const int rounds = EnvOr("VQLOG_FINISH_ROUNDS", 3);  // processes start slowly under Wine
#else
  const int rounds = EnvOr("VQLOG_FINISH_ROUNDS", 6);
#endif
  const int sessions = EnvOr("VQLOG_FINISH_SESSIONS", 300);
  TempFolder root;
  dlVQLogInitData(root.path().c_str());
  const std::string index = root / "VQLog" + test::Sep() + "VQIndex.db";
  const int64_t from = static_cast<int64_t>(std::time(nullptr)) - 2;
  RacingReader reader(index, from);
  RecordingViewer viewer;
  std::mt19937 random(20240607);
  std::vector<std::string> started;  // noted, in order
  std::set<std::string> noted_starts, finished, unnoted_allowed;
  for (int round = 0; round < rounds; ++round) {
    const std::string prefix = std::string("r").append(std::to_string(round));
    const std::string file = root / ("progress-" + prefix);
    // The first kill lands among the starts, the others among the finishes.
    const size_t kill_at =
        round == 0 ? std::uniform_int_distribution<size_t>(1, sessions)(random)
                   : std::uniform_int_distribution<size_t>(sessions + 1, 2 * sessions - 1)(random);
    auto writer = StartWriter(root.path(), prefix, sessions, file, "finishes");
    ASSERT_TRUE(writer->started());
    auto begin = std::chrono::steady_clock::now();
    while (Notes(file).size() < kill_at &&
           std::chrono::steady_clock::now() - begin < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random)));
    writer->Kill();
    writer->Wait();
    int last_started = -1;
    for (const auto& note : Notes(file)) {
      if (note.size() != 2) continue;
      if (note[0] == "S") {
        started.push_back(note[1]);
        noted_starts.insert(note[1]);
        last_started = std::stoi(note[1].substr(prefix.size() + 1));
      }
      if (note[0] == "F") finished.insert(note[1]);
    }
    // Starts that returned 0, or whose note the kill forestalled, may stand.
    for (int i = 0; i <= last_started + 1 && i < sessions; ++i) {
      unnoted_allowed.insert(prefix + "-" + std::to_string(i));
    }

    const int64_t to = static_cast<int64_t>(std::time(nullptr)) + 2;
    std::vector<std::string> names = SectionList(index);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size())
        << "a section stands twice";
    std::vector<std::string> noted_in_file;
    for (const std::string& name : names) {
      if (noted_starts.count(name)) noted_in_file.push_back(name);
      EXPECT_TRUE(unnoted_allowed.count(name)) << name << " was never written";
      SessionView view = ViewSession(index, name, from, to);
      EXPECT_EQ(view.fault, "") << name << " is torn";
      if (finished.count(name)) {
        EXPECT_NE(view.finish, "") << name << " lost its finish";
      }
    }
    EXPECT_EQ(noted_in_file, started) << "started sessions lost or out of order";
    // The library's reader delivers the same sessions with the same times.
    viewer.Clear();
    int32_t delivered = dlVQLogRead(LOG_INDEX, nullptr, viewer.window());
    ASSERT_EQ(delivered, static_cast<int32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
      const test::Delivered& d = viewer.records()[i];
      SessionView view = ViewSession(index, names[i], from, to);
      EXPECT_EQ(d.guid, names[i]);
      EXPECT_EQ(std::to_string(d.session.startTime), view.start) << names[i];
      EXPECT_EQ(d.session.finishTime, view.finish.empty() ? 0 : std::stoll(view.finish))
          << names[i];
      EXPECT_EQ(d.has_finish_text, !view.finish.empty()) << names[i];
    }
    if (testing::Test::HasFailure()) break;
  }
  std::vector<std::string> faults = reader.Stop();
  for (const std::string& fault : faults) ADD_FAILURE() << "the racing reader saw: " << fault;
  std::printf("%d rounds: %zu sessions started, %zu finished; the reader looked %d times\n", rounds,
              started.size(), finished.size(), reader.looks());
  EXPECT_GT(finished.size(), 0u);
  EXPECT_GT(reader.looks(), 0);
}

}  // namespace
}  // namespace vqlog
