/* vqlog.h: the public interface of DEVezIva, the session-log library.
 *
 * One header for the Windows DLL (DEVezIva.dll) and the Linux shared object
 * (libdeveziva.so). It compiles as C and as C++.
 *
 * A host names a root folder once (dlVQLogInitData), hands the library one
 * record at a time (dlVQLogWrite), plays a log back into a window of its own,
 * one WM_LOG_RECORD message per record (dlVQLogRead), and clears old sessions
 * (dlVQLogClear). All text is zero-terminated ANSI text in the system code page
 * (UTF-8 on Linux).
 *
 * Threads: every export may be called from any thread at any time, also while
 * other threads of the process, or other processes, use the same log folder.
 * - A write that returns 1 is stored whole; concurrent writes to one session,
 *   one log or the index each land whole, in some order.
 * - Power loss: a write that replaces a file (the index rewritten, the system
 *   block) is on the disk before it returns 1, so a machine that loses power
 *   keeps the old or the new version. Appends (a session's start, its
 *   records) and a finish are not flushed: a power cut may lose the last of
 *   them that returned 1, or leave a torn record at a log's end, which readers
 *   pass over and the next write cuts off. Never a record changed, nor one
 *   written before them lost.
 * - Each export works in the log folder that is current when it starts:
 *   dlVQLogInitData replaces the folder in one step for all threads, and a
 *   call already running finishes in the folder it began in.
 * - Each thread has its own viewer window: a read delivers its records only to
 *   the window it was given, on the calling thread (on Windows, SendMessageA to
 *   a window of another thread waits until that thread handles the message, so
 *   readers normally pass windows of their own thread). A read nested in
 *   another on the same thread, from its window procedure, takes the window
 *   over for the rest of the outer read as well.
 * - A window procedure, a debug sink (Linux) or a debugger hook (Windows) may
 *   call any export, on any thread: no lock of the library is held while a
 *   record is delivered or a debugger line is written, and a thread that holds
 *   a lock may take it again.
 * - On Linux, once dlVQLogSetDebugSink or dlVQLogDestroyWindow returns, the
 *   old sink or procedure is no longer running on another thread (unless the
 *   call itself came from inside a sink or window procedure, which does not
 *   wait), so its context may be freed.
 *
 * Session GUIDs that differ only in the letter case of A-Z name one session:
 * one section of the index and one session folder. On Windows that folder is
 * named as its first writer spelled the GUID; on Linux, whose folders tell
 * letter case apart, it is the GUID with a-z in upper case.
 */
#ifndef DEVEZIVA_VQLOG_H_
#define DEVEZIVA_VQLOG_H_

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#define VQLOG_CALL __cdecl
#else
#define VQLOG_CALL
#endif

#if defined(_WIN32)
#define VQLOG_EXPORT
#elif defined(DEVEZIVA_BUILDING)
#define VQLOG_EXPORT __attribute__((visibility("default")))
#else
#define VQLOG_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Log types: the first argument of dlVQLogWrite and dlVQLogRead. Only the low
 * 16 bits of that argument count (65539 acts as LOG_MESSAGE). */
enum LogType {
  LOG_INDEX = 0,   /* session index, records are SessionRecord */
  LOG_CONSULT = 1, /* consultation text */
  LOG_SYSTEM = 2,  /* system data block, replaced on every write */
  LOG_MESSAGE = 3, /* chat line */
  LOG_TRANS = 4,   /* file-transfer line with a code */
  LOG_HISTORY = 5, /* history line */
  LOG_DEBUG = 6    /* debug-trace line with a code */
};

/* The window message that carries one record to the viewer window:
 * wParam holds the log type in its upper 16 bits, lParam the record's address.
 * The record lives only while the message is handled. */
#define WM_LOG_RECORD 3024 /* WM_USER + 2000 */

/* The record of LOG_INDEX. On a write, guid is required; a null text leaves its
 * key untouched. The library fills in startTime (start record, finished == 0)
 * or finishTime (finish record). As delivered, every text but finishText points
 * to a zero-terminated text, empty when its key is missing. */
typedef struct SessionRecord {
  const char* guid;
  const char* ownerId;
  const char* agentPc;
  const char* agentIp;
  const char* agentOs;
  int32_t finished;
  int32_t stepTrace;
  int64_t startTime;      /* seconds since 1970-01-01 00:00:00 UTC */
  int64_t finishTime;     /* same unit, 0 when not finished */
  const char* startText;  /* "Wed Jan 02 02:03:55 1980\n", local time */
  const char* finishText; /* same form, null when finishTime is 0 */
  const char* remoteMode;
  const char* remoteType;
  int32_t reserved[2];
} SessionRecord;

/* The record of log types 1 to 6. For LOG_SYSTEM, text is a block of value
 * bytes; for the other types a zero-terminated text. For LOG_TRANS and
 * LOG_DEBUG, value carries a code in its low 16 bits. As delivered, guid is
 * null, reserved is 0 and text holds the stored bytes followed by a zero byte. */
typedef struct LogEntry {
  const char* guid;
  const char* text;
  int32_t value;
  int32_t reserved;
} LogEntry;

#ifdef _WIN32
typedef HWND VQLOG_WINDOW;
#else
/* POSIX stand-ins for what Windows provides: a window that receives records
 * and a place for the library's debugger lines. */
