#include "records/record_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/log_folder.h"
#include "base/session_guid.h"
#include "index/index_writer.h"
#include "index/session_folder.h"
#include "platform/platform.h"
#include "records/record_format.h"

namespace vqlog {
namespace {

using records::FormatOf;
using records::LogFormat;
using records::RecordKind;

// A new file older than this is a leftover even if its writer's process
// number has been given to another process since.
constexpr int64_t kStaleReplacementAge = 3600;

// The session folder and file paths of an entry whose GUID is usable.
bool SessionFilePaths(const LogEntry& entry, const LogFormat& format, std::string* folder,
                      std::string* file) {
  return entry.guid != nullptr && IsUsableSessionGuid(entry.guid, LogFolder()) &&
         JoinPath(LogFolder(), entry.guid, folder) && JoinPath(*folder, format.file_name, file);
}

// Where no folder is spelled as the entry's GUID but the index spells its
// section otherwise, the paths in the folder spelled as the section: the
// session's folder. False, leaving them alone, otherwise.
bool RespelledPaths(const LogEntry& entry, const LogFormat& format, std::string* folder,
                    std::string* file) {
  std::string other, other_folder;
  if (!OtherSpelling(entry.guid, &other) || !JoinPath(LogFolder(), other, &other_folder)) {
    return false;
  }
  *folder = std::move(other_folder);
  return JoinPath(*folder, format.file_name, file);
}

// The caller's text, if it fits a record of this kind.
bool TextOf(const LogEntry& entry, const LogFormat& format, std::string_view* text) {
  if (entry.text == nullptr) return false;
  *text = std::string_view(entry.text, std::strlen(entry.text));
  size_t limit =
      format.kind == RecordKind::kPlainText ? records::kMaxPlainText : records::kMaxStampedText;
  return text->size() <= limit;
}

// The session folder of guid beneath the log folder, never reached through a
// link; made first when make is set.
bool OpenSessionFolder(const std::string& path, bool make, platform::Folder* session) {
  if (make) platform::CreateFolder(path);
  return session->OpenChild(path);
}

// The length of the whole plain-text records at the start of file: a
// consultation record has no framing but its length, so a record torn by a
// killed writer must go before anything is appended after it.
int64_t WholePlainTextLength(platform::File* file, int64_t length) {
  int64_t at = 0;
  while (length - at >= 2) {
    unsigned char field[2];
    if (file->ReadAt(at, field, 2) != 2) return -1;
    int64_t next = at + 2 + static_cast<int64_t>(records::GetLittleEndian(field, 2));
    if (next > length) break;
    at = next;
  }
  return at;
}

// Cuts a stamped log of length bytes back to its last whole record: what
// follows it was left by a writer killed part way, and must not stand before
// the records written after it, where a reader could not tell it from a
// text. The file's last bytes tell; where no whole record ends within the
// longest record's reach, the file is left as it is for the readers to pass
// over.
void CutTornStampedTail(platform::File* file, const LogFormat& format, int64_t length) {
  constexpr size_t kFirstReach = 1024;
  if (length <= 0) return;
  std::string tail;
  for (size_t reach : {kFirstReach, 2 * records::kMaxRecordSize}) {
    size_t size = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(reach)));
    tail.resize(size);
    if (file->ReadAt(length - static_cast<int64_t>(size), tail.data(), size) !=
        static_cast<int64_t>(size)) {
      return;
    }
    int64_t end = records::WholeRecordsEnd(
        format, reinterpret_cast<const unsigned char*>(tail.data()), size,
        static_cast<uint64_t>(length));
    if (end >= 0) {
      if (end < length) file->Truncate(end);
      return;
    }
    if (size == static_cast<size_t>(length)) return;
  }
}

// What an append found under the lock.
enum class Appended {
  kDone,
  kFailed,  // nothing of it in the file
  kGone,    // the file is no longer the log that its path names: nothing written
};

