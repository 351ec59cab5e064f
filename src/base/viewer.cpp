#include "base/viewer.h"

namespace vqlog {
namespace {

thread_local platform::Window t_viewer = nullptr;

}  // namespace

platform::Window ViewerWindow() { return t_viewer; }

void SetViewerWindow(platform::Window window) { t_viewer = window; }

bool DeliverRecord(uint16_t type, const void* record) {
  // Read anew for every record: a nested read may have replaced the window.
  platform::Window window = t_viewer;
  return window != nullptr &&
         platform::DeliverToLiveWindow(window, kLogRecordMessage,
                                       static_cast<uintptr_t>(type) << 16,
                                       reinterpret_cast<intptr_t>(record));
}

}  // namespace vqlog
