// The Windows host: a message-only window, debugger lines caught in-process,
// text in the ANSI code page.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/wide_win32.h"
#include "output/format.h"

namespace vqlog::cli {
namespace {

// Gives the command line its Windows services: a hidden window that hands log messages to a
// ViewerWindow, capture of debug text, decoding to UTF-8, time, pager pipes, files and temporary
// folders. Two globals carry state between calls: EchoDebugLines sets the flag that the exception
// handler reads, and SetTextEncoding picks the code page that SystemTextToUtf8 decodes with, so it
// has to run before the text is converted. File paths go through WidePath to the wide calls, and
// MakeTemporaryFolder uses RemoveTree on folders whose process has ended.
constexpr char kViewerClass[] = "DEVezIvaVqlogViewer";

// Messages sent while CreateWindowExA is still running find no user data yet, so viewer is null
// and they take the default path.
LRESULT CALLBACK ViewerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* viewer = reinterpret_cast<ViewerWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (viewer != nullptr && message == WM_LOG_RECORD) {
    viewer->Receive(message, static_cast<uintptr_t>(wparam), static_cast<intptr_t>(lparam));
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

bool g_echo = false;

// OutputDebugStringA raises DBG_PRINTEXCEPTION_C with the text's length and
// address; continuing the exception tells it that a debugger took the text.
LONG WINAPI CatchDebugText(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (g_echo) {
    WriteDebugLine(stderr, reinterpret_cast<const char*>(record->ExceptionInformation[1]));
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

const char kPathSeparator = '\\';

ViewerWindow::ViewerWindow() {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = ViewerProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kViewerClass;
  RegisterClassA(&window_class);  // fails harmlessly when registered already
  HWND window =
      CreateWindowExA(0, kViewerClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (window == nullptr) return;
  // The window procedure gets its object from this slot, so the ViewerWindow must stay at one
  // address for as long as the window lives.
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  window_ = window;
}

ViewerWindow::~ViewerWindow() {
  if (window_ != nullptr) DestroyWindow(window_);
}

void EchoDebugLines(bool echo) {
  g_echo = echo;
  // The static makes the first call install the handler, at the front of the chain, and later
  // calls only change g_echo. From then on debug text is taken even when echo is false; it is just
  // not printed.
  static PVOID handler = AddVectoredExceptionHandler(1, CatchDebugText);
  (void)handler;
}

// CP_ACP is 0, the value SetTextEncoding uses for "not found", so a successful call there never
// stores it.
UINT g_code_page = CP_ACP;

std::string SystemTextToUtf8(std::string_view text) { return Utf8Of(Widen(text, g_code_page)); }

// Turns an encoding name into a code page number by trying UTF-8, Latin-1, ISO 8859-N, the table
// and then a plain number. g_code_page changes only on success; a failed call leaves the earlier
// choice in force.
bool SetTextEncoding(const std::string& name, std::string* reason) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  UINT code_page = 0;
  if (lower == "utf-8" || lower == "utf8") {
    code_page = CP_UTF8;
  } else if (lower == "latin1" || lower == "latin-1") {
    code_page = 28591;
  } else if (lower.rfind("iso-8859-", 0) == 0 || lower.rfind("iso8859-", 0) == 0) {
    // ISO 8859-N is code page 28590 + N on Windows.
    std::string part = lower.substr(lower.find('-', 4) + 1);
    // Searching from index 4 skips the dash of "iso-", so "iso-8859-15" and "iso8859-15" both
    // leave "15", which gives 28605.
    if (!part.empty() && part.size() <= 2 &&
        part.find_first_not_of("0123456789") == std::string::npos) {
      code_page = 28590 + static_cast<UINT>(std::stoul(part));
    }
  } else {
    // The names iconv gives the code pages that Windows has under a number.
    static const struct {
      const char* name;
      UINT code_page;
    } kNamed[] = {{"koi8-r", 20866}, {"koi8r", 20866},     {"koi8-u", 21866},  {"koi8u", 21866},
                  {"shift_jis", 932}, {"sjis", 932},        {"gbk", 936},       {"gb2312", 936},
                  {"big5", 950},      {"euc-kr", 51949},    {"euc-jp", 20932},  {"macintosh", 10000},
                  {"us-ascii", 20127}, {"ascii", 20127}};
    for (const auto& named : kNamed) {
      if (lower == named.name) code_page = named.code_page;
    }
    // At most one prefix is removed: "windows-1252" becomes "1252" and "cp437" becomes "437". A
    // bare "1252" is accepted as it is.
    for (const char* prefix : {"windows-", "cp", "ibm"}) {
      if (lower.rfind(prefix, 0) == 0) {
        lower.erase(0, std::strlen(prefix));
        break;
      }
    }
    // Names found in the table contain letters and fail this test, so their number stands. Five
    // digits at most keep std::stoul from throwing on overflow.
    if (!lower.empty() && lower.size() <= 5 &&
        lower.find_first_not_of("0123456789") == std::string::npos) {
      code_page = static_cast<UINT>(std::stoul(lower));
    }
  }
  if (code_page == 0 || !IsValidCodePage(code_page)) {
    *reason = "no such code page on this system";
    return false;
  }
  g_code_page = code_page;
  return true;
}

std::FILE* OpenPager(const std::string& command) { return _popen(command.c_str(), "wb"); }

void ClosePager(std::FILE* pager) { _pclose(pager); }

// A Windows console has no pager of its own that keeps colour; $PAGER names one.
std::string DefaultPager() { return std::string(); }

// The 64-bit forms: 32-bit builds may define time_t in 32 bits.
int64_t Now() { return static_cast<int64_t>(_time64(nullptr)); }

bool LocalTime(int64_t time, std::tm* local) {
  __time64_t t = static_cast<__time64_t>(time);
  return _localtime64_s(local, &t) == 0;
}

bool CalendarTimeOfLocal(const std::tm& local, int64_t* time) {
  // _mktime64 normalises the fields it is given, so it works on a copy.
  std::tm copy = local;
  __time64_t t = _mktime64(&copy);
  if (t == -1) return false;
  *time = static_cast<int64_t>(t);
  return true;
}


bool ReaderWentAway(std::FILE* stream, int error) {
  if (error == EPIPE) return true;
  // The C runtime gives a closed pipe as EINVAL: ask the pipe itself, with a
  // write of nothing, which fails once its reader is gone.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  // An error on a disk file or a console is never taken for a reader that left.
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_PIPE) return false;
  DWORD written = 0;
  if (WriteFile(handle, "", 0, &written, nullptr)) return false;
  DWORD last = GetLastError();
  return last == ERROR_NO_DATA || last == ERROR_BROKEN_PIPE;
}

bool FolderExists(const std::string& path) {
  DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it must be ruled out
  // first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeFolder(const std::string& path) {
  return CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0;
}

FileState StateOf(const std::string& path) {
  FileState state;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return state;
  state.exists = true;
  state.is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The cast comes before the shift because a 32-bit value cannot be shifted by 32. High 1 and low
  // 5 give 4294967301.
  state.size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return state;
}


bool RemoveFileIfAny(const std::string& path) {
  if (DeleteFileW(WidePath(path).c_str())) return true;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string MakeTemporaryFolder() {
  wchar_t base[MAX_PATH + 1] = {};
  DWORD length = GetTempPathW(MAX_PATH + 1, base);
  // A result above MAX_PATH is the size that would have been needed, and base then holds no path.
  if (length == 0 || length > MAX_PATH) return std::string();
  // The library is pointed at the copy: a spelling that it can open.
  std::string prefix = LibraryPath(Utf8Of(std::wstring_view(base, length)));
  if (prefix.empty()) return std::string();
  if (prefix.back() != '\\') prefix += '\\';
  // What vqlog processes that have ended left behind ("vqlog-PID-TICK").
  WIN32_FIND_DATAW entry;
  HANDLE listing = FindFirstFileW(WidePath(prefix + "vqlog-*").c_str(), &entry);
  if (listing != INVALID_HANDLE_VALUE) {
    // Paths are collected first and removed after FindClose, so the listing does not change while
    // it is being read.
    std::vector<std::string> gone;
    do {
      std::string name = Utf8Of(entry.cFileName);
      size_t dash = name.find('-', 6);
      // Accepts only real folders with digits between the two dashes: in "vqlog-1234-567" dash is
      // 10 and the PID is "1234". A dash at 6 would mean an empty PID.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
          (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
          dash == std::string::npos || dash == 6 ||
          name.find_first_not_of("0123456789", 6) != dash) {
        continue;
      }
      DWORD pid = static_cast<DWORD>(std::strtoul(name.substr(6, dash - 6).c_str(), nullptr, 10));
      if (pid == 0 || pid == GetCurrentProcessId()) continue;
      HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
      // A process that opens is still running. ERROR_INVALID_PARAMETER means that no process has
      // this PID; after another error, such as access denied, the folder is kept.
      if (process != nullptr) {
        CloseHandle(process);
      } else if (GetLastError() == ERROR_INVALID_PARAMETER) {
        gone.push_back(prefix + name);
      }
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
    for (const std::string& path : gone) RemoveTree(path);
  }
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string path = prefix + "vqlog-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(GetTickCount() + attempt);
    // CreateDirectoryW fails on a name that exists, so the returned folder is new. With PID 1234
    // and tick 5000 the first names are "vqlog-1234-5000" and "vqlog-1234-5001", if the tick
    // stands still.
    if (CreateDirectoryW(WidePath(path).c_str(), nullptr)) return path;
  }
  return std::string();
}

void RemoveTree(const std::string& path) {
  std::wstring wide = WidePath(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // DeleteFileW refuses a read-only file, so the attribute is cleared first.
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wide.c_str());
    return;
  }
  WIN32_FIND_DATAW entry;
  HANDLE listing = FindFirstFileW((wide + L"\\*").c_str(), &entry);
  if (listing != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      // Without this test "." would send the recursion back into the same folder and ".." into its
      // parent.
      if (name != L"." && name != L"..") RemoveTree(Utf8Of(wide + L"\\" + name));
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
  }
  // Works only on an empty folder, hence after the children and after the listing is closed.
  // Failures are not reported, so something may remain.
  RemoveDirectoryW(wide.c_str());
}

}  // namespace vqlog::cli
