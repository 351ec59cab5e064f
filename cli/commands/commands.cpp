/*
 * Carries out vqlog's commands on a Logs object: listing, showing, following, exporting, searching
 * and clearing sessions, and recording a demo one. CheckOptions has to run on a command line's
 * options first, because selecting and clearing use the filter and the day count that it fills in.
 * Sessions are then picked from the index, their logs read one type at a time, and the records
 * turned into JSON lines or terminal text by the helpers at the top. Records hold the recording
 * machine's local time without an offset, so show and export read a session's records, try to work
 * out the offset from them, and print after that. Failures that end a command are thrown as
 * Failure with an exit code.
 */
#include "commands/commands.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/demo.h"
#include "output/format.h"
#include "host/host.h"
#include "output/terminal.h"

namespace vqlog::cli {
namespace {

using Json = nlohmann::ordered_json;

// The record logs in the order that show and export walk them.
constexpr int kRecordTypes[] = {LOG_CONSULT, LOG_SYSTEM,  LOG_MESSAGE,
                                LOG_TRANS,   LOG_HISTORY, LOG_DEBUG};

// A session without a finish that started longer ago than this is shown as
// unfinished, not running: its host most likely ended without saying so.
constexpr int64_t kRunningAtMost = 24 * 3600;

// Every JSON text is UTF-8 by construction; replace guards the rest.
std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writes by length, not as a C string, so a zero byte inside the text does not cut it short. Write
// errors are not looked at here: the long loops test ferror on the stream themselves.
void WriteLine(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

void WriteText(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

// The step from stored bytes to UTF-8. Texts taken from sessions and records pass through it
// before they reach JSON, Escape or a search pattern.
std::string U(std::string_view text) { return SystemTextToUtf8(text); }

// Picks the singular for exactly 1, so 0 gives "0 sessions" and 1 gives "1 session".
std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A session time as "2024-05-01 10:03:04", "?" when it has no local time.
std::string LocalText(int64_t time) {
  std::tm local;
  return LocalTime(time, &local) ? FormatLocal(local) : std::string("?");
}

// A session time as ISO text with its UTC offset, null when it has no local
// time.
Json IsoTime(int64_t time) {
  std::tm local;
  if (!LocalTime(time, &local)) return nullptr;
  return FormatIso(local, UtcOffsetOf(local, time));
}

// "running", "unfinished" or "finished".
const char* SessionState(const Session& s, int64_t now) {
  // A finish time of 0 is the mark for a session without a finish. The limit itself still counts
  // as running: 86400 seconds after the start gives "running", 86401 gives "unfinished".
  if (s.finish_time != 0) return "finished";
  return now - s.start_time > kRunningAtMost ? "unfinished" : "running";
}

// The session's fields, as JSON lines about it carry them.
void AddSessionFields(const Session& s, Json* json) {
  // Json is the ordered variant, so the fields appear in the output in the order they are assigned
  // here.
  Json& j = *json;
  // True for every session without a finish, also one whose state reads "unfinished". In that case
  // finish, duration and finishTime are null, not 0, so that a reader cannot take them for real
  // values.
  bool running = s.finish_time == 0;
  j["guid"] = U(s.guid);
  j["start"] = IsoTime(s.start_time);
  j["finish"] = running ? Json(nullptr) : IsoTime(s.finish_time);
  j["running"] = running;
  j["state"] = SessionState(s, Now());
  j["duration"] = running ? Json(nullptr) : Json(s.finish_time - s.start_time);
  j["startTime"] = s.start_time;
  j["finishTime"] = running ? Json(nullptr) : Json(s.finish_time);
  j["ownerId"] = U(s.owner_id);
  j["agentPc"] = U(s.agent_pc);
  j["agentIp"] = U(s.agent_ip);
  j["agentOs"] = U(s.agent_os);
  j["remoteMode"] = U(s.remote_mode);
  j["remoteType"] = U(s.remote_type);
  j["stepTrace"] = s.step_trace;
}

// These two logs are the ones whose records show their value as a code; for the others neither the
// text nor the JSON form mentions it.
bool HasCode(int type) { return type == LOG_TRANS || type == LOG_DEBUG; }

// The code of a transfer or debug record, 0 to 65535.
uint32_t Code(const Record& r) { return static_cast<uint32_t>(r.value) & 0xFFFF; }

// A record's time stamp, split: stamp "05/01/24 10:03:04", iso
// "2024-05-01T10:03:04" and the text after it. False for a record without
// one (a consultation, a system block, a damaged text).
bool SplitStamp(const Record& r, std::string* stamp, std::string* iso, std::string_view* rest) {
  // The type is tested before the text, so a consultation that happens to begin like a time stamp
  // keeps its text whole.
  if (r.type == LOG_CONSULT || r.type == LOG_SYSTEM) return false;
  return TimeStamped(r.bytes, stamp, iso, rest);
}

// The local clock time of an ISO text "YYYY-MM-DDTHH:MM:SS" as if it were
// UTC: the seconds to compare with the index's UTC times.
int64_t ClockSeconds(const std::string& iso) {
  // Cuts the fields out by position, so iso must have the full 19-character form; std::stoi throws
  // on a field without digits. For "2024-05-01T10:03:04" the year becomes 124 and the month 4, as
  // std::tm counts from 1900 and from 0.
  std::tm local = {};
  local.tm_year = std::stoi(iso.substr(0, 4)) - 1900;
  local.tm_mon = std::stoi(iso.substr(5, 2)) - 1;
  local.tm_mday = std::stoi(iso.substr(8, 2));
  local.tm_hour = std::stoi(iso.substr(11, 2));
  local.tm_min = std::stoi(iso.substr(14, 2));
  local.tm_sec = std::stoi(iso.substr(17, 2));
  // Measured against time 0, the offset of a clock reading is the reading itself in seconds, which
  // is the number wanted here.
  return UtcOffsetOf(local, 0);
}

// Whether a system block reads as text: KEY=value lines, perhaps behind a
// few bytes of binary header.
bool LooksLikeText(std::string_view bytes) {
  // An empty block would pass the test at the end, as 0 >= 0, so it is ruled out first.
  if (bytes.empty()) return false;
  size_t plain = 0;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up count as plain too, so text in a national code page is not mistaken for
    // binary data.
    if (byte >= 0x20 || c == '\r' || c == '\n' || c == '\t') ++plain;
  }
  // At least nine bytes in ten must be plain, reckoned without fractions: of 100 bytes, 90 plain
  // ones give 900 >= 900 and pass, 89 give 890 and fail.
  return plain * 10 >= bytes.size() * 9;
}

// The offset of the recording machine's clock from UTC, when the session's
// start and finish leave one quarter hour for it: every record was written
// between them, so its clock time less the offset lies in that range.
std::optional<int64_t> RecorderOffset(const Session* session, const std::vector<Record>& records,
                                      int64_t now) {
  // Without an index entry or a start time there is no range to reason from, and the callers then
  // leave the UTC time open.
  if (session == nullptr || session->start_time <= 0) return std::nullopt;
  // A session that has not finished is bounded by now instead, since its records cannot have been
  // written later than that.
  int64_t finish = session->finish_time != 0 ? session->finish_time : now;
  int64_t low = std::numeric_limits<int64_t>::min(), high = std::numeric_limits<int64_t>::max();
  bool any = false;
  for (const Record& r : records) {
    std::string stamp, iso;
    std::string_view rest;
    if (!SplitStamp(r, &stamp, &iso, &rest)) continue;
    // Each timed record narrows the range. With a start at 10:00:00 UTC, a finish at 10:05:00 and
    // a record stamped 12:03:00, low becomes 7080 - 1 = 7079 and high 7380 + 1 = 7381.
    int64_t clock = ClockSeconds(iso);
    // A second of slack each way: the clock texts have whole seconds.
    low = std::max(low, clock - finish - 1);
    high = std::min(high, clock - session->start_time + 1);
    any = true;
  }
  // An empty range means the records contradict the session's times, for instance after a clock
  // change. A range wider than an hour is given up at once, as it holds several quarter hours
  // anyway.
  if (!any || low > high || high - low > 15 * 60 * 4) return std::nullopt;
  // The offsets are whole quarter hours.
  constexpr int64_t kQuarter = 15 * 60;
  std::optional<int64_t> found;
  // Starts one step early, which does no harm because multiples below low are skipped. For 7079 to
  // 7381 the loop begins at q = 6, skips 5400 and 6300, takes 7200 and stops at 8100, so the
  // offset is +02:00.
  for (int64_t q = low / kQuarter - 1; q * kQuarter <= high; ++q) {
    if (q * kQuarter < low) continue;
    // Two candidates cannot be told apart, so no offset is reported rather than a guessed one.
    if (found) return std::nullopt;  // more than one fits
    found = q * kQuarter;
  }
  // Offsets beyond 14 hours either way do not occur in real time zones; such a result points to a
  // wrongly set clock.
  if (found && (*found < -14 * 3600 || *found > 14 * 3600)) return std::nullopt;
  return found;
}

std::string OffsetText(int64_t offset) {
  // The sign is taken off before dividing, so that hours and minutes both come out positive:
  // -12600 gives 210 minutes and the text "-03:30".
  int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d:%02d", offset < 0 ? '-' : '+',
                static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
  return text;
}

// One record's fields; seq counts the records of its log from 1. offset,
// when known, turns the recording machine's clock time into UTC.
void AddRecordFields(const Record& r, size_t seq, std::optional<int64_t> offset, Json* json) {
  Json& j = *json;
  j["log"] = LogName(r.type);
  j["seq"] = seq;
  // A system block has no time, code or plain record text: it is given as size and hex, with the
  // text added where it is readable. The early return keeps the fields below out of it.
  if (r.type == LOG_SYSTEM) {
    j["size"] = r.bytes.size();
    j["hex"] = HexString(r.bytes);
    if (LooksLikeText(r.bytes)) j["text"] = U(r.bytes);
    return;
  }
  std::string stamp, iso;
  std::string_view text = r.bytes;
  // A consultation gets no stamp or time fields at all, while another record whose stamp cannot be
  // read gets them as null.
  if (r.type != LOG_CONSULT) {
    std::string_view rest;
    if (TimeStamped(text, &stamp, &iso, &rest)) {
      j["stamp"] = stamp;
      j["time"] = iso;  // the recording machine's clock, as stored
      if (offset) {
        j["utcOffset"] = OffsetText(*offset);
        // Local time less the offset is UTC: 10:03:04 at +02:00 is written as 08:03:04. The offset
        // must be the one from RecorderOffset, not that of the machine vqlog runs on.
        j["utc"] = FormatUtc(ClockSeconds(iso) - *offset);
      } else {
        j["utcOffset"] = nullptr;
        j["utc"] = nullptr;
      }
      // From here on the text is what follows the stamp, so the time is not repeated in the text
      // field.
      text = rest;
    } else {
      j["stamp"] = nullptr;
      j["time"] = nullptr;
    }
  }
  j["text"] = U(text);
  if (HasCode(r.type)) j["code"] = Code(r);
}

// A system block as text lines where it is text, else a hex dump, each line
// beginning with indent.
std::string SystemText(const std::string& bytes, const std::string& indent) {
  // Splits at line feeds and drops a carriage return before them, so blocks with either line
  // ending print alike. Each line is escaped by itself, after the split, so that the line breaks
  // survive while other control characters do not reach the terminal raw.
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
    // Steps over the line feed. For a last line without one, end is the text's size and this goes
    // one past it, which ends the loop.
    at = end + 1;
  }
  return out;
}

// One record as a line of a single log: the log's name, the time stamp, the
// text and the code; a system block as its size and its text or hex dump.
std::string RecordText(const Record& r) {
  std::string line = LogName(r.type);
  // Name and stamp form fixed columns: 9 for the name, 17 for the stamp and 2 spaces. The system
  // branch pads with 19 spaces to put its size in the same column as the other logs' text.
  line.resize(9, ' ');
  if (r.type == LOG_SYSTEM) {
    line += std::string(19, ' ') + std::to_string(r.bytes.size()) + " bytes\n";
    return line + SystemText(r.bytes, "         ");
  }
  std::string stamp, iso;
  std::string_view text = r.bytes;
  std::string_view rest;
  if (SplitStamp(r, &stamp, &iso, &rest)) text = rest;
  // A record without a stamp has an empty one here, which is filled with spaces so that its text
  // still lines up.
  stamp.resize(17, ' ');
  line += stamp + "  " + Escape(U(text));
  if (HasCode(r.type)) line += "  (code " + std::to_string(Code(r)) + ")";
  return line + "\n";
}

// One record as a line of the timeline: "2024-05-01 10:03:04  message  text".
std::string TimelineText(const Record& r) {
  std::string stamp, iso;
  std::string_view text = r.bytes;
  std::string_view rest;
  // Blank by default, as wide as a full date and time, so records without a stamp keep the
  // columns.
  std::string when(19, ' ');
  if (SplitStamp(r, &stamp, &iso, &rest)) {
    when = iso;
    // Index 10 is the T between date and time in "2024-05-01T10:03:04".
    when[10] = ' ';
    text = rest;
  }
  std::string name = LogName(r.type);
  // The padding comes before Paint, because colour codes added first would count as characters and
  // shift the columns.
  name.resize(9, ' ');
  // Indexed by the record's type, so the order follows the type numbers, and a new log type needs
  // an entry here.
  static constexpr const char* kStyles[] = {"", "33", "34", "36", "35", "32", "2"};
  std::string line = Paint("2", when) + "  " + Paint(kStyles[r.type], name) + Escape(U(text));
  if (HasCode(r.type)) line += "  (code " + std::to_string(Code(r)) + ")";
  return line + "\n";
}

// A text of the table: "-" when empty, so that every column has a cell.
std::string Cell(std::string_view text) { return text.empty() ? "-" : Escape(U(text)); }

std::vector<std::string> SessionRow(const Session& s, int64_t now) {
  // The cells must stay in the order of the header row in SessionTable, which also reaches for the
  // third one by its index.
  bool running = s.finish_time == 0;
  return {Cell(s.guid),
          LocalText(s.start_time),
          running ? SessionState(s, now) : LocalText(s.finish_time),
          running ? "-" : FormatDuration(s.finish_time - s.start_time),
          Cell(s.owner_id),
          Cell(s.agent_pc),
          Cell(s.agent_ip),
          Cell(s.agent_os),
          Cell(s.remote_mode),
          Cell(s.remote_type),
          s.step_trace ? "yes" : "no"};
}

std::string SessionTable(const std::vector<Session>& sessions, int width) {
  std::vector<std::vector<std::string>> rows = {{"GUID", "START", "FINISH", "DURATION", "OWNER",
                                                 "AGENT PC", "IP", "OS", "MODE", "TYPE", "TRACE"}};
  // One reading of the clock serves the whole table, so that all rows are judged against the same
  // moment.
  int64_t now = Now();
  for (const Session& s : sessions) {
    rows.push_back(SessionRow(s, now));
    if (s.finish_time == 0) {
      // Colours the state in the FINISH column by the same limit as SessionState: "33" for
      // unfinished, "32" for running. Finished sessions show a time there and stay plain.
      rows.back()[2] = Paint(s.start_time < now - kRunningAtMost ? "33" : "32", rows.back()[2]);
    }
  }
  std::string table = FitTable(rows, width);
  size_t header_end = table.find('\n');
  // The header is made bold after the layout, so the codes play no part in the column widths.
  return Paint("1", table.substr(0, header_end)) + table.substr(header_end);
}

// What the user sees when the index gave nothing: where vqlog looked, and
// the likely slip of naming the VQLog folder itself as the root.
std::string NoSessionsText(Logs& logs, const std::string& what) {
  std::string text = "no sessions" + what + " in " + logs.folder();
  // Separators at the end are dropped first, or the last folder name would come out empty.
  // "/var/log/VQLog/" becomes "/var/log/VQLog", with the last part "VQLog" and the parent
  // "/var/log".
  std::string root = logs.root();
  while (root.size() > 1 && (root.back() == '/' || root.back() == kPathSeparator)) root.pop_back();
  size_t cut = root.find_last_of(kPathSeparator == '\\' ? "\\/" : "/");
  std::string last = cut == std::string::npos ? root : root.substr(cut + 1);
  bool named_vqlog = last.size() == 5 && (last[0] == 'V' || last[0] == 'v') &&
                     (last.substr(1) == "QLog" || last.substr(1) == "qlog");
  // The name alone is not enough for the hint: an index file must also lie directly in the root,
  // since a real root may well be called VQLog.
  if (named_vqlog && StateOf(root + kPathSeparator + "VQIndex.db").exists) {
    std::string parent = cut == std::string::npos ? "." : root.substr(0, cut);
    text += "; " + root + " is the log folder itself: the root is the folder above it (--root " +
            parent + ")";
  } else if (!StateOf(logs.folder()).exists) {
    text += " (no such folder)";
  }
  return text;
}

// The sessions that options select; throws Failure when there are none.
std::vector<Session> SelectedSessions(Logs& logs, const Options& options) {
  const SessionFilter& filter = options.filter;
  // The day goes to the index read itself, where a null day_time means all days; the remaining
  // filters are applied to the result below. This split lets the two messages tell an empty index
  // or day from filters that match nothing.
  std::vector<Session> sessions = logs.Sessions(filter.day_time());
  if (sessions.empty()) {
    throw Failure(kExitNothing,
                  NoSessionsText(logs, filter.day_time() ? " of " + filter.day() : ""));
  }
  std::vector<Session> kept = filter.Apply(std::move(sessions));
  if (kept.empty()) {
    throw Failure(kExitNothing, "no sessions match the filters in " + logs.folder());
  }
  return kept;
}

// The record logs that show reads for a --log value.
std::vector<int> SelectedTypes(const std::string& log) {
  // Gives all six logs in the order of kRecordTypes. PrintNew relies on that order to settle ties
  // between equal times.
  if (log == "all") return std::vector<int>(std::begin(kRecordTypes), std::end(kRecordTypes));
  // "chat" is accepted as a second name for the message log. An unknown name is a usage error,
  // unlike an empty log, which is simply a result without records.
  int type = LogTypeOfName(log == "chat" ? "message" : log);
  if (type < LOG_CONSULT || type > LOG_DEBUG) throw Failure(kExitUsage, "unknown log: " + log);
  return {type};
}

// Sets *failed on an error and never clears it, so one flag can gather the outcome of many reads.
// Warnings are printed but do not count as failure.
void Report(std::FILE* err, const LogRead& read, bool* failed) {
  if (!read.error.empty()) {
    std::fprintf(err, "vqlog: %s\n", read.error.c_str());
    *failed = true;
  }
  for (const std::string& warning : read.warnings) {
    std::fprintf(err, "vqlog: warning: %s\n", warning.c_str());
  }
}

// Brings a GUID to a form for comparing: no braces, ASCII letters in lower case. An opening brace
// without its partner is dropped too, so that the beginning of a GUID copied with its brace works
// as a prefix: "{6F9A" becomes "6f9a".
std::string GuidKey(std::string_view guid) {
  if (guid.size() >= 2 && guid.front() == '{' && guid.back() == '}') {
    guid = guid.substr(1, guid.size() - 2);
  } else if (!guid.empty() && guid.front() == '{') {
    guid.remove_prefix(1);
  }
  std::string key;
  for (char c : guid) key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return key;
}

// Set by the signal handler and polled by the follow loop. A volatile sig_atomic_t is the type a
// handler may portably write, and the handler does nothing else.
volatile std::sig_atomic_t g_interrupted = 0;

void Interrupt(int) { g_interrupted = 1; }

// What show has printed of each log, so that a later look prints only what
// was appended. The system log is replaced by every write: it counts as new
// whenever its block differs from the one printed.
class ShowState {
 public:
  ShowState(Logs& logs, const Options& options, const std::string& guid, const Session* session,
            std::FILE* out, std::FILE* err)
      : logs_(logs),
        options_(options),
        guid_(guid),
        session_(session),
        out_(out),
        err_(err),
        types_(SelectedTypes(options.log)) {}

