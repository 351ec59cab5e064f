/*
 * Turns sessions and log records into lines, cells and tables for people, returning strings that
 * WriteText can send to a stream. The table, the cell lists and the format lines share
 * AssignSessionCell, which picks a view's value by its index in kColumns. Text from the logs goes
 * through U to become UTF-8 and then through Escape, while a view's texts go to Escape directly.
 * Colour comes from Paint alone, so it follows what Output decided earlier. SessionColumnsOf and
 * CheckSessionFormat reject bad user input by throwing, and belong before the functions that use
 * their column numbers or format.
 */
#include "output/text.h"

#include <algorithm>
#include <ctime>

#include "host/host.h"
#include "model/records.h"
#include "model/text_search.h"
#include "output/format.h"
#include "output/line_text.h"
#include "output/terminal.h"

namespace vqlog::cli {
namespace {

// A UTF-8 text of the table: "-" when empty, so that every column has a cell.
std::string Shown(std::string_view text) { return text.empty() ? "-" : Escape(text); }

struct SessionColumn {
  const char* name;
  const char* heading;
  ColumnFit fit;  // in the default table
};

// The table's columns in their order. The columns people read (start,
// operator, PC) stay whole; a cut GUID or address names nothing, so those
// are left out rather than cut; OS gives way first.
constexpr SessionColumn kColumns[] = {
    {"guid", "GUID", {5, 0, 2}},     {"start", "START", {5, 0, 0}},
    {"finish", "FINISH", {5, 0, 5}}, {"duration", "DURATION", {5, 0, 3}},
    {"owner", "OWNER", {5, 0, 0}},   {"pc", "AGENT PC", {5, 0, 0}},
    {"ip", "IP", {5, 0, 4}},         {"os", "OS", {10, 9, 6}},
    {"mode", "MODE", {5, 0, 7}},     {"type", "TYPE", {5, 0, 8}},
    {"trace", "TRACE", {5, 0, 9}},   {"state", "STATE", {5, 0, 5}},
};
constexpr int kColumnCount = sizeof kColumns / sizeof kColumns[0];
// State has to stay the last entry: the default table is every column before it, here 0 to 10 of
// the twelve, and AssignSessionCell reaches it by its default case.
constexpr int kStateColumn = kColumnCount - 1;

// Matches the whole name, case included, and gives -1 for no match, an empty name among them.
int ColumnOf(std::string_view name) {
  for (int i = 0; i < kColumnCount; ++i) {
    if (name == kColumns[i].name) return i;
  }
  return -1;
}

// A running session's state stands out: green while it runs, yellow once
// it is most likely left over.
std::string StateCell(const SessionView& v) {
  if (v.finished) return v.state;
  return Paint(std::string(v.state) == "unfinished" ? "33" : "32", v.state);
}

// One cell into *cell, plain when paint is false; the texts a view holds
// whole are copied into the cell's own storage.
void AssignSessionCell(const SessionView& v, int column, const ShortGuids& guids, bool paint,
                       std::string* cell) {
  // The case numbers are positions in kColumns, so moving or inserting a column there means
  // renumbering here.
  switch (column) {
    case 0:
      *cell = Shown(guids.Of(v.session.guid));
      return;
    case 1:
      cell->assign(v.start_text);
      return;
    case 2:
      cell->assign(v.finished ? std::string_view(v.finish_text) : std::string_view("-"));
      return;
    case 3:
      // Without a finish, the state: it is seen whatever columns fit.
      if (v.finished) {
        cell->assign(v.duration_text);
      } else if (paint) {
        *cell = StateCell(v);
      } else {
        cell->assign(v.state);
      }
      return;
    case 4:
      *cell = Shown(v.owner);
      return;
    case 5:
      *cell = Shown(v.pc);
      return;
    case 6:
      *cell = Shown(v.ip);
      return;
    case 7:
      *cell = Shown(v.os);
      return;
    case 8:
      *cell = Shown(v.mode);
      return;
    case 9:
      *cell = Shown(v.type);
      return;
    case 10:
      cell->assign(v.session.step_trace ? "yes" : "no");
      return;
    default:
      if (paint) {
        *cell = StateCell(v);
      } else {
        cell->assign(v.state);
      }
      return;
  }
}

std::string SessionCell(const SessionView& v, int column, const ShortGuids& guids, bool paint) {
  std::string cell;
  AssignSessionCell(v, column, guids, paint, &cell);
  return cell;
}

}  // namespace

// Writes by length, so zero bytes inside text go out too. A short write is not reported here; it
// stays in the stream's error flag, which Output::Finish checks for its own stream.
void WriteText(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

std::string U(std::string_view text) { return SystemTextToUtf8(text); }

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string LocalText(int64_t time) {
  std::tm local;
  return LocalTime(time, &local) ? FormatLocal(local) : std::string("?");
}

// Splits at line feeds and drops one carriage return before each, ahead of Escape so that it is
// not taken for part of the line. A last line without a line feed still counts, and a final line
// feed adds no empty line: "a\r\n\nb" gives the three lines "a", "" and "b".
std::string SystemText(const std::string& bytes, const std::string& indent) {
  if (!LooksLikeText(bytes)) return HexDump(bytes, indent);
  std::string out;
  std::string text = U(bytes);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += indent + Escape(line) + "\n";
    at = end + 1;
  }
  return out;
}

std::string RecordText(const Record& r) {
  std::string line = LogName(r.type);
  line.resize(9, ' ');
  if (r.type == LOG_SYSTEM) {
    // 19 blanks stand for the 17 of the stamp and the 2 after it below, so the size starts in the
    // same column as other records' text.
    line += std::string(19, ' ') + std::to_string(r.bytes.size()) + " bytes\n";
    return line + SystemText(r.bytes, "         ");
  }
  std::string stamp, iso;
  std::string_view text = r.bytes;
  std::string_view rest;
  // Without a stamp the whole record stays as the text, and the stamp's column is filled by the
  // resize below.
  if (SplitStamp(r, &stamp, &iso, &rest)) text = rest;
  stamp.resize(17, ' ');
  line += stamp + "  " + Escape(U(text));
  if (HasCode(r.type)) line += "  (code " + std::to_string(Code(r)) + ")";
  return line + "\n";
}

namespace {

// A UTF-8 text escaped, with the matches of marks highlighted as grep
// --color does.
std::string Marked(const std::string& text, const TextMatcher* marks) {
  if (marks == nullptr || !ColorOn()) return Escape(text);
  std::string out;
  size_t at = 0;
  // The spans from Find count bytes of the unescaped text, so the text is cut first and each piece
  // escaped on its own; escaping it first would shift the offsets. For "abcabc" with a match from
  // 3 to 5, "abc" is plain, "ab" highlighted and the final "c" is added after the loop. The spans
  // must come in ascending order without overlap, as at only moves forward.
  for (auto [begin, end] : marks->Find(text)) {
    out += Escape(std::string_view(text).substr(at, begin - at));
    out += Paint("1;31", Escape(std::string_view(text).substr(begin, end - begin)));
    at = end;
  }
  return out + Escape(std::string_view(text).substr(at));
}

}  // namespace

std::string TimelineText(const Record& r, const TextMatcher* marks) {
  std::string stamp, iso;
  std::string_view text = r.bytes;
  std::string_view rest;
  // As wide as "2024-05-01 10:03:04", so that a record without a stamp still lines up with the
  // others.
  std::string when(19, ' ');
  if (SplitStamp(r, &stamp, &iso, &rest)) {
    when = iso;
    // Index 10 is the "T" between date and time in the ISO stamp.
    when[10] = ' ';
    text = rest;
  }
  std::string name = LogName(r.type);
  // Padded before Paint, because the escape codes would otherwise count towards the nine
  // characters.
  name.resize(9, ' ');
  // Indexed by the record's type, which must lie within 0 to 6; a new log type needs a style here.
  static constexpr const char* kStyles[] = {"", "33", "34", "36", "35", "32", "2"};
  std::string line =
      Paint("2", when) + "  " + Paint(kStyles[r.type], name) + Marked(U(text), marks);
  if (HasCode(r.type)) line += "  (code " + std::to_string(Code(r)) + ")";
  return line + "\n";
}

// Differs from Shown in taking text still in the system's encoding, which it converts before
// escaping.
std::string Cell(std::string_view text) { return text.empty() ? "-" : Escape(U(text)); }

// Kept in step with the names in kColumns by hand; the messages for a bad --columns or --format
// print it.
const char kSessionColumnNames[] =
    "guid,start,finish,duration,owner,pc,ip,os,mode,type,trace,state";

// Gives positions in kColumns, so "pc,guid" becomes {5, 0}. A name given twice is kept twice.
std::vector<int> SessionColumnsOf(const std::string& names) {
  std::vector<int> columns;
  size_t at = 0;
  // The <= lets an empty last name be seen: for "guid," at reaches 5, the size, and the empty name
  // throws. After a proper last name at is one past the size and the loop ends. An empty list
  // throws in the same way.
  while (at <= names.size()) {
    size_t end = std::min(names.find(',', at), names.size());
    std::string name = names.substr(at, end - at);
    int column = ColumnOf(name);
    if (column < 0) {
      throw Failure(kExitUsage, "--columns: no column \"" + name +
                                    "\" (the columns: " + kSessionColumnNames + ")");
    }
    columns.push_back(column);
    at = end + 1;
  }
  return columns;
}

namespace {

std::vector<int> ColumnsOrDefault(const std::vector<int>& chosen) {
  std::vector<int> columns = chosen;
  if (columns.empty()) {
    for (int i = 0; i < kStateColumn; ++i) columns.push_back(i);
  }
  return columns;
}

}  // namespace

std::vector<std::string> SessionHeadings(const std::vector<int>& chosen) {
  std::vector<std::string> headings;
  for (int column : ColumnsOrDefault(chosen)) headings.push_back(kColumns[column].heading);
  return headings;
}

std::vector<std::string> SessionCells(const SessionView& v, const std::vector<int>& chosen,
                                      const ShortGuids& guids) {
  std::vector<std::string> cells;
  SessionCells(v, chosen, guids, &cells);
  return cells;
}

void SessionCells(const SessionView& v, const std::vector<int>& chosen, const ShortGuids& guids,
                  std::vector<std::string>* cells) {
  // The same default as ColumnsOrDefault, worked out without building a vector for each session;
  // the two must agree or cells and headings no longer match.
  size_t count = chosen.empty() ? static_cast<size_t>(kStateColumn) : chosen.size();
  // Strings already there survive the resize, and AssignSessionCell can then reuse their storage.
  cells->resize(count);
  for (size_t i = 0; i < count; ++i) {
    int column = chosen.empty() ? static_cast<int>(i) : chosen[i];
    AssignSessionCell(v, column, guids, true, &(*cells)[i]);
  }
}

std::string SessionTable(const std::vector<SessionView>& sessions, int width,
                         const std::vector<int>& chosen, const ShortGuids& guids) {
  std::vector<int> columns = ColumnsOrDefault(chosen);
  std::vector<ColumnFit> fits;
  std::vector<std::vector<std::string>> rows(1);
  for (int column : columns) {
    rows[0].push_back(kColumns[column].heading);
    ColumnFit fit = kColumns[column].fit;
    if (!chosen.empty()) fit.drop = 0;  // chosen columns are cut, never left out
    fits.push_back(fit);
  }
  for (const SessionView& v : sessions) {
    std::vector<std::string> row;
    for (int column : columns) row.push_back(SessionCell(v, column, guids, true));
    rows.push_back(std::move(row));
  }
  // A negative width is treated as 0, no limit.
  std::string table = FitColumns(std::move(rows), width < 0 ? 0 : width, fits);
  // The heading line is made bold only after fitting, so its escape codes are no part of the cells
  // that FitColumns lays out. This needs a line feed after the headings, since it marks where the
  // bold ends.
  size_t header_end = table.find('\n');
  return Paint("1", table.substr(0, header_end)) + table.substr(header_end);
}

namespace {

// Calls name for each {name} of format and text for the text between.
// False at an unknown name or a lone brace.
template <typename Name, typename Text>
bool WalkFormat(const std::string& format, Name name, Text text) {
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // Doubled braces are tested before single ones, or "{{" would open a field. "{{pc}}" thus
    // gives the plain text "{pc}", while "{pc}" calls name with "pc".
    if ((c == '{' || c == '}') && i + 1 < format.size() && format[i + 1] == c) {
      text(std::string(1, c));
      ++i;
    } else if (c == '{') {
      size_t end = format.find('}', i);
      if (end == std::string::npos) return false;
      std::string field = format.substr(i + 1, end - i - 1);
      // "short" is no column of the table, so it is let through by itself; "{}" fails, as no
      // column has an empty name.
      if (field != "short" && ColumnOf(field) < 0) return false;
      name(field);
      i = end;
    } else if (c == '}') {
      return false;
    } else if (c == '\\' && i + 1 < format.size() &&
               (format[i + 1] == 't' || format[i + 1] == 'n')) {
      // The ++i steps over the letter. A backslash before any other character is passed on as it
      // stands.
      text(format[++i] == 't' ? "\t" : "\n");
    } else {
      text(std::string(1, c));
    }
  }
  return true;
}

}  // namespace