typedef void* VQLOG_WINDOW;
typedef intptr_t (*VQLOG_WINDOW_PROC)(VQLOG_WINDOW window, unsigned int message, uintptr_t wParam,
                                      intptr_t lParam, void* context);
typedef void (*VQLOG_DEBUG_SINK)(const char* text, void* context);

/* Returns a new window whose messages go to proc, called synchronously on the
 * calling thread; NULL if proc is NULL. Handles are never reused. */
VQLOG_EXPORT VQLOG_WINDOW VQLOG_CALL dlVQLogCreateWindow(VQLOG_WINDOW_PROC proc, void* context);
/* Returns 1 if window was a live window (it is gone now), else 0. A procedure
 * may destroy its own window while it handles a message. */
VQLOG_EXPORT int VQLOG_CALL dlVQLogDestroyWindow(VQLOG_WINDOW window);
/* Receives every debugger line exactly as the Windows build writes it with
 * OutputDebugStringA. NULL restores the default, which writes to standard
 * error when VQLOG_DEBUG is set and not empty, and discards otherwise. */
VQLOG_EXPORT void VQLOG_CALL dlVQLogSetDebugSink(VQLOG_DEBUG_SINK sink, void* context);
#endif

/* Moves the log folder to root followed by "\VQLog" ("/VQLog" on Linux) and
 * clears expired sessions there. Ignored when root is null, does not exist, or
 * is longer than 242 characters. */
VQLOG_EXPORT void VQLOG_CALL dlVQLogInitData(const char* root);

/* Hands one record to the writer of its log type: a SessionRecord (writable)
 * for LOG_INDEX, a LogEntry for types 1 to 6. Returns 1 on success, 0 on
 * failure; a type outside 0 to 6 writes nothing and returns 1. */
VQLOG_EXPORT int32_t VQLOG_CALL dlVQLogWrite(int32_t type, void* record);

/* Plays one log back into window, one WM_LOG_RECORD per record. data is, for
 * LOG_INDEX, null (all sessions) or the address of an int32_t calendar time
 * (the sessions that started on its local calendar day); for types 1 to 6 the
 * session GUID. Returns the number of records delivered, or -1. */
VQLOG_EXPORT int32_t VQLOG_CALL dlVQLogRead(int32_t type, const void* data, VQLOG_WINDOW window);

/* Clears the sessions older than days days; a negative number clears the whole
 * log. Returns the number of sessions cleared, 0 after clearing everything, or
 * -1 when there is no index, or when the index cannot be written: then nothing
 * is cleared, and every session stays listed with its logs. */
VQLOG_EXPORT int32_t VQLOG_CALL dlVQLogClear(int32_t days);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The record layouts are part of the ABI. */
#ifdef __cplusplus
#define VQLOG_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VQLOG_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
VQLOG_STATIC_ASSERT(sizeof(SessionRecord) == 104, "SessionRecord size");
VQLOG_STATIC_ASSERT(offsetof(SessionRecord, finished) == 40, "finished");
VQLOG_STATIC_ASSERT(offsetof(SessionRecord, stepTrace) == 44, "stepTrace");
VQLOG_STATIC_ASSERT(offsetof(SessionRecord, startTime) == 48, "startTime");
VQLOG_STATIC_ASSERT(offsetof(SessionRecord, finishTime) == 56, "finishTime");
VQLOG_STATIC_ASSERT(offsetof(SessionRecord, startText) == 64, "startText");
VQLOG_STATIC_ASSERT(offsetof(SessionRecord, remoteMode) == 80, "remoteMode");
VQLOG_STATIC_ASSERT(offsetof(SessionRecord, reserved) == 96, "reserved");
VQLOG_STATIC_ASSERT(sizeof(LogEntry) == 24, "LogEntry size");
VQLOG_STATIC_ASSERT(offsetof(LogEntry, value) == 16, "value");
VQLOG_STATIC_ASSERT(offsetof(LogEntry, reserved) == 20, "reserved");
#elif defined(_WIN32) && UINTPTR_MAX == 0xFFFFFFFFu
/* 32-bit Windows aligns 64-bit integers to 8 bytes inside a structure. */
VQLOG_STATIC_ASSERT(sizeof(SessionRecord) == 72, "SessionRecord size");
VQLOG_STATIC_ASSERT(offsetof(SessionRecord, finished) == 20, "finished");
VQLOG_STATIC_ASSERT(offsetof(SessionRecord, stepTrace) == 24, "stepTrace");
VQLOG_STATIC_ASSERT(offsetof(SessionRecord, startTime) == 32, "startTime");
VQLOG_STATIC_ASSERT(offsetof(SessionRecord, finishTime) == 40, "finishTime");
VQLOG_STATIC_ASSERT(offsetof(SessionRecord, startText) == 48, "startText");
VQLOG_STATIC_ASSERT(offsetof(SessionRecord, remoteMode) == 56, "remoteMode");
VQLOG_STATIC_ASSERT(offsetof(SessionRecord, reserved) == 64, "reserved");
VQLOG_STATIC_ASSERT(sizeof(LogEntry) == 16, "LogEntry size");
VQLOG_STATIC_ASSERT(offsetof(LogEntry, value) == 8, "value");
VQLOG_STATIC_ASSERT(offsetof(LogEntry, reserved) == 12, "reserved");
#endif

#endif /* DEVEZIVA_VQLOG_H_ */
