#include "report/report.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "output/format.h"
#include "host/host.h"
#include "model/records.h"
#include "model/session_view.h"
#include "output/html.h"
#include "output/json_lines.h"
#include "report/report_assets.h"
#include "report/packed_text.h"
#include "report/report_state.h"
#include "host/file_stamp.h"
#include "host/ship_host.h"

namespace vqlog::cli {
namespace {

using Json = nlohmann::ordered_json;

// Sessions per progress step on a terminal.
constexpr size_t kProgressSessions = 100;

// The longest run of days that the chart draws day by day, empty days
// included; a longer range draws only the days that have sessions.
constexpr int64_t kMaxChartDays = 400;

// Operators drawn in their chart; the rest share one bar.
constexpr size_t kMaxChartOperators = 15;

// Texts of the logs as the report shows them: UTF-8, as vqlog's JSON.
std::string Decode(std::string_view text) { return SystemTextToUtf8(text); }

std::string H(std::string_view text) { return HtmlText(text); }

// Days since 1970-01-01 of a "YYYY-MM-DD" text, and back.
int64_t DayNumber(const std::string& day) {
  int64_t y = std::stoi(day.substr(0, 4));
  int m = std::stoi(day.substr(5, 2)), d = std::stoi(day.substr(8, 2));
  y -= m <= 2 ? 1 : 0;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

std::string DayText(int64_t number) {
  int64_t z = number + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(y), m, d);
  return text;
}

// A session time as "2024-05-01 10:03:04", "?" when it has no local time.
std::string LocalText(int64_t time) {
  std::tm local;
  return LocalTime(time, &local) ? FormatLocal(local) : std::string("?");
}

std::string Number(size_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string Plural(size_t n, const char* one, const char* many) {
  return Number(n) + " " + (n == 1 ? one : many);
}

// A duration as "0:04:07", or "3 d 7 h" from a day on, so that long totals
// stay short.
std::string LongDuration(int64_t seconds) {
  if (seconds < 86400) return FormatDuration(seconds);
  return std::to_string(seconds / 86400) + " d " + std::to_string(seconds / 3600 % 24) + " h";
}

// A session as its page and its row of the index show it.
struct Row {
  std::string guid, file, start_text, day, owner, pc, ip, os, mode, type;
  std::string machine;  // "" for one folder's sessions
  int64_t start = 0;
  bool running = false;  // no finish
  std::string state;     // "running", "unfinished" or "finished", as every output says it
  int64_t duration = 0;  // when not running
  size_t files = 0;      // transfer records
  size_t records = 0;
};

// One record of the timeline.
struct Event {
  int type = 0;
  std::string iso;   // "2020-03-04T09:31:00", empty without a time stamp
  std::string text;  // UTF-8, the stamp taken off
  uint32_t code = 0;
};

Event EventOf(const Record& r) {
  Event e;
  e.type = r.type;
  std::string stamp;
  std::string_view rest, text = r.bytes;
  if (TimeStamped(text, &stamp, &e.iso, &rest, r.year)) text = rest;
  e.text = Decode(text);
  e.code = static_cast<uint32_t>(r.value) & 0xFFFF;
  return e;
}

// "09:31:00", or "2020-03-05 09:31:00" in a session that spans days.
std::string EventTime(const Event& e, bool dated) {
  if (e.iso.empty()) return "?";
  return dated ? e.iso.substr(0, 10) + " " + e.iso.substr(11) : e.iso.substr(11);
}

// Whether a session's times lie on more than one day: its start, its finish
// or any record's stamp on a day other than the start's.
bool SpansDays(const Row& row, const std::vector<Event>& events) {
  if (row.day.empty()) return true;
  if (!row.running) {
    std::string finish = LocalText(row.start + row.duration);
    if (finish.compare(0, 10, row.day) != 0) return true;
  }
  for (const Event& e : events) {
    if (!e.iso.empty() && e.iso.compare(0, 10, row.day) != 0) return true;
  }
  return false;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// A chat line "name: text" split at its speaker; false when it names none.
bool SplitSpeaker(const std::string& text, std::string* speaker, std::string* said) {
  size_t colon = text.find(": ");
  if (colon == std::string::npos || colon == 0 || colon > 40) return false;
  *speaker = text.substr(0, colon);
  *said = text.substr(colon + 2);
  return true;
}

// Whether a speaker is the session's operator: the operator's ID is or holds
// the name ("alice" in "support.alice").
bool IsOperator(const std::string& speaker, const std::string& owner) {
  return !owner.empty() && Lower(owner).find(Lower(speaker)) != std::string::npos;
}

// Whether a system block reads as text: UTF-8 with no control bytes but
// tab and line ends.
bool IsText(std::string_view bytes) {
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\r' && c != '\n') || byte == 0x7F) return false;
  }
  return IsValidUtf8(bytes);
}

std::string PageHead(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; script-src 'unsafe-inline'; base-uri 'none'\">\n"
         "<meta name=\"generator\" content=\"vqlog report\">\n<title>" +
         H(title) + "</title>\n<style>\n" + kReportStyle + "</style>\n</head>\n";
}

// One field of a header's description list.
std::string Field(const char* name, const std::string& value, const char* id = nullptr) {
  std::string out = "<div><dt>";
  out += name;
  out += "</dt><dd";
  if (id != nullptr) out += std::string(" id=\"") + id + "\"";
  out += ">" + (value.empty() ? std::string("<span class=\"none\">-</span>") : H(value)) +
         "</dd></div>\n";
  return out;
}

const char* KindOf(int type) {
  switch (type) {
    case LOG_MESSAGE:
      return "chat";
    case LOG_TRANS:
      return "transfer";
    case LOG_HISTORY:
      return "history";
    default:
      return "debug";
  }
}

// Records of a session's timeline (and rows of its transfers) drawn in its
// page as HTML; a longer timeline pages on from the page's data, and the
// page links the session's export for the whole of it.
constexpr size_t kFirstRecords = 1000;

// The kinds of the timeline, in the order of their filter's boxes.
constexpr int kTimelineTypes[] = {LOG_MESSAGE, LOG_TRANS, LOG_HISTORY, LOG_DEBUG};

// Whether a debug line reports a fault: it names an error, a failure or an
// exception.
bool IsError(const Event& e) {
  if (e.type != LOG_DEBUG) return false;
  std::string text = Lower(e.text);
  for (const char* word : {"error", "fail", "exception"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

// The side of a chat line: 0 none (not "name: text"), 1 the operator's, 2 the
// other side's; 3 for a debug line that reports a fault.
int ChatSide(const Event& e, const std::string& owner, std::string* speaker, std::string* said) {
  if (IsError(e)) return 3;
  if (e.type != LOG_MESSAGE || !SplitSpeaker(e.text, speaker, said)) return 0;
  return IsOperator(*speaker, owner) ? 1 : 2;
}

// One record of the timeline as a list item.
std::string EventItem(const Event& e, const Row& row, bool dated) {
  std::string kind = KindOf(e.type);
  std::string speaker, said;
  int side = ChatSide(e, row.owner, &speaker, &said);
  const char* sides[] = {"", " from-operator", " from-agent", " error"};
  std::string item = "<li class=\"event " + kind + sides[side] + "\"><time";
  if (!e.iso.empty()) item += " datetime=\"" + e.iso + "\"";
  item += ">" + EventTime(e, dated) + "</time><span class=\"kind\">" + kind +
          "</span><div class=\"body\">";
  if (side == 1 || side == 2) {
    item += "<span class=\"speaker\">" + H(speaker) + "</span><span class=\"text\">" + H(said) +
            "</span>";
  } else {
    item += "<span class=\"text\">" + H(e.text) + "</span>";
  }
  if (e.type == LOG_TRANS || e.type == LOG_DEBUG) {
    item += "<span class=\"code\">code " + std::to_string(e.code) + "</span>";
  }
  return item + "</div></li>\n";
}

// The timeline's records for the page's script: [kind, ISO time, shown time,
// speaker, text, code or -1, side], kind the index in kTimelineTypes.
std::string TimelineData(const std::vector<Event>& events, const Row& row, bool dated) {
  Json list = Json::array();
  for (const Event& e : events) {
    std::string speaker, said;
    int side = ChatSide(e, row.owner, &speaker, &said);
    int kind = 0;
    while (kTimelineTypes[kind] != e.type) ++kind;
    bool coded = e.type == LOG_TRANS || e.type == LOG_DEBUG;
    list.push_back(
        Json::array({kind, e.iso, EventTime(e, dated), speaker,
                     side == 1 || side == 2 ? said : e.text, coded ? int64_t{e.code} : -1, side}));
  }
  Json data;
  data["events"] = std::move(list);
  return JsonForScript(data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The name of the export of a session with file name file.
std::string ExportName(const std::string& file) { return file + ".jsonl"; }

// A session's records as vqlog export writes them: the session's line, then
// each log's records in the log's order.
std::string SessionExport(const Session& s, const SessionView& view,
                          const std::vector<Record> (&records)[LOG_DEBUG + 1], int64_t now) {
  std::vector<Record> timed;
  for (int type : kTimelineTypes)
    timed.insert(timed.end(), records[type].begin(), records[type].end());
  std::optional<int64_t> offset = RecorderOffset(&s, timed, now);
  Json session;
  session["log"] = "session";
  AddSessionFields(view, &session);
  std::string text = Dump(session) + "\n";
  for (int type = LOG_CONSULT; type <= LOG_DEBUG; ++type) {
    for (size_t k = 0; k < records[type].size(); ++k) {
      Json j;
      j["guid"] = view.guid;
      AddRecordFields(records[type][k], k + 1, offset, &j);
      text += Dump(j) + "\n";
    }
  }
  return text;
}

// The sessions before and after a session in time, by their page's file
// name and start; empty where there is none.
struct Neighbours {
  std::string previous, previous_start, next, next_start;
};

// text as a value in a URL's fragment: letters, digits and - . _ ~ kept,
// every other byte percent-encoded.
std::string FragmentValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x80 && std::isalnum(byte) != 0) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    }
  }
  return out;
}

// A byte count as "2.3 MB" (units of 1,000), "512 bytes" below a kilobyte.
std::string ReadableSize(uint64_t bytes) {
  if (bytes < 1000) return Plural(bytes, "byte", "bytes");
  const char* units[] = {"kB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1000;
  size_t unit = 0;
  while (value >= 999.95 && unit + 1 < sizeof units / sizeof units[0]) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 100 ? "%.1f %s" : "%.0f %s", value, units[unit]);
  return text;
}

// What a transfer line says of itself: its direction where its first word
// names one ("sent", "received", ...; "" otherwise) and its size where it
// holds "(N bytes)" (-1 otherwise).
void TransferFacts(const std::string& text, std::string* direction, int64_t* size) {
  std::string first = Lower(text.substr(0, text.find(' ')));
  direction->clear();
  if (first == "sent" || first == "send" || first == "upload" || first == "uploaded") {
    *direction = "sent";
  } else if (first == "received" || first == "receive" || first == "download" ||
             first == "downloaded") {
    *direction = "received";
  }
  *size = -1;
  size_t end = text.rfind(" bytes)");
  size_t open = end == std::string::npos ? end : text.rfind('(', end);
  if (open == std::string::npos || end - open < 2 || end - open > 20) return;
  int64_t n = 0;
  for (size_t i = open + 1; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return;
    n = n * 10 + (text[i] - '0');
  }
  *size = n;
}

// The page of one session. records holds its logs by type.
std::string SessionPage(const Row& row, const std::vector<Record> (&records)[LOG_DEBUG + 1],
                        const Neighbours& around) {
  std::string page = PageHead("Session " + row.guid + " - support session report");
  page +=
      "<body class=\"session\">\n<nav class=\"back\"><a href=\"../index.html\">&larr; All "
      "sessions</a></nav>\n<header>\n<h1>Session <span class=\"guid\">" +
      H(row.guid) + "</span></h1>\n";
  if (row.running) page += "<p class=\"badge " + row.state + "\">" + row.state + "</p>\n";
  page += "<dl class=\"meta\">\n";
  if (!row.machine.empty()) page += Field("Machine", row.machine, "machine");
  page += Field("Operator", row.owner, "operator");
  page += Field("PC", row.pc, "pc");
  page += Field("IP", row.ip, "ip");
  page += Field("OS", row.os, "os");
  page += Field("Mode", row.mode, "mode");
  page += Field("Type", row.type, "type");
  page += Field("Start", row.start_text, "start");
  page +=
      Field("Finish", row.running ? row.state : LocalText(row.start + row.duration), "finish");
  page += Field("Duration", row.running ? row.state : LongDuration(row.duration), "duration");
  page += Field("GUID", row.guid, "guid");
  page += "</dl>\n<nav class=\"related\">";
  if (!around.previous.empty()) {
    page += "<a id=\"previous\" href=\"" + UrlSegment(around.previous) +
            ".html\">&larr; Previous (" + H(around.previous_start) + ")</a> ";
  }
  if (!around.next.empty()) {
    page += "<a id=\"next-session\" href=\"" + UrlSegment(around.next) + ".html\">Next (" +
            H(around.next_start) + ") &rarr;</a> ";
  }
  if (!row.machine.empty()) {
    page += "<a id=\"same-machine\" href=\"../index.html#machine=" + FragmentValue(row.machine) +
            "\">Every session of machine " + H(row.machine) + "</a> ";
  }
  if (!row.pc.empty()) {
    page += "<a id=\"same-pc\" href=\"../index.html#pc=" + FragmentValue(row.pc) +
            "\">Every session of " + H(row.pc) + "</a> ";
  }
  if (!row.owner.empty()) {
    page += "<a id=\"same-operator\" href=\"../index.html#op=" + FragmentValue(row.owner) +
            "\">Every session of " + H(row.owner) + "</a>";
  }
  page += "</nav>\n</header>\n<main>\n";

  page += "<section id=\"consultation\">\n<h2>Consultation</h2>\n";
  if (records[LOG_CONSULT].empty()) page += "<p class=\"none\">No consultation text.</p>\n";
  for (const Record& r : records[LOG_CONSULT]) {
    page += "<p class=\"text\">" + H(Decode(r.bytes)) + "</p>\n";
  }
  page += "</section>\n";

  // The chat, transfers, history and debug records in time order; records of
  // the same second keep the order of their logs.
  std::vector<Event> events;
  for (int type : kTimelineTypes) {
    for (const Record& r : records[type]) events.push_back(EventOf(r));
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    if (a.iso.empty() != b.iso.empty()) return b.iso.empty();
    return a.iso < b.iso;
  });
  bool dated = SpansDays(row, events);
  page += "<section id=\"timeline\">\n<h2>Timeline <span class=\"count\">" +
          Plural(events.size(), "record", "records") + "</span></h2>\n";
  if (events.empty()) page += "<p class=\"none\">No records.</p>\n";
  // One box per log that has records: unticked, its records are hidden (by
  // the style sheet, so that it works without scripts too).
  for (int type : kTimelineTypes) {
    if (records[type].empty()) continue;
    std::string kind = KindOf(type);
    page += "<input type=\"checkbox\" class=\"log\" id=\"log-" + kind +
            "\" checked><label for=\"log-" + kind + "\">" + kind + " <span class=\"count\">" +
            Number(records[type].size()) + "</span></label>\n";
  }
  if (!events.empty()) {
    page += std::string("<ol class=\"timeline") + (dated ? " dated" : "") + "\" id=\"events\">\n";
  }
  for (size_t i = 0; i < events.size() && i < kFirstRecords; ++i) {
    page += EventItem(events[i], row, dated);
  }
  if (!events.empty()) page += "</ol>\n";
  bool long_timeline = events.size() > kFirstRecords;
  if (long_timeline) {
    std::string name = ExportName(row.file);
    page += "<p class=\"more\" id=\"more\">The first " + Number(kFirstRecords) + " of " +
            Number(events.size()) + " records. Every record: <a href=\"" + UrlSegment(name) +
            "\">" + H(name) +
            "</a> (JSON Lines, as vqlog export writes them).</p>\n"
            "<nav class=\"pager\" id=\"pager\" hidden><button type=\"button\" id=\"prev\">&lsaquo; "
            "Previous</button><span id=\"page\"></span><button type=\"button\" id=\"next\">Next "
            "&rsaquo;</button></nav>\n";
  }
  page += "</section>\n";

  page += "<section id=\"transfers\">\n<h2>Transfers <span class=\"count\">" +
          Plural(records[LOG_TRANS].size(), "file", "files") + "</span></h2>\n";
  if (records[LOG_TRANS].empty()) {
    page += "<p class=\"none\">No files moved.</p>\n";
  } else {
    page +=
        "<table class=\"grid transfers\">\n<thead><tr><th>#</th><th>Time</th><th>Direction</th>"
        "<th>Transfer</th><th>Size</th><th>Code</th></tr></thead>\n<tbody>\n";
    size_t seq = 0;
    for (const Record& r : records[LOG_TRANS]) {
      if (seq == kFirstRecords) break;
      Event e = EventOf(r);
      std::string direction;
      int64_t size = -1;
      TransferFacts(e.text, &direction, &size);
      std::string arrow = direction == "sent"       ? "&uarr; sent"
                          : direction == "received" ? "&darr; received"
                                                    : "";
      page += "<tr><td class=\"num\">" + std::to_string(++seq) + "</td><td>" + EventTime(e, dated) +
              "</td><td>" + arrow + "</td><td>" + H(e.text) + "</td><td class=\"num\">" +
              (size < 0 ? std::string() : ReadableSize(static_cast<uint64_t>(size))) +
              "</td><td class=\"num\">" + std::to_string(e.code) + "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n";
    if (records[LOG_TRANS].size() > kFirstRecords) {
      page += "<p class=\"more\">The first " + Number(kFirstRecords) +
              " transfers; the timeline pages through all of them.</p>\n";
    }
  }
  page += "</section>\n";

  page += "<section id=\"system\">\n<h2>System</h2>\n";
  if (records[LOG_SYSTEM].empty()) {
    page += "<p class=\"none\">No system data.</p>\n";
  } else {
    const std::string& block = records[LOG_SYSTEM].back().bytes;
    if (IsText(block)) {
      page += "<pre class=\"system text\">" + H(Decode(block)) + "</pre>\n";
    } else {
      page += "<p>" + Plural(block.size(), "byte", "bytes") + ", shown as a hex dump.</p>\n";
      page += "<pre class=\"system hex\">" + H(HexDump(block, "")) + "</pre>\n";
    }
  }
  page +=
      "</section>\n</main>\n<footer><a href=\"../index.html\">&larr; Back to all "
      "sessions</a></footer>\n";
  if (long_timeline) {
    page += "<script type=\"application/json\" id=\"session-data\">" +
            TimelineData(events, row, dated) + "</script>\n<script>\n" + kSessionScript +
            "</script>\n";
  }
  return page + "</body>\n</html>\n";
}

// A "nice" upper end for a chart's axis: 1, 2 or 5 times a power of ten.
size_t AxisTop(size_t max) {
  size_t step = 1;
  while (true) {
    for (size_t m : {1, 2, 5}) {
      if (m * step >= max) return m * step;
    }
    step *= 10;
  }
}

// Sessions per day as an SVG bar chart: a y axis with three ticks, a label
// under every bar (or every n-th of many), a title per bar for its tooltip.
std::string DayChart(const std::vector<std::pair<std::string, size_t>>& days) {
  constexpr int kWidth = 1200, kHeight = 240, kLeft = 48, kRight = 12, kTop = 12, kBottom = 44;
  size_t max = 1;
  for (const auto& [day, count] : days) max = std::max(max, count);
  size_t top = AxisTop(max);
  double plot_w = kWidth - kLeft - kRight, plot_h = kHeight - kTop - kBottom;
  // Bars no wider than 64 units, so that a few days do not fill the chart.
  double slot = std::min(64.0, plot_w / static_cast<double>(std::max<size_t>(days.size(), 1)));
  size_t label_every = days.size() <= 31 ? 1 : (days.size() + 14) / 15;
  char buf[512];
  std::string svg;
  std::snprintf(buf, sizeof buf,
                "<svg id=\"chart-days\" class=\"chart\" viewBox=\"0 0 %d %d\" role=\"img\" "
                "aria-label=\"Sessions per day\">\n",
                kWidth, kHeight);
  svg += buf;
  for (size_t tick : {size_t{0}, top / 2, top}) {
    double y = kTop + plot_h - plot_h * static_cast<double>(tick) / static_cast<double>(top);
    std::snprintf(buf, sizeof buf,
                  "<line class=\"grid\" x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\"/>"
                  "<text class=\"tick\" x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%zu</text>\n",
                  kLeft, y, kWidth - kRight, y, kLeft - 6, y + 4, tick);
    svg += buf;
  }
  std::snprintf(buf, sizeof buf,
                "<line class=\"axis\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%.1f\"/>"
                "<line class=\"axis\" x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\"/>\n",
                kLeft, kTop, kLeft, kTop + plot_h, kLeft, kTop + plot_h, kWidth - kRight,
                kTop + plot_h);
  svg += buf;
  for (size_t i = 0; i < days.size(); ++i) {
    const auto& [day, count] = days[i];
    double h = plot_h * static_cast<double>(count) / static_cast<double>(top);
    double x = kLeft + slot * static_cast<double>(i) + slot * 0.15;
    std::snprintf(buf, sizeof buf,
                  "<rect class=\"bar\" data-day=\"%s\" data-count=\"%zu\" x=\"%.1f\" y=\"%.1f\" "
                  "width=\"%.1f\" height=\"%.1f\"><title>%s: %s</title></rect>\n",
                  day.c_str(), count, x, kTop + plot_h - h, slot * 0.7, h, day.c_str(),
                  Plural(count, "session", "sessions").c_str());
    svg += buf;
    if (i % label_every == 0) {
      std::snprintf(
          buf, sizeof buf,
          "<text class=\"label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n",
          x + slot * 0.35, kTop + plot_h + 16, day.substr(5).c_str());
      svg += buf;
    }
  }
  std::snprintf(buf, sizeof buf,
                "<text class=\"caption\" x=\"%d\" y=\"%d\">day (month-day)</text>\n</svg>\n", kLeft,
                kHeight - 6);
  svg += buf;
  return svg;
}

// text cut to at most max characters, with an ellipsis when cut.
std::string Shortened(const std::string& text, size_t max) {
  if (DisplayWidth(text) <= max) return text;
  std::string out;
  size_t shown = 0;
  for (char c : text) {
    bool lead = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (lead && ++shown == max) break;
    out += c;
  }
  return out + "\xE2\x80\xA6";
}

// Sessions per operator as horizontal bars, the busiest first; the title of
// each bar names the operator in full.
std::string OperatorChart(const std::vector<std::pair<std::string, size_t>>& operators) {
  constexpr int kWidth = 1200, kLeft = 220, kRight = 60, kBar = 22, kGap = 6;
  constexpr size_t kMaxLabel = 28;
  std::vector<std::pair<std::string, size_t>> bars = operators;
  if (bars.size() > kMaxChartOperators) {
    size_t rest = 0;
    for (size_t i = kMaxChartOperators - 1; i < bars.size(); ++i) rest += bars[i].second;
    size_t others = bars.size() - (kMaxChartOperators - 1);
    bars.resize(kMaxChartOperators - 1);
    bars.emplace_back(Plural(others, "other operator", "other operators"), rest);
  }
  size_t max = 1;
  for (const auto& bar : bars) max = std::max(max, bar.second);
  int height = static_cast<int>(bars.size()) * (kBar + kGap) + kGap;
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "<svg id=\"chart-operators\" class=\"chart\" viewBox=\"0 0 %d %d\" role=\"img\" "
                "aria-label=\"Sessions per operator\">\n",
                kWidth, height);
  std::string svg = buf;
  double plot_w = kWidth - kLeft - kRight;
  for (size_t i = 0; i < bars.size(); ++i) {
    const auto& [name, count] = bars[i];
    std::string shown = name.empty() ? "(none)" : Shortened(name, kMaxLabel);
    int y = kGap + static_cast<int>(i) * (kBar + kGap);
    double w = std::max(1.0, plot_w * static_cast<double>(count) / static_cast<double>(max));
    std::snprintf(buf, sizeof buf, "<text class=\"label\" x=\"%d\" y=\"%d\" text-anchor=\"end\">",
                  kLeft - 8, y + 16);
    svg += buf + H(shown) + "</text>";
    std::snprintf(buf, sizeof buf,
                  "<rect class=\"bar\" data-count=\"%zu\" x=\"%d\" y=\"%d\" width=\"%.1f\" "
                  "height=\"%d\"><title>",
                  count, kLeft, y, w, kBar);
    svg += buf + H(name.empty() ? shown : name) + ": " + Plural(count, "session", "sessions") +
           "</title></rect>";
    std::snprintf(buf, sizeof buf, "<text class=\"value\" x=\"%.1f\" y=\"%d\">%zu</text>\n",
                  kLeft + w + 6, y + 16, count);
    svg += buf;
  }
  return svg + "</svg>\n";
}

// The sessions per day, from the first day to the last with the empty days
// between, or only the days with sessions when the range is long.
std::vector<std::pair<std::string, size_t>> DayCounts(const std::map<std::string, size_t>& counts) {
  std::vector<std::pair<std::string, size_t>> days;
  if (counts.empty()) return days;
  int64_t first = DayNumber(counts.begin()->first), last = DayNumber(counts.rbegin()->first);
  if (last - first >= kMaxChartDays) return {counts.begin(), counts.end()};
  for (int64_t d = first; d <= last; ++d) {
    std::string day = DayText(d);
    auto found = counts.find(day);
    days.emplace_back(day, found == counts.end() ? 0 : found->second);
  }
  return days;
}

// The record texts of one session for the index's search: each record's
// text as vqlog search reads it (decoded, the stamp taken off) and folded as
// its -i folds, each distinct text once, ended by a zero. A search text never
// holds a zero (no command line can), so no match runs from one record into
// the next.
class SessionTexts {
 public:
  void Add(const std::string& text) {
    std::string folded = FoldAscii(text);
    if (seen_.insert(folded).second) texts_ += folded + '\0';
  }
  std::string Take() { return std::move(texts_); }

 private:
  std::unordered_set<std::string> seen_;
  std::string texts_;
};

std::string Duration(const Row& row) { return row.running ? "" : LongDuration(row.duration); }

// The script badges the rows flagged unfinished; a running session has its
// state in the duration cell instead.
bool Unfinished(const Row& row) { return row.running && row.state == "unfinished"; }
bool Running(const Row& row) { return row.running && !Unfinished(row); }
std::string ScriptDuration(const Row& row) { return Running(row) ? row.state : Duration(row); }

// A GUID short enough for one line of the table: the first group of a
// braced GUID, else the first ten characters and an ellipsis.
std::string ShortGuid(const std::string& guid) {
  if (guid.size() == 38 && guid.front() == '{' && guid.back() == '}' && guid[9] == '-') {
    return guid.substr(1, 8);
  }
  return Shortened(guid, 10);
}

// The session table's columns, their widths fixed so that every row is one
// line from 1,000 pixels on (a longer text ends in an ellipsis).
constexpr char kTableColumns[] =
    "<colgroup><col class=\"c-start\"><col class=\"c-duration\"><col class=\"c-owner\">"
    "<col class=\"c-pc\"><col class=\"c-ip\"><col class=\"c-os\"><col class=\"c-mode\">"
    "<col class=\"c-type\"><col class=\"c-files\"><col class=\"c-guid\"></colgroup>\n";

// A cell of the table that may be cut: its whole text in its tooltip.
std::string Cell(const std::string& text) {
  return "<td title=\"" + H(text) + "\">" + H(text) + "</td>";
}

// The index's table, its columns and its script for the sessions of several
// machines: a Machine column first (in the rows' data after the folder's
// fields), a machine filter (#machine=NAME) and the machine in the quick
// filter and the CSV. Made from the folder's pieces, which stay as they are.
std::string FleetText(std::string text) {
  static const std::pair<const char*, const char*> kEdits[] = {
      {"<col class=\"c-start\">", "<col class=\"c-machine\"><col class=\"c-start\">"},
      {"<th data-key=\"start\">", "<th data-key=\"machine\">Machine</th><th data-key=\"start\">"},
      {"SHORT_GUID = 17;", "SHORT_GUID = 17, MACHINE = 18;"},
      {"guid: GUID};", "guid: GUID, machine: MACHINE};"},
      {"return [r[GUID], r[START_TEXT],", "return [r[MACHINE], r[GUID], r[START_TEXT],"},
      {"pc: '', op: '',", "pc: '', op: '', machine: '',"},
      {"    state.op = p.get('op') || '';  // one operator's\n",
       "    state.op = p.get('op') || '';  // one operator's\n"
       "    state.machine = p.get('machine') || '';  // one machine's\n"},
      {"    if (state.op) p.set('op', state.op);\n",
       "    if (state.op) p.set('op', state.op);\n"
       "    if (state.machine) p.set('machine', state.machine);\n"},
      {"      if (state.op && rows[i][OWNER] !== state.op) continue;\n",
       "      if (state.op && rows[i][OWNER] !== state.op) continue;\n"
       "      if (state.machine && rows[i][MACHINE] !== state.machine) continue;\n"},
      {"      cell(tr, r[START_TEXT]);\n",
       "      cell(tr, r[MACHINE]).title = r[MACHINE];\n      cell(tr, r[START_TEXT]);\n"},
      {"(state.op ? ' of ' + state.op : '') +",
       "(state.op ? ' of ' + state.op : '') +\n"
       "        (state.machine ? ' of machine ' + state.machine : '') +"},
      {"var lines = [['start',", "var lines = [['machine', 'start',"},
      {"lines.push([r[START_TEXT],", "lines.push([r[MACHINE], r[START_TEXT],"},
  };
  for (const auto& [from, to] : kEdits) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, std::strlen(from), to);
  }
  return text;
}

// The index's list of the machines, each linking its sessions' view.
std::string MachineList(const std::map<std::string, size_t>& per_machine) {
  std::string out = "<section id=\"machines\">\n<h2>Machines</h2>\n<ul class=\"machines\">\n";
  for (const auto& [machine, n] : per_machine) {
    out += "<li><a href=\"#machine=" + FragmentValue(machine) + "\">" + H(machine) + "</a> " +
           Plural(n, "session", "sessions") + "</li>\n";
  }
  return out + "</ul>\n</section>\n";
}

// The index page as it is written: into a new file of the report's folder,
// a piece at a time, with a hash of its bytes so that an index equal to the
// one on disk replaces nothing.
class PageOut {
 public:
  explicit PageOut(OwnFolder& folder) : folder_(folder) {
    std::string error;
    file_ = folder_.Create(&name_, &error);
    if (file_ == nullptr) throw Failure(kExitError, error);
  }
  ~PageOut() {
    if (file_ != nullptr) std::fclose(file_);
    if (!name_.empty()) folder_.Remove(name_);
  }
  PageOut(const PageOut&) = delete;
  PageOut& operator=(const PageOut&) = delete;

