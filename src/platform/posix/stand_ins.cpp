// What Windows provides and Linux lacks: windows that receive records, and a
// place for the debugger lines. Both are exported for hosts (vqlog.h).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/platform.h"
#include "vqlog.h"

namespace vqlog::platform {
namespace {

struct WindowSlot {
  VQLOG_WINDOW_PROC proc;
  void* context;
};

struct StandIns {
  std::mutex mutex;
  std::map<uintptr_t, WindowSlot> windows;
  uintptr_t next_window = 0x10000;  // handles count up and are never reused
  VQLOG_DEBUG_SINK sink = nullptr;
  void* sink_context = nullptr;
};

// Never destroyed: hosts may log from their own static destructors.
StandIns& State() {
  static StandIns* state = new StandIns;
  return *state;
}

void DefaultSink(const char* text) {
  const char* flag = std::getenv("VQLOG_DEBUG");
  if (flag != nullptr && *flag != '\0') {
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
}

}  // namespace

void EmitDebugText(const char* text) {
  StandIns& s = State();
  VQLOG_DEBUG_SINK sink;
  void* context;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    sink = s.sink;
    context = s.sink_context;
  }
  if (sink != nullptr) {
    sink(text, context);
  } else {
    DefaultSink(text);
  }
}

bool IsLiveWindow(Window window) {
  StandIns& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.windows.count(reinterpret_cast<uintptr_t>(window)) != 0;
}

intptr_t DeliverToWindow(Window window, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  StandIns& s = State();
  WindowSlot slot;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.windows.find(reinterpret_cast<uintptr_t>(window));
    if (it == s.windows.end()) return 0;
    slot = it->second;
  }
  // Called without the lock: the procedure may create or destroy windows.
  return slot.proc(window, message, wparam, lparam, slot.context);
}

}  // namespace vqlog::platform

using vqlog::platform::State;

extern "C" {

VQLOG_EXPORT VQLOG_WINDOW dlVQLogCreateWindow(VQLOG_WINDOW_PROC proc, void* context) {
  if (proc == nullptr) return nullptr;
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  uintptr_t handle = s.next_window++;
  s.windows[handle] = {proc, context};
  return reinterpret_cast<VQLOG_WINDOW>(handle);
}

VQLOG_EXPORT int dlVQLogDestroyWindow(VQLOG_WINDOW window) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.windows.erase(reinterpret_cast<uintptr_t>(window)) != 0 ? 1 : 0;
}

VQLOG_EXPORT void dlVQLogSetDebugSink(VQLOG_DEBUG_SINK sink, void* context) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.sink = sink;
  s.sink_context = sink != nullptr ? context : nullptr;
}

}  // extern "C"
