// What a report keeps of each session between its runs, in its folder, so
// that a run again over the same logs reads only the logs of the sessions
// that changed and builds its index without holding every session's texts:
// per session, what its page was made from and its part of the index page.
#ifndef DEVEZIVA_CLI_REPORT_STATE_H_
#define DEVEZIVA_CLI_REPORT_STATE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/ship_host.h"

namespace vqlog::cli {

// The file in the report's folder that keeps it.
constexpr char kReportStateName[] = ".vqlog-report-state";

// One session's part of the report.
struct SessionPart {
  std::string guid;
  // What its page (and export) were made from and how they lay on disk
  // after: equal stamps mean that the page is still what this run would
  // write. "" matches nothing.
  std::string stamp;
  size_t records = 0, files = 0;
  // The index page's pieces, each JSON made safe for a <script> element:
  // its record texts for the search (a string), its transfers and its debug
  // errors (arrays).
  std::string texts, transfers, errors;
};

// The pieces of SessionPart that a pass over the state reads.
enum PartPiece { kTexts = 1, kTransfers = 2, kErrors = 4 };

// The state as a run writes it: into a new file of the folder, session by
// session, read back in the same order for the index page, then kept as
// kReportStateName. Every method throws Failure when the file cannot be
// written or read.
class StateWriter {
 public:
  explicit StateWriter(OwnFolder& folder);
  ~StateWriter();  // removes the file unless kept
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;

  void Add(const SessionPart& part);

  // Calls visit with each session's part in the order added, with only the
  // pieces named filled.
  template <typename Visit>
  void Each(int pieces, Visit visit) {
    Rewind();
    SessionPart part;
    while (Next(pieces, &part)) visit(part);
  }

  // Ends the file with the stamp of the index page and keeps it as
  // kReportStateName.
  void Keep(const std::string& index_stamp);

 private:
  void Rewind();
  bool Next(int pieces, SessionPart* part);

  OwnFolder& folder_;
  std::string name_;
  std::FILE* file_ = nullptr;
  int64_t read_at_ = 0;  // where the next Next reads
};

// The state that an earlier run kept, looked up by GUID; empty when there is
// none or it cannot be read as a whole.
class EarlierState {
 public:
  explicit EarlierState(OwnFolder& folder);
  ~EarlierState();
  EarlierState(const EarlierState&) = delete;
  EarlierState& operator=(const EarlierState&) = delete;

  // The part kept for guid when its stamp is stamp; false otherwise.
  bool Find(const std::string& guid, const std::string& stamp, SessionPart* part);

  const std::string& index_stamp() const { return index_stamp_; }

 private:
  // Where each session's part lies, by hashes of its GUID and stamp, so
  // that a hundred thousand sessions take a few megabytes; a match is then
  // checked against the file's own bytes.
  struct Place {
    uint64_t guid = 0, stamp = 0;
    int64_t offset = 0;  // of its header line
    bool operator<(const Place& other) const { return guid < other.guid; }
  };
  std::FILE* file_ = nullptr;
  std::vector<Place> places_;  // sorted by guid
  std::string index_stamp_;
};

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_REPORT_STATE_H_