  PageOut& operator+=(std::string_view bytes) {
    hash_ = Fnv1a(bytes, hash_);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      throw Failure(kExitError, "cannot write in " + folder_.path());
    }
    return *this;
  }

  uint64_t hash() const { return hash_; }

  // Renames the page to name; false, with nothing written, when discard.
  bool Finish(const std::string& name, bool discard) {
    bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) throw Failure(kExitError, "cannot write in " + folder_.path());
    if (discard) return false;
    std::string error;
    if (!folder_.Rename(name_, name, &error)) throw Failure(kExitError, error);
    name_.clear();
    return true;
  }

 private:
  OwnFolder& folder_;
  std::string name_;
  std::FILE* file_ = nullptr;
  uint64_t hash_ = Fnv1a("");
};

// What the index keeps of a session beside the index's own fields.
struct Counts {
  size_t records = 0, files = 0;
};

// A session's row: the index's fields and the counts of its records.
Row RowOf(const Session& s, const Counts& counts, int64_t now, const std::string& machine = "") {
  const SessionView view = ViewOf(s, now);
  Row row;
  row.guid = view.guid;
  row.machine = machine;
  row.file = SessionPageName(machine, s.guid);
  row.start = s.start_time;
  row.start_text = view.start_text;
  if (row.start_text != "?") row.day = row.start_text.substr(0, 10);
  row.owner = view.owner;
  row.pc = view.pc;
  row.ip = view.ip;
  row.os = view.os;
  row.mode = view.mode;
  row.type = view.type;
  row.running = !view.finished;
  row.state = view.state;
  row.duration = view.duration.value_or(0);
  row.records = counts.records;
  row.files = counts.files;
  return row;
}

