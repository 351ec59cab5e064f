/*
 * Turns times, durations, raw bytes and text of uncertain encoding into strings for a terminal,
 * and lays rows of cells out as tables. The date code works with day counts since 1970-01-01, so
 * it needs neither time zone data nor the C library's conversions. Utf8Length decides what counts
 * as one character for the UTF-8 check, the repair of mixed text, and the measuring and cutting of
 * cells. The table functions build on one another: FitColumns chooses and narrows columns, passes
 * its cells to FitTable, and FormatTable measures the final cells before FormatRow pads them.
 * Nothing is kept between calls, so there is no order of calls to observe.
 */
#include "output/format.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "records/record_format.h"

namespace vqlog::cli {
namespace {

// The position is the log type, so a reordering changes what both LogName and LogTypeOfName
// answer.
constexpr const char* kLogNames[] = {"index", "consult", "system", "message",
                                     "trans", "history", "debug"};
// Must equal the length of kLogNames, as both lookups take it as their bound.
constexpr int kLogNameCount = 7;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of count digits at text[at], or -1 when one of them is no digit.
int Digits(std::string_view text, size_t at, size_t count) {
  // Text that ends too early gives -1 as well, so callers need no length check of their own.
  if (at + count > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (!IsDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// 2000 is a leap year by the last rule, 1900 is none: it divides by 100 but not by 400.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month indexes the table unchecked and must be 1 to 12. ParseDay tests the month earlier in the
  // same condition, so a bad one never gets here.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, which puts the leap day at the end of a year: January and
  // February belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down. That keeps
  // year_of_era within 0 to 399.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t year_of_era = year - era * 400;
  // March becomes month 0 and February month 11. The fraction 153/5 yields the days before each
  // month, as five months from March on have 153 days: for January (10) it is 1532 / 5 = 306.
  int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 146097 is the number of days in 400 years, and 719468 moves day 0 to 1970-01-01. For that day
  // the era is 4 and day_of_era 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

const char* LogName(int type) {
  return type >= 0 && type < kLogNameCount ? kLogNames[type] : "unknown";
}

// The comparison is exact, case included. The "unknown" that LogName gives for other types maps to
// -1 here.
int LogTypeOfName(std::string_view name) {
  for (int type = 0; type < kLogNameCount; ++type) {
    if (name == kLogNames[type]) return type;
  }
  return -1;
}

bool ParseDay(std::string_view text, Day* day) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int year = Digits(text, 0, 4);
  int month = Digits(text, 5, 2);
  int mday = Digits(text, 8, 2);
  // A field with a non-digit comes back from Digits as -1 and fails the same lower bounds as a
  // zero. *day is written only after all the checks pass.
  if (year < 1 || month < 1 || month > 12 || mday < 1 || mday > DaysInMonth(year, month)) {
    return false;
  }
  *day = Day{year, month, mday};
  return true;
}

std::tm NoonOf(const Day& day) {
  std::tm local = {};
  local.tm_year = day.year - 1900;
  local.tm_mon = day.month - 1;
  local.tm_mday = day.day;
  local.tm_hour = 12;
  local.tm_isdst = -1;  // whatever holds on that day
  return local;
}

std::string FormatLocal(const std::tm& local) {
  const int year = local.tm_year + 1900;
  const int two[] = {local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
  // The fast path writes a fixed number of digits per field, so a year beyond four digits or a
  // field beyond two goes through snprintf, which widens as needed.
  bool plain = year >= 0 && year <= 9999;
  for (int value : two) plain = plain && value >= 0 && value <= 99;
  if (!plain) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, two[0], two[1], two[2],
                  two[3], two[4]);
    return text;
  }
  // Every listed session has two of these: written without printf.
  char text[19] = {static_cast<char>('0' + year / 1000), static_cast<char>('0' + year / 100 % 10),
                   static_cast<char>('0' + year / 10 % 10), static_cast<char>('0' + year % 10)};
  static constexpr char kBefore[] = {'-', '-', ' ', ':', ':'};
  // Each field after the year takes three places, separator first: month at 4 to 6, seconds at 16
  // to 18, which fills the 19 characters exactly.
  for (size_t i = 0; i < 5; ++i) {
    text[4 + 3 * i] = kBefore[i];
    text[5 + 3 * i] = static_cast<char>('0' + two[i] / 10);
    text[6 + 3 * i] = static_cast<char>('0' + two[i] % 10);
  }
  // The array has no terminating null, so its length has to be passed.
  return std::string(text, sizeof text);
}

std::string FormatIso(const std::tm& local, int64_t utc_offset_seconds) {
  std::string text = FormatLocal(local);
  // Index 10 is the blank between date and time when the year has four digits.
  text[10] = 'T';
  // The sign is written separately, so the magnitude is split here. Rounding toward zero drops odd
  // seconds: both 3600 and 3659 give +01:00.
  int64_t minutes = (utc_offset_seconds < 0 ? -utc_offset_seconds : utc_offset_seconds) / 60;
  // The short form below has room for just two hour digits.
  if (minutes / 60 >= 100) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "%c%02d:%02d", utc_offset_seconds < 0 ? '-' : '+',
                  static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    return text + offset;
  }
  // For -16200 seconds, minutes is 270: 270 / 600 = 0, 270 / 60 % 10 = 4, 270 % 60 / 10 = 3 and
  // 270 % 10 = 0 make -04:30. The last digit needs no % 60 first, because 60 is a multiple of 10.
  const char offset[] = {
      utc_offset_seconds < 0 ? '-' : '+',         static_cast<char>('0' + minutes / 600),
      static_cast<char>('0' + minutes / 60 % 10), ':',
      static_cast<char>('0' + minutes % 60 / 10), static_cast<char>('0' + minutes % 10)};
  return text.append(offset, sizeof offset);
}

std::string FormatUtc(int64_t time) {
  // Rounds down for times before 1970 too, so that second stays within 0 to 86399. For time -1,
  // days is -1 and second 86399, the last second of 1969.
  int64_t days = time >= 0 ? time / 86400 : -((-time + 86399) / 86400);
  int64_t second = time - days * 86400;
  // Civil from days (H. Hinnant's algorithm).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t day_of_era = z - era * 146097;
  // Takes out the leap days before dividing by 365, so the last day of a leap year does not spill
  // into the next. Day 1460 gives (1460 - 1) / 365 = 3, not 4.
  int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // The inverse of the month formula in DaysFromCivil, with mp 0 for March. Day 365 of such a year
  // gives mp 1827 / 153 = 11 and day 365 - 337 + 1 = 29, which is 29 February.
  int64_t mp = (5 * day_of_year + 2) / 153;
  int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they get the next calendar year's number.
  int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[160];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(second / 3600),
                static_cast<long long>(second / 60 % 60), static_cast<long long>(second % 60));
  return text;
}

// Reads the local fields as if they were UTC and subtracts the true time; what remains is the
// offset. A clock showing 12:00 when UTC is 10:00 gives 7200. Both arguments must describe the
// same moment, or their distance ends up in the result.
int64_t UtcOffsetOf(const std::tm& local, int64_t time) {
  int64_t days = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  int64_t seconds = days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return seconds - time;
}

std::string FormatDuration(int64_t seconds) {
  bool negative = seconds < 0;
  // Negating as unsigned also works for the smallest int64_t, whose magnitude has no signed
  // counterpart.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(seconds) : seconds;
  char text[48];
  size_t at = 0;
  if (negative) text[at++] = '-';
  // Hours are not wrapped into days and have no leading zero, so 93601 seconds read 26:00:01.
  // to_chars writes no terminating null; its end pointer tells where the rest goes.
  at = static_cast<size_t>(std::to_chars(text + at, text + sizeof text, magnitude / 3600).ptr -
                           text);
  const unsigned minute = static_cast<unsigned>(magnitude / 60 % 60);
  const unsigned second = static_cast<unsigned>(magnitude % 60);
  const char rest[] = {
      ':', static_cast<char>('0' + minute / 10), static_cast<char>('0' + minute % 10),
      ':', static_cast<char>('0' + second / 10), static_cast<char>('0' + second % 10)};
  std::memcpy(text + at, rest, sizeof rest);
  return std::string(text, at + sizeof rest);
}

int FullYear(int yy, int near_year) {
  // Without a reference year, 70 to 99 fall in the 1900s and 0 to 69 in the 2000s.
  if (near_year <= 0) return yy + (yy >= 70 ? 1900 : 2000);
  // Of the years ending in yy, the one within 50 years of near_year.
  int year = near_year - near_year % 100 + yy;
  // The result lies from near_year - 49 to near_year + 50, so exactly one year fits each yy. Near
  // 2024, 74 stays 2074, while 99 starts as 2099 and becomes 1999; near 1998, 24 starts as 1924
  // and becomes 2024.
  if (year > near_year + 50) year -= 100;
  if (year <= near_year - 50) year += 100;
  return year;
}

bool TimeStamped(std::string_view text, std::string* stamp, std::string* iso,
                 std::string_view* rest, int near_year) {
  // "[MM/DD/YY HH:MM:SS] ", as the library's readers tell a stamp.
  if (text.size() < records::kStampLength ||
      !records::IsTimeStampPrefix(reinterpret_cast<const unsigned char*>(text.data()))) {
    return false;
  }
  int month = Digits(text, 1, 2), day = Digits(text, 4, 2), year = Digits(text, 7, 2);
  int hour = Digits(text, 10, 2), minute = Digits(text, 13, 2), second = Digits(text, 16, 2);
  // All fields are read before any output is written, so a failure leaves stamp, iso and rest
  // untouched.
  if (month < 0 || day < 0 || year < 0 || hour < 0 || minute < 0 || second < 0) return false;
  *stamp = std::string(text.substr(1, 17));
  char iso_text[80];
  std::snprintf(iso_text, sizeof iso_text, "%04d-%02d-%02dT%02d:%02d:%02d",
                FullYear(year, near_year), month, day, hour, minute, second);
  *iso = iso_text;
  *rest = text.substr(records::kStampLength);
  return true;
}

std::string Escape(std::string_view text) {
  // Most texts (names, addresses) need nothing: copied as they are.
  bool plain = true;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // 0xC2 may begin a C1 control but also begins ordinary characters such as U+00A9. It only
    // selects the slower loop, which looks at the byte after it.
    if (byte < 0x20 || byte == 0x7F || byte == 0xC2) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto byte = static_cast<unsigned char>(c);
    // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      char hex[12];
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(text[++i]));
      out += hex;
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", byte);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string HexDump(std::string_view bytes, std::string_view indent) {
  std::string out;
  // Empty input gives no lines at all. The offset counts from the start of bytes, not from any
  // place in a file.
  for (size_t line = 0; line < bytes.size(); line += 16) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "%08lx ", static_cast<unsigned long>(line));
    out.append(indent).append(offset);
    std::string ascii;
    for (size_t i = line; i < line + 16; ++i) {
      // An extra blank splits the line into two groups of eight, on short lines as well.
      if (i - line == 8) out += ' ';
      if (i < bytes.size()) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", byte);
        out += hex;
        ascii += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
      } else {
        // Stands in for a missing byte, so the text column of a short last line stays aligned: 10
        // bytes leave 6 gaps of 3 blanks.
        out += "   ";
      }
    }
    out += "  |" + ascii + "|\n";
  }
  return out;
}

