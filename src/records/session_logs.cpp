#include "records/session_logs.h"

#include <cstring>

#include "base/log_folder.h"
#include "index/session_folder.h"

namespace vqlog::records {

bool WholeRecords::Next(WholeRecord* record) {
  const size_t width = format_.length_width;
  if (format_.kind == RecordKind::kPlainText || format_.kind == RecordKind::kBlock) {
    // No framing but the length: a record cut short by the end is a torn
    // tail, and nothing follows it.
    if (size_ - at_ < width) return false;
    uint64_t stored = GetLittleEndian(bytes_ + at_, width);
    if (width + stored > size_ - at_) return false;
    record->offset = at_;
    record->size = width + static_cast<size_t>(stored);
    record->text = std::string_view(reinterpret_cast<const char*>(bytes_ + at_ + width),
                                    static_cast<size_t>(stored));
    record->value = format_.kind == RecordKind::kBlock ? static_cast<int32_t>(stored) : 0;
    at_ += record->size;
    return true;
  }
  while (at_ < size_) {
    const unsigned char* here = bytes_ + at_;
    size_t left = size_ - at_;
    uint64_t size = WholeRecordSize(format_, here, left);
    if (size != 0) {
      size_t length = GetLittleEndian(here, width);
      record->offset = at_;
      record->size = static_cast<size_t>(size);
      // The text up to its zero, its last byte.
      record->text = std::string_view(reinterpret_cast<const char*>(here + width), length - 1);
      record->value = format_.code_width != 0
                          ? static_cast<int32_t>(GetLittleEndian(here + width + length, 2))
                          : 0;
      at_ += record->size;
      return true;
    }
    // The next place where a record could start: two bytes before a '['.
    const void* bracket = left > 3 ? std::memchr(here + 3, '[', left - 3) : nullptr;
    if (bracket == nullptr) break;
    at_ += static_cast<size_t>(static_cast<const unsigned char*>(bracket) - here) - 2;
  }
  at_ = size_;
  return false;
}

bool SessionLogs::Open(const std::string& log_folder, const std::string& guid) {
  if (folder_.OpenChild(Joined(log_folder, guid))) return true;
  // No folder spelled as the GUID: the session's folder may be spelled as
  // its section of the index.
  std::string other;
  return OtherSpelling(guid.c_str(), &other) && folder_.OpenChild(Joined(log_folder, other));
}

bool SessionLogs::Open(const platform::Folder& log_folder, const std::string& guid) {
  if (folder_.OpenChild(log_folder, guid)) return true;
  std::string other;
  return OtherSpelling(guid.c_str(), &other) && folder_.OpenChild(log_folder, other);
}

SessionLogs::Result SessionLogs::Read(uint16_t type, std::string_view* bytes) {
  *bytes = std::string_view();
  platform::File file;
  if (!file.Open(folder_, FormatOf(type).file_name, platform::File::Mode::kRead)) {
    return file.found_nothing() ? Result::kMissing : Result::kRefused;
  }
  int64_t opened = file.OpenedLength();
  int64_t length = opened >= 0 ? opened : file.Length();
  if (length < 0) return Result::kRefused;
  auto size = static_cast<size_t>(length);
  if (size > capacity_) {
    capacity_ = size + size / 2;
    buffer_.reset(new unsigned char[capacity_]);
  }
  // As far as the length at the open: what is appended meanwhile is the
  // next read's.
  size_t done = 0;
  while (done < size) {
    int64_t n = file.Read(buffer_.get() + done, size - done);
    if (n < 0) return Result::kRefused;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *bytes = std::string_view(reinterpret_cast<const char*>(buffer_.get()), done);
  return Result::kRead;
}

}  // namespace vqlog::records
