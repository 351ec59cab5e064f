// A session as every output shows it: its state, times and texts derived
// once from the index's record, so that the table, JSON Lines, show's header
// and the report say the same thing.
#ifndef DEVEZIVA_CLI_MODEL_SESSION_VIEW_H_
#define DEVEZIVA_CLI_MODEL_SESSION_VIEW_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/logs.h"

namespace vqlog::cli {

// A session without a finish that started longer ago than this is
// unfinished, not running.
constexpr int64_t kRunningAtMost = 24 * 3600;

struct SessionView {
  Session session;  // as the index has it, texts in the system's bytes

  // The texts as UTF-8.
  std::string guid, owner, pc, ip, os, mode, type;

  // "finished"; without a finish "running", or "unfinished" once it started
  // longer ago than kRunningAtMost (its host most likely ended without
  // saying so).
  const char* state = "running";
  bool finished = false;

  int64_t start_time = 0;
  std::optional<int64_t> finish_time;  // none without a finish
  std::optional<int64_t> duration;     // seconds, none without a finish

  // Local times "2024-05-01 10:03:04", "?" where there is no local time;
  // finish_text empty without a finish.
  std::string start_text, finish_text;
  // The same with their UTC offset, "2024-05-01T10:03:04+02:00"; empty where
  // there is no local time or no finish.
  std::string start_iso, finish_iso;
  // "0:04:07", empty without a finish.
  std::string duration_text;
};

// The view of s at the calendar time now.
SessionView ViewOf(const Session& s, int64_t now);
// The same into *view, whose texts keep their storage: a listing fills one
// view per session without allocating for each.
void ViewOf(const Session& s, int64_t now, SessionView* view);

std::vector<SessionView> ViewsOf(const std::vector<Session>& sessions, int64_t now);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_MODEL_SESSION_VIEW_H_
