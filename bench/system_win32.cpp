/*
 * Windows side of the same system calls: file appends, a message window that counts records,
 * memory figures, child processes and the system's own profile functions. The locked appends pass
 * their handle to LockWriteClose, which checks, locks, writes and closes it. A failed append
 * aborts the process, while RunChild and the profile functions report failure as false.
 */
#include <windows.h>

#include <psapi.h>

#include <cstdlib>
#include <filesystem>

#include "system.h"

namespace vqlog::bench {
namespace {

// The counter is found through the window's user data, which is still empty for messages that
// arrive while CreateWindowExA runs, hence the null test. Messages other than WM_LOG_RECORD need
// DefWindowProcA, or the window could not even be created.
LRESULT CALLBACK CountRecord(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_LOG_RECORD) {
    auto* counter = reinterpret_cast<CountingWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (counter != nullptr) counter->Received();
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

const char kWindowClass[] = "DEVezIvaBenchViewer";

PROCESS_MEMORY_COUNTERS MemoryCounters() {
  PROCESS_MEMORY_COUNTERS counters = {};
  // The size has to be set before the call, which uses it to tell the structure's version.
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters;
}

}  // namespace

CountingWindow::CountingWindow() {
  // The static runs the registration once per process, at the first window; registering the same
  // class name again would fail.
  static bool registered = [] {
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = &CountRecord;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = kWindowClass;
    return RegisterClassA(&window_class) != 0;
  }();
  if (!registered) std::abort();
  // HWND_MESSAGE makes a message-only window: it is never shown and receives no broadcasts.
  window_ = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
  SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// DestroyWindow works only on the thread that created the window, so construct and destroy the
// object on the same one.
CountingWindow::~CountingWindow() { DestroyWindow(window_); }

void BareAppend(const std::string& path, const void* bytes, size_t size) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) std::abort();
  // A handle opened with GENERIC_WRITE starts at offset 0; without this move the bytes would
  // overwrite the beginning of the file.
  SetFilePointer(file, 0, nullptr, FILE_END);
  DWORD written = 0;
  // A size beyond 32 bits is caught as well: 4294967297 is cut to 1 by the cast, 1 byte is
  // written, and 1 differs from size.
  if (!WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) || written != size) {
    std::abort();
  }
  CloseHandle(file);
}

namespace {

void LockWriteClose(HANDLE file, const void* bytes, size_t size) {
  if (file == INVALID_HANDLE_VALUE) std::abort();
  OVERLAPPED beyond = {};
  // The lock covers one byte at offset 0x7FFFFFFF00000000, far beyond the data. Windows enforces
  // locks on the bytes they cover, so a lock on the data itself would also block readers. It holds
  // back only those who lock the same byte.
  beyond.OffsetHigh = 0x7FFFFFFF;
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &beyond)) std::abort();
  DWORD written = 0;
  if (!WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) || written != size) {
    std::abort();
  }
  CloseHandle(file);
}

// FILE_APPEND_DATA without FILE_WRITE_DATA sends each write to the end of the file. OPEN_ALWAYS
// creates a missing file, and FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, not its target.
HANDLE OpenToAppend(const std::string& path) {
  return CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

void LockedAppend(const std::string& path, const void* bytes, size_t size) {
  LockWriteClose(OpenToAppend(path), bytes, size);
}

void LockedAppendInFolder(const std::string& folder, const std::string& name, const void* bytes,
                          size_t size) {
  // CreateFileA opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE dir = CreateFileA(
      folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE) std::abort();
  // The file by its path beneath the held folder, as the library opens it.
  LockWriteClose(OpenToAppend(folder + "\\" + name), bytes, size);
  CloseHandle(dir);
}

int64_t ResidentBytes() { return static_cast<int64_t>(MemoryCounters().WorkingSetSize); }
int64_t PeakResidentBytes() { return static_cast<int64_t>(MemoryCounters().PeakWorkingSetSize); }

bool RunChild(const std::string& program, const std::vector<std::string>& args, int64_t* peak_kb) {
  std::string command = "\"" + program + "\"";
  // The quotes keep an argument with spaces in one piece. Nothing is escaped, so an argument must
  // not contain a quote or end in a backslash.
  for (const std::string& arg : args) command += " \"" + arg + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  // Starts as a failure, so the child does not count as successful if its exit code cannot be
  // read.
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  if (peak_kb != nullptr) {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    // Wine keeps no counters of a process that has ended: 0, unknown.
    bool known = GetProcessMemoryInfo(process.hProcess, &counters, sizeof counters) &&
                 counters.PeakWorkingSetSize > 0;
    *peak_kb = known ? static_cast<int64_t>(counters.PeakWorkingSetSize / 1024) : -1;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code == 0;
}

namespace {

// Under Wine the temporary folder is the prefix's own, whatever the
// environment says: DEVEZIVA_BENCH_TMP names another (bench/run-all's).
std::filesystem::path TemporaryFolder() {
  const char* folder = std::getenv("DEVEZIVA_BENCH_TMP");
  // An empty variable counts as unset.
  if (folder != nullptr && *folder != '\0') return folder;
  return std::filesystem::temp_directory_path();
}

}  // namespace

std::string MakeRunFolder() {
  std::string folder =
      (TemporaryFolder() / ("deveziva-bench-" + std::to_string(GetCurrentProcessId()))).string();
  std::filesystem::create_directories(folder);
  return folder;
}

std::string ProgramPath() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // The returned length leaves out the terminating zero.
  return std::string(path, length);
}

bool HaveRealProfileFunctions() { return true; }

bool RealWriteString(const char* section, const char* key, const char* value,
                     const std::string& path) {
  return WritePrivateProfileStringA(section, key, value, path.c_str()) != FALSE;
}

bool RealDeleteSection(const char* section, const std::string& path) {
  // Null in place of the key lines removes the section instead of rewriting it.
  return WritePrivateProfileSectionA(section, nullptr, path.c_str()) != FALSE;
}

}  // namespace vqlog::bench
