// The style sheet and script that every report page carries inline.
#ifndef DEVEZIVA_CLI_REPORT_ASSETS_H_
#define DEVEZIVA_CLI_REPORT_ASSETS_H_

namespace vqlog::cli {

// The style sheet of the index and the session pages.
extern const char kReportStyle[];

// The session table's controls, its empty table and pager, which the script
// shows and fills; hidden for readers without scripts.
extern const char kTableControls[];

// The index's dashboard of the rows shown (today and this week, the weekday
// by hour heatmap, the top PCs and operators, the spread of durations),
// drawn by its script; hidden for readers without scripts.
extern const char kDashboard[];

// The index's lists of every transfer and every debug error of the rows
// shown, drawn by its script; hidden for readers without scripts.
extern const char kActivity[];

// The index page's script: reads the embedded data ("report-data"), draws
// the table a page at a time, the newest first, sorts by column, filters by
// text (#q=) and by a day picked in its chart (#day=), searches the records'
// texts ("report-texts", #s=), draws the summary and the charts of the rows
// it shows, gives those rows as CSV, and keeps that state in the URL's
// fragment.
extern const char kIndexScript[];

// A long session page's script: draws its timeline from the embedded data
// ("session-data") a page at a time, the records of the logs ticked in the
// page's boxes.
extern const char kSessionScript[];

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_REPORT_ASSETS_H_
