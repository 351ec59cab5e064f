#include "records/record_writer.h"

#include <cstring>
#include <string>
#include <string_view>

#include "frame/log_folder.h"
#include "index/index_writer.h"
#include "index/session_guid.h"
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

// The caller's text, if it fits a record of this kind.
bool TextOf(const LogEntry& entry, const LogFormat& format, std::string_view* text) {
  if (entry.text == nullptr) return false;
  *text = std::string_view(entry.text, std::strlen(entry.text));
  size_t limit =
      format.kind == RecordKind::kPlainText ? records::kMaxPlainText : records::kMaxStampedText;
  return text->size() <= limit;
}

// Appends one whole record. On any failure the file is cut back to its old
// length (or removed, when this call created it): a torn record would make
// every later record of the file unreadable.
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
  int64_t old_length = file.Length();
  if (old_length < 0) return false;
  if (file.Write(record.data(), record.size()) == static_cast<int64_t>(record.size())) {
    return true;
  }
  file.Truncate(old_length);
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
  std::string record =
      format.kind == RecordKind::kStampedTextWithCode
          ? records::EncodeStampedTextWithCode(local, text,
                                               static_cast<uint16_t>(entry->value & 0xFFFF))
          : records::EncodeStampedText(local, text);
  return AppendRecord(path, record) ? 1 : 0;
}

}  // namespace

int32_t VQSave_ConsultLog(const LogEntry* entry) {
  const LogFormat& format = FormatOf(LOG_CONSULT);
  std::string folder, path;
  std::string_view text;
  if (!SessionFilePaths(*entry, format, &folder, &path) || !TextOf(*entry, format, &text)) {
    return 0;
  }
  platform::CreateFolder(folder);
  return AppendRecord(path, records::EncodePlainText(text)) ? 1 : 0;
}

int32_t VQSave_SystemLog(const LogEntry* entry) {
  const LogFormat& format = FormatOf(LOG_SYSTEM);
  std::string folder, path, fresh;
  if (!SessionFilePaths(*entry, format, &folder, &path) || entry->text == nullptr ||
      entry->value < 0 || !JoinPath(folder, std::string(format.file_name) + ".new", &fresh)) {
    return 0;
  }
  // The new block goes to a file beside the old one, which it then replaces
  // whole: a failed write keeps the previous block.
  platform::FolderLock lock(folder);  // one writer of the new file at a time
  auto size = static_cast<uint32_t>(entry->value);
  std::string header = records::EncodeBlockHeader(size);
  platform::File file;
  if (!file.Open(fresh, platform::File::Mode::kCreate)) return 0;
  bool written = file.Write(header.data(), header.size()) == 4 &&
                 file.Write(entry->text, size) == static_cast<int64_t>(size);
  file.Close();
  if (written && platform::MoveFileOver(fresh, path)) return 1;
  platform::RemoveFile(fresh);
  return 0;
}

int32_t VQSave_MessageLog(const LogEntry* entry) { return SaveStamped(entry, LOG_MESSAGE); }
int32_t VQSave_TransFTPLog(const LogEntry* entry) { return SaveStamped(entry, LOG_TRANS); }
int32_t VQSave_HistoryLog(const LogEntry* entry) { return SaveStamped(entry, LOG_HISTORY); }
int32_t VQSave_DebugLog(const LogEntry* entry) { return SaveStamped(entry, LOG_DEBUG); }

}  // namespace vqlog
