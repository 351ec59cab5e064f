// Writes a log folder for the ship benchmark through the shipped library:
//   ship_folder ROOT SESSIONS RECORDS_PER_SESSION
// Every session has that many records spread over the five text logs, and a
// system block; texts of about 100 bytes, as support sessions write them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "vqlog.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ship_folder ROOT SESSIONS RECORDS_PER_SESSION\n");
    return 2;
  }
  // The library takes a root that is not there for none, and would write
  // into its own folder instead.
  std::error_code error;
  if (!std::filesystem::is_directory(argv[1], error)) {
    std::fprintf(stderr, "ship_folder: no such folder: %s\n", argv[1]);
    return 2;
  }
  dlVQLogInitData(argv[1]);
  long sessions = std::strtol(argv[2], nullptr, 10);
  long records = std::strtol(argv[3], nullptr, 10);
  const int types[] = {LOG_MESSAGE, LOG_MESSAGE, LOG_TRANS, LOG_HISTORY, LOG_DEBUG, LOG_CONSULT};
  for (long s = 0; s < sessions; ++s) {
    std::string guid = "{BENCH-" + std::to_string(s) + "}";
    SessionRecord start = {};
    start.guid = guid.c_str();
    start.ownerId = "support.bench";
    start.agentPc = "BENCH-PC";
    start.agentIp = "10.1.2.3";
    start.agentOs = "Windows 11 Pro";
    start.remoteMode = "control";
    start.remoteType = "attended";
    if (dlVQLogWrite(LOG_INDEX, &start) != 1) return 1;
    for (long r = 0; r < records; ++r) {
      int type = types[r % 6];
      std::string text = (type == LOG_CONSULT ? "" : "[05/01/24 10:03:04] ") +
                         std::string("agent: record ") + std::to_string(r) +
                         " of a support session, about a hundred bytes of chat or trace text";
      LogEntry entry = {guid.c_str(), text.c_str(), static_cast<int32_t>(r % 7), 0};
      if (dlVQLogWrite(type, &entry) != 1) return 1;
    }
    std::string block(512, 'S');
    LogEntry system = {guid.c_str(), block.data(), static_cast<int32_t>(block.size()), 0};
    if (dlVQLogWrite(LOG_SYSTEM, &system) != 1) return 1;
    SessionRecord finish = {};
    finish.guid = guid.c_str();
    finish.finished = 1;
    if (dlVQLogWrite(LOG_INDEX, &finish) != 1) return 1;
  }
  return 0;
}
