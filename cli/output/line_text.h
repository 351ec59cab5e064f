// The pieces of a record's line written in place into a buffer, for the
// commands that print every record of a session or of many: the time stamp
// read without printf, the text decoded only when it needs it and escaped
// as Escape does, a UTC time as FormatUtc writes it.
#ifndef DEVEZIVA_CLI_OUTPUT_LINE_TEXT_H_
#define DEVEZIVA_CLI_OUTPUT_LINE_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/logs.h"

namespace vqlog::cli {

// A record's text as UTF-8: the text itself when it is ASCII and the
// system's decoding keeps ASCII as it is (looked at once), else
// SystemTextToUtf8 of it in *scratch.
std::string_view Utf8View(std::string_view text, std::string* scratch);

// Escape(utf8) appended to out.
void AppendEscaped(std::string_view utf8, std::string* out);

// The time stamp that begins a record's text, as SplitStamp reads it: its
// ISO text "2024-05-01T10:03:04" in *iso and the text after it in *rest.
// False, leaving both alone, for a record without one.
bool StampOf(const Record& r, std::string* iso, std::string_view* rest);

// The ISO text's clock time as if it were UTC, as ClockSeconds gives it.
int64_t ClockOfIso(std::string_view iso);

// FormatUtc(time) appended to out.
void AppendUtc(int64_t time, std::string* out);

// OffsetText(offset), kept from the last call: a session's records all
// carry the same.
const std::string& KeptOffsetText(int64_t offset);

// How a session's record times are shown: the recording machine's clock with
// its offset where that is known ("2024-05-01 10:03:04+02:00"), else as
// stored ("2024-05-01 10:03:04"); with utc, in UTC where the offset is
// known ("2024-05-01 08:03:04Z").
struct ClockForm {
  std::optional<int64_t> offset;
  bool utc = false;
};

// The columns that a record time takes in the form.
size_t TimeWidth(const ClockForm& form);

// A session time (start, finish) as people read it: the viewer's local time
// with its offset, "2024-05-01 10:03:04+02:00"; with utc "2024-05-01
// 08:03:04Z"; "?" where there is no local time.
std::string SessionTimeText(int64_t time, bool utc);

// Whether a debug line's text reports an error: it speaks of an error, a
// failure, an exception, a time-out, or access denied or refused.
bool ReportsError(std::string_view text);

// A record other than a system block as a line of the timeline: its time in
// the form, its log and its text; a debug line that reports an error in red.
void AppendTimelineLine(const Record& r, const ClockForm& form, std::string* out);

// A record other than a system block as a line of its log, as RecordText
// writes it, appended to out; a debug line that reports an error in red.
void AppendRecordLine(const Record& r, std::string* out);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_OUTPUT_LINE_TEXT_H_
