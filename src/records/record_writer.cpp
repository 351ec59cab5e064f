#include "records/record_writer.h"

#include <cstring>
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
  if (platform::FolderExists(*folder) || !OtherSpelling(entry.guid, &other) ||
      !JoinPath(LogFolder(), other, &other_folder)) {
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

// Appends one whole record with one write. On any failure the part written
// is cut off again (the file removed, when this call created it): a torn
// record would make every later record of the file unreadable.
bool AppendRecord(const std::string& path, const std::string& record) {
  platform::File file;
  bool created = false;
  if (!file.Open(path, platform::File::Mode::kAppend)) {
    if (!file.Open(path, platform::File::Mode::kCreate)) return false;
    created = true;
  }
  // Writers in other processes wait here: a cut-back must not take their
  // records with it.
  file.LockExclusive();
  int64_t written = file.Write(record.data(), record.size());
  if (written == static_cast<int64_t>(record.size())) return true;
  if (written > 0) {
    int64_t length = file.Length();
    if (length >= written) file.Truncate(length - written);
  }
  file.Close();
  if (created) platform::RemoveFile(path);
  return false;
}

int32_t SaveStamped(const LogEntry* entry, uint16_t type) {
  const LogFormat& format = FormatOf(type);
  std::string folder, path;
  std::string_view text;
  if (!SessionFilePaths(*entry, format, &folder, &path) || !TextOf(*entry, format, &text)) {
    return 0;
  }
  if (type == LOG_DEBUG) EnsureSessionStart(entry->guid);
  // One reading of the clock gives both the date and the time.
  std::tm local;
  if (!platform::LocalTimeOf(CurrentTime64(), &local)) return 0;
  std::string record = format.kind == RecordKind::kStampedTextWithCode
                           ? records::EncodeStampedTextWithCode(
                                 local, text, static_cast<uint16_t>(entry->value & 0xFFFF))
                           : records::EncodeStampedText(local, text);
  // A session's folder is looked for in another spelling only when the
  // record found none spelled as its GUID.
  if (AppendRecord(path, record)) return 1;
  return RespelledPaths(*entry, format, &folder, &path) && AppendRecord(path, record) ? 1 : 0;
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
  platform::CreateFolder(folder);
  return AppendRecord(path, records::EncodePlainText(text)) ? 1 : 0;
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
  platform::FolderLock lock(folder);
  auto size = static_cast<uint32_t>(entry->value);
  std::string record = records::EncodeBlockHeader(size);
  record.reserve(record.size() + size);
  record.append(entry->text, size);
  platform::FileStamp stamp;
  bool settled;
  return platform::ReplaceWholeFile(path, record, &stamp, &settled) ? 1 : 0;
}

int32_t VQSave_MessageLog(const LogEntry* entry) { return SaveStamped(entry, LOG_MESSAGE); }
int32_t VQSave_TransFTPLog(const LogEntry* entry) { return SaveStamped(entry, LOG_TRANS); }
int32_t VQSave_HistoryLog(const LogEntry* entry) { return SaveStamped(entry, LOG_HISTORY); }
int32_t VQSave_DebugLog(const LogEntry* entry) { return SaveStamped(entry, LOG_DEBUG); }

}  // namespace vqlog
