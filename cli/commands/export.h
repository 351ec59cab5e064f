// The lines of vqlog export, also written by the export of a store.
#ifndef DEVEZIVA_CLI_COMMANDS_EXPORT_H_
#define DEVEZIVA_CLI_COMMANDS_EXPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/logs.h"
#include "model/session_view.h"
#include "output/json_writer.h"

namespace vqlog::cli {

// One session as export writes it: its fields (start and finish in UTC with
// utc), and the timestamp of its lines that have no time of their own.
struct ExportedSession {
  ExportedSession(const Session& s, int64_t now, bool utc);
  SessionView view;
  std::string start;
};

// The session's line; machine, when not empty, after its "log".
void WriteExportedSession(const ExportedSession& s, std::string_view machine, JsonWriter* out);

// A record's line, iso its clock time as ISO text (empty when it has none);
// machine, when not empty, first. scratch is a buffer used again.
void WriteExportedRecord(const ExportedSession& s, const Record& r, size_t seq,
                         const std::string& iso, std::optional<int64_t> offset, bool fields,
                         bool utc, std::string_view machine, std::string* scratch,
                         JsonWriter* out);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_COMMANDS_EXPORT_H_