// Appends one whole record with one write, under the file's lock, to the
// file opened to append as the log at path. A failed write cuts back exactly
// its own bytes: the file never holds a torn record of ours, and never loses
// another writer's. Under the lock the file must still be the log that path
// names: one deleted or replaced since the open (retention, another
// writer's repair) is never written. Its tail is looked at on every append,
// even where the file ends where this writer's last record did: a file
// rewritten in place to that length need not end with a whole record.
Appended AppendRecord(platform::File* opened, const std::string& path, const LogFormat& format,
                      const std::string& record) {
  platform::File& file = *opened;
  // Writers in other processes and threads wait here.
  if (!file.LockExclusive()) return Appended::kFailed;
  int64_t length;
  if (!file.StillNamedBy(path, &length)) return Appended::kGone;
  if (format.kind == RecordKind::kPlainText) {
    int64_t whole = WholePlainTextLength(&file, length);
    if (whole >= 0 && whole < length) file.Truncate(whole);
  } else if (format.kind != RecordKind::kBlock) {
    CutTornStampedTail(&file, format, length);
  }
  int64_t written = file.Write(record.data(), record.size());
  if (written == static_cast<int64_t>(record.size())) return Appended::kDone;
  // Under the lock the file ends with what this write stored, if anything.
  if (written > 0) {
    int64_t now = file.Length();
    if (now >= written) file.Truncate(now - written);
  }
  return Appended::kFailed;
}

// The same for the log of format in the session folder, opened anew once
// when the first open found a log that was replaced meanwhile.
bool AppendRecord(const platform::Folder& session, const LogFormat& format,
                  const std::string& record) {
  std::string path = Joined(session.path(), format.file_name);
  for (int attempt = 0; attempt < 2; ++attempt) {
    platform::File file;
    if (!file.Open(session, format.file_name, platform::File::Mode::kAppend)) return false;
    Appended result = AppendRecord(&file, path, format, record);
    if (result != Appended::kGone) return result == Appended::kDone;
  }
  return false;
}

// A live session's log kept open on this thread between its records, where
// an open log does not keep its folder from being removed: every record
// still checks, under the lock, that the log's path names it and no other
// name reaches it, so a log deleted, replaced or linked since (its folder
// removed, a link planted) is dropped, never written, and opened anew as a
// new one would be.
struct KeptLog {
  const std::string* log_folder = nullptr;  // LogFolder() of its writes
  uint16_t type = 0;
  std::string guid;
  std::string path;
  platform::File file;
};

// The few logs that this thread wrote last, the latest first.
constexpr size_t kKeptLogs = 4;
thread_local std::unique_ptr<KeptLog> t_kept[kKeptLogs];

// The kept log of guid and type in the current log folder, moved to the
// front; null when there is none.
KeptLog* FindKept(const char* guid, uint16_t type) {
  const std::string* folder = &LogFolder();
  for (size_t i = 0; i < kKeptLogs && t_kept[i] != nullptr; ++i) {
    KeptLog& kept = *t_kept[i];
    if (kept.type != type || kept.log_folder != folder || kept.guid != guid) continue;
    std::rotate(t_kept, t_kept + i, t_kept + i + 1);
    return t_kept[0].get();
  }
  return nullptr;
}

void DropKept(KeptLog* kept) {
  for (size_t i = 0; i < kKeptLogs; ++i) {
    if (t_kept[i].get() != kept) continue;
    std::move(t_kept + i + 1, t_kept + kKeptLogs, t_kept + i);
    t_kept[kKeptLogs - 1].reset();
    return;
  }
}

// Keeps a log just written as the latest; the oldest kept goes.
void Keep(std::unique_ptr<KeptLog> kept) {
  kept->log_folder = &LogFolder();
  std::move_backward(t_kept, t_kept + kKeptLogs - 1, t_kept + kKeptLogs);
  t_kept[0] = std::move(kept);
}