// The index page: summary, charts, the session table (drawn by the script
// from the embedded data, a page at a time, the figures and charts then
// following its filter; for readers without scripts the whole table, the
// newest first), every session's transfers and debug errors, and its record
// texts for the search. Rows are made anew from the sessions for each part
// and the sessions' pieces read back from the state one at a time, so that
// neither the page nor the texts are held whole.
void WriteIndex(PageOut& page, const std::vector<Session>& sessions, const ReportSource& source,
                const std::vector<Counts>& counts, int64_t now, StateWriter& state) {
  auto row_of = [&](size_t i) { return RowOf(sessions[i], counts[i], now, source.Machine(i)); };
  // The sessions of each machine that shipped them; none for a folder.
  std::map<std::string, size_t> per_machine;
  for (size_t i = 0; i < sessions.size(); ++i) {
    std::string machine = source.Machine(i);
    if (!machine.empty()) ++per_machine[machine];
  }
  const bool fleet = !per_machine.empty();
  std::set<std::string> operators, machines;
  std::map<std::string, size_t> per_operator, per_day;
  std::vector<int64_t> durations;
  int64_t total = 0;
  size_t files = 0, records = 0, unfinished = 0, running = 0;
  for (size_t i = 0; i < sessions.size(); ++i) {
    Row row = row_of(i);
    if (!row.owner.empty()) operators.insert(row.owner);
    if (!row.pc.empty()) machines.insert(row.pc);
    ++per_operator[row.owner];
    if (!row.day.empty()) ++per_day[row.day];
    if (row.running) {
      ++(Unfinished(row) ? unfinished : running);
    } else {
      durations.push_back(row.duration);
      total += row.duration;
    }
    files += row.files;
    records += row.records;
  }
  std::string median = "-";
  if (!durations.empty()) {
    std::sort(durations.begin(), durations.end());
    size_t n = durations.size();
    int64_t m = n % 2 == 1 ? durations[n / 2] : (durations[n / 2 - 1] + durations[n / 2]) / 2;
    median = LongDuration(m);
  }
  std::vector<int64_t>().swap(durations);
  std::vector<std::pair<std::string, size_t>> days = DayCounts(per_day);
  std::string range = days.empty() ? "" : days.front().first;
  if (days.size() > 1) range += " to " + days.back().first;
  std::vector<std::pair<std::string, size_t>> operator_counts(per_operator.begin(),
                                                              per_operator.end());
  std::stable_sort(operator_counts.begin(), operator_counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });

  page += PageHead("Support sessions report");
  page +=
      "<body class=\"index\">\n<header>\n<h1>Support sessions</h1>\n<p class=\"range\" "
      "id=\"range\">" +
      Plural(sessions.size(), "session", "sessions") + (range.empty() ? "" : ", " + range) +
      "</p>\n</header>\n<main>\n<section id=\"summary\">\n<h2>Summary</h2>\n"
      "<dl class=\"figures\">\n";
  page += Field("Sessions", Number(sessions.size()), "sum-sessions");
  page += Field("Operators", Number(operators.size()), "sum-operators");
  page += Field("Machines", Number(machines.size()), "sum-machines");
  page += Field("Total duration", LongDuration(total), "sum-total");
  page += Field("Median duration", median, "sum-median");
  page += Field("Files moved", Number(files), "sum-files");
  page += Field("Unfinished", Number(unfinished), "sum-unfinished");
  std::string running_field = Field("Running", Number(running), "sum-running");
  if (running == 0) running_field.insert(4, " hidden");  // "<div hidden>": shown when it counts
  page += running_field;
  page += Field("Records", Number(records), "sum-records");
  page +=
      "</dl>\n</section>\n<section id=\"charts\">\n<figure>\n<figcaption>Sessions per "
      "day</figcaption>\n<div id=\"days\">" +
      DayChart(days) +
      "</div></figure>\n<figure>\n<figcaption>Sessions per operator</figcaption>\n<div "
      "id=\"operators\">" +
      OperatorChart(operator_counts) + "</div></figure>\n</section>\n" + kDashboard;
  if (fleet) page += MachineList(per_machine);

  page += "<section id=\"sessions\">\n<h2>Sessions</h2>\n" +
          (fleet ? FleetText(kTableControls) : std::string(kTableControls));
  page += "<noscript>\n<table class=\"grid sessions\">\n" +
          (fleet ? FleetText(kTableColumns) : std::string(kTableColumns)) + "<thead><tr>" +
          (fleet ? "<th>Machine</th>" : "") +
          "<th>Start</th><th>Duration</th><th>Operator</th><th>PC</th><th>IP</th>"
          "<th>OS</th><th>Mode</th><th>Type</th><th>Files</th><th>GUID</th></tr></thead>\n"
          "<tbody>\n";
  // The newest first; sessions that started in the same second in the
  // index's order.
  std::vector<size_t> order(sessions.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return sessions[a].start_time > sessions[b].start_time;
  });
  for (size_t i : order) {
    const Row row = row_of(i);
    std::string badge = "<span class=\"badge " + row.state + "\">" + row.state + "</span>";
    page += (row.running ? "<tr class=\"" + row.state + "\">" : std::string("<tr>")) +
            (fleet ? Cell(row.machine) : "") + "<td>" + H(row.start_text) + "</td><td>" +
            (row.running ? badge : Duration(row)) + "</td>" + Cell(row.owner) + Cell(row.pc) +
            Cell(row.ip) + Cell(row.os) + Cell(row.mode) + Cell(row.type) + "<td class=\"num\">" +
            std::to_string(row.files) + "</td><td><a href=\"sessions/" + UrlSegment(row.file) +
            ".html\" title=\"" + H(row.guid) + "\">" + H(ShortGuid(row.guid)) + "</a></td></tr>\n";
  }
  std::vector<size_t>().swap(order);
  page += "</tbody>\n</table>\n</noscript>\n</section>\n" + std::string(kActivity) + "</main>\n";

  page += "<script type=\"application/json\" id=\"report-data\">{\"rows\":[";
  for (size_t i = 0; i < sessions.size(); ++i) {
    const Row row = row_of(i);
    Json json = Json::array(
        {row.file, row.guid, row.start, row.start_text,
         row.running ? Json(nullptr) : Json(row.duration), ScriptDuration(row), row.owner, row.pc,
         row.ip, row.os, row.mode, row.type, Unfinished(row) ? 1 : 0, row.files, row.records,
         Running(row) ? 1 : 0, row.day, ShortGuid(row.guid)});
    if (fleet) json.push_back(row.machine);
    if (i > 0) page += ",";
    page += JsonForScript(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  page += "]}</script>\n";
  // Each session's transfers, its debug errors and its record texts (a
  // string per session), each kind one JSON array in the rows' order,
  // packed: texts that repeat from session to session take a fraction of
  // their size, and the page is read that much sooner.
  const std::pair<int, const char*> pieces[] = {
      {kTransfers, "report-transfers"}, {kErrors, "report-errors"}, {kTexts, "report-texts"}};
  for (const auto& [piece, id] : pieces) {
    page += std::string("<script type=\"application/octet-stream\" id=\"") + id + "\">\n";
    PackedText packed([&page](std::string_view text) { page += text; });
    packed.Add("[");
    bool first = true;
    state.Each(piece, [&, piece = piece](const SessionPart& part) {
      if (!first) packed.Add(",");
      first = false;
      packed.Add(piece == kTexts ? part.texts : piece == kTransfers ? part.transfers : part.errors);
    });
    packed.Add("]");
    packed.Finish();
    page += "\n</script>\n";
  }
  page += "<script>\n" + (fleet ? FleetText(kIndexScript) : std::string(kIndexScript)) +
          "</script>\n</body>\n</html>\n";
}

void WriteWhole(OwnFolder& folder, const std::string& name, const std::string& text) {
  std::string error;
  if (!folder.Write(name, text, &error)) throw Failure(kExitError, error);
}

// Writes text as name unless name already holds exactly it, so that a report
// run again over the same logs rewrites only the pages whose session changed.
// Returns whether it wrote.
bool WriteChanged(OwnFolder& folder, const std::string& name, const std::string& text) {
  std::string old;
  if (folder.Read(name, &old) && old == text) return false;
  WriteWhole(folder, name, text);
  return true;
}

void OpenFolder(OwnFolder* folder, const std::string& path, const OwnFolder* parent = nullptr) {
  std::string error;
  if (parent == nullptr) {
    // Missing parents are made, as mkdir -p makes them; the folder is then
    // opened as the report's own.
    std::error_code ignored;
    std::filesystem::path above = FileSystemPath(path).parent_path();
    if (!above.empty()) std::filesystem::create_directories(above, ignored);
  }
  if (!folder->Open(path, &error, parent)) throw Failure(kExitError, error);
}

// The list of the pages that the report wrote into sessions/, so that a later
// report removes those that its index no longer links, and nothing else.
constexpr char kManifest[] = ".vqlog-report";
constexpr char kManifestHead[] = "vqlog report: pages in sessions/\n";

// Whether name is one that the report gives a page or a session's export:
// SessionFileName's characters and ".html" or ".jsonl", so that a manifest
// can name nothing else.
bool IsPageName(const std::string& name) {
  auto ends = [&](const char* suffix) {
    size_t n = std::strlen(suffix);
    return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
  };
  size_t suffix = ends(".html") ? 5 : ends(".jsonl") ? 6 : 0;
  if (suffix == 0) return false;
  for (size_t i = 0; i + suffix < name.size(); ++i) {
    char c = name[i];
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '{' || c == '}' || c == '~';
    if (!plain) return false;
  }
  return true;
}

std::vector<std::string> ReadManifest(OwnFolder& folder) {
  std::set<std::string> pages;
  std::string text;
  if (!folder.Read(kManifest, &text) || text.rfind(kManifestHead, 0) != 0) return {};
  size_t at = std::strlen(kManifestHead);
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a last line cut short names nothing
    std::string name = text.substr(at, end - at);
    if (IsPageName(name)) pages.insert(name);
    at = end + 1;
  }
  return {pages.begin(), pages.end()};
}