std::string HexString(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // char may be signed; without the cast a byte from 0x80 up would shift to a negative index.
    auto byte = static_cast<unsigned char>(c);
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

namespace {

// The length of the well-formed UTF-8 character at text[i] (1 for ASCII), or
// 0 when none begins there.
size_t Utf8Length(std::string_view text, size_t i) {
  auto lead = static_cast<unsigned char>(text[i]);
  size_t length;
  uint32_t code;
  if (lead < 0x80) {
    // A null byte counts as an ordinary one-byte character too.
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    // Continuation bytes cannot start a character, C0 and C1 could only start overlong forms, and
    // F5 and above would pass U+10FFFF.
    return 0;
  }
  // A character cut off by the end of text is malformed, and the loop below relies on this bound.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // These depend on more than the lead byte: E0 80 80 decodes to 0, an overlong form; ED A0 80 to
  // the surrogate D800; F4 90 80 80 to 110000, above the last code point.
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// The columns that a terminal gives one character: 2 for East Asian wide
// and full-width forms, 0 for combining marks, else 1.
size_t CodeWidth(uint32_t code) {
  if ((code >= 0x0300 && code <= 0x036F) || (code >= 0x200B && code <= 0x200F)) return 0;
  if ((code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0x303E) ||
      (code >= 0x3041 && code <= 0xA4CF) || (code >= 0xAC00 && code <= 0xD7A3) ||
      (code >= 0xF900 && code <= 0xFAFF) || (code >= 0xFE30 && code <= 0xFE4F) ||
      (code >= 0xFF00 && code <= 0xFF60) || (code >= 0xFFE0 && code <= 0xFFE6) ||
      (code >= 0x1F300 && code <= 0x1F64F) || (code >= 0x1F900 && code <= 0x1F9FF) ||
      (code >= 0x20000 && code <= 0x3FFFD)) {
    return 2;
  }
  return 1;
}

}  // namespace

// Empty text is valid.
bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t length = Utf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Utf8OrLatin1(std::string_view text) {
  size_t ascii = 0;
  // Tests eight bytes at once for a set high bit, which works in either byte order. memcpy reads
  // the word without requiring alignment.
  for (uint64_t word; ascii + 8 <= text.size(); ascii += 8) {
    std::memcpy(&word, text.data() + ascii, 8);
    if ((word & 0x8080808080808080ull) != 0) break;
  }
  while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  if (ascii == text.size()) return std::string(text);  // ASCII, as most texts are
  bool any_multibyte = false;
  bool all_valid = true;
  // Surveys the whole text before choosing. A single valid multibyte character is taken as a sign
  // of damaged UTF-8, while none at all suggests Latin-1: the lone byte E9 becomes é, but C3 A9 FF
  // becomes é and U+FFFD.
  for (size_t i = 0; i < text.size();) {
    size_t length = Utf8Length(text, i);
    if (length == 0) {
      all_valid = false;
      // Moves one byte only, so a valid character right after a bad byte is still found.
      ++i;
    } else {
      any_multibyte = any_multibyte || length > 1;
      i += length;
    }
  }
  if (all_valid) return std::string(text);
  if (!any_multibyte) return Latin1ToUtf8(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    size_t length = Utf8Length(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  // Bytes from 0x80 up take two bytes each, so twice the size is the most needed.
  out.reserve(text.size() * 2);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // The top two bits go to the lead and the low six to the continuation: E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    // Eight ASCII bytes, none of them an escape, take eight columns.
    if (i + 8 <= text.size()) {
      constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      uint64_t escape = word ^ (kOnes * 0x1b);  // a zero byte where word has an escape
      // Subtracting one from each byte sets the high bit of a byte that was zero, and ~escape
      // discards bytes whose high bit was already set. Any hit sends the text to the bytewise code
      // below, which takes one step before the word test is tried again.
      if ((word & kHighs) == 0 && ((escape - kOnes) & ~escape & kHighs) == 0) {
        width += 8;
        i += 8;
        continue;
      }
    }
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80 && byte != 0x1b) {
      ++width;
      ++i;
      continue;
    }
    // A terminal's control sequence (colour) takes no column.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      // Skips to the final byte, from @ to ~, and past it. For an unfinished sequence i ends one
      // beyond the size, which still ends the outer loop.
      i += 2;
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
      ++i;
      continue;
    }
    size_t length = Utf8Length(text, i);
    if (length == 0) {
      // A byte that begins no character counts as one column.
      ++width;
      ++i;
      continue;
    }
    uint32_t code = static_cast<unsigned char>(text[i]);
    if (length > 1) {
      // Strips the length marker from the lead byte: the mask is 1F for two bytes, 0F for three
      // and 07 for four. Utf8Length has already checked the bytes, so they are only joined here.
      code &= 0x7F >> length;
      for (size_t k = 1; k < length; ++k) {
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      }
    }
    i += length;
    width += CodeWidth(code);
  }
  return width;
}

size_t CutToWidth(std::string_view text, size_t width, std::string* out) {
  size_t used = 0;
  size_t i = 0;
  while (i < text.size()) {
    // A malformed byte has length 0 and is taken as one byte, or the loop would never advance.
    size_t length = std::max<size_t>(Utf8Length(text, i), 1);
    size_t w = DisplayWidth(text.substr(i, length));
    // A wide character that would straddle the edge is left out, so the result can be one less
    // than width. A combining mark adds nothing and still fits after the last column, so it stays
    // with its letter.
    if (used + w > width) break;
    used += w;
    i += length;
  }
  *out = std::string(text.substr(0, i));
  return used;
}

std::string FormatTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; the longest sets the number of columns.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  }
  std::string out;
  for (const auto& row : rows) out += FormatRow(row, widths);
  return out;
}

