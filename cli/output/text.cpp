#include "output/text.h"

#include <ctime>

#include "host/host.h"
#include "model/records.h"
#include "output/format.h"
#include "output/line_text.h"
#include "output/terminal.h"

namespace vqlog::cli {
namespace {

// A UTF-8 text of the table: "-" when empty, so that every column has a cell.
std::string Shown(std::string_view text) { return text.empty() ? "-" : Escape(text); }

std::vector<std::string> SessionRow(const SessionView& v) {
  return {Shown(v.guid),
          v.start_text,
          v.finished ? v.finish_text : v.state,
          v.finished ? v.duration_text : "-",
          Shown(v.owner),
          Shown(v.pc),
          Shown(v.ip),
          Shown(v.os),
          Shown(v.mode),
          Shown(v.type),
          v.session.step_trace ? "yes" : "no"};
}

}  // namespace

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
    line += std::string(19, ' ') + std::to_string(r.bytes.size()) + " bytes\n";
    return line + SystemText(r.bytes, "         ");
  }
  std::string stamp, iso;
  std::string_view text = r.bytes;
  std::string_view rest;
  if (SplitStamp(r, &stamp, &iso, &rest)) text = rest;
  stamp.resize(17, ' ');
  line += stamp + "  " + Escape(U(text));
  if (HasCode(r.type)) line += "  (code " + std::to_string(Code(r)) + ")";
  return line + "\n";
}

std::string TimelineText(const Record& r) {
  std::string stamp, iso;
  std::string_view text = r.bytes;
  std::string_view rest;
  std::string when(19, ' ');
  if (SplitStamp(r, &stamp, &iso, &rest)) {
    when = iso;
    when[10] = ' ';
    text = rest;
  }
  std::string name = LogName(r.type);
  name.resize(9, ' ');
  static constexpr const char* kStyles[] = {"", "33", "34", "36", "35", "32", "2"};
  std::string line = Paint("2", when) + "  " + Paint(kStyles[r.type], name) + Escape(U(text));
  if (HasCode(r.type)) line += "  (code " + std::to_string(Code(r)) + ")";
  return line + "\n";
}

std::string Cell(std::string_view text) { return text.empty() ? "-" : Escape(U(text)); }

std::string SessionTable(const std::vector<SessionView>& sessions, int width) {
  std::vector<std::vector<std::string>> rows = {{"GUID", "START", "FINISH", "DURATION", "OWNER",
                                                 "AGENT PC", "IP", "OS", "MODE", "TYPE", "TRACE"}};
  for (const SessionView& v : sessions) {
    rows.push_back(SessionRow(v));
    if (!v.finished) {
      rows.back()[2] = Paint(std::string(v.state) == "unfinished" ? "33" : "32", rows.back()[2]);
    }
  }
  std::string table = FitTable(rows, width);
  size_t header_end = table.find('\n');
  return Paint("1", table.substr(0, header_end)) + table.substr(header_end);
}

std::string SessionHeader(const SessionView& v, std::optional<int64_t> offset, bool utc) {
  auto line = [](const char* name, const std::string& value) {
    std::string text = name;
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
    text += line("Finish", SessionTimeText(*v.finish_time, utc) + "  (" + v.duration_text + ")");
  } else {
    text += line("Finish", std::string("- (") + v.state + ")");
  }
  // The records' clock is the recording machine's, stored without an offset.
  std::string clock = "the recording machine's local clock, ";
  if (!utc) {
    text += line("Times", clock + (offset ? "UTC" + OffsetText(*offset) : "its UTC offset unknown"));
  } else {
    text += line("Times", offset ? "UTC" : "UTC; the records': " + clock + "its offset unknown");
  }
  return text + "\n";
}

}  // namespace vqlog::cli
