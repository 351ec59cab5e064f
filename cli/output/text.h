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

#include "model/guids.h"
#include "model/logs.h"
#include "model/session_view.h"

namespace vqlog::cli {

class TextMatcher;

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

// One record as a line of the timeline: "2024-05-01 10:03:04  message  text",
// with marks' matches in the text highlighted when colour is on.
std::string TimelineText(const Record& r, const TextMatcher* marks = nullptr);

// The names of the session table's columns, for --columns and --format:
// "guid,start,finish,duration,owner,pc,ip,os,mode,type,trace,state".
extern const char kSessionColumnNames[];

// The columns that a comma-separated list of names chooses, in its order.
// Throws Failure (usage) for a name that is none.
std::vector<int> SessionColumnsOf(const std::string& names);

// The sessions as a table within width columns (0: no limit, every cell
// whole). columns: as SessionColumnsOf gives them; empty for every column but
// state, of which those that do not fit the width are left out (start,
// owner and PC stay, OS and addresses give way first). GUIDs as guids shows
// them.
std::string SessionTable(const std::vector<SessionView>& sessions, int width,
                         const std::vector<int>& columns = {},
                         const ShortGuids& guids = ShortGuids());

// The table's headings and one session's cells, as SessionTable lays them
// out piped: columns as SessionColumnsOf gives them, empty for the default.
std::vector<std::string> SessionHeadings(const std::vector<int>& columns);
std::vector<std::string> SessionCells(const SessionView& v, const std::vector<int>& columns,
                                      const ShortGuids& guids);
// The same into *cells, whose strings keep their storage from one session to
// the next.
void SessionCells(const SessionView& v, const std::vector<int>& columns, const ShortGuids& guids,
                  std::vector<std::string>* cells);

// A --format text checked: "{name}" for a column of kSessionColumnNames or
// {short} (the short GUID), "{{" and "}}" for braces, "\t" and "\n".
// Throws Failure (usage) for an unknown name or a lone brace.
void CheckSessionFormat(const std::string& format);

// One session by a checked --format text, without a line feed; {guid} is
// the whole GUID.
std::string SessionLine(const std::string& format, const SessionView& v, const ShortGuids& guids);

// show's header of a session; offset is the recording machine's, when known;
// with utc, its times in UTC.
std::string SessionHeader(const SessionView& v, std::optional<int64_t> offset, bool utc);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_OUTPUT_TEXT_H_
