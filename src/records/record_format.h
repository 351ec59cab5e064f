// The byte layouts of the six record logs of a session, in one place for the
// writers and the readers.
//
// A log is a plain sequence of records, back to back, with no header and no
// padding. Integers are unsigned little-endian. Four kinds of record:
//   plain text (consultation):  uint16 T, then T text bytes (no terminator)
//   block (system):             uint32 N, then N bytes of any content
//   stamped text (message, history):
//                               uint16 L, then L bytes: the 20-character time
//                               stamp prefix, the text and one zero byte
//   stamped text with code (transfer, debug):
//                               as stamped text, then a uint16 code
// The time stamp prefix is "[MM/DD/YY HH:MM:SS] " in local time.
#ifndef DEVEZIVA_RECORDS_RECORD_FORMAT_H_
#define DEVEZIVA_RECORDS_RECORD_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vqlog::records {

enum class RecordKind { kPlainText, kBlock, kStampedText, kStampedTextWithCode };

// What the writers and readers of one log type share.
struct LogFormat {
  uint16_t type;          // LOG_CONSULT .. LOG_DEBUG
  const char* file_name;  // in the session folder
  RecordKind kind;
  size_t length_width;  // bytes of the length field: 2, or 4 for a block
  size_t code_width;    // bytes of the trailing code: 2 or 0
};

// The format of log type 1 to 6. REQUIRES: 1 <= type <= 6.
const LogFormat& FormatOf(uint16_t type);

inline constexpr size_t kStampLength = 20;

// Whether the kStampLength bytes at bytes have the shape of a time stamp
// prefix: "[00/00/00 00:00:00] " with any digits. The one test of a stamp,
// for the readers' framing and for vqlog's reading of record texts.
bool IsTimeStampPrefix(const unsigned char* bytes);

// The longest text of each kind: the length field must hold it.
inline constexpr size_t kMaxPlainText = 0xFFFF;
inline constexpr size_t kMaxStampedText = 0xFFFF - kStampLength - 1;

// "[MM/DD/YY HH:MM:SS] " for a local-time breakdown: month, day, year modulo
// 100, hour (24-hour clock), minute, second, each with a leading zero.
std::string TimeStampPrefix(const std::tm& local);
void AppendTimeStampPrefix(std::string* out, const std::tm& local);

// The whole bytes of one record. REQUIRES: the text fits its kind.
std::string EncodePlainText(std::string_view text);
std::string EncodeBlockHeader(uint32_t size);
std::string EncodeStampedText(const std::tm& local, std::string_view text);
std::string EncodeStampedTextWithCode(const std::tm& local, std::string_view text, uint16_t code);

// The longest record of any kind but the block: length, text, code.
inline constexpr size_t kMaxRecordSize = 2 + 0xFFFF + 2;

// How a reader tells whole records from what a writer killed part way, a
// power loss or a damaged disk left: the size of the whole record of format
// that starts at bytes[0], given the `available` bytes from there to the end
// of the file, or 0 when no whole record starts there.
//   plain text, block: its length and bytes lie within the file. They have
//     no other framing.
//   stamped text (with code): besides, the length holds at least the stamp
//     and the zero, the text begins with a time stamp prefix and its only
//     zero byte is its last. Nothing inside a whole record is looked at: a
//     text reads back as written, whatever records it imitates.
// Every writer cuts a torn tail off before it appends (WholeRecordsEnd), so
// that torn bytes never stand before whole records of its own.
uint64_t WholeRecordSize(const LogFormat& format, const unsigned char* bytes, uint64_t available);

// Where the whole records of a stamped log end, told from its last bytes:
// tail holds the last tail_size bytes of a file of file_size bytes. Returns
// the offset just past the last whole record that lies within the tail
// (file_size when the file ends with a whole record); 0 when the tail is the
// whole file and holds no whole record; -1 when no whole record lies within
// a tail shorter than the file (a longer tail may tell). A torn record (the
// beginning of a record, cut short) is never taken for a whole one: it holds
// no zero byte but in its length, and a whole record cannot reach over the
// terminator of the record before it.
int64_t WholeRecordsEnd(const LogFormat& format, const unsigned char* tail, size_t tail_size,
                        uint64_t file_size);

// Little-endian helpers.
void PutUint16(std::string* out, uint16_t value);
void PutUint32(std::string* out, uint32_t value);
inline uint32_t GetLittleEndian(const unsigned char* bytes, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

}  // namespace vqlog::records

#endif  // DEVEZIVA_RECORDS_RECORD_FORMAT_H_
