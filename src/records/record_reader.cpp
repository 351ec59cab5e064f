#include "records/record_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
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
// as it was when opened, with a window of buffered bytes ahead for the
// framing checks.
class SequentialReader {
 public:
  bool Open(const platform::Folder& folder, const std::string& name) {
    if (!file_.Open(folder, name, platform::File::Mode::kRead)) return false;
    int64_t length = file_.Length();
    remaining_ = length > 0 ? static_cast<uint64_t>(length) : 0;
    return true;
  }

  // Bytes not yet taken, as far as the length at opening goes.
  uint64_t remaining() const { return remaining_ + (end_ - begin_); }

  // Buffers at least want bytes ahead, or all that remain.
  void Fill(size_t want) {
    if (end_ - begin_ >= want || remaining_ == 0) return;
    if (size_ < 4 * want) {
      // Grown without being cleared first: only what is read is looked at.
      // One byte more than it buffers, for the zero after a text delivered
      // where it lies.
      std::unique_ptr<unsigned char[]> larger(new unsigned char[4 * want + 1]);
      if (end_ > begin_) std::memcpy(larger.get(), buffer_.get() + begin_, end_ - begin_);
      buffer_ = std::move(larger);
      size_ = 4 * want;
    } else {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    }
    end_ -= begin_;
    begin_ = 0;
    while (end_ < size_ && remaining_ > 0) {
      size_t room = static_cast<size_t>(std::min<uint64_t>(remaining_, size_ - end_));
      int64_t n = file_.Read(buffer_.get() + end_, room);
      if (n <= 0) {
        remaining_ = 0;
        break;
      }
      end_ += static_cast<size_t>(n);
      remaining_ -= static_cast<uint64_t>(n);
    }
  }
  const unsigned char* data() const { return buffer_.get() + begin_; }
  // The buffered bytes, and the one after them, to change for a moment.
  unsigned char* mutable_data() { return buffer_.get() + begin_; }
  size_t buffered() const { return end_ - begin_; }
  // Passes over n buffered bytes. REQUIRES: n <= buffered().
  void Skip(size_t n) { begin_ += n; }

  // Copies up to size bytes into out; returns how many there were.
  size_t Take(void* out, size_t size) {
    auto* dest = static_cast<unsigned char*>(out);
    size_t done = 0;
    while (done < size) {
      if (begin_ == end_) Fill(std::min<size_t>(size - done, 64 * 1024));
      if (begin_ == end_) break;
      size_t n = std::min(size - done, end_ - begin_);
      std::memcpy(dest + done, buffer_.get() + begin_, n);
      begin_ += n;
      done += n;
    }
    return done;
  }

 private:
  platform::File file_;
  std::unique_ptr<unsigned char[]> buffer_;
  size_t size_ = 0, begin_ = 0, end_ = 0;
  uint64_t remaining_ = 0;
};

// What the framing check of a stamped record looks at: the record.
constexpr size_t kLookahead = records::kMaxRecordSize;

// Moves the reader to the next whole stamped record and returns its size, or
// 0 at the end. Damaged bytes (a record torn by a killed writer and not yet
// cut by the next, a file cut short, an old file's torn records) are passed
// over: the next whole record has its prefix after them.
uint64_t NextStampedRecord(const LogFormat& format, SequentialReader* reader) {
  for (;;) {
    reader->Fill(kLookahead);
    const unsigned char* bytes = reader->data();
    size_t buffered = reader->buffered();
    if (buffered == 0) return 0;
    uint64_t size = records::WholeRecordSize(format, bytes, buffered);
    if (size != 0) return size;
    // The next place where a record could start: two bytes before a '['.
    const void* bracket = buffered > 3 ? std::memchr(bytes + 3, '[', buffered - 3) : nullptr;
    if (bracket != nullptr) {
      reader->Skip(static_cast<size_t>(static_cast<const unsigned char*>(bracket) - bytes) - 2);
    } else if (buffered > 2 && reader->remaining() > buffered) {
      reader->Skip(buffered - 2);
    } else {
      return 0;
    }
  }
}

// Opens the file of log type `type` for data: in the session folder that the
// GUID names, or, for the debug log, in the folder that data names when it
// exists (the caller named it: taken as given). *shown is the path to report
// when it cannot be opened.
bool OpenLogFile(uint16_t type, const char* data, SequentialReader* reader, std::string* shown) {
  const LogFormat& format = FormatOf(type);
  bool named_folder = type == LOG_DEBUG && platform::PathExists(data);
  bool usable = !named_folder && IsUsableSessionGuid(data, LogFolder());
  std::string folder = named_folder ? std::string(data) : Joined(LogFolder(), data);
  *shown = Joined(folder, format.file_name);
  if (!named_folder && !usable) return false;
  if (shown->size() > kMaxPathLength) return false;
  platform::Folder log, session;
  if (named_folder) return session.Open(folder) && reader->Open(session, format.file_name);
  if (!log.Open(LogFolder())) return false;
  if (session.OpenChild(log, data)) return reader->Open(session, format.file_name);
  // No folder spelled as the GUID: the session's folder may be spelled as
  // its section of the index.
  std::string other;
  return OtherSpelling(data, &other) && session.OpenChild(log, other) &&
         reader->Open(session, format.file_name);
}

int32_t PlayBack(uint16_t type, const void* data) {
  const char* name = static_cast<const char*>(data);
  const LogFormat& format = FormatOf(type);
  const ReaderTraits& traits = TraitsOf(type);
  std::string shown;
  SequentialReader reader;
  if (!OpenLogFile(type, name, &reader, &shown)) {
    if (traits.open_failure != nullptr) platform::EmitDebugText(traits.open_failure);
    platform::EmitDebugText(shown.c_str());
    return -1;
  }

  int32_t result = -1;
  int32_t number = 1;
  std::vector<char> text;
  bool stamped = format.kind == records::RecordKind::kStampedText ||
                 format.kind == records::RecordKind::kStampedTextWithCode;
  for (;;) {
    // Only whole records are delivered: the stored length, then that many
    // bytes and the code.
    if (stamped) {
      uint64_t size = NextStampedRecord(format, &reader);
      if (size == 0) break;
      // The record lies whole in the buffer and its text ends with its own
      // zero: it is delivered where it lies, with the zero after the stored
      // bytes put over the byte that follows them (the code, the next
      // record, or the buffer's spare byte) while the viewer has it.
      unsigned char* record = reader.mutable_data();
      size_t length = records::GetLittleEndian(record, format.length_width);
      unsigned char* after = record + format.length_width + length;
      LogEntry entry = {nullptr, reinterpret_cast<const char*>(record + format.length_width), 0,
                        0};
      if (format.code_width != 0) {
        entry.value = static_cast<int32_t>(records::GetLittleEndian(after, 2));
      }
      unsigned char kept = *after;
      *after = 0;
      bool delivered = DeliverRecord(type, &entry);
      *after = kept;
      reader.Skip(static_cast<size_t>(size));
      if (!delivered) return traits.counts_when_viewer_gone ? result : -1;
      result = number++;
      continue;
    }
    // A plain text or a block: copied out, where its zero is added.
    reader.Fill(format.length_width);
    if (reader.buffered() < format.length_width) break;
    uint64_t stored = records::GetLittleEndian(reader.data(), format.length_width);
    if (format.length_width + stored > reader.remaining()) break;  // a torn tail
    reader.Skip(format.length_width);
    size_t length = static_cast<size_t>(stored);
    text.resize(length + 1);
    reader.Take(text.data(), length);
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
