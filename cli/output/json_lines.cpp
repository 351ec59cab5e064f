/*
 * Gives a session's or a record's data as JSON fields, either added to an ordered nlohmann
 * document or streamed through a JsonWriter. Two templates hold the field names and their order
 * once; the functions at the end wrap the document in an adapter or pass the writer straight on,
 * so both routes give the same fields. A document becomes text through Dump and goes out through
 * WriteLine, while a writer's caller frames the line itself with Begin and End.
 */
#include "output/json_lines.h"

#include <ctime>
#include <string_view>

#include "host/host.h"
#include "model/records.h"
#include "output/format.h"
#include "output/line_text.h"
#include "records/record_format.h"

namespace vqlog::cli {
namespace {

std::string U(std::string_view text) { return SystemTextToUtf8(text); }

}  // namespace

// Every JSON text is UTF-8 by construction; replace guards the rest.
std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void WriteLine(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
}

namespace {

// The fields as nlohmann values, for the callers that build a document.
class JsonFields {
 public:
  explicit JsonFields(Json* json) : j_(*json) {}
  // No overload takes const char*, which would turn into bool here, so the templates wrap texts in
  // string_view and cast numbers to one of the two 64-bit types.
  void Field(std::string_view name, std::string_view text) { j_[std::string(name)] = text; }
  void Field(std::string_view name, int64_t number) { j_[std::string(name)] = number; }
  void Field(std::string_view name, uint64_t number) { j_[std::string(name)] = number; }
  void Field(std::string_view name, bool value) { j_[std::string(name)] = value; }
  void Field(std::string_view name, std::nullptr_t) { j_[std::string(name)] = nullptr; }
  void TextOrNull(std::string_view name, std::string_view text) {
    if (text.empty()) {
      Field(name, nullptr);
    } else {
      Field(name, text);
    }
  }
  void NumberOrNull(std::string_view name, std::optional<int64_t> number) {
    if (number) {
      Field(name, *number);
    } else {
      Field(name, nullptr);
    }
  }

 private:
  Json& j_;
};

// The session's fields, and a record's, in one order for both kinds of out.
template <typename Out>
void SessionFields(const SessionView& v, Out& out) {
  out.Field("guid", std::string_view(v.guid));
  out.TextOrNull("start", v.start_iso);
  out.TextOrNull("finish", v.finish_iso);
  out.Field("running", !v.finished);
  out.Field("state", std::string_view(v.state));
  out.NumberOrNull("duration", v.duration);
  out.Field("startTime", static_cast<int64_t>(v.start_time));
  out.NumberOrNull("finishTime", v.finish_time);
  out.Field("ownerId", std::string_view(v.owner));
  out.Field("agentPc", std::string_view(v.pc));
  out.Field("agentIp", std::string_view(v.ip));
  out.Field("agentOs", std::string_view(v.os));
  out.Field("remoteMode", std::string_view(v.mode));
  out.Field("remoteType", std::string_view(v.type));
  out.Field("stepTrace", v.session.step_trace);
}

template <typename Out>
void RecordFields(const Record& r, size_t seq, std::optional<int64_t> offset, Out& out,
                  const std::string* known_iso = nullptr) {
  out.Field("log", std::string_view(LogName(r.type)));
  out.Field("seq", static_cast<uint64_t>(seq));
  if (r.type == LOG_SYSTEM) {
    out.Field("size", static_cast<uint64_t>(r.bytes.size()));
    out.Field("hex", std::string_view(HexString(r.bytes)));
    if (LooksLikeText(r.bytes)) out.Field("text", std::string_view(U(r.bytes)));
    return;
  }
  std::string_view text = r.bytes;
  if (r.type != LOG_CONSULT) {
    // Kept from record to record: no allocation per record.
    thread_local std::string read_iso, utc;
    // Stands only when known_iso is given; otherwise StampOf sets rest along with the time.
    std::string_view rest =
        text.size() >= records::kStampLength ? text.substr(records::kStampLength) : "";
    // A known_iso that points to an empty string means the caller found no stamp; a null one means
    // that the stamp must be read here.
    const bool stamped = known_iso != nullptr ? !known_iso->empty() : StampOf(r, &read_iso, &rest);
    const std::string& iso = known_iso != nullptr ? *known_iso : read_iso;
    if (stamped) {
      // The 17 characters between the brackets, taken before text moves on to rest.
      out.Field("stamp", text.substr(1, 17));
      out.Field("time", std::string_view(iso));  // the recording machine's clock, as stored
      if (offset) {
        // AppendUtc appends and the string outlives the call, so the last record's time must go
        // first. A clock of 10:03:04 with offset 7200 gives 08:03:04Z.
        utc.clear();
        AppendUtc(ClockOfIso(iso) - *offset, &utc);
        out.Field("utcOffset", std::string_view(KeptOffsetText(*offset)));
        out.Field("utc", std::string_view(utc));
      } else {
        // A stamped record without a known offset still carries both names, as null; one without a
        // stamp has neither.
        out.Field("utcOffset", nullptr);
        out.Field("utc", nullptr);
      }
      text = rest;
    } else {
      out.Field("stamp", nullptr);
      out.Field("time", nullptr);
    }
  }
  thread_local std::string scratch;
  out.Field("text", Utf8View(text, &scratch));
  if (HasCode(r.type)) out.Field("code", static_cast<uint64_t>(Code(r)));
}

}  // namespace

void AddSessionFields(const SessionView& v, Json* json) {
  JsonFields out(json);
  SessionFields(v, out);
}

void AddRecordFields(const Record& r, size_t seq, std::optional<int64_t> offset, Json* json) {
  JsonFields out(json);
  RecordFields(r, seq, offset, out);
}

void WriteSessionFields(const SessionView& v, JsonWriter* out) { SessionFields(v, *out); }

void WriteRecordFields(const Record& r, size_t seq, std::optional<int64_t> offset, JsonWriter* out,
                       const std::string* iso) {
  RecordFields(r, seq, offset, *out, iso);
}

}  // namespace vqlog::cli