void WriteManifest(OwnFolder& folder, const std::vector<std::string>& pages) {
  std::string text = kManifestHead;
  for (const std::string& name : pages) text += name + "\n";
  WriteWhole(folder, kManifest, text);
}

// The pages of this report and of the one before, as the manifest names
// them. Those of this report are made from its sessions when needed rather
// than held, as are the names only of the exports written.
class PageNames {
 public:
  // Names the pages of both reports in the manifest, so that a run cut
  // short leaves none that a later run would not remove.
  PageNames(OwnFolder& site, const std::vector<Session>& sessions, const ReportSource& source)
      : site_(site), sessions_(sessions), source_(source), earlier_(ReadManifest(site)) {
    std::vector<std::string> written = Written();
    if (!std::includes(earlier_.begin(), earlier_.end(), written.begin(), written.end())) {
      WriteManifest(site_, Both(written));
    }
  }

  // A session's export joins the report once its page is known to need one.
  void AddExport(const std::string& name) {
    if (exports_.insert(name).second && !std::binary_search(earlier_.begin(), earlier_.end(), name)) {
      WriteManifest(site_, Both(Written()));
    }
  }

  // Removes the earlier report's pages that this one does not name, then
  // names this one's alone. Names that differ in case only are one file
  // where names ignore case.
  void Finish(OwnFolder& pages) {
    std::vector<std::string> written = Written(), lower;
    lower.reserve(written.size());
    for (const std::string& name : written) lower.push_back(Lower(name));
    std::sort(lower.begin(), lower.end());
    for (const std::string& name : earlier_) {
      if (!std::binary_search(lower.begin(), lower.end(), Lower(name)) && !pages.Remove(name)) {
        throw Failure(kExitError, "cannot remove " + pages.path() + kPathSeparator + name);
      }
    }
    std::vector<std::string>().swap(lower);
    if (written != Both(written)) WriteManifest(site_, written);
  }

