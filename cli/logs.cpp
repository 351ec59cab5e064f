/*
 * Wraps the library's exports in C++ calls for the commands. The constructor checks the root and
 * then points the library at it, so the other methods depend on its having finished. Reads go
 * through viewer_, which hands messages to a lambda that copies the record behind them into
 * strings the caller owns. Writing and clearing call the exports directly.
 */
#include "logs.h"

#include <cstring>

#include "format.h"

namespace vqlog::cli {
namespace {

// The longest root that dlVQLogInitData accepts (vqlog.h).
constexpr size_t kMaxRootLength = 242;

// A null field becomes empty text, since a std::string must not be built from a null pointer.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Creates path and its missing parents.
bool MakeFolders(const std::string& path) {
  if (path.empty() || FolderExists(path)) return true;
  size_t cut = path.find_last_of(kPathSeparator == '\\' ? "\\/" : "/");
  // A separator at index 0 ends the recursion: "/logs" has no parent to make.
  if (cut != std::string::npos && cut > 0 && !MakeFolders(path.substr(0, cut))) return false;
  // The second test accepts a folder that is there even if MakeFolder fails, as it may for "a/b/",
  // where the recursion has already made "a/b".
  return MakeFolder(path) || FolderExists(path);
}

}  // namespace

bool IsSessionGuid(const std::string& guid) {
  return !guid.empty() && guid.size() <= kMaxGuidLength && guid != "." && guid != ".." &&
         guid.find_first_of("/\\") == std::string::npos;
}

Logs::Logs(const std::string& root, bool create) : root_(root) {
  if (root_.empty()) root_.assign(1, '.');
  if (root_.size() > kMaxRootLength) {
    throw Failure(kExitNothing, "root folder path longer than 242 characters: " + root_);
  }
  if (create && !MakeFolders(root_)) throw Failure(kExitNothing, "cannot create folder " + root_);
  if (!FolderExists(root_)) throw Failure(kExitNothing, "no such folder: " + root_);
  if (!viewer_.ok()) throw Failure(kExitNothing, "cannot create a viewer window");
  folder_ = root_ + kPathSeparator + "VQLog";
  // Comes last, once the root is known to exist and to fit the length limit.
  dlVQLogInitData(root_.c_str());
}

std::vector<Session> Logs::Sessions(const int32_t* day) {
  std::vector<Session> sessions;
  viewer_.Read(LOG_INDEX, day, [&sessions](uintptr_t wparam, intptr_t lparam) {
    // The high part of wparam carries the log type. Other types are skipped, because the cast
    // below holds for index records.
    if ((wparam >> 16) != LOG_INDEX) return;
    const auto* record = reinterpret_cast<const SessionRecord*>(lparam);
    Session s;
    s.guid = Text(record->guid);
    s.owner_id = Text(record->ownerId);
    s.agent_pc = Text(record->agentPc);
    s.agent_ip = Text(record->agentIp);
    s.agent_os = Text(record->agentOs);
    s.remote_mode = Text(record->remoteMode);
    s.remote_type = Text(record->remoteType);
    s.step_trace = record->stepTrace != 0;
    s.start_time = record->startTime;
    s.finish_time = record->finishTime;
    sessions.push_back(std::move(s));
  });
  return sessions;
}

bool Logs::FindSession(const std::string& guid, Session* session) {
  for (Session& s : Sessions(nullptr)) {
    // The first match wins; without one, *session stays untouched.
    if (s.guid == guid) {
      *session = std::move(s);
      return true;
    }
  }
  return false;
}

std::vector<Record> Logs::Records(const std::string& guid, int type) {
  std::vector<Record> records;
  VisitRecords(guid, type, [&records](Record&& r) { records.push_back(std::move(r)); });
  return records;
}

void Logs::VisitRecords(const std::string& guid, int type,
                        const std::function<void(Record&&)>& visit) {
  viewer_.Read(type, guid.c_str(), [&visit, type](uintptr_t wparam, intptr_t lparam) {
    if (static_cast<int>(wparam >> 16) != type) return;
    const auto* entry = reinterpret_cast<const LogEntry*>(lparam);
    Record r;
    r.type = type;
    r.value = entry->value;
    if (entry->text != nullptr) {
      if (type == LOG_SYSTEM) {
        // Assigning from the pointer alone would cut a block at its first zero byte.
        r.bytes.assign(entry->text, static_cast<uint32_t>(entry->value));
      } else {
        r.bytes = entry->text;
      }
    }
    visit(std::move(r));
  });
}

void Logs::Write(int type, void* record) {
  if (dlVQLogWrite(type, record) != 1) {
    throw Failure(kExitNothing, std::string("the library failed to write a ") + LogName(type) +
                                    " record in " + folder_);
  }
}

int32_t Logs::Clear(int32_t days) { return dlVQLogClear(days); }

}  // namespace vqlog::cli
