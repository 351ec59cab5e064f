// The reader of the session index "VQIndex.db": plays every session (or the
// sessions of one local calendar day) back to the viewer window, one
// SessionRecord per session, in file order.
#ifndef DEVEZIVA_INDEX_INDEX_READER_H_
#define DEVEZIVA_INDEX_INDEX_READER_H_

#include <cstdint>
#include <ctime>
#include <string>

namespace vqlog {

// Sends one WM_LOG_RECORD per section that has a nonzero, convertible start
// time to the viewer window. data is null (all sessions) or the address of an
// int32_t calendar time whose local calendar date selects the sessions that
// started on it. The record and the texts it points to live only while the
// message is handled.
//
// Sections are skipped, each with a debugger line and without taking a
// number: a name longer than 127 characters ("SystemException: Invalid
// session GUID."), no start time or one that cannot be converted to local time
// ("SystemException: found not StartRemoteTime."), a start outside the day
// ("VQLoad_IndexLog, Filtered Data.").
//
// Returns the number of sessions delivered; -1 when the index is missing,
// empty or without sections, when no session was delivered, or when the
// viewer window was gone before a send (the sessions sent stay sent).
// REQUIRES: the log folder exists and the viewer window has been set.
int32_t VQLoad_IndexLog(const void* data);

// The readable time text of a local-time breakdown, "Wed Jan 02 02:03:55
// 1980\n": English weekday and month, every two-digit field with a leading
// zero (the day of the month included), the year in at least four digits.
std::string FormatTimeText(const std::tm& local);
// The same text appended to *text.
void AppendTimeText(const std::tm& local, std::string* text);

// True when two local-time breakdowns lie on the same calendar day: the same
// year, month and day of the month.
bool IsSameDay(const std::tm& a, const std::tm& b);

}  // namespace vqlog

#endif  // DEVEZIVA_INDEX_INDEX_READER_H_
