// A host that writes sessions as fast as it can, for the tests that run
// several of it at once or kill it part way. After every call that returned 1
// it notes the fact in its progress file, unbuffered, so that whatever it
// noted is on record even when the process is killed the next instant.
//
//   stress_writer ROOT PREFIX COUNT PROGRESS [MODE]
//
// Session PREFIX-i, for i from 0 to COUNT - 1: a start record with all six
// texts, three chat lines, a transfer line, a debug line, a finish record.
// Progress lines: "S guid", "M guid n" (n chat lines so far), "F guid".
//
// MODE "shared": sessions shared-i, for i from 0 to COUNT - 1, not started:
// one consultation line and one chat line each, as several writers of the
// same sessions do at once. Progress: "C guid", "M guid".
// MODE "large": COUNT transfer records of 40 to 65 KB into session PREFIX,
// each the text LargeText(PREFIX, n). Progress: "T n".
// MODE "finishes": starts sessions PREFIX-i, for i from 0 to COUNT - 1, with
// the texts of StressSessionTexts (progress "S guid"), then finishes them
// with null texts, taking in turn the first, the last and the middle one of
// those still unfinished (progress "F guid").
// MODE "restarts": sessions PREFIX-i, each started (progress "S guid"), then
// one of 16 sessions shared-j that every writer restarts (a rewrite of the
// index that keeps its size), then finished in place (progress "F guid").
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stress_text.h"
#include "vqlog.h"

namespace {

std::FILE* g_progress = nullptr;

// One line, with one write: a kill leaves whole lines or nothing.
void Note(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), g_progress);
}

}  // namespace

int WriteShared(long count) {
  int failures = 0;
  for (long i = 0; i < count; ++i) {
    std::string guid = "shared-" + std::to_string(i);
    LogEntry consult = {guid.c_str(), "consultation line", 0, 0};
    if (dlVQLogWrite(LOG_CONSULT, &consult) == 1) {
      Note("C " + guid);
    } else {
      ++failures;
    }
    LogEntry chat = {guid.c_str(), "chat line", 0, 0};
    if (dlVQLogWrite(LOG_MESSAGE, &chat) == 1) {
      Note("M " + guid);
    } else {
      ++failures;
    }
  }
  return failures;
}

int WriteLarge(const std::string& prefix, long count) {
  int failures = 0;
  for (long n = 0; n < count; ++n) {
    std::string text = LargeText(prefix, n);
    LogEntry entry = {"large", text.c_str(), static_cast<int32_t>(n), 0};
    if (dlVQLogWrite(LOG_TRANS, &entry) == 1) {
      Note("T " + std::to_string(n));
    } else {
      ++failures;
    }
  }
  return failures;
}

SessionRecord StartRecord(const std::string& guid) {
  SessionRecord session = {};
  session.guid = guid.c_str();
  session.ownerId = kStressOwner;
  session.agentPc = kStressAgentPc;
  session.agentIp = kStressAgentIp;
  session.agentOs = kStressAgentOs;
  session.remoteMode = kStressRemoteMode;
  session.remoteType = kStressRemoteType;
  return session;
}

int WriteFinishes(const std::string& prefix, long count) {
  int failures = 0;
  std::vector<std::string> unfinished;
  for (long i = 0; i < count; ++i) {
    std::string guid = prefix + "-" + std::to_string(i);
    SessionRecord session = StartRecord(guid);
    if (dlVQLogWrite(LOG_INDEX, &session) == 1) {
      Note("S " + guid);
      unfinished.push_back(guid);
    } else {
      ++failures;
    }
  }
  for (long turn = 0; !unfinished.empty(); ++turn) {
    size_t at = turn % 3 == 0 ? 0 : turn % 3 == 1 ? unfinished.size() - 1 : unfinished.size() / 2;
    std::string guid = unfinished[at];
    unfinished.erase(unfinished.begin() + static_cast<std::ptrdiff_t>(at));
    SessionRecord finish = {};
    finish.guid = guid.c_str();
    finish.finished = 1;
    if (dlVQLogWrite(LOG_INDEX, &finish) == 1) {
      Note("F " + guid);
    } else {
      ++failures;
    }
  }
  return failures;
}

int WriteRestarts(const std::string& prefix, long count) {
  int failures = 0;
  for (long i = 0; i < count; ++i) {
    std::string guid = prefix + "-" + std::to_string(i);
    SessionRecord session = StartRecord(guid);
    session.ownerId = "owner";
    if (dlVQLogWrite(LOG_INDEX, &session) == 1) {
      Note("S " + guid);
    } else {
      ++failures;
    }
    std::string shared = "shared-" + std::to_string(i % 16);
    SessionRecord restart = StartRecord(shared);
    if (dlVQLogWrite(LOG_INDEX, &restart) != 1) ++failures;
    SessionRecord finish = {};
    finish.guid = guid.c_str();
    finish.finished = 1;
    if (dlVQLogWrite(LOG_INDEX, &finish) == 1) {
      Note("F " + guid);
    } else {
      ++failures;
    }
  }
  return failures;
}

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: stress_writer ROOT PREFIX COUNT PROGRESS [MODE]\n");
    return 2;
  }
  dlVQLogInitData(argv[1]);
  std::string prefix = argv[2];
  long count = std::strtol(argv[3], nullptr, 10);
  g_progress = std::fopen(argv[4], "ab");
  if (g_progress == nullptr) return 2;
  std::setvbuf(g_progress, nullptr, _IONBF, 0);
  std::string mode = argc == 6 ? argv[5] : "";
  if (mode == "shared") return WriteShared(count) == 0 ? 0 : 1;
  if (mode == "large") return WriteLarge(prefix, count) == 0 ? 0 : 1;
  if (mode == "finishes") return WriteFinishes(prefix, count) == 0 ? 0 : 1;
  if (mode == "restarts") return WriteRestarts(prefix, count) == 0 ? 0 : 1;

  int failures = 0;
  for (long i = 0; i < count; ++i) {
    std::string guid = prefix + "-" + std::to_string(i);
    SessionRecord session = {};
    session.guid = guid.c_str();
    session.ownerId = "owner";
    session.agentPc = "PC-1";
    session.agentIp = "192.0.2.1";
    session.agentOs = "Windows 11";
    session.remoteMode = "control";
    session.remoteType = "support";
    if (dlVQLogWrite(LOG_INDEX, &session) == 1) {
      Note("S " + guid);
    } else {
      ++failures;
    }
    for (int n = 1; n <= 3; ++n) {
      std::string text = "chat line " + std::to_string(n) + " of " + guid;
      LogEntry entry = {guid.c_str(), text.c_str(), 0, 0};
      if (dlVQLogWrite(LOG_MESSAGE, &entry) == 1) {
        Note("M " + guid + " " + std::to_string(n));
      } else {
        ++failures;
      }
    }
    LogEntry transfer = {guid.c_str(), "report.pdf 48213 bytes", 200, 0};
    LogEntry debug = {guid.c_str(), "trace point", 7, 0};
    if (dlVQLogWrite(LOG_TRANS, &transfer) != 1) ++failures;
    if (dlVQLogWrite(LOG_DEBUG, &debug) != 1) ++failures;
    session.finished = 1;
    if (dlVQLogWrite(LOG_INDEX, &session) == 1) {
      Note("F " + guid);
    } else {
      ++failures;
    }
  }
  std::fclose(g_progress);
  return failures == 0 ? 0 : 1;
}