std::string FormatRow(const std::vector<std::string>& row, const std::vector<size_t>& widths) {
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) {
    line += row[i];
    if (i + 1 < row.size()) {
      size_t width = DisplayWidth(row[i]);
      // A cell wider than its column, or one without an entry in widths, still gets the two
      // separating blanks.
      line.append(i < widths.size() && widths[i] > width ? widths[i] - width + 2 : 2, ' ');
    }
  }
  return line + "\n";
}

std::string FitTable(std::vector<std::vector<std::string>> rows, size_t width) {
  if (width == 0 || rows.empty()) return FormatTable(rows);
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  }
  auto total = [&widths] {
    // Two blanks go between neighbouring columns, none after the last.
    size_t sum = widths.empty() ? 0 : 2 * (widths.size() - 1);
    for (size_t w : widths) sum += w;
    return sum;
  };
  constexpr size_t kNarrowest = 5;
  // One column is taken from the widest each time, the leftmost on a tie, so wide columns level
  // out before narrow ones suffer: 12 and 10 in a width of 20 end as 9 and 9.
  while (total() > width) {
    size_t widest = std::max_element(widths.begin(), widths.end()) - widths.begin();
    // With every column at 5 or less the table is left wider than asked.
    if (widths[widest] <= kNarrowest) break;
    --widths[widest];
  }
  for (auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (DisplayWidth(row[i]) <= widths[i]) continue;
      std::string cut;
      // Leaves one column for the ellipsis. A cell is only too wide where its column was narrowed,
      // and that stops at 5, so the subtraction cannot wrap.
      CutToWidth(row[i], widths[i] - 1, &cut);
      // The cut may have removed the sequence that ends a colour, so a reset keeps it from running
      // into the next cells.
      bool styled = row[i].find('\x1b') != std::string::npos;
      row[i] = cut + "\xE2\x80\xA6" + (styled ? "\x1b[m" : "");  // U+2026, one column
    }
  }
  return FormatTable(rows);
}

