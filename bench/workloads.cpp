#include "workloads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "profile/profile.h"
#include "records/record_format.h"
#include "rows.h"
#include "system.h"
#include "vqlog.h"

namespace vqlog::bench {
namespace {

namespace fs = std::filesystem;

std::string Join(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

std::string GuidOf(int64_t n) {
  char guid[40];
  std::snprintf(guid, sizeof guid, "{6F9619FF-8B86-D011-B42D-%012lld}",
                static_cast<long long>(n % 1000000000000));
  return guid;
}

// A section of name with a start time, as a hand-made index holds it. Built
// by appends: GCC 12 takes "[" + text for an overlapping copy (-Wrestrict).
std::string StartedSection(const std::string& name) {
  std::string text(1, '[');
  text += name;
  text += "]\r\nREMOTE_STIME=1\r\n";
  return text;
}

// A chat line of 100 bytes.
const std::string& ChatText() {
  static const std::string text =
      "Could you open the control panel and tell me which version of the driver "
      "is installed on this PC now";
  return text;
}

// A message record of the chat line, stamped now.
std::string StampedChat() {
  std::time_t now = std::time(nullptr);
  std::tm local = *std::localtime(&now);
  return records::EncodeStampedText(local, ChatText());
}

// The root whose VQLog folder holds a case's files: made anew, and made the
// library's log folder.
std::string FreshRoot(const std::string& folder, const std::string& name) {
  std::string root = Join(folder, name);
  fs::remove_all(root);
  fs::create_directories(Join(root, "VQLog"));
  dlVQLogInitData(root.c_str());
  profile::DropKeptFiles();
  return root;
}

std::string LogFolderOf(const std::string& root) { return Join(root, "VQLog"); }

SessionRecord SessionTexts(const char* guid, int32_t finished) {
  SessionRecord r = {};
  r.guid = guid;
  r.ownerId = "operator-17";
  r.agentPc = "DESK-0042";
  r.agentIp = "10.1.2.3";
  r.agentOs = "Windows 10 Pro 22H2";
  r.remoteMode = "1";
  r.remoteType = "2";
  r.finished = finished;
  return r;
}

// The text that a start of guid with SessionTexts appends to the index.
std::string StartSectionText(const std::string& guid) {
  SessionRecord r = SessionTexts(guid.c_str(), 0);
  std::string text = StartedSection(guid);
  text.resize(text.size() - 3);  // the time, as the start writes it
  text += std::to_string(std::time(nullptr));
  text += "\r\n";
  const std::pair<const char*, const char*> fields[] = {
      {"OWNER_ID", r.ownerId}, {"AGENT_PC", r.agentPc},       {"AGENT_IP", r.agentIp},
      {"AGENT_OS", r.agentOs}, {"REMOTE_MODE", r.remoteMode}, {"REMOTE_TYPE", r.remoteType},
      {"STEP_TRACE", "0"}};
  for (const auto& [key, value] : fields) {
    text += key;
    text += '=';
    text += value;
    text += "\r\n";
  }
  return text;
}

void StartAndFinish(const std::string& guid) {
  SessionRecord start = SessionTexts(guid.c_str(), 0);
  SessionRecord finish = SessionTexts(guid.c_str(), 1);
  if (dlVQLogWrite(LOG_INDEX, &start) != 1 || dlVQLogWrite(LOG_INDEX, &finish) != 1) std::abort();
}

// A start, or a finish with the same texts and stepTrace as the start.
void Start(const std::string& guid) {
  SessionRecord start = SessionTexts(guid.c_str(), 0);
  if (dlVQLogWrite(LOG_INDEX, &start) != 1) std::abort();
}

void Finish(const std::string& guid) {
  SessionRecord finish = SessionTexts(guid.c_str(), 1);
  if (dlVQLogWrite(LOG_INDEX, &finish) != 1) std::abort();
}

// Sessions 0 to count - 1, each started and finished, in the current log folder.
void FillIndex(int64_t count) {
  for (int64_t i = 0; i < count; ++i) StartAndFinish(GuidOf(i));
}

std::string ReadAll(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A session's message log of `records` chat lines, written with the record
// layout directly (writing it through the library would take longer than
// playing it back).
std::string EnsurePlaybackLog(const std::string& folder, int64_t records) {
  std::string root = Join(folder, "playback-" + std::to_string(records));
  std::string session = Join(LogFolderOf(root), "{PLAYBACK}");
  std::string log = Join(session, "VQMessage.log");
  if (!fs::exists(log)) {
    fs::create_directories(session);
    std::ofstream out(log, std::ios::binary | std::ios::trunc);
    std::time_t now = std::time(nullptr);
    std::tm local = *std::localtime(&now);
    std::string record = records::EncodeStampedText(local, ChatText());
    std::string block;
    for (int i = 0; i < 1000; ++i) block += record;
    for (int64_t done = 0; done < records;) {
      int64_t n = std::min<int64_t>(1000, records - done);
      out.write(block.data(), static_cast<std::streamsize>(n * record.size()));
      done += n;
    }
  }
  return root;
}

// An index of `sessions` started and finished sessions.
std::string EnsureIndex(const std::string& folder, int64_t sessions) {
  std::string root = Join(folder, "index-" + std::to_string(sessions));
  std::string index = Join(LogFolderOf(root), "VQIndex.db");
  if (!fs::exists(index)) {
    FreshRoot(folder, "index-" + std::to_string(sessions));
    FillIndex(sessions);
  }
  return root;
}

// An index of `sessions` started sessions, none finished, written through
// dlVQLogWrite(LOG_INDEX) starts (each one an append, so that 100,000 take
// about half a minute), and a copy of the file as built beside it. Built
// once per run.
std::string EnsureStartedIndex(const std::string& folder, int64_t sessions) {
  std::string name = "started-" + std::to_string(sessions);
  std::string root = Join(folder, name);
  std::string built = Join(folder, name + ".db");
  if (!fs::exists(built)) {
    FreshRoot(folder, name);
    for (int64_t i = 0; i < sessions; ++i) Start(GuidOf(i));
    fs::copy_file(Join(LogFolderOf(root), "VQIndex.db"), built);
  }
  return root;
}

// The same index as it was built, whatever earlier cases finished or added
// in it, made the library's log folder with nothing kept of it in memory.
void ResetStartedIndex(const std::string& folder, int64_t sessions) {
  std::string root = EnsureStartedIndex(folder, sessions);
  // Bytes copied over: MinGW's copy_file refuses to overwrite.
  WriteAll(Join(LogFolderOf(root), "VQIndex.db"),
           ReadAll(Join(folder, "started-" + std::to_string(sessions) + ".db")));
  dlVQLogInitData(root.c_str());
  profile::DropKeptFiles();
}

// An index of `sessions` started sessions written by hand, with their
// folders: sections as the writer's first versions left them, with nothing
// that a finish could fill in place, so that a finish rewrites the index.
std::string EnsureHandMadeIndex(const std::string& folder, int64_t sessions) {
  std::string name = "hand-made-" + std::to_string(sessions);
  std::string root = Join(folder, name);
  std::string index = Join(LogFolderOf(root), "VQIndex.db");
  if (!fs::exists(index)) {
    FreshRoot(folder, name);
    std::string text;
    for (int64_t i = 0; i < sessions; ++i) {
      text += StartSectionText(GuidOf(i));
      fs::create_directory(Join(LogFolderOf(root), GuidOf(i)));
    }
    WriteAll(index, text);
  }
  return root;
}

class FunctionRunner : public Runner {
 public:
  explicit FunctionRunner(std::function<void()> step) : step_(std::move(step)) {}
  void Step() override { step_(); }

 private:
  std::function<void()> step_;
};

std::unique_ptr<Runner> Steps(std::function<void()> step) {
  return std::make_unique<FunctionRunner>(std::move(step));
}

// A number no folder of the baselines has had in this run of the program,
// however often their cases run.
int64_t NewFolderNumber() {
  static int64_t next = 0;
  return next++;
}

std::string PerSession(int64_t n) { return "index of " + std::to_string(n) + " sessions"; }

void AddAppendCases(Plan* plan, const Scale& scale, const std::string& folder) {
  plan->cases.push_back(
      {"append: dlVQLogWrite(LOG_MESSAGE), 100-byte text", "record", scale.appends, 1, [folder] {
         FreshRoot(folder, "append");
         SessionRecord start = SessionTexts("{APPEND}", 0);
         dlVQLogWrite(LOG_INDEX, &start);
         return Steps([] {
           LogEntry entry = {"{APPEND}", ChatText().c_str(), 0, 0};
           if (dlVQLogWrite(LOG_MESSAGE, &entry) != 1) std::abort();
         });
       }});
  plan->cases.push_back(
      {"append: bare open, seek, write, close", "record", scale.appends, 1, [folder] {
         std::string path = Join(FreshRoot(folder, "bare-append"), "bare.log");
         WriteAll(path, "");
         auto record = std::make_shared<std::string>(StampedChat());
         return Steps([path, record] { BareAppend(path, record->data(), record->size()); });
       }});
  // The calls an append cannot do without, in the session folder: a torn
  // write can only be cut back safely under the lock.
  plan->cases.push_back(
      {"append: open to append, lock, write, close (session folder)", "record", scale.appends, 1,
       [folder] {
         std::string session = Join(LogFolderOf(FreshRoot(folder, "locked-append")), "{LOCKED}");
         fs::create_directories(session);
         auto record = std::make_shared<std::string>(StampedChat());
         std::string path = Join(session, "VQMessage.log");
         return Steps([path, record] { LockedAppend(path, record->data(), record->size()); });
       }});
  plan->cases.push_back(
      {"append: the same through the session folder's handle, as link safety needs", "record",
       scale.appends, 1, [folder] {
         std::string session = Join(LogFolderOf(FreshRoot(folder, "locked-append-at")), "{LOCKED}");
         fs::create_directories(session);
         auto record = std::make_shared<std::string>(StampedChat());
         return Steps([session, record] {
           LockedAppendInFolder(session, "VQMessage.log", record->data(), record->size());
         });
       }});
  const std::string ours = "append: dlVQLogWrite(LOG_MESSAGE), 100-byte text";
  plan->comparisons.push_back({"record append against the lock-taking baseline", ours,
                               "append: open to append, lock, write, close (session folder)",
                               "<= 1.1"});
  plan->comparisons.push_back(
      {"record append against the same through the folder's handle", ours,
       "append: the same through the session folder's handle, as link safety needs", ""});
  plan->comparisons.push_back({"record append against the bare loop (no lock, two folders up)",
                               ours, "append: bare open, seek, write, close", ""});
}

void AddPlaybackCases(Plan* plan, const Scale& scale, const std::string& folder) {
  int64_t records = scale.playback_records;
  int64_t steps = scale.quick ? 1 : 3;
  plan->cases.push_back({"playback: dlVQLogRead(LOG_MESSAGE) into a counting window", "record",
                         steps, records, [folder, records] {
                           std::string root = EnsurePlaybackLog(folder, records);
                           dlVQLogInitData(root.c_str());
                           auto window = std::make_shared<CountingWindow>();
                           return Steps([window, records] {
                             int64_t before = window->count();
                             if (dlVQLogRead(LOG_MESSAGE, "{PLAYBACK}", window->handle()) !=
                                     records ||
                                 window->count() - before != records) {
                               std::abort();
                             }
                           });
                         }});
  plan->cases.push_back(
      {"playback: bare read-and-parse loop", "record", steps, records, [folder, records] {
         std::string log = Join(Join(LogFolderOf(EnsurePlaybackLog(folder, records)), "{PLAYBACK}"),
                                "VQMessage.log");
         return Steps([log, records] {
           // Buffered reads; each record's text copied out with its zero, as
           // a viewer gets it.
           std::FILE* file = std::fopen(log.c_str(), "rb");
           if (file == nullptr) std::abort();
           std::vector<char> text;
           int64_t count = 0;
           unsigned char field[2];
           while (std::fread(field, 1, 2, file) == 2) {
             size_t length = field[0] | field[1] << 8;
             text.resize(length + 1);
             if (std::fread(text.data(), 1, length, file) != length) break;
             text[length] = '\0';
             ++count;
           }
           std::fclose(file);
           if (count != records) std::abort();
         });
       }});
  plan->comparisons.push_back({"playback throughput relative to the bare loop (bare time / ours)",
                               "playback: bare read-and-parse loop",
                               "playback: dlVQLogRead(LOG_MESSAGE) into a counting window",
                               ">= 1.0"});
}

void AddIndexCases(Plan* plan, const Scale& scale, const std::string& folder) {
  for (int64_t n : {scale.small_index, scale.large_index}) {
    int64_t steps = std::max<int64_t>(n / 10, 20);
    std::string tag = PerSession(n);
    plan->cases.push_back({tag + ": start of a new session", "session", steps, 1, [folder, n] {
                             FreshRoot(folder, "start-" + std::to_string(n));
                             FillIndex(n);
                             auto next = std::make_shared<int64_t>(n);
                             return Steps([next] {
                               std::string guid = GuidOf((*next)++);
                               SessionRecord start = SessionTexts(guid.c_str(), 0);
                               if (dlVQLogWrite(LOG_INDEX, &start) != 1) std::abort();
                             });
                           }});
    plan->cases.push_back(
        {tag + ": start + finish, one session after another", "session", steps, 1, [folder, n] {
           FreshRoot(folder, "pair-" + std::to_string(n));
           FillIndex(n);
           auto next = std::make_shared<int64_t>(n);
           return Steps([next] { StartAndFinish(GuidOf((*next)++)); });
         }});
  }
  std::string small = PerSession(scale.small_index);
  std::string large = PerSession(scale.large_index);
  // A start must create the session's folder: its share of the cost.
  int64_t large_n = scale.large_index;
  plan->cases.push_back({large + ": bare mkdir of a new folder beside the session folders",
                         "folder", std::max<int64_t>(large_n / 10, 20), 1, [folder, large_n] {
                           std::string log = LogFolderOf(EnsureIndex(folder, large_n));
                           return Steps([log] {
                             fs::create_directory(
                                 Join(log, "{MKDIR-" + std::to_string(NewFolderNumber()) + "}"));
                           });
                         }});
  // The floor of a start: its folder's mkdir and one locked append of the
  // section's text.
  plan->cases.push_back({large + ": mkdir of a new folder + one locked append of a section's text",
                         "folder", std::max<int64_t>(large_n / 10, 20), 1, [folder, large_n] {
                           std::string log = LogFolderOf(EnsureIndex(folder, large_n));
                           std::string index = Join(log, "floor-index.db");
                           fs::remove(index);
                           return Steps([log, index] {
                             std::string guid = "{FLOOR-" + std::to_string(NewFolderNumber()) + "}";
                             std::string text = StartSectionText(guid);
                             if (!fs::create_directory(Join(log, guid))) std::abort();
                             LockedAppend(index, text.data(), text.size());
                           });
                         }});
  plan->comparisons.push_back(
      {"session start against the bare mkdir of its folder", large + ": start of a new session",
       large + ": bare mkdir of a new folder beside the session folders", ""});
  plan->comparisons.push_back(
      {"session start against its floor (mkdir + one locked append)",
       large + ": start of a new session",
       large + ": mkdir of a new folder + one locked append of a section's text", "<= 1.2"});
  plan->comparisons.push_back({"session start at " + large + ", microseconds",
                               large + ": start of a new session", "", "<= 50"});
  plan->comparisons.push_back({"session start, growth from " + small + " to " + large,
                               large + ": start of a new session",
                               small + ": start of a new session", "<= 1.5"});
  plan->comparisons.push_back({"session start + finish, growth",
                               large + ": start + finish, one session after another",
                               small + ": start + finish, one session after another", "<= 1.5"});

  // Where a section holds nothing that a finish can fill in place (an index
  // written by hand as the first versions wrote it), a finish falls back to
  // rewriting the index: about one copy of it.
  int64_t n = scale.large_index;
  int64_t steps = scale.quick ? 5 : 50;
  const std::string fallback = large + ", written by hand: finish of an earlier session (rewrite)";
  plan->cases.push_back({fallback, "session", steps, 1, [folder, n] {
                           std::string root = EnsureHandMadeIndex(folder, n);
                           dlVQLogInitData(root.c_str());
                           profile::DropKeptFiles();
                           // Each step another unfinished session, spread over the index.
                           auto next = std::make_shared<int64_t>(0);
                           return Steps([next, n] { Finish(GuidOf((*next)++ * 7919 % (n - 1))); });
                         }});
  plan->cases.push_back(
      {large + ": copy of the index file, new file renamed over", "copy", steps, 1, [folder, n] {
         std::string index = Join(LogFolderOf(EnsureHandMadeIndex(folder, n)), "VQIndex.db");
         std::string copy = Join(folder, "index-copy.db");
         return Steps([index, copy] {
           WriteAll(copy + ".new", ReadAll(index));
           fs::rename(copy + ".new", copy);
         });
       }});
  plan->comparisons.push_back({"finish that rewrites the index against one copy of it", fallback,
                               large + ": copy of the index file, new file renamed over", ""});
}

std::string StartedTag(int64_t n) { return "index of " + std::to_string(n) + " started sessions"; }

// Finishes near the first, the middle and the last section of indexes of
// started sessions, each of another unfinished session; beside them a start
// at the same size. Every case puts the index back as it was built first.
void AddFinishCases(Plan* plan, const Scale& scale, const std::string& folder) {
  const int64_t largest = scale.finish_indexes.back();
  for (int64_t n : scale.finish_indexes) {
    int64_t k = std::max<int64_t>(1, std::min(scale.finishes, n / 3));
    std::string tag = StartedTag(n);
    std::string start = tag + ": start of a new session, median";
    plan->cases.push_back({start, "session", k, 1,
                           [folder, n] {
                             ResetStartedIndex(folder, n);
                             auto next = std::make_shared<int64_t>(n);
                             return Steps([next] { Start(GuidOf((*next)++)); });
                           },
                           true});
    const struct {
      const char* name;
      int64_t first;  // the first of the k sessions finished
    } positions[] = {{"first", 0}, {"middle", n / 2 - k / 2}, {"last", n - k}};
    for (const auto& position : positions) {
      std::string finish = tag + ": finish near the " + position.name + " session, median";
      int64_t first = position.first;
      plan->cases.push_back({finish, "session", k, 1,
                             [folder, n, first] {
                               ResetStartedIndex(folder, n);
                               auto next = std::make_shared<int64_t>(first);
                               return Steps([next] { Finish(GuidOf((*next)++)); });
                             },
                             true});
      bool goal = n == largest;
      plan->comparisons.push_back(
          {"finish near the " + std::string(position.name) + " session against a start, " + tag,
           finish, start, goal ? "<= 1.5" : ""});
      if (goal) {
        plan->comparisons.push_back({"finish near the " + std::string(position.name) +
                                         " session, " + tag + ", microseconds",
                                     finish, "", "<= 10"});
      }
    }
  }
}

// A day's sessions in one run: all started, then all finished in the order
// of their starts, in a fresh log folder; beside it the starts alone. One
// step each: a second would not start in a fresh folder.
void AddStartFinishRunCases(Plan* plan, const Scale& scale, const std::string& folder) {
  int64_t m = scale.start_finish_run;
  std::string count = std::to_string(m);
  std::string both = count + " starts, then their finishes in start order (fresh log folder)";
  std::string starts = count + " starts alone (fresh log folder)";
  plan->cases.push_back({both, "run", 1, 1, [folder, m] {
                           FreshRoot(folder, "start-finish-run");
                           return Steps([m] {
                             for (int64_t i = 0; i < m; ++i) Start(GuidOf(i));
                             for (int64_t i = 0; i < m; ++i) Finish(GuidOf(i));
                           });
                         }});
  plan->cases.push_back({starts, "run", 1, 1, [folder, m] {
                           FreshRoot(folder, "starts-run");
                           return Steps([m] {
                             for (int64_t i = 0; i < m; ++i) Start(GuidOf(i));
                           });
                         }});
  Comparison total = {count + " starts and " + count + " finishes, seconds", both, "", "< 2"};
  total.seconds = true;
  plan->comparisons.push_back(total);
  Comparison ratio = {count + " starts and finishes against the starts alone", both, starts, ""};
  ratio.seconds = true;
  plan->comparisons.push_back(ratio);
}

void AddListingCases(Plan* plan, const Scale& scale, const std::string& folder) {
  int64_t n = scale.large_index;
  int64_t steps = scale.quick ? 2 : 10;
  for (bool anew : {false, true}) {
    std::string name = PerSession(n) + ": dlVQLogRead(LOG_INDEX), " +
                       (anew ? "index read anew" : "index kept from the last call");
    plan->cases.push_back({name, "session", steps, n, [folder, n, anew] {
                             std::string root = EnsureIndex(folder, n);
                             dlVQLogInitData(root.c_str());
                             auto window = std::make_shared<CountingWindow>();
                             return Steps([window, n, anew] {
                               if (anew) profile::DropKeptFiles();
                               if (dlVQLogRead(LOG_INDEX, nullptr, window->handle()) != n) {
                                 std::abort();
                               }
                             });
                           }});
    plan->comparisons.push_back({std::string("listing, microseconds per session, ") +
                                     (anew ? "index read anew" : "index kept"),
                                 name, "", "<= 5"});
  }
}

// An index of `sessions` finished sessions (or started ones), each section
// as a start and a finish (or a start) through dlVQLogWrite(LOG_INDEX) leave it (the text of one such
// session, with another GUID and other times), written in one go: a start
// and a finish of each would take minutes at a million. Start times lie 37
// seconds apart, so that every session has a breakdown of its own. Only the
// index: the session folders are not made (but the last one's).
std::string EnsureWrittenIndex(const std::string& folder, int64_t sessions,
                               bool finished = true) {
  std::string name = (finished ? "written-" : "written-started-") + std::to_string(sessions);
  std::string root = Join(folder, name);
  std::string index = Join(LogFolderOf(root), "VQIndex.db");
  if (fs::exists(index)) return root;
  std::string model_root = FreshRoot(folder, "written-model");
  const std::string model_guid = GuidOf(0);
  if (finished) {
    StartAndFinish(model_guid);
  } else {
    Start(model_guid);
  }
  std::string model = ReadAll(Join(LogFolderOf(model_root), "VQIndex.db"));
  // The model's times become placeholders of the same width.
  auto time_at = [&model](const char* key) {
    size_t at = model.find(key);
    if (at == std::string::npos) std::abort();
    return at + std::strlen(key) + 1;
  };
  size_t start_at = time_at("REMOTE_STIME");
  size_t finish_at = finished ? time_at("REMOTE_FTIME") : 0;
  size_t guid_at = model.find(model_guid);
  const int64_t first = 1500000000;  // 2017; ten digits for every session
  FreshRoot(folder, name);
  std::string text;
  text.reserve(model.size() * static_cast<size_t>(sessions));
  // The last session through the library, which gives the index its
  // version count as every index the library writes has.
  for (int64_t i = 0; i + 1 < sessions; ++i) {
    std::string section = model;
    std::string guid = GuidOf(i);
    section.replace(guid_at, guid.size(), guid);
    section.replace(start_at, 10, std::to_string(first + 37 * i));
    if (finished) section.replace(finish_at, 10, std::to_string(first + 37 * i + 1800));
    text += section;
  }
  WriteAll(index, text);
  dlVQLogInitData(root.c_str());
  if (finished) {
    StartAndFinish(GuidOf(sessions - 1));
  } else {
    Start(GuidOf(sessions - 1));
  }
  profile::DropKeptFiles();
  return root;
}

std::string WrittenTag(int64_t n) {
  return "index of " + std::to_string(n) + " finished sessions (written in one go)";
}

// The listing of large indexes, read anew, beside a bare count of the
// index's section headers (a read of the file and a look at each line, as
// grep -c '^\[' does).
void AddLargeListingCases(Plan* plan, const Scale& scale, const std::string& folder) {
  for (int64_t n : scale.written_indexes) {
    std::string tag = WrittenTag(n);
    std::string listing = tag + ": dlVQLogRead(LOG_INDEX), index read anew";
    std::string count = tag + ": read of the file and a count of its '[' lines";
    int64_t steps = scale.quick ? 1 : 3;
    plan->cases.push_back({listing, "session", steps, n, [folder, n] {
                             std::string root = EnsureWrittenIndex(folder, n);
                             dlVQLogInitData(root.c_str());
                             auto window = std::make_shared<CountingWindow>();
                             return Steps([window, n] {
                               profile::DropKeptFiles();
                               if (dlVQLogRead(LOG_INDEX, nullptr, window->handle()) != n) {
                                 std::abort();
                               }
                             });
                           }});
    plan->cases.push_back({count, "session", steps, n, [folder, n] {
                             std::string index =
                                 Join(LogFolderOf(EnsureWrittenIndex(folder, n)), "VQIndex.db");
                             return Steps([index, n] {
                               std::string text = ReadAll(index);
                               int64_t headers = text.compare(0, 1, "[") == 0 ? 1 : 0;
                               for (size_t at = 0; (at = text.find("\n[", at)) != std::string::npos;
                                    ++at) {
                                 ++headers;
                               }
                               if (headers != n) std::abort();
                             });
                           }});
    bool goal = n == scale.written_indexes.back();
    plan->comparisons.push_back({"listing, microseconds per session, " + tag, listing, "",
                                 goal ? "<= 1" : ""});
    plan->comparisons.push_back({"listing against a count of the index's sections, " + tag,
                                 listing, count, ""});
  }
}

// Another writer (a thread that appends a comment line to the index file
// every millisecond, as a writer in another process would change it) while
// the index is listed; the listing reads the index anew at the start of
// each step, as the baseline does.
class BusyWriterRunner : public Runner {
 public:
  BusyWriterRunner(std::string index, int64_t sessions)
      : index_(std::move(index)), sessions_(sessions) {
    writer_ = std::thread([this] {
      while (!stop_) {
        if (std::FILE* file = std::fopen(index_.c_str(), "ab")) {
          std::fputs("; another writer was here\r\n", file);
          std::fclose(file);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~BusyWriterRunner() override {
    stop_ = true;
    writer_.join();
  }
  void Step() override {
    profile::DropKeptFiles();
    if (dlVQLogRead(LOG_INDEX, nullptr, window_.handle()) != sessions_) std::abort();
  }

 private:
  std::string index_;
  int64_t sessions_;
  CountingWindow window_;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

void AddBusyListingCases(Plan* plan, const Scale& scale, const std::string& folder) {
  int64_t n = scale.large_index;
  std::string name = PerSession(n) + ": dlVQLogRead(LOG_INDEX) while another writer changes it";
  plan->cases.push_back({name, "session", scale.quick ? 2 : 10, n, [folder, n] {
                           // A copy of the index, which the writer lengthens.
                           std::string root = EnsureIndex(folder, n);
                           std::string busy = FreshRoot(folder, "busy-index");
                           std::string index = Join(LogFolderOf(busy), "VQIndex.db");
                           WriteAll(index, ReadAll(Join(LogFolderOf(root), "VQIndex.db")));
                           return std::make_unique<BusyWriterRunner>(index, n);
                         }});
  plan->comparisons.push_back({"listing while another writer changes the index", name,
                               PerSession(n) + ": dlVQLogRead(LOG_INDEX), index read anew",
                               "<= 1.5"});
}

// The first read of an index (its parse) whose sections all share one
// name, or of bare '[' lines, against one of as many distinct sections.
void AddParsingCases(Plan* plan, const Scale& scale, const std::string& folder) {
  int64_t small = scale.quick ? 1000 : 10000;
  int64_t large = scale.quick ? 4000 : 160000;
  auto add = [&](const std::string& name, int64_t count, std::string (*piece)(int64_t)) {
    plan->cases.push_back({name, "section", scale.quick ? 1 : 3, count, [folder, count, piece] {
                             std::string path = Join(folder, "parse.db");
                             std::string text;
                             for (int64_t i = 0; i < count; ++i) text += piece(i);
                             WriteAll(path, text);
                             return Steps([path] {
                               profile::DropKeptFiles();
                               profile::Transaction t(path);
                               // The listing's and a lookup's work.
                               if (t.SectionNames().size() > 1u << 30 ||
                                   t.GetInt("no such section", "k", 7) != 7) {
                                 std::abort();
                               }
                             });
                           }});
  };
  auto distinct = [](int64_t i) { return StartedSection(GuidOf(i)); };
  auto same = [](int64_t) { return StartedSection(GuidOf(0)); };
  auto bare = [](int64_t) { return std::string("[\r\n"); };
  auto named = [](int64_t i) {
    std::string text(1, '[');
    text += std::to_string(i);
    text += "]\r\n";
    return text;
  };
  const std::string kDistinct = " distinct sections: first read";
  const std::string kSame = " sections of one name: first read";
  const std::string kBare = " bare '[' lines: first read";
  const std::string kShort = " distinct one-line sections: first read";
  add(std::to_string(large) + kDistinct, large, distinct);
  add(std::to_string(small) + kSame, small, same);
  add(std::to_string(large) + kSame, large, same);
  int64_t lines = large / 2;
  add(std::to_string(lines) + kBare, lines, bare);
  add(std::to_string(lines) + kShort, lines, named);
  plan->comparisons.push_back({"parse, sections of one name, growth per section",
                               std::to_string(large) + kSame, std::to_string(small) + kSame,
                               "<= 1.5"});
  plan->comparisons.push_back({"parse, sections of one name against distinct ones",
                               std::to_string(large) + kSame, std::to_string(large) + kDistinct,
                               "<= 1.5"});
  plan->comparisons.push_back({"parse, bare '[' lines against one-line sections",
                               std::to_string(lines) + kBare, std::to_string(lines) + kShort,
                               "<= 1.5"});
}

// What retention does to the index: half of the sections removed in one
// transaction (each step first puts the index back as it was).
void AddRemovalCases(Plan* plan, const Scale& scale, const std::string& folder) {
  for (int64_t n : {scale.small_index, scale.large_index}) {
    std::string name = PerSession(n) + ": half of the sections removed in one transaction";
    int64_t steps = scale.quick ? 1 : 5;
    plan->cases.push_back({name, "removed section", steps, n / 2, [folder, n] {
                             std::string index =
                                 Join(LogFolderOf(EnsureIndex(folder, n)), "VQIndex.db");
                             auto pristine = std::make_shared<std::string>(ReadAll(index));
                             std::string work = Join(folder, "removal.db");
                             return Steps([pristine, work, n] {
                               WriteAll(work, *pristine);
                               profile::Transaction t(work);
                               for (int64_t i = 0; i < n; i += 2) {
                                 t.WriteSection(GuidOf(i).c_str(), nullptr);
                               }
                               if (!t.Commit()) std::abort();
                             });
                           }});
  }
  plan->comparisons.push_back(
      {"removal of half the sections, growth per section",
       PerSession(scale.large_index) + ": half of the sections removed in one transaction",
       PerSession(scale.small_index) + ": half of the sections removed in one transaction",
       "<= 1.5"});
}

// A copy of from at to, over what is there: in the Windows build (under
// Wine) copy_file with overwrite_existing fails with "File exists", which
// the second of --runs meets.
void CopyOver(const std::string& from, const std::string& to) {
  fs::remove(to);
  fs::copy_file(from, to);
}

// The same start and finish through the real Windows functions, and through
// the library, on an index of the same size.
void AddRealProfileCases(Plan* plan, const Scale& scale, const std::string& folder) {
  if (!HaveRealProfileFunctions()) return;
  int64_t n = scale.real_profile_index;
  std::string tag = PerSession(n);
  plan->cases.push_back({tag + ": start + finish through the real profile functions", "session",
                         scale.real_profile_sessions, 1, [folder, n] {
                           std::string index =
                               Join(LogFolderOf(EnsureIndex(folder, n)), "VQIndex.db");
                           std::string path = Join(folder, "real-profile.db");
                           CopyOver(index, path);
                           auto next = std::make_shared<int64_t>(n);
                           return Steps([next, path] {
                             std::string guid = GuidOf((*next)++);
                             SessionRecord r = SessionTexts(guid.c_str(), 0);
                             const char* g = guid.c_str();
                             auto texts = [&] {
                               RealWriteString(g, "OWNER_ID", r.ownerId, path);
                               RealWriteString(g, "AGENT_PC", r.agentPc, path);
                               RealWriteString(g, "AGENT_IP", r.agentIp, path);
                               RealWriteString(g, "AGENT_OS", r.agentOs, path);
                               RealWriteString(g, "REMOTE_MODE", r.remoteMode, path);
                               RealWriteString(g, "REMOTE_TYPE", r.remoteType, path);
                               RealWriteString(g, "STEP_TRACE", "0", path);
                             };
                             RealDeleteSection(g, path);
                             RealWriteString(g, "REMOTE_STIME", "1700000000", path);
                             texts();
                             RealWriteString(g, "REMOTE_FTIME", "1700000100", path);
                             texts();
                           });
                         }});
  plan->cases.push_back({tag + ": start + finish through dlVQLogWrite(LOG_INDEX)", "session",
                         std::max<int64_t>(n / 10, 20), 1, [folder, n] {
                           std::string index =
                               Join(LogFolderOf(EnsureIndex(folder, n)), "VQIndex.db");
                           std::string root = FreshRoot(folder, "ours-" + std::to_string(n));
                           fs::copy_file(index, Join(LogFolderOf(root), "VQIndex.db"));
                           auto next = std::make_shared<int64_t>(n);
                           return Steps([next] { StartAndFinish(GuidOf((*next)++)); });
                         }});
  // The same writes through the engine alone: the real functions' pattern
  // creates no session folder, which dlVQLogWrite must (under Wine a folder
  // in a large folder costs milliseconds).
  plan->cases.push_back(
      {tag + ": start + finish through profile::Transaction, as dlVQLogWrite does", "session",
       std::max<int64_t>(n / 10, 20), 1, [folder, n] {
         std::string index = Join(LogFolderOf(EnsureIndex(folder, n)), "VQIndex.db");
         std::string path = Join(folder, "engine.db");
         CopyOver(index, path);
         auto next = std::make_shared<int64_t>(n);
         return Steps([next, path] {
           std::string guid = GuidOf((*next)++);
           SessionRecord r = SessionTexts(guid.c_str(), 0);
           const char* g = guid.c_str();
           for (int finish = 0; finish < 2; ++finish) {
             profile::Transaction t(path);
             if (finish == 0) {
               t.WriteSection(g, nullptr);
               t.WriteString(g, "REMOTE_STIME", "1700000000");
             } else {
               t.WriteString(g, "REMOTE_FTIME", "1700000100");
             }
             t.WriteString(g, "OWNER_ID", r.ownerId);
             t.WriteString(g, "AGENT_PC", r.agentPc);
             t.WriteString(g, "AGENT_IP", r.agentIp);
             t.WriteString(g, "AGENT_OS", r.agentOs);
             t.WriteString(g, "REMOTE_MODE", r.remoteMode);
             t.WriteString(g, "REMOTE_TYPE", r.remoteType);
             t.WriteString(g, "STEP_TRACE", "0");
             if (!t.Commit()) std::abort();
           }
         });
       }});
  plan->comparisons.push_back({"real profile functions against dlVQLogWrite, start + finish",
                               tag + ": start + finish through the real profile functions",
                               tag + ": start + finish through dlVQLogWrite(LOG_INDEX)", ">= 100"});
  plan->comparisons.push_back(
      {"real profile functions against the engine, the same writes",
       tag + ": start + finish through the real profile functions",
       tag + ": start + finish through profile::Transaction, as dlVQLogWrite does", ">= 100"});
}

// ---------------------------------------------------------------------------
// Memory.

constexpr char kChildFlag[] = "--memory-child";

struct MemoryCase {
  const char* name;
  const char* id;
};

int64_t FileSize(const std::string& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

}  // namespace

Scale Scale::Quick() {
  Scale scale;
  scale.quick = true;
  scale.appends = 200;
  scale.playback_records = 5000;
  scale.small_index = 50;
  scale.large_index = 300;
  scale.real_profile_index = 100;
  scale.real_profile_sessions = 1;
  scale.finish_indexes = {30, 100, 300};
  scale.finishes = 10;
  scale.start_finish_run = 300;
  scale.written_indexes = {2000};
  return scale;
}

Plan MakePlan(const Scale& scale, const std::string& folder) {
  Plan plan;
  AddAppendCases(&plan, scale, folder);
  AddPlaybackCases(&plan, scale, folder);
  AddIndexCases(&plan, scale, folder);
  AddFinishCases(&plan, scale, folder);
  AddStartFinishRunCases(&plan, scale, folder);
  AddListingCases(&plan, scale, folder);
  AddLargeListingCases(&plan, scale, folder);
  AddBusyListingCases(&plan, scale, folder);
  AddParsingCases(&plan, scale, folder);
  AddRemovalCases(&plan, scale, folder);
  AddRealProfileCases(&plan, scale, folder);
  return plan;
}

bool RunMemoryChild(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], kChildFlag) != 0) return false;
  std::string id = argv[2];
  std::string root = argv[3];
  std::string result = argv[4];
  dlVQLogInitData(root.c_str());
  int64_t delta = -1;
  {
    CountingWindow window;
    int64_t before = ResidentBytes();
    int32_t done;
    if (id == "playback") {
      done = dlVQLogRead(LOG_MESSAGE, "{PLAYBACK}", window.handle());
    } else if (id.rfind("start-", 0) == 0 || id.rfind("finish-", 0) == 0) {
      // A start of a new session, or the finish of the middle one, of an
      // index of N started sessions ("start-N", "finish-N").
      bool start = id[0] == 's';
      int64_t n = std::strtoll(id.c_str() + (start ? 6 : 7), nullptr, 10);
      std::string guid = GuidOf(start ? n + 1 : n / 2);
      SessionRecord r = SessionTexts(guid.c_str(), start ? 0 : 1);
      done = dlVQLogWrite(LOG_INDEX, &r);
    } else {
      done = dlVQLogRead(LOG_INDEX, nullptr, window.handle());
    }
    int64_t peak = PeakResidentBytes();
    if (done > 0 && before >= 0 && peak >= 0) delta = peak - before;
  }
  WriteAll(result, std::to_string(delta));
  return true;
}

std::vector<MemoryFigure> MeasureMemory(const Scale& scale, const std::string& program,
                                        const std::string& folder) {
  std::vector<MemoryFigure> figures;
  std::string result = Join(folder, "memory-result.txt");
  auto run = [&](const char* id, const std::string& root) -> int64_t {
    fs::remove(result);
    if (!RunChild(program, {kChildFlag, id, root, result})) return -1;
    return std::strtoll(ReadAll(result).c_str(), nullptr, 10);
  };
  // A log of at least 100 MB: 125-byte records.
  int64_t records =
      scale.quick ? scale.playback_records : std::max<int64_t>(scale.playback_records, 800000);
  std::string playback = EnsurePlaybackLog(folder, records);
  int64_t log_size = FileSize(Join(Join(LogFolderOf(playback), "{PLAYBACK}"), "VQMessage.log"));
  figures.push_back({"peak resident memory added by playing back a log of " +
                         std::to_string(log_size / 1000000) + " MB (records of 125 bytes)",
                     run("playback", playback), 125, "well under 1 MB"});
  std::string index = EnsureIndex(folder, scale.large_index);
  int64_t index_size = FileSize(Join(LogFolderOf(index), "VQIndex.db"));
  figures.push_back({"peak resident memory added by listing " + PerSession(scale.large_index) +
                         " (" + std::to_string(index_size / 1000) + " kB), read anew",
                     run("listing", index), index_size, "<= 2 x the index file"});
  // What a listing, a start and a finish take at large sizes, against what
  // they touch: a listing delivers one session at a time, a start appends
  // one section, a finish writes one line. Each in a process of its own,
  // with nothing of the index kept.
  for (int64_t n : scale.written_indexes) {
    std::string finished = EnsureWrittenIndex(folder, n);
    std::string started = EnsureWrittenIndex(folder, n, false);
    int64_t size = FileSize(Join(LogFolderOf(finished), "VQIndex.db"));
    int64_t started_size = FileSize(Join(LogFolderOf(started), "VQIndex.db"));
    std::string of = " (" + std::to_string(size / 1000000) + " MB)";
    std::string started_of = " (" + std::to_string(started_size / 1000000) + " MB)";
    const char* goal = "grows with what it touches, not the index";
    figures.push_back({"peak resident memory added by listing " + WrittenTag(n) + of,
                       run("listing", finished), size, goal});
    figures.push_back({"peak resident memory added by a start in an index of " +
                           std::to_string(n) + " started sessions" + started_of,
                       run(("start-" + std::to_string(n)).c_str(), started), started_size, goal});
    figures.push_back({"peak resident memory added by a finish in an index of " +
                           std::to_string(n) + " started sessions" + started_of,
                       run(("finish-" + std::to_string(n)).c_str(), started), started_size, goal});
  }
  return figures;
}

namespace {

// ": met" or ": missed" for a goal of the form "<= x", "< x", ">= x" or
// "> x"; nothing for any other.
const char* Verdict(const std::string& goal, double value) {
  if (goal.empty() || (goal[0] != '<' && goal[0] != '>')) return "";
  bool below = goal[0] == '<';
  bool or_equal = goal.size() > 1 && goal[1] == '=';
  const char* number = goal.c_str() + (or_equal ? 2 : 1);
  char* end = nullptr;
  double limit = std::strtod(number, &end);
  if (end == number) return "";
  bool met = below ? (value < limit || (or_equal && value == limit))
                   : (value > limit || (or_equal && value == limit));
  return met ? ": met" : ": missed";
}

}  // namespace

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  size_t half = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + half, values.end());
  double upper = values[half];
  if (values.size() % 2 == 1) return upper;
  return (*std::max_element(values.begin(), values.begin() + half) + upper) / 2;
}

void PrintComparisons(const Plan& plan, const std::function<double(const std::string&)>& per_item,
                      const std::vector<MemoryFigure>& memory) {
  std::printf("\nFigures beside their baselines (same run):\n");
  for (const Comparison& c : plan.comparisons) {
    double figure = per_item(c.figure);
    if (figure < 0) continue;
    // Microseconds, or seconds for the figures of whole runs.
    double shown = c.seconds ? figure : figure * 1e6;
    const char* unit = c.seconds ? "s " : "us";
    if (c.baseline.empty()) {
      std::printf("  %-84s %10.2f %s          goal %s%s\n", c.name.c_str(), shown, unit,
                  c.goal.c_str(), Verdict(c.goal, shown));
      continue;
    }
    double baseline = per_item(c.baseline);
    if (baseline <= 0) continue;
    std::printf("  %-84s %10.2f %s / %10.2f %s = %7.2fx   goal %s%s\n", c.name.c_str(), shown, unit,
                c.seconds ? baseline : baseline * 1e6, unit, figure / baseline,
                c.goal.empty() ? "(reported)" : c.goal.c_str(), Verdict(c.goal, figure / baseline));
  }
  if (memory.empty()) return;
  std::printf("\nMemory (each measured in a new process):\n");
  for (const MemoryFigure& m : memory) {
    std::printf("  %-90s %10.1f kB   (%.2fx reference %lld B)   goal %s\n", m.name.c_str(),
                m.bytes / 1024.0, m.reference > 0 ? double(m.bytes) / m.reference : 0.0,
                static_cast<long long>(m.reference), m.goal.c_str());
  }
}

void PrintSpread(const Plan& plan, const std::vector<std::map<std::string, double>>& runs) {
  if (runs.size() < 2) return;
  std::printf("\nOver %zu runs (median, lowest to highest; the goal against the median):\n",
              runs.size());
  for (const Comparison& c : plan.comparisons) {
    std::vector<double> values;
    for (const auto& run : runs) {
      auto figure = run.find(c.figure);
      if (figure == run.end()) continue;
      if (c.baseline.empty()) {
        values.push_back(c.seconds ? figure->second : figure->second * 1e6);
        continue;
      }
      auto baseline = run.find(c.baseline);
      if (baseline != run.end() && baseline->second > 0) {
        values.push_back(figure->second / baseline->second);
      }
    }
    if (values.size() != runs.size()) continue;
    double median = Median(values);
    const char* unit = !c.baseline.empty() ? "x " : c.seconds ? "s " : "us";
    std::printf("  %-84s %9.2f %s (%.2f to %.2f)   goal %s%s\n", c.name.c_str(), median, unit,
                *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()),
                c.goal.empty() ? "(reported)" : c.goal.c_str(), Verdict(c.goal, median));
  }
}

void WriteRows(const Plan& plan, const std::map<std::string, double>& per_item,
               const std::vector<MemoryFigure>& memory) {
  if (!RowsWanted()) return;
  for (const Comparison& c : plan.comparisons) {
    auto figure = per_item.find(c.figure);
    if (figure == per_item.end()) continue;
    double scale = c.seconds ? 1 : 1e6;
    Row row;
    row.name = c.name;
    row.figure = figure->second * scale;
    row.unit = c.seconds ? "s" : "us";
    if (!c.baseline.empty()) {
      auto baseline = per_item.find(c.baseline);
      if (baseline == per_item.end()) continue;
      row.baseline_name = c.baseline;
      row.baseline = baseline->second * scale;
    }
    // The goals bound the ratio, or the figure where there is no baseline.
    if (!c.goal.empty()) row.goal = c.goal + (c.baseline.empty() ? " " + row.unit : "x");
    WriteRow(row);
  }
  for (const MemoryFigure& m : memory) {
    if (m.bytes < 0) continue;
    Row row;
    row.name = m.name;
    row.figure = m.bytes / 1048576.0;
    row.unit = "MB";
    row.baseline_name = "reference";
    row.baseline = m.reference / 1048576.0;
    row.goal = m.goal;
    WriteRow(row);
  }
}

}  // namespace vqlog::bench