 private:
  // This report's names, sorted.
  std::vector<std::string> Written() const {
    std::vector<std::string> names(exports_.begin(), exports_.end());
    names.reserve(names.size() + sessions_.size());
    for (size_t i = 0; i < sessions_.size(); ++i) {
      names.push_back(SessionPageName(source_.Machine(i), sessions_[i].guid) + ".html");
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }

  std::vector<std::string> Both(const std::vector<std::string>& written) const {
    std::vector<std::string> both;
    std::set_union(earlier_.begin(), earlier_.end(), written.begin(), written.end(),
                   std::back_inserter(both));
    return both;
  }

  OwnFolder& site_;
  const std::vector<Session>& sessions_;
  const ReportSource& source_;
  std::vector<std::string> earlier_;  // sorted
  std::set<std::string> exports_;
};

#ifndef DEVEZIVA_VERSION
#define DEVEZIVA_VERSION "0"
#endif

// What a session's page is made from, as a hash: the program, the session's
// fields as the page shows them, its neighbours and the stamp of each of its
// logs (*log_stamps, LOG_CONSULT first). "" when a later run cannot take it
// as unchanged: while the session runs (its state moves with the clock) or
// while a log's stamp is no proof yet.
std::string SourceStamp(ReportSource& from, size_t i, const SessionView& view,
                        const Neighbours& around, std::vector<std::string>* log_stamps) {
  const Session& s = view.session;
  std::string source = DEVEZIVA_VERSION;
  for (const std::string* text :
       {&s.guid, &s.owner_id, &s.agent_pc, &s.agent_ip, &s.agent_os, &s.remote_mode,
        &s.remote_type, &view.start_text, &view.finish_text, &around.previous,
        &around.previous_start, &around.next, &around.next_start}) {
    source += '\0' + std::to_string(text->size()) + ':' + *text;
  }
  source += '\0' + std::to_string(s.start_time) + ' ' + std::to_string(s.finish_time) + ' ' +
            view.state;
  bool recent = false;
  *log_stamps = from.LogStamps(i, &recent);
  for (const std::string& stamp : *log_stamps) source += '\0' + stamp;
  bool proof = view.finished && !recent;
  if (!proof) return "";
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(Fnv1a(source)));
  return text;
}

