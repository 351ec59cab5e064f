// What vqlog needs from the operating system to be a host of the library: a
// window that receives the records, the library's debugger lines, the system's
// text encoding and local time. host_win32.cpp and host_posix.cpp implement
// it; everything else in vqlog is portable.
#ifndef DEVEZIVA_CLI_HOST_H_
#define DEVEZIVA_CLI_HOST_H_

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "vqlog.h"

namespace vqlog::cli {

// The platform's path separator, as the library joins paths.
extern const char kPathSeparator;

// Receives one record of a playback: the message's wParam and lParam. The
// record lives only during the call.
using RecordSink = std::function<void(uintptr_t wparam, intptr_t lparam)>;

// The viewer window: a message-only window on Windows, the library's window
// stand-in on Linux. Records arrive synchronously, inside Read.
class ViewerWindow {
 public:
  ViewerWindow();
  ~ViewerWindow();
  ViewerWindow(const ViewerWindow&) = delete;
  ViewerWindow& operator=(const ViewerWindow&) = delete;

  // False when no window could be made.
  bool ok() const { return window_ != nullptr; }

  // dlVQLogRead(type, data, window), with every record handed to sink while
  // its message is handled. Returns the read's result.
  int32_t Read(int32_t type, const void* data, const RecordSink& sink);

  // Called by the platform's window procedure.
  void Receive(unsigned int message, uintptr_t wparam, intptr_t lparam);

 private:
  VQLOG_WINDOW window_ = nullptr;
  const RecordSink* sink_ = nullptr;
};

// With echo, every debugger line of the library goes to standard error as
// one line; without, they are dropped. On Windows they are caught in-process
// as OutputDebugStringA raises them.
void EchoDebugLines(bool echo);

// Text in the system's ANSI code page as UTF-8: decoded with the Windows
// ANSI code page on Windows; kept when it is valid UTF-8, else read as
// Latin-1, on Linux.
std::string SystemTextToUtf8(std::string_view text);

// The current calendar time in seconds since 1970-01-01 00:00:00 UTC.
int64_t Now();

// The local-time breakdown of a calendar time. False when it has none.
bool LocalTime(int64_t time, std::tm* local);

// The calendar time of a local-time breakdown, normalised as mktime does.
// False when it has none.
bool CalendarTimeOfLocal(const std::tm& local, int64_t* time);

// Standard output and error carry UTF-8 with plain line feeds: on Windows
// without CR, and a console shows them as UTF-8 while vqlog runs.
void PrepareOutput();

// Whether file is a terminal (a console on Windows), for progress lines.
bool IsTerminal(std::FILE* file);

// Whether path names an existing folder.
bool FolderExists(const std::string& path);

// Creates one folder. False if it could not be created.
bool MakeFolder(const std::string& path);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_HOST_H_
