// One session's record logs read whole, through one handle of its folder:
// for a program that reads many sessions in one process (vqlog's search),
// where a playback per log would open the folder again for every log and
// deliver every record to a window.
#ifndef DEVEZIVA_RECORDS_SESSION_LOGS_H_
#define DEVEZIVA_RECORDS_SESSION_LOGS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "records/record_format.h"

namespace vqlog::records {

// One whole record in a log's bytes: where it begins, its size, and what a
// playback delivers of it (its text as stored, or a block's bytes) with the
// code or a block's size in value.
struct WholeRecord {
  size_t offset = 0;
  size_t size = 0;
  std::string_view text;
  int32_t value = 0;
};

// Finds the whole records of a log of format in its bytes, as the playback
// of the same bytes delivers them: the stamped kinds pass damaged bytes over
// to the next whole record, the others end at a torn tail.
class WholeRecords {
 public:
  WholeRecords(const LogFormat& format, const unsigned char* bytes, size_t size)
      : format_(format), bytes_(bytes), size_(size) {}
  // The next whole record, or false at the end.
  bool Next(WholeRecord* record);

 private:
  const LogFormat& format_;
  const unsigned char* bytes_;
  size_t size_;
  size_t at_ = 0;
};

// The logs of one session, opened as the library's readers open them: the
// folder spelled as the GUID, else the one spelled as its index section, and
// never a link, nor a file that another name also reaches.
class SessionLogs {
 public:
  enum class Result {
    kRead,     // the log's bytes, as far as its length at the open
    kMissing,  // no such log (or no session folder)
    kRefused,  // it is there and cannot be opened or read
  };

  // Opens the session folder of guid in the log folder at log_folder (taken
  // as given). False when there is none that the readers would read.
  // REQUIRES: guid is usable as a session GUID there.
  bool Open(const std::string& log_folder, const std::string& guid);
  // The same in the log folder held open: it stays the one read, however its
  // path is renamed or replaced meanwhile.
  bool Open(const platform::Folder& log_folder, const std::string& guid);
  bool is_open() const { return folder_.is_open(); }

  // Reads the log of type whole into a buffer of this object's, in one read
  // where the system gives it whole: *bytes stays good until the next Read.
  Result Read(uint16_t type, std::string_view* bytes);

 private:
  platform::Folder folder_;
  std::unique_ptr<unsigned char[]> buffer_;
  size_t capacity_ = 0;
};

}  // namespace vqlog::records

#endif  // DEVEZIVA_RECORDS_SESSION_LOGS_H_
