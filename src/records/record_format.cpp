/*
 * Turns records into bytes and finds whole records in bytes read back. The encoders build a record
 * front to back: length, stamp, text, zero, code. In the other direction, WholeRecordSize checks
 * forward from a known start, while WholeRecordsEnd searches back from the end of a file for the
 * last stamped record. Both rest on IsTimeStampPrefix and on the text holding no zero but its last
 * byte, so a change to the encoders must keep to what these checks expect.
 */
#include "records/record_format.h"

#include <algorithm>
#include <cstring>

#include "vqlog.h"

namespace vqlog::records {
namespace {

// FormatOf indexes this table by type - 1, so the rows must stay in the order of the log type
// values.
constexpr LogFormat kFormats[] = {
    {LOG_CONSULT, "VQConsult.log", RecordKind::kPlainText, 2, 0},
    {LOG_SYSTEM, "VQSystem.log", RecordKind::kBlock, 4, 0},
    {LOG_MESSAGE, "VQMessage.log", RecordKind::kStampedText, 2, 0},
    {LOG_TRANS, "VQTrans.log", RecordKind::kStampedTextWithCode, 2, 2},
    {LOG_HISTORY, "VQHistory.log", RecordKind::kStampedText, 2, 0},
    {LOG_DEBUG, "VQDbg.log", RecordKind::kStampedTextWithCode, 2, 2},
};

// Keeps the last two decimal digits: 7 gives "07", 123 gives "23". A negative value would not give
// digits.
void PutTwoDigits(std::string* out, int value) {
  out->push_back(static_cast<char>('0' + value / 10 % 10));
  out->push_back(static_cast<char>('0' + value % 10));
}

// The size of the stamped record at bytes by its own framing alone, or 0.
uint64_t FramedStampedSize(const LogFormat& format, const unsigned char* bytes,
                           uint64_t available) {
  if (available < 2 + kStampLength + 1) return 0;
  uint64_t length = GetLittleEndian(bytes, 2);
  uint64_t size = 2 + length + format.code_width;
  // Checked before the search below: it keeps length - kStampLength at least 1 and last inside the
  // available bytes.
  if (length < kStampLength + 1 || size > available || !IsTimeStampPrefix(bytes + 2)) return 0;
  const unsigned char* last = bytes + 2 + length - 1;
  // The first zero after the stamp must be the last text byte; an earlier one, or none, rejects
  // the record.
  const void* zero = std::memchr(bytes + 2 + kStampLength, 0, length - kStampLength);
  return zero == last ? size : 0;
}

}  // namespace

uint64_t WholeRecordSize(const LogFormat& format, const unsigned char* bytes, uint64_t available) {
  if (available < format.length_width) return 0;
  uint64_t length = GetLittleEndian(bytes, format.length_width);
  if (format.kind == RecordKind::kPlainText || format.kind == RecordKind::kBlock) {
    // Summed in 64 bits, so a block length near the 32-bit limit cannot wrap round and pass the
    // check.
    uint64_t size = format.length_width + length;
    return size <= available ? size : 0;
  }
  return FramedStampedSize(format, bytes, available);
}

int64_t WholeRecordsEnd(const LogFormat& format, const unsigned char* tail, size_t tail_size,
                        uint64_t file_size) {
  const size_t code = format.code_width;
  const size_t smallest = 2 + kStampLength + 1 + code;
  // The last zero byte before limit, or tail_size for none.
  auto last_zero = [tail, tail_size](size_t limit) {
    while (limit > 0) {
      if (tail[--limit] == 0) return limit;
    }
    return tail_size;
  };
  // Each zero may end a record's text; from the last one back, the first
  // record that ends after one is the last whole record.
  for (size_t zero = last_zero(tail_size); zero != tail_size; zero = last_zero(zero)) {
    size_t end = zero + 1 + code;
    // Also skips zeros inside a final code: for code 5, stored as 05 00, end would lie two bytes
    // past the tail.
    if (end > tail_size || end < smallest) continue;
    // The text holds no zero: the record's stamp begins after the zero
    // before this one.
    size_t before = last_zero(zero);
    // The zero before may be the high byte of this record's own length, so the search starts one
    // byte ahead of it. Text "abc" has length 24, stored as 18 00: the zero is at 1, the record at
    // 0.
    size_t first = before == tail_size ? 0 : (before == 0 ? 0 : before - 1);
    for (size_t at = first; at + smallest <= end; ++at) {
      // The length must reach exactly to end: with a code, "abc" at 0 ends at 28, and 28 - 0 - 2 -
      // 2 is 24.
      if (GetLittleEndian(tail + at, 2) == end - at - 2 - code &&
          IsTimeStampPrefix(tail + at + 2)) {
        return static_cast<int64_t>(file_size - tail_size + end);
      }
    }
  }
  return tail_size == file_size ? 0 : -1;
}

const LogFormat& FormatOf(uint16_t type) { return kFormats[type - 1]; }

bool IsTimeStampPrefix(const unsigned char* bytes) {
  static const char kShape[] = "[00/00/00 00:00:00] ";
  // Every byte looked at without a branch: a playback tests each record.
  unsigned mismatch = 0;
  for (size_t i = 0; i < kStampLength; ++i) {
    // A byte below '0' wraps to a large unsigned value, so one comparison covers both sides of the
    // digit range.
    unsigned digit_off = static_cast<unsigned>(bytes[i] - '0') > 9 ? 1u : 0u;
    unsigned other = bytes[i] != static_cast<unsigned char>(kShape[i]) ? 1u : 0u;
    mismatch |= kShape[i] == '0' ? digit_off : other;
  }
  return mismatch == 0;
}

void PutUint16(std::string* out, uint16_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>(value >> 8));
}

