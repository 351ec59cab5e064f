// vqlog report: the selected sessions as a static, self-contained web site
// that opens from file:// with nothing fetched: index.html (summary, charts,
// the session table with its filter and search) and one page per session.
#ifndef DEVEZIVA_CLI_REPORT_H_
#define DEVEZIVA_CLI_REPORT_H_

#include <cstdio>
#include <string>
#include <vector>

#include "model/logs.h"

namespace vqlog::cli {

// The folder that report writes into when --out does not name one.
constexpr char kDefaultReportFolder[] = "vqlog-report";

// Writes the report of sessions, in their order, into folder (created if
// missing, its parent must exist): folder/index.html and
// folder/sessions/<SessionFileName(guid)>.html. Each session's logs are read
// once and its page written once, never read back; a session whose logs,
// fields and neighbours are as the folder's state (report_state.h) says they
// were when its page was written is not read at all. The index is written as
// it is made. On a terminal err shows a
// progress line; at the end err gets one line naming the report. Returns
// kExitDone; throws Failure when a folder or file cannot be written.
// REQUIRES: sessions is not empty.
int WriteReport(Logs& logs, const std::vector<Session>& sessions, const std::string& folder,
                std::FILE* err);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_REPORT_H_
