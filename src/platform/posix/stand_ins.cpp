#include "platform/posix/stand_ins.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace vqlog::platform {
namespace {

struct WindowSlot {
  WindowProc proc;
  void* context;
};

struct StandIns {
  std::mutex mutex;
  std::map<uintptr_t, WindowSlot> windows;
  uintptr_t next_window = 0x10000;  // handles count up and are never reused
  DebugSink sink = nullptr;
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
  DebugSink sink;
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

Window CreateStandInWindow(WindowProc proc, void* context) {
  StandIns& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  uintptr_t handle = s.next_window++;
  s.windows[handle] = {proc, context};
  return reinterpret_cast<Window>(handle);
}

bool DestroyStandInWindow(Window window) {
  StandIns& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.windows.erase(reinterpret_cast<uintptr_t>(window)) != 0;
}

void SetDebugSink(DebugSink sink, void* context) {
  StandIns& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.sink = sink;
  s.sink_context = sink != nullptr ? context : nullptr;
}

}  // namespace vqlog::platform
