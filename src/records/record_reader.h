// The readers of the six record logs: they play one session's file back into
// the viewer window, one WM_LOG_RECORD per record, in file order.
#ifndef DEVEZIVA_RECORDS_RECORD_READER_H_
#define DEVEZIVA_RECORDS_RECORD_READER_H_

#include <cstdint>

namespace vqlog {

// Each takes the session GUID (the debug reader also the path of an existing
// folder) and returns the number of records delivered, or -1 when none was,
// when the file cannot be opened, or when the viewer window went away part
// way (the transfer and debug readers then return the number delivered so
// far). Only whole records are delivered: a record torn by a writer killed
// part way, or cut short by the end of the file, is passed over, and the
// stamped kinds find the next whole record after it (record_format.h). A
// damaged file never makes a reader read or allocate beyond its bytes. A log
// or session folder that is a link, or a log that another name also
// reaches, is refused as a file that cannot be opened. REQUIRES: data is a zero-terminated text;
// the log folder exists.
int32_t VQLoad_ConsultLog(const void* data);
int32_t VQLoad_SystemLog(const void* data);
int32_t VQLoad_MessageLog(const void* data);
int32_t VQLoad_TransFTPLog(const void* data);
int32_t VQLoad_HistoryLog(const void* data);
int32_t VQLoad_DebugLog(const void* data);

}  // namespace vqlog

#endif  // DEVEZIVA_RECORDS_RECORD_READER_H_
