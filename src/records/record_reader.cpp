#include "records/record_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/log_folder.h"
#include "base/session_guid.h"
#include "base/viewer.h"
#include "index/session_folder.h"
#include "platform/platform.h"
#include "records/record_format.h"
#include "vqlog.h"

namespace vqlog {
namespace {

using records::FormatOf;
using records::LogFormat;

// What differs between the readers besides the format.
struct ReaderTraits {
  const char* open_failure;      // the line before the path, or null
  bool counts_when_viewer_gone;  // a lost viewer keeps the count
};

const ReaderTraits& TraitsOf(uint16_t type) {
  static const ReaderTraits kTraits[] = {
      {nullptr, false},
      {"FileException: VQLoad_SystemLog, fail to open logfile\n", false},
      {"FileException: VQLoad_MessageLog, fail to open logfile\n", false},
      {"FileException: VQLoad_TransFTPLog, fail to open logfile\n", true},
      {"FileException: VQLoad_HistoryLog, fail to open logfile.\n", false},
      {"FileException: VQLoad_DebugLog, fail to open logfile\n", true},
  };
  return kTraits[type - 1];
}

// Sequential reads through a buffer of its own, bounded by the file's length
// as it was when opened.
class SequentialReader {
 public:
  bool Open(const std::string& path) {
    if (!file_.Open(path, platform::File::Mode::kRead)) return false;
    int64_t length = file_.Length();
    remaining_ = length > 0 ? static_cast<uint64_t>(length) : 0;
    return true;
  }

  // Bytes not yet taken, as far as the length at opening goes.
  uint64_t remaining() const { return remaining_ + (end_ - begin_); }

  // Copies up to size bytes into out; returns how many there were.
  size_t Take(void* out, size_t size) {
    auto* dest = static_cast<unsigned char*>(out);
    size_t done = 0;
    while (done < size) {
      if (begin_ == end_ && !Fill()) break;
      size_t n = std::min(size - done, end_ - begin_);
      std::memcpy(dest + done, buffer_.data() + begin_, n);
      begin_ += n;
      done += n;
    }
    return done;
  }

 private:
  bool Fill() {
    if (remaining_ == 0) return false;
    if (buffer_.empty()) buffer_.resize(64 * 1024);
    size_t want = static_cast<size_t>(std::min<uint64_t>(remaining_, buffer_.size()));
    int64_t n = file_.Read(buffer_.data(), want);
    if (n <= 0) {
      remaining_ = 0;
      return false;
    }
    begin_ = 0;
    end_ = static_cast<size_t>(n);
    remaining_ -= static_cast<uint64_t>(n);
    return true;
  }

  platform::File file_;
  std::vector<unsigned char> buffer_;
  size_t begin_ = 0, end_ = 0;
  uint64_t remaining_ = 0;
};

// The file of log type `type` for data: the session folder that the GUID
// names, or, for the debug log, the folder that data names when it exists.
// False when no path can be formed; *shown is the path to report then.
bool LogFilePath(uint16_t type, const char* data, std::string* path, std::string* shown) {
  const LogFormat& format = FormatOf(type);
  bool named_folder = type == LOG_DEBUG && platform::PathExists(data);
  bool usable = !named_folder && IsUsableSessionGuid(data, LogFolder());
  std::string folder = named_folder ? std::string(data) : Joined(LogFolder(), data);
  *shown = Joined(folder, format.file_name);
  if (!named_folder && !usable) return false;
  if (shown->size() > kMaxPathLength) return false;
  *path = *shown;
  return true;
}

// The file of log type `type` in the folder spelled as the index spells the
// section of guid, when no folder is spelled as guid itself. False when there
// is no such other folder.
bool RespelledLogFilePath(uint16_t type, const char* guid, std::string* path) {
  std::string other;
  if (!IsUsableSessionGuid(guid, LogFolder()) ||
      platform::FolderExists(Joined(LogFolder(), guid)) || !OtherSpelling(guid, &other)) {
    return false;
  }
  return JoinPath(Joined(LogFolder(), other), FormatOf(type).file_name, path);
}

int32_t PlayBack(uint16_t type, const void* data) {
  const char* name = static_cast<const char*>(data);
  const LogFormat& format = FormatOf(type);
  const ReaderTraits& traits = TraitsOf(type);
  std::string path, shown;
  SequentialReader reader;
  bool opened = LogFilePath(type, name, &path, &shown) && reader.Open(path);
  if (!opened && RespelledLogFilePath(type, name, &path)) opened = reader.Open(path);
  if (!opened) {
    if (traits.open_failure != nullptr) platform::EmitDebugText(traits.open_failure);
    platform::EmitDebugText(shown.c_str());
    return -1;
  }

  int32_t result = -1;
  int32_t number = 1;
  std::vector<char> text;
  for (;;) {
    unsigned char field[4];
    if (reader.Take(field, format.length_width) != format.length_width) break;
    uint64_t stored = records::GetLittleEndian(field, format.length_width);
    // A damaged length cannot make us take more than the file holds.
    size_t length = static_cast<size_t>(std::min<uint64_t>(stored, reader.remaining()));
    text.resize(length + 1);
    length = reader.Take(text.data(), length);
    text[length] = '\0';

    LogEntry entry = {nullptr, text.data(), 0, 0};
    if (type == LOG_SYSTEM) entry.value = static_cast<int32_t>(length);
    if (format.code_width != 0) {
      unsigned char code[2];
      if (reader.Take(code, 2) == 2)
        entry.value = static_cast<int32_t>(records::GetLittleEndian(code, 2));
    }
    if (!DeliverRecord(type, &entry)) {
      return traits.counts_when_viewer_gone ? result : -1;
    }
    result = number++;
  }
  return result;
}

}  // namespace

int32_t VQLoad_ConsultLog(const void* data) { return PlayBack(LOG_CONSULT, data); }
int32_t VQLoad_SystemLog(const void* data) { return PlayBack(LOG_SYSTEM, data); }
int32_t VQLoad_MessageLog(const void* data) { return PlayBack(LOG_MESSAGE, data); }
int32_t VQLoad_TransFTPLog(const void* data) { return PlayBack(LOG_TRANS, data); }
int32_t VQLoad_HistoryLog(const void* data) { return PlayBack(LOG_HISTORY, data); }
int32_t VQLoad_DebugLog(const void* data) { return PlayBack(LOG_DEBUG, data); }

}  // namespace vqlog