  // Reads each selected log once, and prints what is new: the last limit
  // records only when limit >= 0. Returns how many records it printed.
  size_t PrintNew(int64_t limit = -1) {
    // Runs parallel to types_, as does first_seq: both get an entry for each log before any
    // continue, so index k means the same log in all three.
    std::vector<std::vector<Record>> fresh;  // per log in types_, the new records
    std::vector<size_t> first_seq;
    bool timeline = options_.log == "all";
    std::vector<Record> consult, system;
    for (int type : types_) {
      LogRead read = logs_.ReadLog(guid_, type);
      bool ignored = false;
      if (!read.error.empty() || !read.warnings.empty()) {
        // A follow comes by here twice a second, so a message is printed the first time only.
        // Error and first warning together make up the key.
        if (reported_.insert(read.error + (read.warnings.empty() ? "" : read.warnings[0])).second) {
          Report(err_, read, &ignored);
        }
      }
      if (!read.error.empty())
        failed_ = true;
      else
        read_any_ = true;
      std::vector<Record>& records = read.records;
      size_t& seen = seen_[type];
      fresh.emplace_back();
      first_seq.push_back(0);
      if (type == LOG_SYSTEM) {
        // Nothing to print when there is no block or it equals the last one printed. The test on
        // seen lets the first block through even if it is empty and so equal to the initial
        // last_system_.
        if (records.empty() || (seen > 0 && records.back().bytes == last_system_)) continue;
        last_system_ = records.back().bytes;
        // For the system log, seen counts the blocks printed, not the records in the file, so the
        // numbers go up with every new block.
        first_seq.back() = ++seen;
        fresh.back().push_back(std::move(records.back()));
        continue;
      }
      // A log that shrank was cleared and written anew.
      if (records.size() < seen) seen = 0;
      first_seq.back() = seen + 1;
      // Moves the elements out but leaves the vector's size as it was, which is why seen can still
      // be set from records.size() below.
      fresh.back().assign(std::make_move_iterator(records.begin() + static_cast<long>(seen)),
                          std::make_move_iterator(records.end()));
      // Copies are kept because the offset needs the records of all looks so far, while fresh ends
      // with this call.
      for (Record& r : fresh.back()) all_.push_back(r);
      seen = records.size();
    }
    // Tried again on each look until an offset is found. For a finished session one try is enough,
    // since its bounds no longer move. It has to come before the printing below, which puts the
    // offset into JSON records.
    if (!offset_known_) {
      offset_ = RecorderOffset(session_, all_, Now());
      if (offset_ || (session_ != nullptr && session_->finish_time != 0)) offset_known_ = true;
    }

    // The merge: the head with the earliest clock time goes first; ties and
    // records without a time keep the order of the logs and of each file.
    struct Item {
      // Points into fresh, which must not change until the items are printed.
      const Record* record;
      size_t seq;
    };
    std::vector<Item> items;
    std::vector<size_t> at(fresh.size(), 0);
    std::vector<std::string> last_key(fresh.size());
    for (;;) {
      size_t best = fresh.size();
      std::string best_key;
      for (size_t k = 0; k < fresh.size(); ++k) {
        if (at[k] >= fresh[k].size()) continue;
        std::string stamp, iso;
        std::string_view rest;
        // A record without a time takes the key of the record before it in its log, so it stays
        // right behind that one. ISO texts of equal form sort by time when compared as strings.
        std::string key = SplitStamp(fresh[k][at[k]], &stamp, &iso, &rest) ? iso : last_key[k];
        // An empty key sorts before any time, so consultation and system block come first in the
        // timeline. When a single log is shown, its key is empty throughout and the file's order
        // stands.
        if (!timeline || types_[k] == LOG_CONSULT || types_[k] == LOG_SYSTEM) key.clear();
        // Strictly less, so that on equal keys the log that stands earlier in types_ wins: a
        // message and a transfer both stamped 10:03:04 come out message first.
        if (best == fresh.size() || key < best_key) {
          best = k;
          best_key = key;
        }
      }
      if (best == fresh.size()) break;
      last_key[best] = best_key;
      items.push_back({&fresh[best][at[best]], first_seq[best] + at[best]});
      ++at[best];
    }
    size_t begin = 0;
    // Cuts from the front after the merge, so the limit counts over all logs together: 25 items
    // with a limit of 10 begin at 15. The skipped ones are already counted in seen_ and will not
    // turn up in a later look.
    if (limit >= 0 && items.size() > static_cast<size_t>(limit)) {
      begin = items.size() - static_cast<size_t>(limit);
    }
    for (size_t i = begin; i < items.size(); ++i) Print(*items[i].record, items[i].seq, timeline);
    // Flushed after each look, so that a follow through a pipe shows its records at once.
    if (!holding_) std::fflush(out_);
    return items.size() - begin;
  }

