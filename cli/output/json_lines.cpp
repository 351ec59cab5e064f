#include "output/json_lines.h"

#include <ctime>
#include <string_view>

#include "host/host.h"
#include "model/records.h"
#include "output/format.h"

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

void AddSessionFields(const SessionView& v, Json* json) {
  Json& j = *json;
  auto text_or_null = [](const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
  };
  j["guid"] = v.guid;
  j["start"] = text_or_null(v.start_iso);
  j["finish"] = text_or_null(v.finish_iso);
  j["running"] = !v.finished;
  j["state"] = v.state;
  j["duration"] = v.duration ? Json(*v.duration) : Json(nullptr);
  j["startTime"] = v.start_time;
  j["finishTime"] = v.finish_time ? Json(*v.finish_time) : Json(nullptr);
  j["ownerId"] = v.owner;
  j["agentPc"] = v.pc;
  j["agentIp"] = v.ip;
  j["agentOs"] = v.os;
  j["remoteMode"] = v.mode;
  j["remoteType"] = v.type;
  j["stepTrace"] = v.session.step_trace;
}

void AddRecordFields(const Record& r, size_t seq, std::optional<int64_t> offset, Json* json) {
  Json& j = *json;
  j["log"] = LogName(r.type);
  j["seq"] = seq;
  if (r.type == LOG_SYSTEM) {
    j["size"] = r.bytes.size();
    j["hex"] = HexString(r.bytes);
    if (LooksLikeText(r.bytes)) j["text"] = U(r.bytes);
    return;
  }
  std::string stamp, iso;
  std::string_view text = r.bytes;
  if (r.type != LOG_CONSULT) {
    std::string_view rest;
    if (TimeStamped(text, &stamp, &iso, &rest, r.year)) {
      j["stamp"] = stamp;
      j["time"] = iso;  // the recording machine's clock, as stored
      if (offset) {
        j["utcOffset"] = OffsetText(*offset);
        j["utc"] = FormatUtc(ClockSeconds(iso) - *offset);
      } else {
        j["utcOffset"] = nullptr;
        j["utc"] = nullptr;
      }
      text = rest;
    } else {
      j["stamp"] = nullptr;
      j["time"] = nullptr;
    }
  }
  j["text"] = U(text);
  if (HasCode(r.type)) j["code"] = Code(r);
}

}  // namespace vqlog::cli
