/*
 * Carries out the commands of vqlog: list, show, export and clear sessions, and record a demo.
 * CheckOptions has to run first, because it turns the day text into the time that the session
 * queries filter by and bounds the age that clear narrows to 32 bits. Listing and export take
 * their sessions from one selection, and both they and show build JSON from the same field
 * helpers, so a field looks alike in every command. Problems leave as a thrown Failure holding an
 * exit code and a message; a normal return is kExitDone.
 */
#include "commands.h"

#include <chrono>
#include <csignal>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>
#include <vector>

#include "demo.h"
#include "format.h"
#include "host.h"

namespace vqlog::cli {
namespace {

using Json = nlohmann::ordered_json;

// The record logs in the order that show and export walk them.
constexpr int kRecordTypes[] = {LOG_CONSULT, LOG_SYSTEM,  LOG_MESSAGE,
                                LOG_TRANS,   LOG_HISTORY, LOG_DEBUG};

// Every JSON text is UTF-8 by construction; replace guards the rest.
std::string Dump(const Json& json) {
  // The indent of -1 keeps an object on one line, and line breaks inside texts are escaped, so one
  // line of output is one object. With the replace handler a bad byte becomes U+FFFD; the default
  // handler would throw and end the command.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void WriteLine(std::FILE* out, const std::string& line) {
  // Write results are not looked at here: a failed write sets the stream's error flag, which
  // ExportSessions tests once at the end.
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

std::string U(std::string_view text) { return SystemTextToUtf8(text); }

// A session time as "2024-05-01 10:03:04", "?" when it has no local time.
std::string LocalText(int64_t time) {
  std::tm local;
  return LocalTime(time, &local) ? FormatLocal(local) : std::string("?");
}

// A session time as ISO text with its UTC offset, null when it has no local
// time.
Json IsoTime(int64_t time) {
  std::tm local;
  // The nullptr becomes a JSON null. local is filled only when LocalTime succeeds, so it must not
  // be read before this test.
  if (!LocalTime(time, &local)) return nullptr;
  return FormatIso(local, UtcOffsetOf(local, time));
}

// The session's fields, as every JSON line about it carries them.
void AddSessionFields(const Session& s, Json* json) {
  Json& j = *json;
  // A finish time of 0 marks a session that is still running; the finish fields and the duration
  // are then null instead of being computed from 0.
  bool running = s.finish_time == 0;
  // ordered_json keeps the order of insertion, so the order of these assignments is the order of
  // the keys in the output.
  j["guid"] = U(s.guid);
  j["start"] = IsoTime(s.start_time);
  j["finish"] = running ? Json(nullptr) : IsoTime(s.finish_time);
  // Needed beside finish, which is also null for a finished session whose time has no local form.
  j["running"] = running;
  j["duration"] = running ? Json(nullptr) : Json(s.finish_time - s.start_time);
  // The raw times stay beside the ISO texts, so a line still carries its start when IsoTime yields
  // null.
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

bool HasCode(int type) { return type == LOG_TRANS || type == LOG_DEBUG; }

// The code of a transfer or debug record, 0 to 65535.
uint32_t Code(const Record& r) { return static_cast<uint32_t>(r.value) & 0xFFFF; }

// One record's fields; seq counts the records of its log from 1.
void AddRecordFields(const Record& r, size_t seq, Json* json) {
  Json& j = *json;
  j["log"] = LogName(r.type);
  j["seq"] = seq;
  // A system block is binary, so it is given as size and hex and returns early, without stamp,
  // time, text or code.
  if (r.type == LOG_SYSTEM) {
    j["size"] = r.bytes.size();
    j["hex"] = HexString(r.bytes);
    return;
  }
  std::string stamp, iso;
  std::string_view text = r.bytes;
  // Consult records are not searched for a stamp and get no stamp or time key. In the other text
  // logs a record without a stamp gets both keys as null and keeps its whole text.
  if (r.type != LOG_CONSULT) {
    std::string_view rest;
    if (TimeStamped(text, &stamp, &iso, &rest)) {
      j["stamp"] = stamp;
      j["time"] = iso;
      text = rest;
    } else {
      j["stamp"] = nullptr;
      j["time"] = nullptr;
    }
  }
  j["text"] = U(text);
  if (HasCode(r.type)) j["code"] = Code(r);
}

// One record as text: the log's name, the time stamp, the text and the code;
// a system block as its size and a hex dump.
std::string RecordText(const Record& r) {
  std::string line = LogName(r.type);
  // The name column is 9 wide: resize pads a shorter name and would cut a longer one.
  line.resize(9, ' ');
  if (r.type == LOG_SYSTEM) {
    // These 19 spaces equal the 17 of the stamp column plus the 2 after it below, so the size
    // starts in the same column as the texts of other records.
    line += std::string(19, ' ') + std::to_string(r.bytes.size()) + " bytes\n";
    return line + HexDump(r.bytes, "         ");
  }
  std::string stamp, iso;
  std::string_view text = r.bytes;
  std::string_view rest;
  if (r.type != LOG_CONSULT && TimeStamped(text, &stamp, &iso, &rest)) {
    text = rest;
  }
  // Without a stamp this yields 17 blanks, which keeps the text aligned.
  stamp.resize(17, ' ');
  line += stamp + "  " + Escape(U(text));
  if (HasCode(r.type)) line += "  (code " + std::to_string(Code(r)) + ")";
  return line + "\n";
}

// A text of the table: "-" when empty, so that every column has a cell.
std::string Cell(std::string_view text) { return text.empty() ? "-" : Escape(U(text)); }

std::vector<std::string> SessionRow(const Session& s) {
  bool running = s.finish_time == 0;
  // The cells must stay in the order and number of the headings in SessionTable, 11 of each.
  return {Cell(s.guid),
          LocalText(s.start_time),
          running ? "running" : LocalText(s.finish_time),
          running ? "-" : FormatDuration(s.finish_time - s.start_time),
          Cell(s.owner_id),
          Cell(s.agent_pc),
          Cell(s.agent_ip),
          Cell(s.agent_os),
          Cell(s.remote_mode),
          Cell(s.remote_type),
          s.step_trace ? "yes" : "no"};
}

std::string SessionTable(const std::vector<Session>& sessions) {
  std::vector<std::vector<std::string>> rows = {{"GUID", "START", "FINISH", "DURATION", "OWNER",
                                                 "AGENT PC", "IP", "OS", "MODE", "TYPE", "TRACE"}};
  for (const Session& s : sessions) rows.push_back(SessionRow(s));
  return FormatTable(rows);
}

// The sessions of options.day_time, or all; throws Failure when there is
// none.
std::vector<Session> SessionsOfDay(Logs& logs, const Options& options) {
  // A null pointer asks for all sessions. Otherwise it points into options, which outlives the
  // call.
  const int32_t* day = options.day_time ? &*options.day_time : nullptr;
  std::vector<Session> sessions = logs.Sessions(day);
  if (sessions.empty()) {
    throw Failure(kExitNothing,
                  "no sessions " + (day ? "of " + options.day + " " : "") + "in " + logs.folder());
  }
  return sessions;
}

// The record logs that show reads for a --log value.
std::vector<int> SelectedTypes(const std::string& log) {
  if (log == "all") return std::vector<int>(std::begin(kRecordTypes), std::end(kRecordTypes));
  int type = LogTypeOfName(log);
  // The range test also turns away a name that is known but stands for a log other than the record
  // logs.
  if (type < LOG_CONSULT || type > LOG_DEBUG) throw Failure(kExitUsage, "unknown log: " + log);
  return {type};
}

// volatile sig_atomic_t is the type that a signal handler may portably write, so the handler sets
// this flag and leaves the rest to the loop in ShowSession.
volatile std::sig_atomic_t g_interrupted = 0;

void Interrupt(int) { g_interrupted = 1; }

// What show has printed of each log, so that a later look prints only what
// was appended. The system log is replaced by every write: it counts as new
// whenever its block differs from the one printed.
class ShowState {
 public:
  // Logs, options and stream are kept by reference or pointer and must outlive this object. An
  // unknown log name throws here, before anything is printed.
  ShowState(Logs& logs, const Options& options, std::FILE* out)
      : logs_(logs), options_(options), out_(out), types_(SelectedTypes(options.log)) {}

  // Prints what is new in the session's logs. Returns how many records.
  size_t PrintNew() {
    size_t printed = 0;
    for (int type : types_) {
      std::vector<Record> records = logs_.Records(options_.guid, type);
      // A reference, so that the updates below last until the next look.
      size_t& seen = seen_[type];
      if (type == LOG_SYSTEM) {
        // Only the last block counts. With seen at 0 it is printed even if it is empty, as an
        // empty last_system_ would otherwise match it; later, seq numbers the versions printed,
        // not the records in the log.
        if (records.empty() || (seen > 0 && records.back().bytes == last_system_)) continue;
        last_system_ = records.back().bytes;
        Print(records.back(), ++seen);
        ++printed;
        continue;
      }
      // A log that shrank was cleared and written anew.
      if (records.size() < seen) seen = 0;
      // With 3 records seen and 5 now in the log, this prints numbers 4 and 5 and adds 2 to the
      // count. After a reset to 0 the numbering starts again at 1.
      for (size_t i = seen; i < records.size(); ++i) Print(records[i], i + 1);
      printed += records.size() - seen;
      seen = records.size();
    }
    // Flushed at each look, so that a reader at the end of a pipe gets followed records at once.
    std::fflush(out_);
    return printed;
  }

 private:
  void Print(const Record& record, size_t seq) {
    if (options_.json) {
      Json j;
      j["guid"] = U(options_.guid);
      AddRecordFields(record, seq, &j);
      WriteLine(out_, Dump(j));
    } else {
      std::string text = RecordText(record);
      std::fwrite(text.data(), 1, text.size(), out_);
    }
  }

  Logs& logs_;
  const Options& options_;
  std::FILE* out_;
  std::vector<int> types_;
  // Indexed directly by log type, hence the extra element; SelectedTypes keeps a named type within
  // LOG_DEBUG.
  size_t seen_[LOG_DEBUG + 1] = {};
  std::string last_system_;
};

// Sessions per progress line of a long export.
constexpr size_t kProgressSessions = 100;

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int32_t DayFilterTime(const std::string& day) {
  if (day == "today") {
    int64_t now = Now();
    if (now < 0 || now > std::numeric_limits<int32_t>::max()) {
      throw Failure(kExitNothing, "today lies beyond the library's day filter");
    }
    return static_cast<int32_t>(now);
  }
  Day parsed;
  if (!ParseDay(day, &parsed)) {
    throw Failure(kExitUsage, "--day: not a day (YYYY-MM-DD or today): " + day);
  }
  int64_t time = 0;
  // Noon stands for the day, and it must fit the 32-bit filter. In UTC, noon of 1970-01-01 is
  // 43200, while the largest value falls at 03:14:07 on 2038-01-19, before that day's noon, so
  // 2038-01-18 is the last day accepted.
  if (!CalendarTimeOfLocal(NoonOf(parsed), &time) || time < 0 ||
      time > std::numeric_limits<int32_t>::max()) {
    throw Failure(kExitUsage,
                  "--day: not a day the library can filter (1970-01-01 to "
                  "2038-01-18): " +
                      day);
  }
  return static_cast<int32_t>(time);
}

void CheckOptions(const std::string& command, Options* options, const std::string& folder) {
  if (!options->day.empty()) options->day_time = DayFilterTime(options->day);
  if (command == "show" && !IsSessionGuid(options->guid)) {
    throw Failure(kExitUsage,
                  "not a session GUID (1 to 127 characters, no / or \\): " + options->guid);
  }
  if (command == "clear") {
    // Equal means both were given or neither: exactly one must be chosen. A negative older_than
    // counts as not given, while 0 days is a valid age.
    if (options->all == (options->older_than >= 0)) {
      throw Failure(kExitUsage, "clear needs either --older-than DAYS or --all --yes");
    }
    if (options->all && !options->yes) {
      throw Failure(kExitUsage, "clear --all deletes every session and the log folder " + folder +
                                    "; add --yes to do it");
    }
    // ClearSessions casts this to int32_t, so a larger value has to stop here.
    if (options->older_than > std::numeric_limits<int32_t>::max()) {
      throw Failure(kExitUsage, "--older-than: too many days");
    }
  }
}

std::vector<Session> SelectSessions(Logs& logs, const Options& options) {
  return SessionsOfDay(logs, options);
}

int ListSessions(Logs& logs, const Options& options, std::FILE* out) {
  std::vector<Session> sessions = SessionsOfDay(logs, options);
  if (options.json) {
    for (const Session& s : sessions) {
      Json j;
      AddSessionFields(s, &j);
      WriteLine(out, Dump(j));
    }
  } else {
    std::string table = SessionTable(sessions);
    std::fwrite(table.data(), 1, table.size(), out);
  }
  return kExitDone;
}

int ShowSession(Logs& logs, const Options& options, std::FILE* out) {
  ShowState state(logs, options, out);
  size_t printed = state.PrintNew();
  // Nothing printed has two causes: a missing session is an error even with follow, while an
  // existing one without records is an error only when not following.
  if (printed == 0) {
    Session session;
    if (!logs.FindSession(options.guid, &session)) {
      throw Failure(kExitNothing, "no session " + options.guid + " in " + logs.folder());
    }
    if (!options.follow) {
      throw Failure(kExitNothing, "session " + options.guid + " has no " +
                                      (options.log == "all" ? "" : options.log + " ") + "records");
    }
  }
  if (!options.follow) return kExitDone;

  // Like tail -f: look again twice a second until interrupted.
  g_interrupted = 0;
  std::signal(SIGINT, Interrupt);
  std::signal(SIGTERM, Interrupt);
  auto stopped = [&] {
    // The limit is tested between looks, so a look is never cut short: with stop_after 3, looks of
    // 2 and then 4 records print 6. A limit of 0 or less means none.
    return g_interrupted != 0 ||
           (options.stop_after > 0 && printed >= static_cast<size_t>(options.stop_after));
  };
  while (!stopped()) {
    // Five naps of 100 ms make the half second, so an interrupt is noticed within about one nap.
    for (int i = 0; i < 5 && g_interrupted == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (g_interrupted != 0) break;
    printed += state.PrintNew();
  }
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  return kExitDone;
}

int ExportSessions(Logs& logs, const Options& options, std::FILE* out, std::FILE* err) {
  // Selected before the file is opened: "wb" truncates, so an empty selection leaves an existing
  // file as it was.
  std::vector<Session> sessions = SessionsOfDay(logs, options);
  std::FILE* file = out;
  if (!options.out.empty()) {
    file = std::fopen(options.out.c_str(), "wb");
    if (file == nullptr) throw Failure(kExitNothing, "cannot write " + options.out);
  }
  size_t records = 0;
  for (size_t i = 0; i < sessions.size(); ++i) {
    const Session& s = sessions[i];
    Json session;
    session["log"] = "session";
    AddSessionFields(s, &session);
    WriteLine(file, Dump(session));
    for (int type : kRecordTypes) {
      std::vector<Record> logged = logs.Records(s.guid, type);
      for (size_t k = 0; k < logged.size(); ++k) {
        Json j;
        AddSessionFields(s, &j);
        AddRecordFields(logged[k], k + 1, &j);
        WriteLine(file, Dump(j));
      }
      records += logged.size();
    }
    // Goes to err, to keep the exported lines pure JSON. An export of 250 sessions reports at 100
    // and 200; one of exactly 100 reports nothing.
    if (sessions.size() > kProgressSessions && (i + 1) % kProgressSessions == 0) {
      std::fprintf(err, "vqlog: exported %zu of %zu sessions\n", i + 1, sessions.size());
      std::fflush(err);
    }
  }
  bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
  // The close runs even after an earlier failure, and its own result counts too, since a write
  // error may only surface then.
  if (file != out && std::fclose(file) != 0) failed = true;
  std::string target = options.out.empty() ? "standard output" : options.out;
  if (failed) throw Failure(kExitNothing, "cannot write " + target);
  if (file != out) {
    std::fprintf(err, "vqlog: exported %s and %s to %s\n",
                 Count(sessions.size(), "session", "sessions").c_str(),
                 Count(records, "record", "records").c_str(), target.c_str());
  }
  return kExitDone;
}

int ClearSessions(Logs& logs, const Options& options, std::FILE* out) {
  if (options.all) {
    // Counted beforehand, because Clear(-1) returns 0 on success and not a number of sessions.
    size_t sessions = logs.Sessions(nullptr).size();
    if (logs.Clear(-1) != 0) {
      throw Failure(kExitNothing, "the library could not clear " + logs.folder());
    }
    std::fprintf(out, "cleared %s: the whole log %s\n",
                 Count(sessions, "session", "sessions").c_str(), logs.folder().c_str());
    return kExitDone;
  }
  int32_t cleared = logs.Clear(static_cast<int32_t>(options.older_than));
  // A negative result is the failure; 0 is reported as "cleared 0 sessions".
  if (cleared < 0) throw Failure(kExitNothing, "no sessions to clear in " + logs.folder());
  std::fprintf(out, "cleared %s older than %s\n",
               Count(static_cast<size_t>(cleared), "session", "sessions").c_str(),
               Count(static_cast<size_t>(options.older_than), "day", "days").c_str());
  return kExitDone;
}

int RunDemo(Logs& logs, std::FILE* out) {
  std::string guid = RecordDemoSession(logs);
  std::string root = logs.root();
  // Quoted so that the commands printed below can be pasted into a shell when the path has a
  // space.
  if (root.find(' ') != std::string::npos) root = "\"" + root + "\"";
  std::fprintf(out, "Recorded the support session %s in %s.\n\n", guid.c_str(),
               logs.folder().c_str());

  std::fprintf(out, "$ vqlog --root %s sessions\n", root.c_str());
  std::string table = SessionTable(logs.Sessions(nullptr));
  std::fwrite(table.data(), 1, table.size(), out);

  std::fprintf(out, "\n$ vqlog --root %s show \"%s\" --log all\n", root.c_str(), guid.c_str());
  Options options;
  options.guid = guid;
  ShowState state(logs, options, out);
  if (state.PrintNew() == 0) throw Failure(kExitNothing, "the demo session has no records");
  return kExitDone;
}

}  // namespace vqlog::cli
