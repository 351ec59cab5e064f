// vqlog's JSON Lines: one object a line, for scripts and tools; every field
// name here is kept from release to release.
#ifndef DEVEZIVA_CLI_OUTPUT_JSON_LINES_H_
#define DEVEZIVA_CLI_OUTPUT_JSON_LINES_H_

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "model/logs.h"
#include "model/session_view.h"
#include "output/json_writer.h"

namespace vqlog::cli {

using Json = nlohmann::ordered_json;

// The object as one line of text: UTF-8, invalid bytes replaced.
std::string Dump(const Json& json);

// line and a line feed.
void WriteLine(std::FILE* out, const std::string& line);

// The session's fields, as JSON lines about it carry them.
void AddSessionFields(const SessionView& v, Json* json);

// One record's fields; seq counts the records of its log from 1. offset,
// when known, turns the recording machine's clock time into UTC.
void AddRecordFields(const Record& r, size_t seq, std::optional<int64_t> offset, Json* json);

// The same fields written by a streaming writer, the same bytes as Dump of
// the document: a line is out->Begin(), these, any more fields, out->End().
// iso, when given, is the record's clock time as StampOf reads it (empty for
// none), which the caller has read already.
void WriteSessionFields(const SessionView& v, JsonWriter* out);
void WriteRecordFields(const Record& r, size_t seq, std::optional<int64_t> offset, JsonWriter* out,
                       const std::string* iso = nullptr);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_OUTPUT_JSON_LINES_H_
