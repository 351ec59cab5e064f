/*
 * Derives a session's display fields from its index record: texts become UTF-8, the state is
 * judged against the caller's now, and times are written in local form. The ViewOf that returns a
 * view and ViewsOf both end in the ViewOf that fills one, so a field set there reaches them all.
 */
#include "model/session_view.h"

#include <ctime>

#include "host/host.h"
#include "output/format.h"

namespace vqlog::cli {
namespace {

// Without a local time *iso is left as it was, so a caller that reuses it clears it first.
void TimeTexts(int64_t time, std::string* text, std::string* iso) {
  std::tm local;
  if (!LocalTime(time, &local)) {
    text->assign(1, '?');  // assign(1, c): GCC 12 warns wrongly of "?" here
    return;
  }
  *text = FormatLocal(local);
  *iso = FormatIso(local, UtcOffsetOf(local, time));
}

const char* StateOf(const Session& s, int64_t now) {
  if (s.finish_time != 0) return "finished";
  // A start 86400 seconds before now is still running, 86401 is unfinished.
  return now - s.start_time > kRunningAtMost ? "unfinished" : "running";
}

}  // namespace

SessionView ViewOf(const Session& s, int64_t now) {
  SessionView v;
  ViewOf(s, now, &v);
  return v;
}

void ViewOf(const Session& s, int64_t now, SessionView* view) {
  SessionView& v = *view;
  v.session = s;
  v.guid = SystemTextToUtf8(s.guid);
  v.owner = SystemTextToUtf8(s.owner_id);
  v.pc = SystemTextToUtf8(s.agent_pc);
  v.ip = SystemTextToUtf8(s.agent_ip);
  v.os = SystemTextToUtf8(s.agent_os);
  v.mode = SystemTextToUtf8(s.remote_mode);
  v.type = SystemTextToUtf8(s.remote_type);
  v.state = StateOf(s, now);
  v.finished = s.finish_time != 0;
  v.start_time = s.start_time;
  v.start_iso.clear();
  TimeTexts(s.start_time, &v.start_text, &v.start_iso);
  // A reused view may hold a finished session's values, which the branch below would not overwrite
  // for a running one.
  v.finish_time.reset();
  v.duration.reset();
  v.finish_text.clear();
  v.finish_iso.clear();
  v.duration_text.clear();
  if (v.finished) {
    v.finish_time = s.finish_time;
    v.duration = s.finish_time - s.start_time;
    TimeTexts(s.finish_time, &v.finish_text, &v.finish_iso);
    v.duration_text = FormatDuration(*v.duration);
  }
}

std::vector<SessionView> ViewsOf(const std::vector<Session>& sessions, int64_t now) {
  std::vector<SessionView> views;
  views.reserve(sessions.size());
  for (const Session& s : sessions) views.push_back(ViewOf(s, now));
  return views;
}

}  // namespace vqlog::cli