// A transfer line's file: its text without the direction word in front and
// the "(N bytes)" at its end, where it has them.
std::string TransferName(const std::string& text, const std::string& direction, int64_t size) {
  std::string name = text;
  if (size >= 0) name.erase(name.rfind('('));
  if (!direction.empty() && name.find(' ') != std::string::npos) name.erase(0, name.find(' ') + 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name.empty() ? text : name;
}

std::string ScriptJson(const Json& json) {
  return JsonForScript(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A session's pieces of the index page: its record texts for the search,
// its transfers [ISO time, "sent", "received" or "", file, size or -1, code]
// and its debug errors [ISO time, text, code], each in its log's order.
SessionPart IndexPart(const std::vector<Record> (&records)[LOG_DEBUG + 1]) {
  SessionTexts texts;
  Json transfers = Json::array(), errors = Json::array();
  for (int type = LOG_CONSULT; type <= LOG_DEBUG; ++type) {
    if (type == LOG_SYSTEM) continue;
    for (const Record& r : records[type]) {
      if (type == LOG_CONSULT) {
        texts.Add(Decode(r.bytes));
        continue;
      }
      Event e = EventOf(r);
      texts.Add(e.text);
      if (type == LOG_TRANS) {
        std::string direction;
        int64_t size = -1;
        TransferFacts(e.text, &direction, &size);
        transfers.push_back(
            Json::array({e.iso, direction, TransferName(e.text, direction, size), size, e.code}));
      } else if (IsError(e)) {
        errors.push_back(Json::array({e.iso, e.text, e.code}));
      }
    }
  }
  SessionPart part;
  part.texts = ScriptJson(Json(texts.Take()));
  part.transfers = ScriptJson(transfers);
  part.errors = ScriptJson(errors);
  return part;
}

}  // namespace

std::string SessionPageName(const std::string& machine, const std::string& guid) {
  // "/" stands for no character of a machine's name or a GUID: it keeps the
  // two apart in the name, as "~2F".
  return machine.empty() ? SessionFileName(guid) : SessionFileName(machine + "/" + guid);
}

namespace {

// The logs of one folder's sessions.
class FolderSource : public ReportSource {
 public:
  FolderSource(Logs& logs, const std::vector<Session>& sessions)
      : logs_(logs), sessions_(sessions) {}

  std::string Machine(size_t) const override { return ""; }

  std::vector<std::string> LogStamps(size_t i, bool* recent) override {
    std::vector<std::string> stamps;
    *recent = false;
    for (int type = LOG_CONSULT; type <= LOG_DEBUG; ++type) {
      bool log_recent = false;
      stamps.push_back(
          FileStamp(logs_.SessionFolder(sessions_[i].guid) + kPathSeparator + LogFileName(type),
                    &log_recent));
      if (log_recent) *recent = true;
    }
    return stamps;
  }

  void Records(size_t i, std::vector<Record> (&records)[LOG_DEBUG + 1]) override {
    const Session& s = sessions_[i];
    for (int type = LOG_CONSULT; type <= LOG_DEBUG; ++type) {
      records[type] = logs_.Records(s.guid, type, StampYear(s));
    }
  }

 private:
  Logs& logs_;
  const std::vector<Session>& sessions_;
};

}  // namespace

int WriteReport(Logs& logs, const std::vector<Session>& sessions, const std::string& folder,
                std::FILE* err) {
  FolderSource source(logs, sessions);
  return WriteReport(source, sessions, folder, err);
}

int WriteReport(ReportSource& from, const std::vector<Session>& sessions, const std::string& folder,
                std::FILE* err) {
  OwnFolder site, pages;
  OpenFolder(&site, folder);
  OpenFolder(&pages, "sessions", &site);
  // The pages of this report; those of an earlier one that it no longer
  // links go at the end.
  PageNames names(site, sessions, from);
  bool progress = sessions.size() > kProgressSessions && IsTerminal(err);

  // Closed before the new state is kept: Windows replaces no open file.
  auto kept = std::make_unique<EarlierState>(site);
  StateWriter state(site);
  std::vector<Counts> counts(sessions.size());
  size_t rewritten = 0, read = 0;
  int64_t now = Now();
  // Each session's place in time, for its page's links to its neighbours.
  std::vector<size_t> by_time(sessions.size()), place(sessions.size());
  for (size_t i = 0; i < by_time.size(); ++i) by_time[i] = i;
  std::stable_sort(by_time.begin(), by_time.end(), [&](size_t a, size_t b) {
    return sessions[a].start_time < sessions[b].start_time;
  });
  for (size_t k = 0; k < by_time.size(); ++k) place[by_time[k]] = k;
  auto start_of = [&](size_t i) { return ViewOf(sessions[i], now).start_text; };
  auto page_of = [&](size_t i) { return SessionPageName(from.Machine(i), sessions[i].guid); };
  auto page_stamps = [&](const std::string& file) {
    return " " + FileStamp(pages.path() + kPathSeparator + file + ".html") + " " +
           FileStamp(pages.path() + kPathSeparator + ExportName(file));
  };
  for (size_t i = 0; i < sessions.size(); ++i) {
    const Session& s = sessions[i];
    const SessionView view = ViewOf(s, now);
    Neighbours around;
    if (place[i] > 0) {
      size_t before = by_time[place[i] - 1];
      around.previous = page_of(before);
      around.previous_start = start_of(before);
    }
    if (place[i] + 1 < by_time.size()) {
      size_t after = by_time[place[i] + 1];
      around.next = page_of(after);
      around.next_start = start_of(after);
    }
    std::string file = page_of(i);
    std::vector<std::string> log_stamps;
    std::string source = SourceStamp(from, i, view, around, &log_stamps);
    SessionPart part;
    if (kept->Find(s.guid, source.empty() ? "" : source + page_stamps(file), &part)) {
      // Its logs, its fields and its neighbours are as they were, and so are
      // its page and export: nothing to read or write.
      if (!FileStamp(pages.path() + kPathSeparator + ExportName(file)).empty()) {
        names.AddExport(ExportName(file));
      }
    } else {
      ++read;
      Row row = RowOf(s, {}, now, from.Machine(i));
      std::vector<Record> records[LOG_DEBUG + 1];
      from.Records(i, records);
      for (int type = LOG_CONSULT; type <= LOG_DEBUG; ++type) {
        row.records += records[type].size();
        // Records read from a log that was not there to be stamped: found
        // where its stamp did not look, so never taken as unchanged.
        if (!records[type].empty() && log_stamps[type - LOG_CONSULT].empty()) source.clear();
      }
      row.files = records[LOG_TRANS].size();
      size_t timeline = row.records - records[LOG_CONSULT].size() - records[LOG_SYSTEM].size();
      if (timeline > kFirstRecords) {
        std::string name = ExportName(row.file);
        names.AddExport(name);
        rewritten += WriteChanged(pages, name, SessionExport(s, view, records, now));
      }
      rewritten += WriteChanged(pages, row.file + ".html", SessionPage(row, records, around));
      part = IndexPart(records);
      part.guid = s.guid;
      part.records = row.records;
      part.files = row.files;
      part.stamp = source.empty() ? "" : source + page_stamps(file);
    }
    counts[i] = {part.records, part.files};
    state.Add(part);
    if (progress && ((i + 1) % kProgressSessions == 0 || i + 1 == sessions.size())) {
      std::fprintf(err, "\rvqlog: report: %zu of %zu sessions", i + 1, sessions.size());
      std::fflush(err);
    }
  }
  if (progress) std::fputc('\n', err);
  std::string index = folder + kPathSeparator + "index.html";
  std::string kept_index = kept->index_stamp();
  kept.reset();
  {
    PageOut page(site);
    WriteIndex(page, sessions, from, counts, now, state);
    char hash[20];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(page.hash()));
    bool same = kept_index == hash + (" " + FileStamp(index));
    if (page.Finish("index.html", same)) ++rewritten;
    state.Keep(hash + (" " + FileStamp(index)));
  }
  names.Finish(pages);
  std::fprintf(err, "vqlog: wrote the report of %s to %s (%s changed, %s read)\n",
               Plural(sessions.size(), "session", "sessions").c_str(), index.c_str(),
               Plural(rewritten, "file", "files").c_str(),
               Plural(read, "session's logs", "sessions' logs").c_str());
  return kExitDone;
}

}  // namespace vqlog::cli
