// The logs beneath one root folder, read and written only through the
// library's exports, as any host does.
#ifndef DEVEZIVA_CLI_LOGS_H_
#define DEVEZIVA_CLI_LOGS_H_

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host.h"

namespace vqlog::cli {

// vqlog's exit codes.
constexpr int kExitDone = 0;
constexpr int kExitNothing = 1;  // nothing found, or the library failed
constexpr int kExitUsage = 2;

// Ends a command: main prints "vqlog: " and the message as one line on
// standard error and exits with code.
class Failure : public std::runtime_error {
 public:
  Failure(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// One session of the index, copied out of its SessionRecord. Texts are the
// system's bytes, as the library keeps them.
struct Session {
  std::string guid, owner_id, agent_pc, agent_ip, agent_os, remote_mode, remote_type;
  bool step_trace = false;
  int64_t start_time = 0;
  int64_t finish_time = 0;  // 0 while the session runs
};

// One record of a session's log, copied out of its LogEntry: for LOG_SYSTEM
// the block of value bytes, for the other types the text (time stamp included)
// up to its zero byte, with value the code of LOG_TRANS and LOG_DEBUG.
struct Record {
  int type = 0;
  std::string bytes;
  int32_t value = 0;
};

// The longest session GUID that the library keeps.
constexpr size_t kMaxGuidLength = 127;

// Whether guid can name a session: 1 to 127 characters, one folder name.
bool IsSessionGuid(const std::string& guid);

class Logs {
 public:
  // Points the library at root, so that the logs are in root/VQLog; the
  // library then clears the sessions that its LifeCycle setting says are
  // expired. With create, a missing root is made first. Throws Failure when
  // root does not exist or is too long, or no viewer window can be made.
  Logs(const std::string& root, bool create);

  const std::string& root() const { return root_; }
  const std::string& folder() const { return folder_; }  // root/VQLog

  // The index's sessions in file order: all of them, or with day those that
  // started on the local calendar day of the calendar time *day.
  std::vector<Session> Sessions(const int32_t* day);

  // The session named guid, or false.
  bool FindSession(const std::string& guid, Session* session);

  // The records of one log (LOG_CONSULT to LOG_DEBUG) of a session, in file
  // order; empty when it has none.
  std::vector<Record> Records(const std::string& guid, int type);

  // The same records handed to visit one at a time, in file order, so that a
  // caller need not hold a whole log. visit must not throw: the library's
  // playback is beneath it.
  void VisitRecords(const std::string& guid, int type, const std::function<void(Record&&)>& visit);

  // dlVQLogWrite; throws Failure when it fails.
  void Write(int type, void* record);

  // dlVQLogClear's result.
  int32_t Clear(int32_t days);

 private:
  std::string root_;
  std::string folder_;
  ViewerWindow viewer_;
};

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_LOGS_H_
