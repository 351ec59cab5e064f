// The session index "VQIndex.db" as it is stored: a profile (INI) file with
// one section per session, named by its GUID, and these keys in it. The
// writers, the reader and retention all read and write it by these rules.
//
//   [{GUID}]
//   REMOTE_STIME=<start time>     unsigned decimal seconds since 1970 UTC
//   OWNER_ID=... AGENT_PC=... AGENT_IP=... AGENT_OS=...   the host's texts
//   REMOTE_MODE=... REMOTE_TYPE=...
//   STEP_TRACE=0|1
//   REMOTE_FTIME=<finish time>    as the start time; missing while running
//   ;<blanks>                     the reserve of a running session
//
// A section that the writers create ends in a reserve (profile.h): a comment
// line of ';' and blanks as long as the longest finish entry, which the
// finish turns into its REMOTE_FTIME line in place (padded with blanks), so
// that finishing a session costs the same at any index size. Readers see no
// reserve; a section without one (an index written by hand or by another
// writer) is finished as the profile functions would, rewriting the file.
// doc/formats.md describes the file in prose, for readers in other languages.
#ifndef DEVEZIVA_INDEX_INDEX_FORMAT_H_
#define DEVEZIVA_INDEX_INDEX_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "profile/profile.h"

namespace vqlog {

inline constexpr char kIndexFileName[] = "VQIndex.db";

// The folder whose count versions the index at index_path (the profile
// engine's version count, kept by the log folder): what tells a kept copy of
// the index from the file where times are coarse.
std::string IndexVersionPath(const std::string& index_path);

inline constexpr char kKeyStartTime[] = "REMOTE_STIME";
inline constexpr char kKeyFinishTime[] = "REMOTE_FTIME";
inline constexpr char kKeyOwnerId[] = "OWNER_ID";
inline constexpr char kKeyAgentPc[] = "AGENT_PC";
inline constexpr char kKeyAgentIp[] = "AGENT_IP";
inline constexpr char kKeyAgentOs[] = "AGENT_OS";
inline constexpr char kKeyRemoteMode[] = "REMOTE_MODE";
inline constexpr char kKeyRemoteType[] = "REMOTE_TYPE";
inline constexpr char kKeyStepTrace[] = "STEP_TRACE";

// The width of a reserve: "REMOTE_FTIME=" and the 20 digits of the largest
// time.
inline constexpr size_t kReserveWidth = sizeof(kKeyFinishTime) + 20;

// The reserve line as a start writes it: ';' and blanks.
std::string ReserveLine();

// A time as the index stores it: unsigned decimal digits (a negative time
// as its value modulo 2^64).
std::string FormatIndexTime(int64_t time);

// Reads an index time: skips leading white space, takes one optional sign and
// the digits up to the first non-digit, wrapping modulo 2^64 as the reverse
// of FormatIndexTime. 0 when there are no digits. The one reading of a start
// time: the reader and retention agree on every session.
int64_t ParseIndexTime(std::string_view text);

// A text as the index stores it: each CR and LF becomes a blank, so that no
// value can add a key or a section.
std::string IndexValue(const char* text);

// The names of the index's sections that may be sessions, in file order,
// whole (never cut to a buffer, whatever the file's encoding converts to):
// every section name but one that holds a zero byte. Such a name is no
// session GUID, and no call that takes a name as a zero-terminated text
// reaches its section: cut at the zero it would name another one, or none.
// Those sections are left as they are. The one list of sessions: retention
// walks it, and the reader's walk (profile::SectionWalk) gives the same.
std::vector<std::string> SessionSectionNames(profile::Transaction* index);

}  // namespace vqlog

#endif  // DEVEZIVA_INDEX_INDEX_FORMAT_H_
