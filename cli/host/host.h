// What vqlog needs from the operating system to be a host of the library: a
// window that receives the records, the library's debugger lines, the system's
// text encoding and local time. host_win32.cpp and host_posix.cpp implement
// it; everything else in vqlog is portable.
#ifndef DEVEZIVA_CLI_HOST_H_
#define DEVEZIVA_CLI_HOST_H_

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
// ANSI code page on Windows; on Linux character by character as
// Utf8OrLatin1 does. After SetTextEncoding, decoded from that encoding, each
// byte that is no character of it replaced by U+FFFD.
std::string SystemTextToUtf8(std::string_view text);

// The encoding that the logs' texts are read in, by name ("cp1251",
// "windows-1252", "utf-8", "latin1"; on Windows a code page number or cpNNNN).
// False, with reason, for an encoding that the system cannot convert.
bool SetTextEncoding(const std::string& name, std::string* reason);

// Whether the stream is a terminal, and its width in columns (0 when it is
// none or the width is unknown).
bool IsTerminal(std::FILE* stream);
int TerminalWidth(std::FILE* stream);

// Whether writes to stream failed (last with errno error) because the reader
// of its pipe went away (head, Select-Object -First): no fault of ours.
bool ReaderWentAway(std::FILE* stream, int error);

// A pager that reads what is written to the stream it returns: the command
// run by the system's shell. Null when it cannot start. ClosePager waits for
// it to end. DefaultPager is "less -FRX" where less is the norm, else empty.
std::FILE* OpenPager(const std::string& command);
void ClosePager(std::FILE* pager);
std::string DefaultPager();

// The current calendar time in seconds since 1970-01-01 00:00:00 UTC.
int64_t Now();

// The local-time breakdown of a calendar time. False when it has none.
bool LocalTime(int64_t time, std::tm* local);

// The calendar time of a local-time breakdown, normalised as mktime does.
// False when it has none.
bool CalendarTimeOfLocal(const std::tm& local, int64_t* time);

// True on Windows, where commands are taken in any case, /? asks for help
// and the help names variables as %NAME%.
extern const bool kWindows;

// The program's arguments after its name, as UTF-8: on Windows read from the
// UTF-16 command line, so that any character arrives whatever the ANSI code
// page; elsewhere argv as given.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// An environment variable as UTF-8, or "" when it is unset.
std::string EnvironmentText(const char* name);

// Standard output and error carry UTF-8 with plain line feeds. On Windows a
// console receives them as whole lines in UTF-16 (WriteConsoleW), so that
// every character shows whatever the console's code page; a file or pipe
// receives the bytes, buffered.
void PrepareOutput();

// Whether stream, a terminal, shows colour: on Windows when the console's
// escape-sequence processing could be turned on; true elsewhere.
bool TerminalShowsColor(std::FILE* stream);

// Readers of text on this platform: on Windows, text written to a file or
// pipe gets CR LF line ends, and with bom it starts with the UTF-8 byte order
// mark (on every platform). A console or terminal is left as it is.
void UseTextOutput(std::FILE* stream, bool bom);

// Opens the file at a UTF-8 path as std::fopen does (on Windows through the
// wide API, so that any name works).
std::FILE* OpenFile(const std::string& path, const char* mode);

// A UTF-8 path as std::filesystem and the streams take it, and back.
std::filesystem::path FileSystemPath(const std::string& path);
std::string Utf8Path(const std::filesystem::path& path);

// A spelling of the existing folder path that the library can open: the
// library takes paths in the ANSI code page. On Windows a path that holds a
// character beyond ASCII is given as its short (8.3) form when that is
// ASCII, else in the ANSI code page when that can spell it; "" when neither
// can. Elsewhere path itself.
std::string LibraryPath(const std::string& path);

// Paths below are UTF-8; on Windows a path that is no UTF-8 is taken in the
// ANSI code page, as the library spells the paths it gives.

// Whether path names an existing folder.
bool FolderExists(const std::string& path);

// Creates one folder. False if it could not be created.
bool MakeFolder(const std::string& path);

// What vqlog can tell of a file before or after the library read it.
struct FileState {
  bool exists = false;     // a file or folder of that name exists
  bool is_folder = false;  // it is a folder
  int64_t size = 0;        // its size in bytes, for a file
};
FileState StateOf(const std::string& path);

// Removes a file; true when it is gone or was never there.
bool RemoveFileIfAny(const std::string& path);

// A new empty folder of vqlog's own in the system's temporary folder, or
// empty when none can be made. Its name holds the process number: the folders
// that vqlog processes no longer running left behind (killed, or their
// terminal closed) are removed first, only this user's own.
std::string MakeTemporaryFolder();

// Removes path and everything beneath it; a folder of vqlog's own only.
void RemoveTree(const std::string& path);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_HOST_H_
