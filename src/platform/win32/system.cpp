// The debugger, windows, the library's own folder, text conversion and
// dynamic libraries over the Windows API.
#include <windows.h>

#include <time.h>

#include <ctime>

#include "platform/platform.h"

namespace vqlog::platform {

const bool kNamesKeepLetterCase = false;
const bool kOpenFilesStayReplaceable = false;

void EmitDebugText(const char* text) { OutputDebugStringA(text); }

bool IsLiveWindow(Window window) { return IsWindow(static_cast<HWND>(window)) != 0; }

// SendMessageA returns only after the window procedure has handled the message, so the caller
// blocks until then.
intptr_t DeliverToWindow(Window window, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  return SendMessageA(static_cast<HWND>(window), message, static_cast<WPARAM>(wparam),
                      static_cast<LPARAM>(lparam));
}

// True means the window existed at the check; the message's own result is dropped.
bool DeliverToLiveWindow(Window window, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  if (!IsLiveWindow(window)) return false;
  DeliverToWindow(window, message, wparam, lparam);
  return true;
}

namespace {

std::string FindLibraryFolder() {
  HMODULE module = nullptr;
  // The function's own address selects the module that contains this code, which in a DLL is not
  // the host's executable. No reference is added, so there is none to free.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&FindLibraryFolder), &module)) {
    return std::string();
  }
  char path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  // A path that does not fit is cut and reported with length MAX_PATH, so that length counts as
  // failure too.
  if (length == 0 || length >= MAX_PATH) return std::string();
  std::string text(path, length);
  size_t backslash = text.rfind('\\');
  if (backslash == std::string::npos) return std::string();
  // The separator is left off: C:\logs\a.dll gives C:\logs.
  return text.substr(0, backslash);
}

}  // namespace

// The string is never destroyed, so calls during process exit still find it. A failed lookup is
// kept as well: the empty result is not retried.
std::string LibraryFolder() {
  // Asked first while the library loads, and the same for the whole process.
  static const std::string* folder = new std::string(FindLibraryFolder());
  return *folder;
}

std::string WideToText(const std::u16string& wide) {
  // The conversion call rejects a length of zero, so empty text returns before it.
  if (wide.empty()) return std::string();
  const auto* source = reinterpret_cast<const wchar_t*>(wide.data());
  int size = static_cast<int>(wide.size());
  // With no output buffer the call only measures. Passing the source length explicitly keeps
  // embedded zeros and leaves a terminator out of the count.
  int length = WideCharToMultiByte(CP_ACP, 0, source, size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, source, size, text.data(), length, nullptr, nullptr);
  return text;
}

std::u16string TextToWide(const std::string& text) {
  if (text.empty()) return std::u16string();
  int size = static_cast<int>(text.size());
  int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::u16string wide(static_cast<size_t>(length), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, reinterpret_cast<wchar_t*>(wide.data()),
                      length);
  return wide;
}

// _time64, not time: 32-bit builds may define time_t in 32 bits.
int64_t CalendarNow() { return static_cast<int64_t>(_time64(nullptr)); }

bool LocalTimeOf(int64_t time, std::tm* local) {
  __time64_t t = static_cast<__time64_t>(time);
  return _localtime64_s(local, &t) == 0;
}

bool TimeOfLocal(std::tm* local, int64_t* time) {
  // _mktime64 normalizes the fields it is given, so it works on a copy and a failure leaves the
  // caller's *local and *time unchanged.
  std::tm copy = *local;
  __time64_t t = _mktime64(&copy);
  if (t == -1) return false;  // the C runtime stops at 1970-01-01 UTC
  *local = copy;
  *time = static_cast<int64_t>(t);
  return true;
}

void* LoadDynamicLibrary(const char* name) { return LoadLibraryA(name); }

void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// Windows counts loads per module, so each successful LoadDynamicLibrary needs its own release.
void ReleaseDynamicLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace vqlog::platform
