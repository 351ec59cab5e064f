// The writers of the six record logs: one record per call, appended whole to
// the session's file (the system block replaces its file as a whole).
#ifndef DEVEZIVA_RECORDS_RECORD_WRITER_H_
#define DEVEZIVA_RECORDS_RECORD_WRITER_H_

#include <cstdint>

#include "vqlog.h"

namespace vqlog {

// Each returns 1 when the record is in the file, else 0 with the file exactly
// as it was (a log that a failed first write created stays, empty: another
// writer may have opened it meanwhile). Writers of one log, in any processes
// and threads, append one at a time under the file's lock; a log is created
// without ever emptying one that another writer has just created. Before it
// appends, the consultation writer cuts off a torn record that a writer
// killed part way left at the end. A log or session folder that is a link,
// or a log that another name also reaches, is refused: 0. Bad input writes nothing and returns 0: a
// null text or GUID, a GUID that the index writer would refuse, a text too long for its record, a
// negative system size. The consultation writer creates the session folder;
// the debug writer enters the session in the index (EnsureSessionStart); the
// others need the folder to exist. REQUIRES: entry is not null; the log folder
// exists.
int32_t VQSave_ConsultLog(const LogEntry* entry);
int32_t VQSave_SystemLog(const LogEntry* entry);
int32_t VQSave_MessageLog(const LogEntry* entry);
int32_t VQSave_TransFTPLog(const LogEntry* entry);
int32_t VQSave_HistoryLog(const LogEntry* entry);
int32_t VQSave_DebugLog(const LogEntry* entry);

}  // namespace vqlog

#endif  // DEVEZIVA_RECORDS_RECORD_WRITER_H_
