// The logs beneath one root folder, read and written through the library's
// exports, as any host does. search alone reads logs with the library's own
// reader code (records/session_logs.h), linked in, to skip the records whose
// raw bytes cannot match.
#ifndef DEVEZIVA_CLI_LOGS_H_
#define DEVEZIVA_CLI_LOGS_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace vqlog::cli {

// vqlog's exit codes.
constexpr int kExitDone = 0;
constexpr int kExitNothing = 1;  // nothing found: no session, record or match
constexpr int kExitError = 2;    // the command could not do its work
constexpr int kExitUsage = 2;    // the command line cannot work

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
  // The year its session started (0: not known), near which a time stamp's
  // two-digit year is read.
  int year = 0;
};

// Whether guid can name a session: 1 to kMaxGuidLength (127) characters, one
// folder name.
bool IsSessionGuid(const std::string& guid);

// The record log file of a type (LOG_CONSULT to LOG_DEBUG): "VQMessage.log"
// and so on.
const char* LogFileName(int type);

// What one read of a log gave: the records, and what went wrong, each as one
// plain line for standard error.
struct LogRead {
  std::vector<Record> records;
  std::string error;                  // set when the file exists and cannot be read
  std::vector<std::string> warnings;  // damaged bytes: how many, where
};

// What the bytes of a log of type take when its records are sound: each
// record's length field as a sound record carries it, with its framing.
uint64_t SoundBytes(int type, const std::vector<uint64_t>& sound);

// Why the log of type of session guid beneath the log folder at folder cannot
// be read, as one plain line; empty when it can be, or is missing.
std::string UnreadableLog(const std::string& folder, const std::string& guid, int type);

// The warnings about the bytes of a log of type that its records do not
// account for (a damaged length field, stray bytes at its end), where sound
// holds each record's length field as a sound record carries it, in file
// order; none when they account for all of them. name is the file as the
// user knows it.
std::vector<std::string> DamageIn(std::string_view bytes, const std::string& name, int type,
                                  const std::vector<uint64_t>& sound);

// How far a follow has read a log: the bytes of its whole records so far.
struct LogCursor {
  int64_t offset = 0;
  bool reset = false;  // set when the log no longer continues what was read: read anew
};

// How a command uses the logs.
enum class Access {
  kRead,    // the logs are never changed, not even by the library's retention
  kWrite,   // clear: the logs change, and what the start-up retention clears is told
  kCreate,  // demo: as kWrite, and a missing root is made first
};

class Logs {
 public:
  // Points the library at root, so that the logs are in root/VQLog. The
  // library's start-up retention clears what the LifeCycle setting of
  // VQLog/VQCfg.dat calls expired whenever it is pointed at a folder: for
  // kRead, when that file exists, the library reads a private copy of the
  // logs instead (the index, and each log file as it is read), so that
  // nothing is cleared; for kWrite and kCreate, what it cleared is written to
  // err. Throws Failure when root is missing, no folder or too long, or no
  // viewer window can be made.
  Logs(const std::string& root, Access access, std::FILE* err = stderr);
  ~Logs();
  Logs(const Logs&) = delete;
  Logs& operator=(const Logs&) = delete;

  const std::string& root() const { return root_; }
  const std::string& folder() const { return folder_; }  // root/VQLog
  std::string IndexPath() const;
  std::string SessionFolder(const std::string& guid) const;

  // The index's sessions in file order: all of them, or with day those that
  // started on the local calendar day of the calendar time *day. Throws
  // Failure when the index exists and cannot be read.
  std::vector<Session> Sessions(const int32_t* day);

  // The same sessions handed to visit one at a time, so that a caller need
  // not hold them all; their count. visit must not throw: the library's
  // listing is beneath it.
  size_t VisitSessions(const int32_t* day, const std::function<void(Session&&)>& visit);

  // The session named guid, or false.
  bool FindSession(const std::string& guid, Session* session);

  // One log (LOG_CONSULT to LOG_DEBUG) of a session, in file order; no
  // records and no error when the session has no such log. Each record's
  // year is year: pass the session's (StampYear), which tells the century
  // of its time stamps.
  // REQUIRES: IsSessionGuid(guid).
  LogRead ReadLog(const std::string& guid, int type, int year = 0);

  // The records appended to a log since *cursor (all of it on the first
  // call), moving the cursor past them: the library reads a private copy of
  // those bytes alone, cut after the last whole record, so that a record
  // still being written waits for the next call. A log that is shorter than
  // the cursor was written anew: its records from the start, with
  // cursor->reset set. The system log, replaced by every write, is read whole.
  LogRead ReadNew(const std::string& guid, int type, LogCursor* cursor, int year = 0);

  // The records of one log handed to visit one at a time, in file order, none
  // kept: the result says what ReadLog's says but holds no records. With a
  // window made on the calling thread it may run on several threads at once,
  // each with its own window; without one, on the thread that made this.
  // visit must not throw.
  LogRead StreamLog(const std::string& guid, int type, const std::function<void(Record&&)>& visit,
                    ViewerWindow* window = nullptr, int year = 0);

  // ReadLog's records alone.
  std::vector<Record> Records(const std::string& guid, int type, int year = 0);

  // The same records handed to visit one at a time, in file order, so that a
  // caller need not hold a whole log. visit must not throw: the library's
  // playback is beneath it.
  void VisitRecords(const std::string& guid, int type, const std::function<void(Record&&)>& visit,
                    int year = 0);

  // dlVQLogWrite; throws Failure when it fails.
  void Write(int type, void* record);

  // dlVQLogClear's result.
  int32_t Clear(int32_t days);

 private:
  // Copies the file at path beneath folder_ to the same place beneath the
  // private copy. False, with reason, when it exists and cannot be copied.
  bool Refresh(const std::string& relative, std::string* reason);

  // Points the library at a private copy from now on, if it is not already.
  // False, with reason, when no private folder can be made.
  bool UsePrivateCopy(std::string* reason);

  // Plays one log back to visit, from the private copy when there is one.
  // Sets *path to the file read and *real to the log's own file; *error when
  // the copy could not be made. Returns the library's result.
  int32_t PlayLog(const std::string& guid, int type, int year,
                  const std::function<void(Record&&)>& visit, std::string* path, std::string* real,
                  std::string* error, ViewerWindow* window = nullptr);

  // The library's playback of one log of the session in session_folder (as
  // the library's log folder names it) to visit; its result.
  int32_t Play(const std::string& guid, int type, int year, const std::string& session_folder,
               const std::function<void(Record&&)>& visit, ViewerWindow* window = nullptr);

  std::string root_;
  std::string folder_;
  std::string copy_root_;  // the private copy's root, or empty
  ViewerWindow viewer_;
};

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_LOGS_H_
