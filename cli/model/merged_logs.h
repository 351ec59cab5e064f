// One session's logs read as one stream of records without holding them:
// each log played back on a thread of its own into a short queue, merged by
// the records' clock times (each log is appended in time order, so a merge
// of the logs' heads is the timeline); and the recording machine's offset
// found from a few records of each log.
#ifndef DEVEZIVA_CLI_MODEL_MERGED_LOGS_H_
#define DEVEZIVA_CLI_MODEL_MERGED_LOGS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/logs.h"

namespace vqlog::cli {

// The records of a log that decide its offset as RecorderOffset sees the
// whole log: the clock's earliest and latest, and the first place where it
// goes back, if any. Add takes the log's timed records in file order.
class OffsetSample {
 public:
  void Add(const Record& r, const std::string& iso);
  // The same for a record of type told by its stamp's bytes (records::
  // kStampLength of them) and its clock time (ClockOfIso of its ISO text).
  void Add(int type, int year, const char* stamp, int64_t clock);
  // The records kept, in an order that goes back only where the log did.
  std::vector<Record> Records() &&;

 private:
  // A record's type and its stamp, all that the offset reads of it.
  struct Kept {
    int type = 0;
    int year = 0;
    char stamp[24] = {};
    int64_t clock = 0;
  };
  Record Of(const Kept& kept) const;

  bool any_ = false;
  Kept earliest_, latest_, last_;
  std::vector<Kept> back_;  // the first pair whose clock goes back
};

// How the logs are merged. With timeline, the logs' records by clock time
// (consultations and system blocks first as they come, a record without a
// time where the one before it in its log was), ties in the order of types;
// without, one log after another. With last_block, the system log gives its
// last block alone (the one in force), as seq 1.
struct MergeRule {
  bool timeline = true;
  bool last_block = true;
  int year = 0;  // the session's StampYear: its stamps' century
};

// What one read of a session's logs yields: each record with its seq (its
// place in its log from 1) and its clock time as ISO text (empty when it has
// none), in merged order; emit returns false to stop. The record is lent
// for the call: its buffer is used again for the next. reads gets, per type,
// what its read said (errors, warnings; no records).
using MergedVisit = std::function<bool(Record& record, size_t seq, const std::string& iso)>;
void ReadMerged(Logs& logs, const std::string& guid, const std::vector<int>& types,
                const MergeRule& rule, const MergedVisit& emit, std::vector<LogRead>* reads);

// The same merge of logs already read, logs[k] of types[k], every system
// block kept.
void MergeRecords(const std::vector<int>& types, std::vector<std::vector<Record>>& logs,
                  bool timeline, const MergedVisit& emit);

// A log's records held packed in one buffer, with the clock time of each as
// ISO text (empty for none): filled, merged and cleared again from session
// to session without an allocation per record.
class PackedLog {
 public:
  void Add(const Record& r, const std::string& iso);
  size_t size() const { return entries_.size(); }
  void Clear();
  // Clear, and the memory given back.
  void Release();
  // Record i into *r and its ISO text into *iso, their buffers reused.
  void Get(size_t i, Record* r, std::string* iso) const;

 private:
  struct Entry {
    size_t at = 0, size = 0;  // the text's place in bytes_; its ISO text follows it
    size_t iso_size = 0;
    int32_t value = 0;
    int type = 0, year = 0;
  };
  std::string bytes_;
  std::vector<Entry> entries_;
};

// MergeRecords of packed logs.
void MergePacked(const std::vector<int>& types, const std::vector<PackedLog>& logs, bool timeline,
                 const MergedVisit& emit);

// The last keep records of each log of types (with rule.last_block, the
// system log's last block alone), merged as ReadMerged merges them, without
// playing the logs back whole: each log's framing is walked as the library's
// readers walk it, to find where its last records begin, and only those bytes
// are played back. *found gets how many records the logs hold (as ReadMerged
// would give them), samples[type] each log's timed records as OffsetSample
// takes them. False, having played nothing back, where that would not give
// what ReadMerged gives: a log with bytes that are no whole record, a log
// that cannot be opened, or (with rule.timeline) one whose clock goes back,
// so that its last records need not be the merge's last.
bool ReadMergedTails(Logs& logs, const std::string& guid, const std::vector<int>& types,
                     const MergeRule& rule, size_t keep, const MergedVisit& emit,
                     std::vector<LogRead>* reads, OffsetSample samples[], size_t* found);

// The recording machine's offset for the session from its logs of types, each
// read once on a thread of its own; the reads' results in *reads.
std::optional<int64_t> SessionOffset(Logs& logs, const Session* session, const std::string& guid,
                                     const std::vector<int>& types, int64_t now,
                                     std::vector<LogRead>* reads);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_MODEL_MERGED_LOGS_H_