int32_t SaveStamped(const LogEntry* entry, uint16_t type) {
  const LogFormat& format = FormatOf(type);
  std::string_view text;
  if (entry->guid == nullptr || !TextOf(*entry, format, &text)) return 0;
  // A log kept from this thread's last records of the session: its GUID was
  // checked then, in this log folder.
  KeptLog* kept = platform::kOpenFilesStayRemovable ? FindKept(entry->guid, type) : nullptr;
  std::string folder, path;
  if (kept == nullptr && !SessionFilePaths(*entry, format, &folder, &path)) return 0;
  if (type == LOG_DEBUG) {
    EnsureSessionStart(entry->guid);
    // Looked for again: what the index's write called back may have
    // written other logs meanwhile.
    if (kept != nullptr) kept = FindKept(entry->guid, type);
    if (kept == nullptr && folder.empty() && !SessionFilePaths(*entry, format, &folder, &path)) {
      return 0;
    }
  }
  // One reading of the clock gives both the date and the time.
  std::tm local;
  if (!platform::LocalTimeOf(CurrentTime64(), &local)) return 0;
  std::string record = format.kind == RecordKind::kStampedTextWithCode
                           ? records::EncodeStampedTextWithCode(
                                 local, text, static_cast<uint16_t>(entry->value & 0xFFFF))
                           : records::EncodeStampedText(local, text);
  if (kept != nullptr) {
    Appended result = AppendRecord(&kept->file, kept->path, format, record);
    if (result != Appended::kGone) kept->file.Unlock();
    if (result == Appended::kDone) return 1;
    DropKept(kept);
    if (result == Appended::kFailed) return 0;
    // Deleted, replaced or linked since: the log that its path names now.
    if (!SessionFilePaths(*entry, format, &folder, &path)) return 0;
  }
  // The common case in one open: the folder spelled as the GUID, holding the
  // log or not yet. A session's folder is looked for in another spelling only
  // when none is spelled as its GUID.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto fresh = std::make_unique<KeptLog>();
    if (!fresh->file.Open(folder, format.file_name, platform::File::Mode::kAppend)) break;
    Appended result = AppendRecord(&fresh->file, path, format, record);
    // Replaced meanwhile: the log there now is the one to write.
    if (result == Appended::kGone) continue;
    if (result == Appended::kDone && platform::kOpenFilesStayRemovable && fresh->file.Unlock()) {
      fresh->type = type;
      fresh->guid = entry->guid;
      fresh->path = std::move(path);
      Keep(std::move(fresh));
    }
    return result == Appended::kDone ? 1 : 0;
  }
  platform::Folder session;
  if (!OpenSessionFolder(folder, false, &session) &&
      !(RespelledPaths(*entry, format, &folder, &path) &&
        OpenSessionFolder(folder, false, &session))) {
    return 0;
  }
  return AppendRecord(session, format, record) ? 1 : 0;
}

}  // namespace

int32_t VQSave_ConsultLog(const LogEntry* entry) {
  const LogFormat& format = FormatOf(LOG_CONSULT);
  std::string folder, path;
  std::string_view text;
  if (!SessionFilePaths(*entry, format, &folder, &path) || !TextOf(*entry, format, &text)) {
    return 0;
  }
  RespelledPaths(*entry, format, &folder, &path);
  platform::Folder session;
  if (!OpenSessionFolder(folder, true, &session)) return 0;
  return AppendRecord(session, format, records::EncodePlainText(text)) ? 1 : 0;
}

int32_t VQSave_SystemLog(const LogEntry* entry) {
  const LogFormat& format = FormatOf(LOG_SYSTEM);
  std::string folder, path;
  if (!SessionFilePaths(*entry, format, &folder, &path) || entry->text == nullptr ||
      entry->value < 0) {
    return 0;
  }
  RespelledPaths(*entry, format, &folder, &path);
  // The new block replaces the file whole: a failed write keeps the previous
  // block. One writer of the session's block at a time.
  platform::Folder session;
  if (!OpenSessionFolder(folder, false, &session)) return 0;
  platform::FolderLock lock(session.path());
  if (!lock.held()) return 0;
  auto size = static_cast<uint32_t>(entry->value);
  std::string record = records::EncodeBlockHeader(size);
  record.reserve(record.size() + size);
  record.append(entry->text, size);
  platform::FileStamp stamp;
  bool settled;
  // Under the lock no replacement is under way: what one left is a leftover.
  platform::RemoveStaleReplacements(session, format.file_name, kStaleReplacementAge);
  return platform::ReplaceWholeFile(session, format.file_name, record, &stamp, &settled) ? 1 : 0;
}

int32_t VQSave_MessageLog(const LogEntry* entry) { return SaveStamped(entry, LOG_MESSAGE); }
int32_t VQSave_TransFTPLog(const LogEntry* entry) { return SaveStamped(entry, LOG_TRANS); }
int32_t VQSave_HistoryLog(const LogEntry* entry) { return SaveStamped(entry, LOG_HISTORY); }
int32_t VQSave_DebugLog(const LogEntry* entry) { return SaveStamped(entry, LOG_DEBUG); }

}  // namespace vqlog
