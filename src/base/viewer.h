// The viewer window: where the readers send every record they play back.
#ifndef DEVEZIVA_BASE_VIEWER_H_
#define DEVEZIVA_BASE_VIEWER_H_

#include <cstdint>

#include "platform/platform.h"

namespace vqlog {

// The window message that carries one record.
inline constexpr unsigned int kLogRecordMessage = 3024;  // WM_USER + 2000

// The viewer window of the calling thread: that of its last dlVQLogRead that
// passed its checks; null before the first one. Each thread has its own, so
// that a read delivers to its own window whatever other threads read at the
// same time; a read nested in another on the same thread (from a window
// procedure) replaces it for the rest of the outer read too.
platform::Window ViewerWindow();
void SetViewerWindow(platform::Window window);

// Sends one record of log type `type` to the calling thread's viewer window
// as it is at this moment and returns when it has been handled. False,
// sending nothing, when there is no live viewer window: the read stops there.
bool DeliverRecord(uint16_t type, const void* record);

}  // namespace vqlog

#endif  // DEVEZIVA_BASE_VIEWER_H_
