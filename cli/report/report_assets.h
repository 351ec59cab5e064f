// The style sheet and script that every report page carries inline.
#ifndef DEVEZIVA_CLI_REPORT_ASSETS_H_
#define DEVEZIVA_CLI_REPORT_ASSETS_H_

namespace vqlog::cli {

// The style sheet of the index and the session pages.
extern const char kReportStyle[];

// The session table's controls, its empty table and pager, which the script
// shows and fills; hidden for readers without scripts.
extern const char kTableControls[];

// The index page's script: reads the embedded data ("report-data"), draws
// the table a page at a time, sorts by column, filters by text (#q=), searches
// the records' texts (#s=), and keeps that state in the URL's fragment.
extern const char kIndexScript[];

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_REPORT_ASSETS_H_
