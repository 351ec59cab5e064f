// The Linux exports that stand in for what Windows provides: windows that
// receive records and a sink for the debugger lines (vqlog.h). Like every
// export, each catches everything and answers with its failure result.
#include "platform/posix/stand_ins.h"

#include <type_traits>

#include "vqlog.h"

// The public types are the backend's own, so they pass through unchanged.
static_assert(std::is_same_v<VQLOG_WINDOW, vqlog::platform::Window>);
static_assert(std::is_same_v<VQLOG_WINDOW_PROC, vqlog::platform::WindowProc>);
static_assert(std::is_same_v<VQLOG_DEBUG_SINK, vqlog::platform::DebugSink>);

extern "C" {

VQLOG_EXPORT VQLOG_WINDOW VQLOG_CALL dlVQLogCreateWindow(VQLOG_WINDOW_PROC proc, void* context) {
  try {
    if (proc == nullptr) return nullptr;
    return vqlog::platform::CreateStandInWindow(proc, context);
  } catch (...) {
    return nullptr;
  }
}

VQLOG_EXPORT int VQLOG_CALL dlVQLogDestroyWindow(VQLOG_WINDOW window) {
  try {
    return vqlog::platform::DestroyStandInWindow(window) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

VQLOG_EXPORT void VQLOG_CALL dlVQLogSetDebugSink(VQLOG_DEBUG_SINK sink, void* context) {
  try {
    vqlog::platform::SetDebugSink(sink, context);
  } catch (...) {
  }
}

}  // extern "C"
