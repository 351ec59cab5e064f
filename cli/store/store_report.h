// vqlog --store URL report: the report's sessions and records read from the
// central store, session after session along the store's keys.
#ifndef DEVEZIVA_CLI_STORE_STORE_REPORT_H_
#define DEVEZIVA_CLI_STORE_STORE_REPORT_H_

#include <vector>

#include "report/report.h"
#include "store/store.h"

namespace vqlog::cli {

// The logs of stored sessions for a report. The store keeps no stamps that
// prove a session unchanged: every session is read on every run (the pages
// that come out the same are not written again). Records are asked for a
// few sessions at a time, so that a report holds those sessions' records,
// not the store's.
class StoreReportSource : public ReportSource {
 public:
  StoreReportSource(Store& store, const std::vector<StoredSession>& sessions);

  std::string Machine(size_t i) const override;
  std::vector<std::string> LogStamps(size_t i, bool* recent) override;
  void Records(size_t i, std::vector<Record> (&records)[LOG_DEBUG + 1]) override;

 private:
  Store& store_;
  const std::vector<StoredSession>& sessions_;
  size_t begin_ = 0;                             // the first session held
  std::vector<std::vector<StoredRecord>> held_;  // from begin_ on
};

// Sessions whose records one read of the store asks for.
constexpr size_t kReportSessionsPerRead = 32;

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_STORE_STORE_REPORT_H_
