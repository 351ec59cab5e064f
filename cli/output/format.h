// vqlog's text helpers: days, time stamps, durations, escapes, hex dumps,
// UTF-8 and the session table. Pure functions, tested without the library.
#ifndef DEVEZIVA_CLI_FORMAT_H_
#define DEVEZIVA_CLI_FORMAT_H_

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace vqlog::cli {

// The name of a record log type 1 to 6 ("consult" ... "debug"); "index" for 0.
const char* LogName(int type);

// The log type of a name of LogName, or -1.
int LogTypeOfName(std::string_view name);

// A calendar day of the proleptic Gregorian calendar.
struct Day {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to the month's length
};

// Parses "YYYY-MM-DD" (four-digit year from 1970). False unless it names a
// real day.
bool ParseDay(std::string_view text, Day* day);

// The local noon of day, as a breakdown for mktime to convert: a time inside
// the day whatever daylight saving does.
std::tm NoonOf(const Day& day);

// "2024-05-01 10:03:04".
std::string FormatLocal(const std::tm& local);

// "2024-05-01T10:03:04+02:00": local time with its offset from UTC.
std::string FormatIso(const std::tm& local, int64_t utc_offset_seconds);

// "2024-05-01T08:03:04Z": a calendar time as UTC.
std::string FormatUtc(int64_t time);

// The offset from UTC in seconds of a local-time breakdown of time.
int64_t UtcOffsetOf(const std::tm& local, int64_t time);

// "0:04:07", "26:00:01": hours, minutes, seconds of a duration in seconds.
std::string FormatDuration(int64_t seconds);

// The time stamp that begins message, transfer, history and debug texts:
// "[05/01/24 10:03:04] ". TimeStamped splits text into the stamp's eight-and-
// eight characters ("05/01/24 10:03:04"), the same time as ISO text
// ("2024-05-01T10:03:04") and the rest. False, leaving the outputs alone,
// when text does not begin with a stamp. The stamp's two digits of the year
// are read as the year nearest to near_year that ends in them; with
// near_year 0 (not known), as 1970 to 2069.
bool TimeStamped(std::string_view text, std::string* stamp, std::string* iso,
                 std::string_view* rest, int near_year = 0);

// The year nearest to near_year that ends in the two digits yy (0 to 99);
// 1970 to 2069 when near_year is 0.
int FullYear(int yy, int near_year);

// UTF-8 text with control characters made visible (\n, \r, \t, \xNN for
// C0 and DEL, \u0080 to \u009f for C1), so that a record stays on one line
// and no control character reaches a terminal.
std::string Escape(std::string_view text);

// The classic hex dump: 16 bytes a line, offset, hex, and the bytes as ASCII,
// every line beginning with indent and ending with a line feed.
std::string HexDump(std::string_view bytes, std::string_view indent);

// The bytes as lower-case hex digits, two per byte.
std::string HexString(std::string_view bytes);

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

// Each byte as the Latin-1 character of its value, in UTF-8.
std::string Latin1ToUtf8(std::string_view text);

// Text of unknown 8-bit encoding as UTF-8, character by character: kept when
// it is UTF-8; a text with some UTF-8 characters keeps them and has every
// byte that is no part of one replaced by U+FFFD; a text with none is read
// as Latin-1.
std::string Utf8OrLatin1(std::string_view text);

// The terminal columns that a UTF-8 text takes: East Asian wide characters
// take two, combining marks none.
size_t DisplayWidth(std::string_view text);

// The longest beginning of text that fits width columns, in *out. Returns
// its width.
size_t CutToWidth(std::string_view text, size_t width, std::string* out);

// rows as columns padded to their widest cell, two blanks apart, one line a
// row; the last column is not padded.
std::string FormatTable(const std::vector<std::vector<std::string>>& rows);

// One row of FormatTable's layout for columns of widths, with its line feed.
std::string FormatRow(const std::vector<std::string>& row, const std::vector<size_t>& widths);

// FormatTable within width columns (0: no limit): the widest columns are
// narrowed first, and a cell cut to its column ends with "…".
std::string FitTable(std::vector<std::vector<std::string>> rows, size_t width);

// How one column of a table gives way in a terminal narrower than the table.
struct ColumnFit {
  size_t min = 5;  // the narrowest it is cut to
  int shrink = 0;  // 0: never cut; a higher rank is cut first
  int drop = 0;    // 0: never left out; a higher rank is left out first
};

// rows within width columns (0: no limit) as FormatTable lays them out: the
// columns that may be cut are narrowed, highest shrink rank first, to their
// min; then the columns that may be left out go, highest drop rank first;
// a table still too wide is cut as FitTable cuts it. fits has one entry a
// column.
std::string FitColumns(std::vector<std::vector<std::string>> rows, size_t width,
                       const std::vector<ColumnFit>& fits);

// For each key, the length of its shortest beginning of at least min bytes
// that begins no other key, as git abbreviates hashes; the whole key where
// none is shorter. A key that begins another is named by its whole self.
std::vector<size_t> UniquePrefixLengths(const std::vector<std::string>& keys, size_t min);

// One debugger line of the library on out, as "DEVezIva: text", with one line
// feed whether or not text ends with one.
void WriteDebugLine(std::FILE* out, const char* text);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_FORMAT_H_