void CheckSessionFormat(const std::string& format) {
  // The callbacks do nothing: only WalkFormat's verdict matters, so checking and writing follow
  // the same grammar.
  if (!WalkFormat(
          format, [](const std::string&) {}, [](const std::string&) {})) {
    throw Failure(kExitUsage, "--format: not a format (names in braces, of " +
                                  std::string(kSessionColumnNames) + ",short): " + format);
  }
}

std::string SessionLine(const std::string& format, const SessionView& v, const ShortGuids& guids) {
  std::string line;
  // The result is ignored because the format has been through CheckSessionFormat, which also
  // ensures that ColumnOf finds each field below.
  WalkFormat(
      format,
      [&](const std::string& field) {
        if (field == "short") {
          line += SessionCell(v, 0, guids, false);
        } else if (field == "guid") {
          // Column 0 holds the GUID as guids shortens it, which is what {short} asks for; {guid}
          // goes round it to the view's full text.
          line += Shown(v.guid);
        } else {
          line += SessionCell(v, ColumnOf(field), guids, false);
        }
      },
      [&](const std::string& text) { line += text; });
  return line;
}

std::string SessionHeader(const SessionView& v, std::optional<int64_t> offset, bool utc) {
  auto line = [](const char* name, const std::string& value) {
    std::string text = name;
    // Names are padded to ten characters before Paint, so the values line up with colour on or
    // off.
    text.resize(10, ' ');
    return Paint("1", text) + value + "\n";
  };
  std::string text = line("Session", Shown(v.guid));
  text += line("Operator", Shown(v.owner));
  text += line("Agent", Shown(v.pc) + "  " + Shown(v.ip) + "  " + Shown(v.os));
  text += line("Mode",
               Shown(v.mode) + ", " + Shown(v.type) + (v.session.step_trace ? ", step trace" : ""));
  text += line("Start", SessionTimeText(v.start_time, utc));
  if (v.finished) {
    // Dereferences finish_time, so a view marked finished must have one.
    text += line("Finish", SessionTimeText(*v.finish_time, utc) + "  (" + v.duration_text + ")");
  } else {
    text += line("Finish", std::string("- (") + v.state + ")");
  }
  // The records' clock is the recording machine's, stored without an offset.
  std::string clock = "the recording machine's local clock, ";
  if (!utc) {
    text += line("Times", clock + (offset ? "UTC" + OffsetText(*offset) : "its UTC offset unknown"));
  } else {
    // Without an offset the records cannot be moved to UTC although the session's own times are,
    // so the line names both clocks.
    text += line("Times", offset ? "UTC" : "UTC; the records': " + clock + "its offset unknown");
  }
  return text + "\n";
}

}  // namespace vqlog::cli
