// The writers of the session index "VQIndex.db" (index_format.h): one
// section per session, named by its GUID, holding its start and finish times,
// its trace flag and six texts from the host.
#ifndef DEVEZIVA_INDEX_INDEX_WRITER_H_
#define DEVEZIVA_INDEX_INDEX_WRITER_H_

#include <cstdint>

#include "vqlog.h"

namespace vqlog {

// Records a session's start (record->finished == 0) or finish, creates the
// session folder and stores the time it wrote in record->startTime or
// record->finishTime. A start deletes any earlier section of the GUID first.
// Returns 1, or 0 when the GUID is null or unusable (index and disk untouched),
// when the session folder cannot be had or a write of the index fails.
// REQUIRES: record is not null; the log folder exists.
int32_t VQSave_IndexLog(SessionRecord* record);
// The same; *index_looked tells whether it looked at the index (a record it
// refuses first does not), and then *index_existed whether the index was there
// before this record, so that the caller needs no look of its own.
int32_t VQSave_IndexLog(SessionRecord* record, bool* index_looked, bool* index_existed);

// Enters a traced session in the index when its section lacks STEP_TRACE:
// writes REMOTE_STIME (now) and STEP_TRACE "1" and creates the session folder.
// Does nothing for a null or unusable GUID. Reports nothing.
void EnsureSessionStart(const char* guid);

// Removes the new files that writers of the index killed part way left in
// the log folder ("VQIndex.db.<pid>.<random>.new"): only those of processes
// that are gone, or older than an hour. Takes the index lock. Reports nothing.
void RemoveIndexLeftovers();

}  // namespace vqlog

#endif  // DEVEZIVA_INDEX_INDEX_WRITER_H_