std::string FitColumns(std::vector<std::vector<std::string>> rows, size_t width,
                       const std::vector<ColumnFit>& fits) {
  if (width == 0 || rows.empty()) return FormatTable(rows);
  size_t count = fits.size();
  std::vector<size_t> natural(count, 0);
  for (const auto& row : rows) {
    // Cells beyond the last entry of fits are neither measured nor printed.
    for (size_t i = 0; i < row.size() && i < count; ++i) {
      natural[i] = std::max(natural[i], DisplayWidth(row[i]));
    }
  }
  auto narrowest = [&](size_t i) {
    // A column already narrower than its min keeps its natural width; min never widens one.
    return fits[i].shrink != 0 ? std::min(natural[i], fits[i].min) : natural[i];
  };
  // The columns in the order they stay: never left out first, then by drop
  // rank; each taken while the table fits with every column at its narrowest.
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  // A stable sort lets the left column go first among equal drop ranks. The order only decides
  // what is kept; the output keeps the original order.
  std::stable_sort(order.begin(), order.end(),
                   [&fits](size_t a, size_t b) { return fits[a].drop < fits[b].drop; });
  std::vector<bool> kept(count, false);
  size_t least = 0, shown = 0;
  for (size_t i : order) {
    size_t more = narrowest(i) + (shown > 0 ? 2 : 0);
    // Goes on rather than stopping, so a later, narrower column may still fit. In a width of 20
    // with 10 used, a column of 15 is passed over, and one of 5 then makes 17.
    if (fits[i].drop != 0 && least + more > width) continue;
    kept[i] = true;
    least += more;
    ++shown;
  }
  std::vector<size_t> widths = natural;
  auto total = [&] {
    size_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
      if (kept[i]) sum += widths[i];
    }
    return sum + (shown > 0 ? 2 * (shown - 1) : 0);
  };
  // Cut one column at a time: the widest of the highest rank first.
  while (total() > width) {
    size_t best = count;
    for (size_t i = 0; i < count; ++i) {
      // Skips columns left out, those that are never cut and those already at their narrowest.
      // When none remains, best stays at count and the loop gives up.
      if (!kept[i] || fits[i].shrink == 0 || widths[i] <= narrowest(i)) continue;
      if (best == count || fits[i].shrink > fits[best].shrink ||
          (fits[i].shrink == fits[best].shrink && widths[i] > widths[best])) {
        best = i;
      }
    }
    if (best == count) break;
    --widths[best];
  }
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (auto& row : rows) {
    std::vector<std::string> line;
    for (size_t i = 0; i < row.size() && i < count; ++i) {
      if (!kept[i]) continue;
      if (DisplayWidth(row[i]) > widths[i]) {
        std::string cut;
        CutToWidth(row[i], widths[i] - 1, &cut);
        bool styled = row[i].find('\x1b') != std::string::npos;
        row[i] = cut + "\xE2\x80\xA6" + (styled ? "\x1b[m" : "");  // U+2026, one column
      }
      line.push_back(std::move(row[i]));
    }
    cells.push_back(std::move(line));
  }
  // Measures the kept cells again. Where fixed columns alone are too wide, FitTable now narrows
  // them whatever their shrink rank.
  return FitTable(std::move(cells), width);
}