  // One log that could be read is enough for success; the errors of the others have been reported
  // by then.
  bool failed() const { return failed_ && !read_any_; }
  // While holding, what PrintNew prints is kept, for TakeHeld to give back.
  void Hold(bool holding) { holding_ = holding; }
  // Hands the buffer over by moving it, so it is meant to be called once, after the holding has
  // ended.
  std::string TakeHeld() { return std::move(held_); }
  std::optional<int64_t> offset() const { return offset_; }
  void set_session(const Session* session) { session_ = session; }

 private:
  void Print(const Record& record, size_t seq, bool timeline) {
    if (options_.json) {
      Json j;
      j["guid"] = U(guid_);
      (void)timeline;
      AddRecordFields(record, seq, offset_, &j);
      Emit(Dump(j) + "\n");
    } else if (timeline && record.type == LOG_SYSTEM) {
      Emit("system block, " + std::to_string(record.bytes.size()) + " bytes:\n" +
           SystemText(record.bytes, "    "));
    } else if (timeline && record.type == LOG_CONSULT) {
      Emit(std::string(19, ' ') + "  consult  " + Escape(U(record.bytes)) + "\n");
    } else {
      Emit(timeline ? TimelineText(record) : RecordText(record));
    }
  }

  void Emit(const std::string& text) {
    if (holding_) {
      held_ += text;
    } else {
      WriteText(out_, text);
    }
  }

