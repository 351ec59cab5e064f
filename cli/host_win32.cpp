// The Windows host: a message-only window, debugger lines caught in-process,
// text in the ANSI code page.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "format.h"
#include "host.h"

namespace vqlog::cli {
namespace {

// Provides the host services on Windows through the ANSI calls. A message-only window passes log
// records to its ViewerWindow, and a vectored exception handler takes debug text and prints it
// while g_echo is set. System text reaches UTF-8 in two steps, through UTF-16. PrepareOutput
// switches the streams and the console for UTF-8 output and should run before anything is printed.
constexpr char kViewerClass[] = "DEVezIvaVqlogViewer";

LRESULT CALLBACK ViewerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* viewer = reinterpret_cast<ViewerWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // The user data is still null during window creation, so those messages get the default
  // handling.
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

std::wstring Widen(std::string_view text, UINT code_page) {
  // MultiByteToWideChar treats a size of 0 as an error, so empty text returns early.
  if (text.empty()) return std::wstring();
  int size = static_cast<int>(text.size());
  // With no buffer the call only returns the length needed; the second call converts.
  int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length);
  return wide;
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
  // The raw pointer ties the window to this address; the destructor destroys the window before the
  // object goes.
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  window_ = window;
}

ViewerWindow::~ViewerWindow() {
  if (window_ != nullptr) DestroyWindow(window_);
}

void EchoDebugLines(bool echo) {
  g_echo = echo;
  // Installed once, on the first call, whatever echo is. Later calls only switch the printing.
  static PVOID handler = AddVectoredExceptionHandler(1, CatchDebugText);
  (void)handler;
}

std::string SystemTextToUtf8(std::string_view text) {
  std::wstring wide = Widen(text, CP_ACP);
  if (wide.empty()) return std::string();
  int size = static_cast<int>(wide.size());
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

// The 64-bit forms: 32-bit builds may define time_t in 32 bits.
int64_t Now() { return static_cast<int64_t>(_time64(nullptr)); }

bool LocalTime(int64_t time, std::tm* local) {
  __time64_t t = static_cast<__time64_t>(time);
  return _localtime64_s(local, &t) == 0;
}

bool CalendarTimeOfLocal(const std::tm& local, int64_t* time) {
  // The copy takes the changes that _mktime64 makes when it normalises the fields.
  std::tm copy = local;
  __time64_t t = _mktime64(&copy);
  if (t == -1) return false;
  *time = static_cast<int64_t>(t);
  return true;
}

void PrepareOutput() {
  // Binary mode stops the C runtime from turning each "\n" into "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // The console keeps its code page after vqlog ends: give the old one back.
  static UINT console_code_page = GetConsoleOutputCP();
  // A code page of 0 means that there is no console to ask. The restore is registered only after a
  // successful switch, and the static keeps the old value alive until exit.
  if (console_code_page != 0 && console_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    std::atexit([] { SetConsoleOutputCP(console_code_page); });
  }
}

bool IsTerminal(std::FILE* file) { return _isatty(_fileno(file)) != 0; }

bool FolderExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  // The failure value has all bits set, so the directory bit alone would not tell a missing path
  // from a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates one level only, and gives false when the folder exists already.
bool MakeFolder(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

}  // namespace vqlog::cli
