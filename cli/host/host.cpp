// The portable half of the viewer window.
#include "host/host.h"

namespace vqlog::cli {

int32_t ViewerWindow::Read(int32_t type, const void* data, const RecordSink& sink) {
  sink_ = &sink;
  int32_t result = dlVQLogRead(type, data, window_);
  sink_ = nullptr;
  return result;
}

void ViewerWindow::Receive(unsigned int message, uintptr_t wparam, intptr_t lparam) {
  if (message == WM_LOG_RECORD && sink_ != nullptr && lparam != 0) (*sink_)(wparam, lparam);
}

}  // namespace vqlog::cli