  Logs& logs_;
  const Options& options_;
  std::string guid_;
  // Not owned, and null for a session without an index entry; what it points to must outlive this
  // object.
  const Session* session_;
  std::FILE* out_;
  std::FILE* err_;
  std::vector<int> types_;
  // Indexed by log type, not by position in types_.
  size_t seen_[LOG_DEBUG + 1] = {};
  std::string last_system_;
  std::vector<Record> all_;  // every timed record so far, for the clock's offset
  std::optional<int64_t> offset_;
  bool offset_known_ = false;
  bool failed_ = false, read_any_ = false;
  std::set<std::string> reported_;
  bool holding_ = false;
  std::string held_;
};

// Takes the offset as an argument because it is known only after the records were read. Without
// one, the Times line says just that the times are local.
std::string SessionHeader(const Session& s, std::optional<int64_t> offset) {
  auto line = [](const char* name, const std::string& value) {
    std::string text = name;
    text.resize(10, ' ');
    return Paint("1", text) + value + "\n";
  };
  int64_t now = Now();
  std::string text = line("Session", Cell(s.guid));
  text += line("Operator", Cell(s.owner_id));
  text += line("Agent", Cell(s.agent_pc) + "  " + Cell(s.agent_ip) + "  " + Cell(s.agent_os));
  text += line("Mode", Cell(s.remote_mode) + ", " + Cell(s.remote_type) +
                           (s.step_trace ? ", step trace" : ""));
  text += line("Start", LocalText(s.start_time));
  if (s.finish_time != 0) {
    text += line("Finish", LocalText(s.finish_time) + "  (" +
                               FormatDuration(s.finish_time - s.start_time) + ")");
  } else {
    text += line("Finish", std::string("- (") + SessionState(s, now) + ")");
  }
  text += line("Times", "the records' times are the recording machine's local clock, stored " +
                            std::string("without a UTC offset") +
                            (offset ? "; by the session's start and finish it ran at UTC" +
                                          OffsetText(*offset)
                                    : ""));
  return text + "\n";
}

// Sessions per progress line of a long export.
constexpr size_t kProgressSessions = 100;

}  // namespace

// Goes by the command's name alone, so a clear with --dry-run is still given write access.
Access AccessOf(const std::string& command) {
  if (command == "demo") return Access::kCreate;
  if (command == "clear") return Access::kWrite;
  return Access::kRead;
}

// Checks what the parser cannot know and completes the options in place: the filter for every
// command, older_than for clear. It changes nothing on disk, so a refused command leaves no trace;
// folder serves the message only.
void CheckOptions(const std::string& command, Options* options, const std::string& folder) {
  options->filter = SessionFilter::Parse(options->filters, Now());
  if (command == "show" && !IsSessionGuid(options->guid)) {
    throw Failure(kExitUsage,
                  "not a session GUID (1 to 127 characters, no / or \\): " + options->guid);
  }
  // A value of -1 is allowed because ShowSession reads a negative count as no -n given.
  if (command == "show" && options->lines < -1) throw Failure(kExitUsage, "-n: not a count");
  if (command == "clear") {
    if (!options->older_than_text.empty()) {
      const std::string& t = options->older_than_text;
      // Nine digits at most keep std::stoll within range and let the number fit the int32_t that
      // ClearSessions passes on. Signs and spaces are refused as non-digits.
      if (t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) {
        throw Failure(kExitUsage, "--older-than: not a number of days (0 to 999999999): " + t);
      }
      options->older_than = std::stoll(t);
    }
    // True in two cases: neither choice was given, or both were. Exactly one of them must be, and
    // a negative older_than stands for not given.
    if (options->all == (options->older_than >= 0)) {
      throw Failure(kExitUsage, "clear needs either --older-than DAYS or --all --yes");
    }
    // A dry run deletes nothing and therefore needs no confirmation.
    if (options->all && !options->yes && !options->dry_run) {
      throw Failure(kExitUsage, "clear --all deletes every session and the log folder " + folder +
                                    "; add --yes to do it");
    }
  }
}

std::vector<Session> SelectSessions(Logs& logs, const Options& options) {
  return SelectedSessions(logs, options);
}

// Tries the GUID as typed, then without regard to case and braces, then as a prefix. Returns true
// with *session filled, or false when the index does not know the session but its folder exists,
// so that its logs can still be read. An ambiguous or unknown name throws.
bool ResolveSession(Logs& logs, const std::string& typed, Session* session) {
  std::vector<Session> sessions = logs.Sessions(nullptr);
  for (Session& s : sessions) {
    if (s.guid == typed) {
      *session = std::move(s);
      return true;
    }
  }
  // The byte-for-byte pass above comes first, so that a GUID typed in full picks its session even
  // when another differs only in case or braces.
  std::string key = GuidKey(typed);
  std::vector<const Session*> exact, prefixed;
  for (const Session& s : sessions) {
    std::string other = GuidKey(s.guid);
    if (other == key) exact.push_back(&s);
    // An empty key, as from "{}", would be a prefix of every GUID and is kept out.
    if (!key.empty() && other.compare(0, key.size(), key) == 0) prefixed.push_back(&s);
  }
  // A full match beats the prefixes: with sessions "abc" and "abcd", typing abc names the first
  // and is not ambiguous.
  const std::vector<const Session*>& found = !exact.empty() ? exact : prefixed;
  if (found.size() == 1) {
    *session = *found[0];
    return true;
  }
  if (found.size() > 1) {
    std::string names;
    for (size_t i = 0; i < found.size() && i < 10; ++i) {
      names += (i > 0 ? ", " : "") + U(found[i]->guid);
    }
    if (found.size() > 10) names += " and " + std::to_string(found.size() - 10) + " more";
    throw Failure(kExitNothing,
                  typed + " names " + std::to_string(found.size()) + " sessions: " + names);
  }
  // Uses the name as typed, not the key, because the folder cannot be found by a prefix.
  if (StateOf(logs.SessionFolder(typed)).is_folder) return false;
  throw Failure(kExitNothing, "no session " + typed + " in " + logs.folder());
}

int ListSessions(Logs& logs, const Options& options, std::FILE* out) {
  std::vector<Session> sessions = SelectedSessions(logs, options);
  if (options.json) {
    for (const Session& s : sessions) {
      Json j;
      AddSessionFields(s, &j);
      WriteLine(out, Dump(j));
    }
  } else {
    WriteText(out, SessionTable(sessions, OutputWidth()));
  }
  return kExitDone;
}

int ShowSession(Logs& logs, const Options& options, std::FILE* out, std::FILE* err) {
  Session session;
  // One log of a session named exactly needs nothing of the index: showing
  // it does not cost a read of every session.
  bool exact_folder = options.log != "all" && !options.follow &&
                      StateOf(logs.SessionFolder(options.guid)).is_folder;
  // When this is false, session stays blank and must not be used: there is then no header, no UTC
  // offset and no finish to wait for.
  bool indexed = !exact_folder && ResolveSession(logs, options.guid, &session);
  // The stored GUID replaces the typed one, which may be only a prefix and would name no folder.
  std::string guid = indexed ? session.guid : options.guid;
  ShowState state(logs, options, guid, indexed ? &session : nullptr, out, err);
  bool header = indexed && options.log == "all" && !options.json;
  // An explicit -n wins, including 0 for no records. Without it, a follow starts with the last 10
  // and a plain show prints everything.
  int64_t limit = options.lines >= 0 ? options.lines : (options.follow ? 10 : -1);
  size_t printed = 0;
  if (header) {
    // The header needs the clock's offset, which needs the records: read
    // them first, print them after it.
    state.Hold(true);
    printed = state.PrintNew(limit);
    state.Hold(false);
    WriteText(out, SessionHeader(session, state.offset()));
    WriteText(out, state.TakeHeld());
    if (state.failed()) return kExitNothing;
    if (printed == 0) WriteText(out, "(no records)\n");
    if (!options.follow) return kExitDone;
  } else {
    printed = state.PrintNew(limit);
    if (state.failed()) return kExitNothing;
    // An empty result is an error for a plain show. A follow goes on, because records may still
    // arrive.
    if (printed == 0 && !options.follow) {
      throw Failure(kExitNothing, "session " + guid + " has no " +
                                      (options.log == "all" ? "" : options.log + " ") + "records");
    }
    if (!options.follow) return kExitDone;
  }

  // The line that ends a follow.
  auto say_finished = [&](const Session& ended) {
    if (options.json) {
      Json j;
      j["log"] = "finish";
      AddSessionFields(ended, &j);
      WriteLine(out, Dump(j));
    } else {
      WriteLine(out, "session " + U(guid) + " finished at " + LocalText(ended.finish_time) +
                         " after " + FormatDuration(ended.finish_time - ended.start_time));
    }
  };
  // A session that finished before the follow began gets its closing line at once, without a round
  // of waiting.
  if (indexed && session.finish_time != 0) {
    say_finished(session);
    return kExitDone;
  }

  // Like tail -f: look again twice a second until the session finishes or
  // vqlog is interrupted. Each look reads the index once, then each log once:
  // the records written before a finish are printed before its line.
  g_interrupted = 0;
  std::signal(SIGINT, Interrupt);
  std::signal(SIGTERM, Interrupt);
  auto stopped = [&] {
    // printed includes the records of the first look, so stop_after limits the total. The ferror
    // test ends the follow when nobody takes the output any more, as with a closed pipe.
    return g_interrupted != 0 ||
           (options.stop_after > 0 && printed >= static_cast<size_t>(options.stop_after)) ||
           std::ferror(out) != 0;
  };
  while (!stopped()) {
    // Half a second in slices of 100 ms, so that an interrupt is noticed within about a tenth of a
    // second even where the sleep is not cut short.
    for (int i = 0; i < 5 && g_interrupted == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (g_interrupted != 0) break;
    Session now;
    // The finish has to be looked up before the logs are read. The other way round, a record
    // written between the two steps would be missed, because the loop ends on the finish.
    bool ended = indexed && logs.FindSession(guid, &now) && now.finish_time != 0;
    printed += state.PrintNew();
    if (ended) {
      say_finished(now);
      break;
    }
  }
  std::fflush(out);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  return kExitDone;
}

int ExportSessions(Logs& logs, const Options& options, std::FILE* out, std::FILE* err) {
  std::vector<Session> sessions = SelectedSessions(logs, options);
  std::vector<int> types;
  if (options.logs.empty()) {
    types.assign(std::begin(kRecordTypes), std::end(kRecordTypes));
  } else {
    for (const std::string& log : options.logs) {
      for (int type : SelectedTypes(log)) {
        // Two names can mean one log, as "chat" and "message" do; it is exported once.
        if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
      }
    }
    std::sort(types.begin(), types.end());
  }
  std::FILE* file = out;
  if (!options.out.empty()) {
    // Opened only after the sessions and logs have been selected, so a selection that fails leaves
    // an existing file untouched. Binary mode keeps the line ends a single line feed on every
    // platform.
    file = std::fopen(options.out.c_str(), "wb");
    if (file == nullptr) throw Failure(kExitNothing, "cannot write " + options.out);
  }
  bool progress = !options.quiet && IsTerminal(err) && sessions.size() > kProgressSessions;
  bool failed_read = false;
  size_t records = 0;
  int64_t now = Now();
  for (size_t i = 0; i < sessions.size(); ++i) {
    const Session& s = sessions[i];
    Json session;
    session["log"] = "session";
    AddSessionFields(s, &session);
    WriteLine(file, Dump(session));
    // All logs of the session are read before the first record is written, because the offset is
    // drawn from all of them and appears in each record.
    std::vector<LogRead> reads;
    std::vector<Record> timed;
    for (int type : types) {
      reads.push_back(logs.ReadLog(s.guid, type));
      Report(err, reads.back(), &failed_read);
      for (const Record& r : reads.back().records) {
        if (type != LOG_SYSTEM && type != LOG_CONSULT) timed.push_back(r);
      }
    }
    std::optional<int64_t> offset = RecorderOffset(&s, timed, now);
    for (const LogRead& read : reads) {
      for (size_t k = 0; k < read.records.size(); ++k) {
        Json j;
        if (options.fields) {
          // With fields set, each record repeats the whole session, so that a line can be used on
          // its own; otherwise the guid links it to the session line above.
          AddSessionFields(s, &j);
        } else {
          j["guid"] = U(s.guid);
        }
        AddRecordFields(read.records[k], k + 1, offset, &j);
        WriteLine(file, Dump(j));
      }
      records += read.records.size();
    }
    // For 250 sessions this reports at 100 and 200. The carriage return makes each report
    // overwrite the last, and a line feed after the loop ends the line.
    if (progress && (i + 1) % kProgressSessions == 0) {
      std::fprintf(err, "vqlog: exported %zu of %zu sessions\r", i + 1, sessions.size());
      std::fflush(err);
    }
    // A stream that refuses data will not take the rest either; the error is raised after the file
    // has been closed.
    if (std::ferror(file) != 0) break;
  }
  if (progress) std::fprintf(err, "\n");
  // Data may sit in the buffer until now, so a full disk can show up first in this flush or in the
  // fclose below. Both results count.
  bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
  if (file != out && std::fclose(file) != 0) failed = true;
  std::string target = options.out.empty() ? "standard output" : options.out;
  if (failed) throw Failure(kExitNothing, "cannot write " + target);
  if (file != out && !options.quiet) {
    std::fprintf(err, "vqlog: exported %s and %s to %s\n",
                 Count(sessions.size(), "session", "sessions").c_str(),
                 Count(records, "record", "records").c_str(), target.c_str());
  }
  // Read errors alone do not fail an export that wrote records; the exit code tells of them only
  // when there were no records at all.
  return failed_read && records == 0 ? kExitNothing : kExitDone;
}

int SearchRecords(Logs& logs, const Options& options, std::FILE* out, std::FILE* err) {
  std::optional<std::regex> expression;
  if (options.regex) {
    try {
      auto flags = std::regex::ECMAScript | std::regex::optimize;
      if (options.ignore_case) flags |= std::regex::icase;
      // Compiled once, ahead of all reading, so a bad expression is reported as a usage error
      // before any output.
      expression.emplace(options.pattern, flags);
    } catch (const std::regex_error& error) {
      throw Failure(kExitUsage, "--regex: not a regular expression: " + options.pattern);
    }
  }
  // Folds ASCII letters only. The bytes of multi-byte UTF-8 characters lie outside A to Z and pass
  // unchanged, so accented or Cyrillic letters must match in case.
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
  };
  const std::string needle = options.ignore_case ? lower(options.pattern) : options.pattern;
  auto matches = [&](const std::string& text) {
    if (expression) return std::regex_search(text, *expression);
    if (options.ignore_case) return lower(text).find(needle) != std::string::npos;
    return text.find(needle) != std::string::npos;
  };

  std::vector<int> types;
  for (const std::string& log : options.logs) {
    for (int type : SelectedTypes(log)) {
      if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
  }
  // Without a choice of logs, the system log is left out; it is searched only when named or with
  // "all".
  if (types.empty()) types = {LOG_CONSULT, LOG_MESSAGE, LOG_TRANS, LOG_HISTORY, LOG_DEBUG};
  std::sort(types.begin(), types.end());

  bool failed_read = false;
  size_t found = 0;
  for (const Session& s : SelectedSessions(logs, options)) {
    std::string guid = U(s.guid);
    for (int type : types) {
      LogRead read = logs.ReadLog(s.guid, type);
      Report(err, read, &failed_read);
      for (size_t k = 0; k < read.records.size(); ++k) {
        const Record& r = read.records[k];
        std::string stamp, iso;
        std::string_view text = r.bytes;
        std::string_view rest;
        // The pattern is held against the text after the stamp, so digits in a time do not give
        // false hits.
        if (SplitStamp(r, &stamp, &iso, &rest)) text = rest;
        std::string decoded = U(text);
        if (!matches(decoded)) continue;
        ++found;
        if (options.json) {
          Json j;
          j["guid"] = guid;
          // Searching does not work out the clock's offset, so timed records carry null for
          // utcOffset and utc. The number k + 1 is the record's place in its log, not a count of
          // matches, and so agrees with export.
          AddRecordFields(r, k + 1, std::nullopt, &j);
          WriteLine(out, Dump(j));
        } else {
          WriteText(out, Paint("1", Escape(guid)) + "  " + TimelineText(r));
        }
      }
    }
    if (std::ferror(out) != 0) break;
  }
  // Finding nothing is reported through the exit code, so that a script can tell it from a match.
  if (found == 0) {
    throw Failure(kExitNothing, "no records match " + options.pattern + " in " + logs.folder());
  }
  return kExitDone;
}

int ClearSessions(Logs& logs, const Options& options, std::FILE* out) {
  // Works out the effect by itself and returns before any call of Clear.
  if (options.dry_run) {
    std::vector<Session> sessions = logs.Sessions(nullptr);
    std::vector<const Session*> doomed;
    std::string why;
    if (options.all) {
      for (const Session& s : sessions) doomed.push_back(&s);
      why = "with everything in " + logs.folder();
    } else {
      // The library's cutoff: now, with the day of the month moved back.
      std::tm local;
      int64_t cutoff = 0;
      if (!LocalTime(Now(), &local)) throw Failure(kExitNothing, "no local time for now");
      // The day may drop to zero or below: 3 May less 10 days is day -7, which the conversion has
      // to carry back to 23 April. Counting calendar days keeps the clock time, where subtracting
      // multiples of 24 hours would shift it across a change to summer time.
      local.tm_mday -= static_cast<int>(options.older_than);
      if (!CalendarTimeOfLocal(local, &cutoff) || cutoff < 0) {
        throw Failure(kExitNothing, "--older-than " + std::to_string(options.older_than) +
                                        " reaches back before 1970: the library clears nothing");
      }
      for (const Session& s : sessions) {
        // Strictly before: a session that started exactly at the cutoff stays.
        if (s.start_time < cutoff) doomed.push_back(&s);
      }
      why = "started before " + LocalText(cutoff);
    }
    for (const Session* s : doomed) {
      std::fprintf(out, "would clear %s  started %s\n", Cell(s->guid).c_str(),
                   LocalText(s->start_time).c_str());
    }
    std::fprintf(out, "would clear %s %s; nothing was changed\n",
                 Count(doomed.size(), "session", "sessions").c_str(), why.c_str());
    std::string config = logs.folder() + kPathSeparator + "VQCfg.dat";
    // Retention by the configured life cycle is separate from this command, so the preview
    // mentions it when a period above 0 is set.
    int64_t period = ReadLifeCycle(config);
    if (period > 0) {
      std::fprintf(out,
                   "before that, the library's start-up retention would clear the sessions "
                   "started more than %s ago (LifeCycle in %s)\n",
                   Count(static_cast<size_t>(period), "day", "days").c_str(), config.c_str());
    }
    return kExitDone;
  }
  if (options.all) {
    // Counted beforehand, because after clearing there is no index left to count from.
    size_t sessions = logs.Sessions(nullptr).size();
    // Passing -1 asks for everything, not for an age in days; a result other than 0 is a failure.
    if (logs.Clear(-1) != 0) {
      throw Failure(kExitNothing, "the library could not clear " + logs.folder());
    }
    std::fprintf(out, "cleared %s: the whole log %s\n",
                 Count(sessions, "session", "sessions").c_str(), logs.folder().c_str());
    return kExitDone;
  }
  // The cast loses nothing, as CheckOptions admits nine digits at most. A negative result means
  // failure, while 0 is a normal outcome and prints "cleared 0 sessions".
  int32_t cleared = logs.Clear(static_cast<int32_t>(options.older_than));
  if (cleared < 0) throw Failure(kExitNothing, "no sessions to clear in " + logs.folder());
  std::fprintf(out, "cleared %s older than %s\n",
               Count(static_cast<size_t>(cleared), "session", "sessions").c_str(),
               Count(static_cast<size_t>(options.older_than), "day", "days").c_str());
  return kExitDone;
}

int RunDemo(Logs& logs, std::FILE* out) {
  std::string guid = RecordDemoSession(logs);
  std::string root = logs.root();
  // Quoted if it contains a space, so that the printed commands can be pasted into a shell as they
  // are.
  if (root.find(' ') != std::string::npos) root = "\"" + root + "\"";
  std::fprintf(out, "Recorded the support session %s in %s.\n\n", guid.c_str(),
               logs.folder().c_str());

  std::fprintf(out, "$ vqlog --root %s sessions\n", root.c_str());
  WriteText(out, SessionTable(logs.Sessions(nullptr), 0));

  // Leaves out the opening brace and shows the next eight characters, a prefix that ResolveSession
  // accepts. The call below uses the full GUID, so it finds this session even if another in the
  // folder shares the prefix.
  std::fprintf(out, "\n$ vqlog --root %s show %s\n", root.c_str(), guid.substr(1, 8).c_str());
  // These options do not pass through CheckOptions, so ShowSession works here with the defaults
  // and the GUID alone.
  Options options;
  options.guid = guid;
  return ShowSession(logs, options, out, stderr);
}

}  // namespace vqlog::cli
