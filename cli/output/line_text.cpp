/*
 * Builds the text lines for records, in a timeline or in a log's own listing, by appending to a
 * caller's string. A line starts from StampOf, which splits the stamp from the text; for UTC,
 * ClockOfIso turns that time into seconds, the offset is subtracted and AppendUtc writes the
 * result. The remaining text is decoded by Utf8View and then escaped, so control characters in a
 * log cannot break the line or reach the terminal. Dates and offset texts are cached per thread,
 * because neighbouring records mostly share them.
 */
#include "output/line_text.h"

#include <cstring>

#include "host/host.h"
#include "model/records.h"
#include "output/format.h"
#include "output/terminal.h"
#include "records/record_format.h"

namespace vqlog::cli {
namespace {

void AppendNumberText(uint32_t value, std::string* out) {
  // Filled from the end, as the lowest digit comes first; the largest value has 10 digits. The do
  // loop runs once even for 0, which gives "0".
  char digits[12];
  size_t at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out->append(digits + at, sizeof digits - at);
}

// Whether SystemTextToUtf8 gives every ASCII text back as it is: true of
// every ANSI code page and of the encodings people read logs in, checked all
// the same, once, after the encoding was chosen.
bool DecodingKeepsAscii() {
  // Computed at the first call and kept for the whole process, so the encoding must be chosen
  // before any text is decoded here.
  static const bool keeps = [] {
    std::string ascii;
    for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
    return SystemTextToUtf8(ascii) == ascii;
  }();
  return keeps;
}

bool IsAscii(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // Any byte from 0x80 has its top bit set, so one mask tests eight bytes, whatever their order
    // in the word.
    if ((word & 0x8080808080808080ull) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// text in an SGR style when colour is on, as Paint writes it.
void AppendPainted(const char* style, std::string_view text, std::string* out) {
  if (!ColorOn()) {
    out->append(text);
    return;
  }
  out->append("\x1b[").append(style).append("m").append(text).append("\x1b[m");
}

// The log's name padded to 9 columns.
void AppendName(int type, std::string* out) {
  std::string_view name = LogName(type);
  out->append(name);
  if (name.size() < 9) out->append(9 - name.size(), ' ');
}

// The text after the stamp, decoded and escaped, its code and the line feed;
// in red for a debug line that reports an error.
void AppendTextAndCode(const Record& r, std::string_view text, std::string* out) {
  // The word search comes last, so it runs only for debug lines with colour on.
  bool red = r.type == LOG_DEBUG && ColorOn() && ReportsError(text);
  if (red) out->append("\x1b[31m");
  // Must outlive the view that Utf8View returns, which may point into it.
  std::string scratch;
  AppendEscaped(Utf8View(text, &scratch), out);
  if (HasCode(r.type)) {
    out->append("  (code ");
    AppendNumberText(Code(r), out);
    out->push_back(')');
  }
  if (red) out->append("\x1b[m");
  out->push_back('\n');
}

}  // namespace

// The result borrows from text or from *scratch, so it holds only while both stay unchanged.
std::string_view Utf8View(std::string_view text, std::string* scratch) {
  if (IsAscii(text) && DecodingKeepsAscii()) return text;
  *scratch = SystemTextToUtf8(text);
  return *scratch;
}

void AppendEscaped(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Start of the run not yet copied. In "a", tab, "b" the tab at 1 first flushes "a", then writes
  // \t and moves this to 2; the append after the loop adds "b".
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    bool c1 = byte == 0xC2 && i + 1 < text.size() &&
              static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte >= 0x20 && byte != 0x7F && !c1) continue;
    out->append(text.data() + plain, i - plain);
    if (c1) {
      // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
      auto code = static_cast<unsigned char>(text[++i]);
      const char escape[] = {'\\', 'u', '0', '0', kHex[code >> 4], kHex[code & 0xF]};
      out->append(escape, sizeof escape);
    } else if (byte == '\n') {
      out->append("\\n");
    } else if (byte == '\r') {
      out->append("\\r");
    } else if (byte == '\t') {
      out->append("\\t");
    } else {
      const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
      out->append(escape, sizeof escape);
    }
    plain = i + 1;
  }
  out->append(text.data() + plain, text.size() - plain);
}

bool StampOf(const Record& r, std::string* iso, std::string_view* rest) {
  if (r.type == LOG_CONSULT || r.type == LOG_SYSTEM) return false;
  const std::string& text = r.bytes;
  // "[MM/DD/YY HH:MM:SS] ", as the library's readers tell a stamp.
  if (text.size() < records::kStampLength ||
      !records::IsTimeStampPrefix(reinterpret_cast<const unsigned char*>(text.data()))) {
    return false;
  }
  // Where the digits stand in the stamp; only that they are digits is checked, not that month or
  // hour is in range.
  static constexpr size_t kDigits[] = {1, 2, 4, 5, 7, 8, 10, 11, 13, 14, 16, 17};
  for (size_t at : kDigits) {
    if (text[at] < '0' || text[at] > '9') return false;
  }
  // The century is the session's (FullYear); a year below 1000 is none of ours.
  int year = FullYear((text[7] - '0') * 10 + (text[8] - '0'), r.year);
  // Four digits exactly, as put has room for no more. Its first two come from year and the last
  // two from the stamp: "[05/01/24 10:03:04] " in 2024 gives "2024-05-01T10:03:04".
  if (year < 1000 || year > 9999) return false;
  const char put[19] = {static_cast<char>('0' + year / 1000), static_cast<char>('0' + year / 100 % 10),
                        text[7], text[8], '-', text[1], text[2], '-', text[4], text[5], 'T',
                        text[10], text[11], ':', text[13], text[14], ':', text[16], text[17]};
  // Both results are set only after every check has passed, so a false return leaves them alone.
  // *rest points into r.bytes and lives no longer than it.
  iso->assign(put, sizeof put);
  *rest = std::string_view(text).substr(records::kStampLength);
  return true;
}

// Reads digits at fixed places without checking them, so iso must have the full 19-character form
// that StampOf writes.
int64_t ClockOfIso(std::string_view iso) {
  auto number = [&iso](size_t at, size_t count) {
    int64_t value = 0;
    for (size_t i = at; i < at + count; ++i) value = value * 10 + (iso[i] - '0');
    return value;
  };
  // The records of a session share a few days: the last day's count is kept.
  thread_local char last_date[10] = {};
  thread_local int64_t last_days = 0;
  if (std::memcmp(last_date, iso.data(), sizeof last_date) != 0) {
    int64_t year = number(0, 4), month = number(5, 2), day = number(8, 2);
    // Days from 1970-01-01 (H. Hinnant's algorithm), the fields taken as they
    // are, as UtcOffsetOf takes them.
    year -= month <= 2 ? 1 : 0;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t year_of_era = year - era * 400;
    int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    last_days = era * 146097 + day_of_era - 719468;
    std::memcpy(last_date, iso.data(), sizeof last_date);
  }
  return last_days * 86400 + number(11, 2) * 3600 + number(14, 2) * 60 + number(17, 2);
}

void AppendUtc(int64_t time, std::string* out) {
  // Rounds down, where plain division would round towards zero: time -1 gives day -1 and second
  // 86399, which is 23:59:59 on 1969-12-31.
  int64_t days = time >= 0 ? time / 86400 : -((-time + 86399) / 86400);
  int64_t second = time - days * 86400;
  // A session's records share a few days: the last day's text is kept.
  thread_local int64_t last_days = 0;
  // Matches the starting last_days of 0, so a first call for day 0 is right without formatting.
  thread_local std::string last_date = "1970-01-01";
  if (days != last_days) {
    last_date = FormatUtc(days * 86400).substr(0, 10);
    last_days = days;
  }
  // The parts rely on second lying in 0 to 86399: 28984 gives 08:03:04.
  const char clock[] = {'T',
                        static_cast<char>('0' + second / 36000),
                        static_cast<char>('0' + second / 3600 % 10),
                        ':',
                        static_cast<char>('0' + second / 600 % 6),
                        static_cast<char>('0' + second / 60 % 10),
                        ':',
                        static_cast<char>('0' + second % 60 / 10),
                        static_cast<char>('0' + second % 10),
                        'Z'};
  out->append(last_date).append(clock, sizeof clock);
}

const std::string& KeptOffsetText(int64_t offset) {
  // The reference returned is to this thread's one kept text, which a call with another offset
  // overwrites.
  thread_local int64_t last = 0;
  thread_local std::string text = OffsetText(0);
  if (offset != last) {
    last = offset;
    text = OffsetText(offset);
  }
  return text;
}

size_t TimeWidth(const ClockForm& form) {
  // Date and clock take 19 columns, Z one more and an offset such as +02:00 six more. Without an
  // offset there is no UTC, so form.utc has no effect.
  if (!form.offset) return 19;
  return form.utc ? 20 : 25;
}

std::string SessionTimeText(int64_t time, bool utc) {
  std::string text;
  if (utc) {
    text = FormatUtc(time);
  } else {
    std::tm local;
    // Returns before the write to text[10] below, which needs a full time.
    if (!LocalTime(time, &local)) return "?";
    text = FormatIso(local, UtcOffsetOf(local, time));
  }
  text[10] = ' ';
  return text;
}

bool ReportsError(std::string_view text) {
  // Lower case, to match the folded copy, and found anywhere in it: "fail" also catches "Failed"
  // and "failure".
  static constexpr std::string_view kWords[] = {"error",   "fail",   "exception", "timed out",
                                                "timeout", "denied", "refused"};
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view word : kWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

void AppendTimelineLine(const Record& r, const ClockForm& form, std::string* out) {
  // Indexed by r.type directly, so a type must lie in 0 to 6 and a new log needs its own entry.
  static constexpr const char* kStyles[] = {"", "33", "34", "36", "35", "32", "2"};
  std::string iso, when;
  std::string_view text = r.bytes, rest;
  if (StampOf(r, &iso, &rest)) {
    if (form.offset && form.utc) {
      AppendUtc(ClockOfIso(iso) - *form.offset, &when);
    } else {
      when = iso;
      if (form.offset) when += KeptOffsetText(*form.offset);
    }
    // Puts a space for the T; both branches above begin with a full date, so index 10 is there.
    when[10] = ' ';
    text = rest;
  } else {
    // Blanks as wide as a time in this form keep the log names in one column.
    when.assign(TimeWidth(form), ' ');
  }
  AppendPainted("2", when, out);
  out->append("  ");
  // Padded before it is painted, so that the colour codes do not count towards the 9 columns.
  std::string name;
  AppendName(r.type, &name);
  bool red = r.type == LOG_DEBUG && ReportsError(text);
  AppendPainted(red ? "31" : kStyles[r.type], name, out);
  AppendTextAndCode(r, text, out);
}

void AppendRecordLine(const Record& r, std::string* out) {
  AppendName(r.type, out);
  std::string iso;
  std::string_view text = r.bytes, rest;
  if (StampOf(r, &iso, &rest)) {
    // The stamp as stored, without its brackets and not converted; a record without one gets 17
    // blanks instead.
    out->append(r.bytes, 1, 17);
    text = rest;
  } else {
    out->append(17, ' ');
  }
  out->append("  ");
  AppendTextAndCode(r, text, out);
}

}  // namespace vqlog::cli
