/*
 * Holds the table that ties each command name to the function that adds it, and the steps that
 * commands share to pick sessions and logs. Sessions are found either by a filter over the index
 * or by a GUID as typed, which may be shortened. Finding nothing normally ends in a Failure; for a
 * filter, its exit code also separates an empty log from a root that looks wrong. Several log
 * names become one sorted list of types without repeats.
 */
#include "commands/command.h"

#include <algorithm>
#include <string_view>

#include "host/host.h"
#include "index/index_format.h"
#include "model/guids.h"
#include "model/records.h"
#include "output/format.h"
#include "output/text.h"

namespace vqlog::cli {

// *wrong_root is only ever set to true, so the caller must start it at false. For a root of
// /data/VQLog/ the trailing slash goes, last becomes VQLog and parent /data, which the hint offers
// as --root if the index file lies inside. A bare VQLog gives the parent ".".
std::string NoSessionsText(Logs& logs, const std::string& what, bool* wrong_root) {
  bool ignored = false;
  if (wrong_root == nullptr) wrong_root = &ignored;
  std::string text = "no sessions" + what + " in " + logs.folder();
  std::string root = logs.root();
  while (root.size() > 1 && (root.back() == '/' || root.back() == kPathSeparator)) root.pop_back();
  size_t cut = root.find_last_of(kPathSeparator == '\\' ? "\\/" : "/");
  std::string last = cut == std::string::npos ? root : root.substr(cut + 1);
  bool named_vqlog = last.size() == 5 && (last[0] == 'V' || last[0] == 'v') &&
                     (last.substr(1) == "QLog" || last.substr(1) == "qlog");
  if (named_vqlog && StateOf(root + kPathSeparator + kIndexFileName).exists) {
    std::string parent = cut == std::string::npos ? "." : root.substr(0, cut);
    text += "; " + root + " is the log folder itself: the root is the folder above it (--root " +
            parent + ")";
    *wrong_root = true;
  } else if (!StateOf(logs.folder()).exists) {
    text += " (no such folder)";
    *wrong_root = true;
  }
  return text;
}

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"sessions", "one line per session", Access::kRead, true, AddSessions},
      {"show", "the records of one session's logs", Access::kRead, true, AddShow},
      {"export", "every session and record as JSON Lines", Access::kRead, false, AddExport},
      {"search", "the records whose text holds TEXT", Access::kRead, true, AddSearch},
      {"report", "the sessions as a web site to open in a browser", Access::kRead, false,
       AddReport},
      {"clear", "delete old sessions, or all of them", Access::kWrite, true, AddClear},
      {"demo", "record a support session and show it", Access::kCreate, true, AddDemo},
      {"ship", "send the sessions and records to a ClickHouse server, only what it lacks",
       Access::kRead, false, AddShip},
      {"verify", "compare the folder with what it shipped to the store (--store URL)",
       Access::kRead, true, AddVerify},
      {"completion", "the completion script of a shell", Access::kRead, false, AddCompletion},
      // The build writes the manual page and the completions with it.
      {"docs", nullptr, Access::kRead, false, AddDocs},
  };
  return commands;
}

const char kLogChoices[] = "consult|system|message|trans|history|debug|all";
// chat is accepted but left out of kLogChoices; SelectedTypes reads it as message.
const std::vector<std::string> kLogNames = {"consult", "system",  "message", "chat",
                                            "trans",   "history", "debug",   "all"};

std::vector<Session> SelectSessions(Logs& logs, const SessionFilter& filter) {
  std::vector<Session> sessions = logs.Sessions(filter.day_time());
  // This check comes before the filter so that an empty index or a wrong root is not blamed on the
  // filters. It throws even when filter.none() holds.
  if (sessions.empty()) {
    bool wrong_root = false;
    std::string text =
        NoSessionsText(logs, filter.day_time() ? " of " + filter.day() : "", &wrong_root);
    throw Failure(wrong_root ? kExitError : kExitNothing, text);
  }
  std::vector<Session> kept = filter.Apply(std::move(sessions));
  if (kept.empty() && !filter.none()) {
    throw Failure(kExitNothing, "no sessions match the filters in " + logs.folder());
  }
  return kept;
}

// The record logs that show reads for a --log value.
std::vector<int> SelectedTypes(const std::string& log) {
  if (log == "all") return std::vector<int>(std::begin(kRecordTypes), std::end(kRecordTypes));
  int type = LogTypeOfName(log == "chat" ? "message" : log);
  if (type < LOG_CONSULT || type > LOG_DEBUG) throw Failure(kExitUsage, "unknown log: " + log);
  return {type};
}

std::vector<int> SelectedTypes(const std::vector<std::string>& logs) {
  std::vector<int> types;
  for (const std::string& log : logs) {
    for (int type : SelectedTypes(log)) {
      // Names can overlap, as message and chat or all and trans do, so a type already in the list
      // is skipped.
      if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
  }
  std::sort(types.begin(), types.end());
  return types;
}

// *failed is left alone when there is no error, so one flag can gather the outcome of several
// reads.
void ReportRead(std::FILE* err, const LogRead& read, bool* failed) {
  if (!read.error.empty()) {
    std::fprintf(err, "vqlog: %s\n", read.error.c_str());
    *failed = true;
  }
  for (const std::string& warning : read.warnings) {
    std::fprintf(err, "vqlog: warning: %s\n", warning.c_str());
  }
}

bool ResolveSession(Logs& logs, const std::string& typed, Session* session) {
  std::vector<Session> sessions = logs.Sessions(nullptr);
  for (Session& s : sessions) {
    // An exact spelling wins at once, before looser matches could make it ambiguous.
    if (s.guid == typed) {
      *session = std::move(s);
      return true;
    }
  }
  std::string key = GuidKey(typed);
  std::vector<const Session*> exact, prefixed;
  for (const Session& s : sessions) {
    std::string other = GuidKey(s.guid);
    if (other == key) exact.push_back(&s);
    // An empty key would be a prefix of every GUID, so it is kept from matching here.
    if (!key.empty() && other.compare(0, key.size(), key) == 0) prefixed.push_back(&s);
  }
  // A full match also lands in prefixed, so exact has to be looked at first; otherwise a longer
  // key with the same beginning would make it ambiguous.
  const std::vector<const Session*>& found = !exact.empty() ? exact : prefixed;
  if (found.size() == 1) {
    *session = *found[0];
    return true;
  }
  if (found.size() > 1) {
    std::string names;
    // The message lists ten names at most: for 12 matches it ends with "and 2 more".
    for (size_t i = 0; i < found.size() && i < 10; ++i) {
      names += (i > 0 ? ", " : "") + U(found[i]->guid);
    }
    if (found.size() > 10) names += " and " + std::to_string(found.size() - 10) + " more";
    throw Failure(kExitError,
                  typed + " names " + std::to_string(found.size()) + " sessions: " + names);
  }
  // Nothing matched in the index. The folder is looked up by the text as typed, not by its key.
  if (StateOf(logs.SessionFolder(typed)).is_folder) return false;
  throw Failure(kExitNothing, "no session " + typed + " in " + logs.folder());
}

}  // namespace vqlog::cli
