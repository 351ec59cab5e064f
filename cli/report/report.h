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

// Where a report reads the logs of its sessions (by their index in the
// report's list): a folder, or the central store, whose sessions come from
// several machines.
class ReportSource {
 public:
  virtual ~ReportSource() = default;
  // The machine that shipped session i; "" for one folder's sessions.
  virtual std::string Machine(size_t i) const = 0;
  // The stamp of each of session i's logs (LOG_CONSULT first, "" for a
  // log not there); *recent when one is no proof yet that an equal stamp
  // means equal records.
  virtual std::vector<std::string> LogStamps(size_t i, bool* recent) = 0;
  // Session i's records by type, each log in its order. Asked for with i
  // growing.
  virtual void Records(size_t i, std::vector<Record> (&records)[LOG_DEBUG + 1]) = 0;
};

// As above, the logs read through source. With machines, the index has a
// Machine column, a machine filter (index.html#machine=NAME) and a list of
// the machines, each session page names its machine, and page names hold
// the machine, so that one GUID from two machines has two pages.
int WriteReport(ReportSource& source, const std::vector<Session>& sessions,
                const std::string& folder, std::FILE* err);

// The name of a session's page (without ".html") in a report.
std::string SessionPageName(const std::string& machine, const std::string& guid);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_REPORT_H_
