// The Windows halves of the test helpers: a message-only window, and the
// debugger lines caught in-process as OutputDebugStringA raises them.
#include <windows.h>

#include <atomic>
#include <string>

#include "support/support.h"

namespace vqlog::test {
namespace {

// Read by the hook on whichever thread writes a line.
std::atomic<DebugCapture*> g_capture{nullptr};

// Runs inside the thread that raised the exception. For a debug line, ExceptionInformation[1]
// holds the address of the ANSI text; continuing execution ends the search, so no later handler
// sees it. Other exceptions, and lines raised while no capture is set, pass on untouched.
LONG WINAPI CatchDebugText(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  DebugCapture* capture = g_capture.load();
  if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && capture != nullptr &&
      record->NumberParameters >= 2) {
    capture->Add(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

LRESULT CALLBACK ViewerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The user data is null until the constructor stores the viewer, so messages sent during
  // CreateWindowExA fall through to the default procedure.
  auto* viewer = reinterpret_cast<RecordingViewer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (viewer != nullptr && message == WM_LOG_RECORD) {
    viewer->Receive(message, wparam, lparam);
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

const char* ViewerClass() {
  // The static's initializer runs once even when several threads make their first window together,
  // so the class is registered a single time.
  static const char* name = [] {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ViewerProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "DEVezIvaTestViewer";
    RegisterClassA(&wc);
    return "DEVezIvaTestViewer";
  }();
  return name;
}

HWND MakeWindow() {
  return CreateWindowExA(0, ViewerClass(), "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

}  // namespace

std::string Sep() { return "\\"; }

bool MakeReadOnly(const std::string& path) {
  if (SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY) == 0) return false;
  // Wine keeps the attribute in the file's mode, which the super-user ignores.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return file == INVALID_HANDLE_VALUE;
}

std::string TestDataPath(const std::string& name) {
  // Wine maps the Linux root to drive Z:.
  std::string path = std::string("Z:") + DEVEZIVA_TEST_DATA + "/" + name;
  // The data path and the name may both hold slashes: "/src/data" and "a/b.db" give
  // "Z:\src\data\a\b.db".
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

DebugCapture::DebugCapture() {
  // One pointer serves the whole process, so only one capture can receive lines at a time.
  g_capture = this;
  // Installed by the first capture, at the head of the handler list, and kept for the life of the
  // process; later captures only change the pointer it reads.
  static PVOID handler = AddVectoredExceptionHandler(1, CatchDebugText);
  (void)handler;
}
DebugCapture::~DebugCapture() { g_capture = nullptr; }

RecordingViewer::RecordingViewer() {
  HWND window = MakeWindow();
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  window_ = window;
}
RecordingViewer::~RecordingViewer() { Destroy(); }
void RecordingViewer::Destroy() {
  // A test may call Destroy before the destructor does, and window_ keeps its value, so IsWindow
  // skips the second round. DestroyWindow works only on the thread that made the window.
  if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
}

VQLOG_WINDOW DestroyedWindow() {
  HWND window = MakeWindow();
  DestroyWindow(window);
  return window;
}

}  // namespace vqlog::test