std::vector<size_t> UniquePrefixLengths(const std::vector<std::string>& keys, size_t min) {
  std::vector<size_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts positions rather than keys, so that each length can be stored at its key's original
  // place.
  std::sort(order.begin(), order.end(), [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
  auto common = [&keys](size_t a, size_t b) {
    const std::string &x = keys[a], &y = keys[b];
    size_t n = 0;
    while (n < x.size() && n < y.size() && x[n] == y[n]) ++n;
    return n;
  };
  // In sorted order a key shares its longest beginning with a neighbour.
  std::vector<size_t> lengths(keys.size());
  for (size_t k = 0; k < order.size(); ++k) {
    size_t shared = 0;
    if (k > 0) shared = std::max(shared, common(order[k], order[k - 1]));
    if (k + 1 < order.size()) shared = std::max(shared, common(order[k], order[k + 1]));
    // One byte past the longest shared beginning tells a key apart: abcd and abef share 2 and both
    // get 3. The cap covers a key that begins another, such as ab beside abc, equal keys, and a
    // min longer than the key.
    lengths[order[k]] = std::min(keys[order[k]].size(), std::max(min, shared + 1));
  }
  return lengths;
}

void WriteDebugLine(std::FILE* out, const char* text) {
  // Needs a null-terminated string. Line breaks inside the text stay; only those at its end are
  // removed.
  size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  std::fprintf(out, "DEVezIva: %.*s\n", static_cast<int>(length), text);
  // Hands the line on at once instead of leaving it in the stream's buffer.
  std::fflush(out);
}

}  // namespace vqlog::cli
