/*
 * Feeds a report from stored sessions in batches: asking for a session outside the held batch
 * reads a run that starts at it, and later calls are served from that run, each session's list
 * being emptied as it is handed out.
 */
#include "store/store_report.h"

#include <algorithm>
#include <iterator>

#include "model/records.h"

namespace vqlog::cli {

StoreReportSource::StoreReportSource(Store& store, const std::vector<StoredSession>& sessions)
    : store_(store), sessions_(sessions) {}

std::string StoreReportSource::Machine(size_t i) const { return sessions_[i].machine; }

std::vector<std::string> StoreReportSource::LogStamps(size_t, bool* recent) {
  *recent = true;
  return std::vector<std::string>(LOG_DEBUG - LOG_CONSULT + 1);
}

void StoreReportSource::Records(size_t i, std::vector<Record> (&records)[LOG_DEBUG + 1]) {
  // With 40 sessions, index 0 loads 0 to 31 and index 32 loads 32 to 39; nothing is held at first,
  // so the first call reads.
  if (i < begin_ || i >= begin_ + held_.size()) {
    begin_ = i;
    size_t end = std::min(sessions_.size(), i + kReportSessionsPerRead);
    std::vector<StoredSession> asked(sessions_.begin() + static_cast<std::ptrdiff_t>(i),
                                     sessions_.begin() + static_cast<std::ptrdiff_t>(end));
    held_.assign(asked.size(), {});
    store_.VisitRecords(asked, std::vector<int>(std::begin(kRecordTypes), std::end(kRecordTypes)),
                        "1", [&](size_t at, StoredRecord&& r) {
                          held_[at].push_back(std::move(r));
                          return true;
                        });
  }
  for (std::vector<Record>& log : records) log.clear();
  std::vector<StoredRecord>& mine = held_[i - begin_];
  for (StoredRecord& r : mine) {
    int type = r.record.type;
    if (type >= LOG_CONSULT && type <= LOG_DEBUG) records[type].push_back(std::move(r.record));
  }
  // The swap frees the buffer, which clear() would keep; a second call for this session within the
  // batch yields no records.
  std::vector<StoredRecord>().swap(mine);
}

}  // namespace vqlog::cli
