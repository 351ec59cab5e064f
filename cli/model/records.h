// What vqlog derives from records: the log order that show and export walk,
// the time stamp that begins a record's text, the recording machine's offset
// from UTC.
#ifndef DEVEZIVA_CLI_MODEL_RECORDS_H_
#define DEVEZIVA_CLI_MODEL_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/logs.h"

namespace vqlog::cli {

// The record logs in the order that show and export walk them.
constexpr int kRecordTypes[] = {LOG_CONSULT, LOG_SYSTEM,  LOG_MESSAGE,
                                LOG_TRANS,   LOG_HISTORY, LOG_DEBUG};

// Whether records of the type carry a code: transfers and debug lines.
bool HasCode(int type);

// The code of a transfer or debug record, 0 to 65535.
uint32_t Code(const Record& r);

// The year (UTC) that session started, near which its records' time stamps
// read their two-digit years; 0 without a start.
int StampYear(const Session& session);

// A record's time stamp, split: stamp "05/01/24 10:03:04", iso
// "2024-05-01T10:03:04" and the text after it. False for a record without
// one (a consultation, a system block, a damaged text).
bool SplitStamp(const Record& r, std::string* stamp, std::string* iso, std::string_view* rest);

// The local clock time of an ISO text "YYYY-MM-DDTHH:MM:SS" as if it were
// UTC: the seconds to compare with the index's UTC times.
int64_t ClockSeconds(const std::string& iso);

// Whether a system block reads as text: KEY=value lines, perhaps behind a
// few bytes of binary header.
bool LooksLikeText(std::string_view bytes);

// The offset of the recording machine's clock from UTC, when the session's
// start and finish leave one quarter hour for it: every record was written
// between them, so its clock time less the offset lies in that range.
std::optional<int64_t> RecorderOffset(const Session* session, const std::vector<Record>& records,
                                      int64_t now);

// "+02:00", "-05:30".
std::string OffsetText(int64_t offset);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_MODEL_RECORDS_H_