void PutUint32(std::string* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out->push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

std::string TimeStampPrefix(const std::tm& local) {
  std::string prefix;
  prefix.reserve(kStampLength);
  AppendTimeStampPrefix(&prefix, local);
  return prefix;
}

void AppendTimeStampPrefix(std::string* out, const std::tm& local) {
  std::string& prefix = *out;
  prefix.push_back('[');
  PutTwoDigits(out, local.tm_mon + 1);
  prefix.push_back('/');
  PutTwoDigits(out, local.tm_mday);
  prefix.push_back('/');
  int year = (local.tm_year + 1900) % 100;
  // The remainder of a negative year is negative; adding 100 brings it back into 0 to 99.
  PutTwoDigits(out, year < 0 ? year + 100 : year);
  prefix.push_back(' ');
  PutTwoDigits(out, local.tm_hour);
  prefix.push_back(':');
  PutTwoDigits(out, local.tm_min);
  prefix.push_back(':');
  PutTwoDigits(out, local.tm_sec);
  prefix.append("] ");
}

std::string EncodePlainText(std::string_view text) {
  std::string record;
  record.reserve(2 + text.size());
  // A text longer than kMaxPlainText would have its length cut to 16 bits here.
  PutUint16(&record, static_cast<uint16_t>(text.size()));
  record.append(text);
  return record;
}

std::string EncodeBlockHeader(uint32_t size) {
  std::string header;
  PutUint32(&header, size);
  return header;
}

std::string EncodeStampedText(const std::tm& local, std::string_view text) {
  std::string record;
  // Counts stamp, text and zero, but neither the length field nor a code: "abc" gives 20 + 3 + 1 =
  // 24.
  size_t length = kStampLength + text.size() + 1;
  // The last 2 leaves room for the code that EncodeStampedTextWithCode appends.
  record.reserve(2 + length + 2);
  PutUint16(&record, static_cast<uint16_t>(length));
  AppendTimeStampPrefix(&record, local);
  record.append(text);
  record.push_back('\0');
  return record;
}

std::string EncodeStampedTextWithCode(const std::tm& local, std::string_view text, uint16_t code) {
  std::string record = EncodeStampedText(local, text);
  PutUint16(&record, code);
  return record;
}

}  // namespace vqlog::records
