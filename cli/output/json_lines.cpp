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

Json IsoTime(int64_t time) {
  std::tm local;
  if (!LocalTime(time, &local)) return nullptr;
  return FormatIso(local, UtcOffsetOf(local, time));
}

void AddSessionFields(const Session& s, Json* json) {
  Json& j = *json;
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
    if (TimeStamped(text, &stamp, &iso, &rest)) {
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
