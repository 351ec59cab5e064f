// The portable half of the host: the viewer window, the names of new files.
#include "host/host.h"

#include <random>
#include <string>

#include "host/ship_host.h"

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

std::string UnpredictableName() {
  static std::random_device device;
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = ".vqlog-";
  for (int i = 0; i < 16; ++i) name += kDigits[device() % 36];
  return name + ".tmp";
}

}  // namespace vqlog::cli
