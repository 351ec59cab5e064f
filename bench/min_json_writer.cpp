// The floor that vqlog show and export are measured against: the same reads
// through the library's exports, each record written as a JSON line with a
// minimal escape into one buffer: its session, log, seq, stamp, clock time,
// text and code, and a line of the index's fields per session; nothing else
// (no decoding, no UTC times). With a GUID, that session's logs; without,
// every session of the index and its logs.
//   min_json_writer ROOT [GUID]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vqlog.h"

namespace {

std::string g_out;

void Flush() {
  std::fwrite(g_out.data(), 1, g_out.size(), stdout);
  g_out.clear();
}

void Quoted(const char* text, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  g_out += '"';
  for (size_t i = 0; i < size; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      g_out += '\\';
      g_out += static_cast<char>(c);
    } else if (c < 0x20) {
      g_out += "\\u00";
      g_out += kHex[c >> 4];
      g_out += kHex[c & 15];
    } else {
      g_out += static_cast<char>(c);
    }
  }
  g_out += '"';
}

struct Reading {
  const char* guid;
  const char* log;
  uint64_t seq;
  std::vector<std::string>* guids;  // the index's sessions, when listing
};

intptr_t Receive(VQLOG_WINDOW, unsigned int message, uintptr_t wparam, intptr_t lparam,
                 void* context) {
  if (message != WM_LOG_RECORD) return 0;
  auto* reading = static_cast<Reading*>(context);
  if ((wparam >> 16) == LOG_INDEX) {
    const auto* s = reinterpret_cast<const SessionRecord*>(lparam);
    reading->guids->push_back(s->guid);
    g_out += "{\"log\":\"session\",\"guid\":";
    Quoted(s->guid, std::strlen(s->guid));
    g_out += ",\"startTime\":" + std::to_string(s->startTime);
    g_out += ",\"finishTime\":" + std::to_string(s->finishTime);
    const char* const texts[] = {s->ownerId, s->agentPc,    s->agentIp,
                                 s->agentOs, s->remoteMode, s->remoteType};
    const char* const names[] = {"ownerId", "agentPc", "agentIp", "agentOs", "remoteMode",
                                 "remoteType"};
    for (int i = 0; i < 6; ++i) {
      g_out += ",\"";
      g_out += names[i];
      g_out += "\":";
      Quoted(texts[i], std::strlen(texts[i]));
    }
    g_out += s->stepTrace ? ",\"stepTrace\":true}\n" : ",\"stepTrace\":false}\n";
  } else {
    const auto* e = reinterpret_cast<const LogEntry*>(lparam);
    size_t size = (wparam >> 16) == LOG_SYSTEM ? static_cast<uint32_t>(e->value)
                                               : std::strlen(e->text);
    g_out += "{\"guid\":";
    Quoted(reading->guid, std::strlen(reading->guid));
    g_out += ",\"log\":\"";
    g_out += reading->log;
    g_out += "\",\"seq\":" + std::to_string(++reading->seq);
    int type = static_cast<int>(wparam >> 16);
    const char* text = e->text;
    if (type != LOG_SYSTEM && type != LOG_CONSULT && size >= 20 && text[0] == '[') {
      // "[05/01/24 10:03:04] ": the stamp, and the same as ISO text.
      g_out += ",\"stamp\":";
      Quoted(text + 1, 17);
      const char iso[] = {'"', text[7] >= '7' ? '1' : '2', text[7] >= '7' ? '9' : '0', text[7],
                          text[8], '-', text[1], text[2], '-', text[4], text[5], 'T', text[10],
                          text[11], ':', text[13], text[14], ':', text[16], text[17], '"'};
      g_out += ",\"time\":";
      g_out.append(iso, sizeof iso);
      text += 20;
      size -= 20;
    }
    g_out += ",\"text\":";
    Quoted(text, size);
    if (type == LOG_TRANS || type == LOG_DEBUG) {
      g_out += ",\"code\":" + std::to_string(e->value & 0xFFFF);
    }
    g_out += "}\n";
  }
  if (g_out.size() >= (1 << 16)) Flush();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: min_json_writer ROOT [GUID]\n");
    return 2;
  }
  std::string root = argv[1];
  dlVQLogInitData(root.c_str());
  std::vector<std::string> guids;
  Reading reading = {"", "", 0, &guids};
  VQLOG_WINDOW window = dlVQLogCreateWindow(Receive, &reading);
  if (argc > 2) {
    guids.push_back(argv[2]);
  } else {
    dlVQLogRead(LOG_INDEX, nullptr, window);
  }
  static const char* const kLogs[] = {"", "consult", "system", "message", "trans", "history",
                                      "debug"};
  for (const std::string& guid : guids) {
    for (int type = LOG_CONSULT; type <= LOG_DEBUG; ++type) {
      reading = {guid.c_str(), kLogs[type], 0, &guids};
      std::string folder = root + "/VQLog/" + guid;  // the debug reader takes its folder
      dlVQLogRead(type, type == LOG_DEBUG ? folder.c_str() : guid.c_str(), window);
    }
  }
  Flush();
  dlVQLogDestroyWindow(window);
  return 0;
}
