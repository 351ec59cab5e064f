// The POSIX halves of the test helpers: the library's own window and debug
// stand-ins.
#include "support/support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vqlog::test {
namespace {

// Connects the library's own windows and debug sink to the recording objects of the tests. An
// object registers a plain callback with itself as the context, and the callback casts that
// pointer back and forwards the call. The object must therefore stay at its address until its
// destructor ends the registration.
intptr_t ViewerProc(VQLOG_WINDOW, unsigned int message, uintptr_t wparam, intptr_t lparam,
                    void* context) {
  static_cast<RecordingViewer*>(context)->Receive(message, wparam, lparam);
  return 0;
}

void Sink(const char* text, void* context) { static_cast<DebugCapture*>(context)->Add(text); }

}  // namespace

std::string Sep() { return "/"; }

bool MakeReadOnly(const std::string& path) {
  if (::chmod(path.c_str(), 0444) != 0) return false;
  // The mode bits do not stop the super-user, so a real open for writing decides: for root it
  // succeeds, and the result is false although chmod worked.
  int fd = ::open(path.c_str(), O_WRONLY);
  if (fd >= 0) ::close(fd);
  return fd < 0;
}

std::string TestDataPath(const std::string& name) {
  return std::string(DEVEZIVA_TEST_DATA) + "/" + name;
}

DebugCapture::DebugCapture() { dlVQLogSetDebugSink(Sink, this); }
DebugCapture::~DebugCapture() { dlVQLogSetDebugSink(nullptr, nullptr); }

RecordingViewer::RecordingViewer() { window_ = dlVQLogCreateWindow(ViewerProc, this); }
RecordingViewer::~RecordingViewer() { Destroy(); }
void RecordingViewer::Destroy() {
  if (window_ != nullptr) dlVQLogDestroyWindow(window_);
}

VQLOG_WINDOW DestroyedWindow() {
  VQLOG_WINDOW window = dlVQLogCreateWindow(
      [](VQLOG_WINDOW, unsigned int, uintptr_t, intptr_t, void*) -> intptr_t { return 0; },
      nullptr);
  dlVQLogDestroyWindow(window);
  return window;
}

}  // namespace vqlog::test
