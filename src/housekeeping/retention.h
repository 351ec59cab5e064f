// Retention: sessions older than a number of days lose their folder and their
// section of the index; a negative number of days clears the whole log folder.
//
// A walk lists the index's sections, decides on each one with the pure
// functions below, then deletes. The decisions need no folder and no clock.
#ifndef DEVEZIVA_HOUSEKEEPING_RETENTION_H_
#define DEVEZIVA_HOUSEKEEPING_RETENTION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vqlog {

inline constexpr char kConfigSection[] = "Setup";
inline constexpr char kKeyLifeCycle[] = "LifeCycle";

// The cutoff of a retention period: the same local clock time as now, days
// calendar days earlier, with daylight-saving time as it holds on that day.
// Where that clock time occurs twice on that day, the occurrence with now's
// daylight-saving flag is taken, so that days 0 gives now itself. False when
// the cutoff lies before 1970-01-01 00:00:00 UTC or cannot be converted.
// REQUIRES: days >= 0.
bool ComputeCutoff(int64_t now, int32_t days, int64_t* cutoff);

// True when a session that started at start has expired at cutoff.
inline bool IsExpired(int64_t start, int64_t cutoff) { return start < cutoff; }

// What a walk does with one section of the index.
enum class Verdict {
  kKeep,          // no start time, or not expired: section and folder stay
  kDropSection,   // expired, but its name names no session folder
  kClearSession,  // expired: its session folder and its section go
};

// The verdict on the section name of the index in log_folder whose
// REMOTE_STIME reads start_text ("" when missing or empty; read as
// ParseIndexTime reads it), at cutoff. A name
// names a session folder only when it is one that the writers accept as a
// session GUID in log_folder: anything else could mean another folder.
Verdict JudgeSection(const std::string& name, const std::string& start_text, int64_t cutoff,
                     const std::string& log_folder);

// Removes folder and everything in it, except subfolders whose names begin
// with a dot: they stay with their content, and so does folder. Read-only
// files go too. A symbolic link, junction or other reparse point, in the tree
// or as folder itself, is removed as a link and never followed: the walk goes
// by folder handles, each subfolder opened through its parent's, so that a
// folder swapped for a link at any moment never leads it outside. Paths longer
// than kMaxPathLength (folder's listing pattern included) are left alone.
// Returns 1 when folder existed and could be listed or was a link (whatever
// could then be removed), 0 when it is missing or cannot be listed, in which
// case nothing was touched.
int32_t DeleteTree(const std::string& folder);

// The retention period in days: "LifeCycle" in section "Setup" of
// "VQCfg.dat" in folder, 0 when the file, the section or the key is missing.
int32_t ReadLifeCycle(const std::string& folder);

// What a walk takes from outside; tests replace it.
struct ClearLogServices {
  // The current calendar time, read afresh for every section.
  int64_t (*now)();
};

// The real clock.
ClearLogServices DefaultClearLogServices();

// Clears the current log folder. days < 0: removes everything beneath it as
// DeleteTree does, and returns 0 (also when it is missing). days >= 0: clears
// every session whose start time is earlier than the cutoff of days, and
// returns the number whose folder existed; -1 when the index is missing or
// empty or holds no section that may be a session (see SessionSectionNames:
// the reader lists the same sessions), and when the index cannot be written:
// then nothing is removed, neither a section nor a folder. The sections go
// first, in one write, and only then the folders, so that a session the index
// lists keeps its logs. When a cutoff cannot be computed, the walk stops
// there: the sessions judged until then are cleared and counted, and
// "SystemException: ClearLog, mktime failed" is written once the index's lock
// is let go (a debug sink may call back into the library).
int32_t ClearLog(int32_t days);
int32_t ClearLog(int32_t days, const ClearLogServices& services);

// The start-up pass on the current log folder: ClearLog with the retention
// period when that is greater than 0; nothing otherwise.
void RunStartUpRetention();

}  // namespace vqlog

#endif  // DEVEZIVA_HOUSEKEEPING_RETENTION_H_
