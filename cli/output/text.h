// vqlog's text for people: the session table, the session header, records as
// lines of one log or of the timeline, escaped so that no control character
// reaches a terminal.
#ifndef DEVEZIVA_CLI_OUTPUT_TEXT_H_
#define DEVEZIVA_CLI_OUTPUT_TEXT_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/logs.h"
#include "model/session_view.h"

namespace vqlog::cli {

// text, as it is.
void WriteText(std::FILE* out, const std::string& text);

// The system's text of the logs as UTF-8.
std::string U(std::string_view text);

// "1 session", "2 sessions".
std::string Count(size_t n, const char* one, const char* many);

// A session time as "2024-05-01 10:03:04", "?" when it has no local time.
std::string LocalText(int64_t time);

// A text of the table: "-" when empty, so that every column has a cell.
std::string Cell(std::string_view text);

// A system block as text lines where it is text, else a hex dump, each line
// beginning with indent.
std::string SystemText(const std::string& bytes, const std::string& indent);

// One record as a line of a single log: the log's name, the time stamp, the
// text and the code; a system block as its size and its text or hex dump.
std::string RecordText(const Record& r);

// One record as a line of the timeline: "2024-05-01 10:03:04  message  text".
std::string TimelineText(const Record& r);

// The sessions as a table within width columns (0: no limit).
std::string SessionTable(const std::vector<SessionView>& sessions, int width);

// show's header of a session; offset is the recording machine's, when known;
// with utc, its times in UTC.
std::string SessionHeader(const SessionView& v, std::optional<int64_t> offset, bool utc);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_OUTPUT_TEXT_H_
