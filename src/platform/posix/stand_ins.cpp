#include "platform/posix/stand_ins.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace vqlog::platform {
namespace {

// A function the library calls back: a window's procedure or a debug sink,
// with the number of its calls running now on any thread. A call counts
// itself before it looks at live, and the retiring thread clears live before
// it looks at the count (both sequentially consistent), so that either the
// call sees the callee gone or the retirement sees the call and waits for it.
struct Callee {
  WindowProc proc = nullptr;
  DebugSink sink = nullptr;
  void* context = nullptr;
  std::atomic<int> calls{0};
  std::atomic<bool> live{true};
};

struct StandIns {
  std::mutex mutex;
  std::condition_variable call_ended;
  std::map<uintptr_t, std::shared_ptr<Callee>> windows;
  uintptr_t next_window = 0x10000;  // handles count up and are never reused
  std::shared_ptr<Callee> sink;     // null: the default
};

// Never destroyed: hosts may log from their own static destructors.
StandIns& State() {
  static StandIns* state = new StandIns;
  return *state;
}

// The callbacks running on this thread, innermost first: a chain of frames on
// the stack, so that a procedure that calls into the library is known.
struct Frame {
  Callee* callee;
  const Frame* outer;
};
thread_local const Frame* t_frames = nullptr;

// Calls fn(callee) counted as a call of callee, without the lock: it may call
// into the library or create and destroy windows.
// REQUIRES: the call is counted in callee->calls.
template <typename Fn>
auto CallOut(StandIns& s, const std::shared_ptr<Callee>& callee, Fn&& fn) {
  struct Counted {
    StandIns& s;
    Frame frame;
    ~Counted() {
      t_frames = frame.outer;
      // Only a retiring thread waits for the count: the lock is taken for it
      // alone, so that its wait cannot miss the last call's end.
      if (frame.callee->calls.fetch_sub(1) == 1 && !frame.callee->live.load()) {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.call_ended.notify_all();
      }
    }
  } counted{s, {callee.get(), t_frames}};
  t_frames = &counted.frame;
  return fn(*callee);
}

// Waits until no other thread runs callee, which nothing can call any more.
// A thread that is itself inside a callback does not wait: two such threads
// could wait for each other.
void Retire(StandIns& s, std::unique_lock<std::mutex>* lock, const std::shared_ptr<Callee>& old) {
  if (old == nullptr) return;
  old->live.store(false);
  if (t_frames != nullptr) return;
  s.call_ended.wait(*lock, [&old] { return old->calls.load() == 0; });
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
  std::shared_ptr<Callee> sink;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    sink = s.sink;
    if (sink != nullptr) ++sink->calls;  // live while the lock is held
  }
  if (sink == nullptr) {
    DefaultSink(text);
    return;
  }
  CallOut(s, sink, [text](const Callee& callee) { callee.sink(text, callee.context); });
}

bool IsLiveWindow(Window window) {
  StandIns& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.windows.count(reinterpret_cast<uintptr_t>(window)) != 0;
}

namespace {

// The window this thread called last: a reader delivers every record of a
// read to one window, which is then found without the table's lock. Handles
// are never reused, so the handle alone tells the window.
struct LastWindow {
  uintptr_t handle = 0;
  std::shared_ptr<Callee> callee;
};
thread_local LastWindow t_last;

// Counts a call of window's procedure and returns it; null, counting
// nothing, when the window is not live.
std::shared_ptr<Callee> CountedCall(StandIns& s, Window window) {
  auto handle = reinterpret_cast<uintptr_t>(window);
  if (t_last.handle == handle && t_last.callee != nullptr) {
    Callee& callee = *t_last.callee;
    callee.calls.fetch_add(1);
    if (callee.live.load()) return t_last.callee;
    // Destroyed since: the retiring thread may be waiting for this count.
    if (callee.calls.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.call_ended.notify_all();
    }
    t_last = LastWindow{};
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.windows.find(handle);
  if (it == s.windows.end()) return nullptr;
  ++it->second->calls;  // live while the lock is held
  t_last = LastWindow{handle, it->second};
  return it->second;
}

// Calls window's procedure; false, calling nothing, when it is not live.
bool CallWindow(Window window, unsigned int message, uintptr_t wparam, intptr_t lparam,
                intptr_t* result) {
  StandIns& s = State();
  std::shared_ptr<Callee> procedure = CountedCall(s, window);
  if (procedure == nullptr) return false;
  *result = CallOut(s, procedure, [&](const Callee& callee) {
    return callee.proc(window, message, wparam, lparam, callee.context);
  });
  return true;
}

}  // namespace

intptr_t DeliverToWindow(Window window, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  intptr_t result = 0;
  CallWindow(window, message, wparam, lparam, &result);
  return result;
}

// One look at the table of windows: the live window is the one called.
bool DeliverToLiveWindow(Window window, unsigned int message, uintptr_t wparam, intptr_t lparam) {
  intptr_t result;
  return CallWindow(window, message, wparam, lparam, &result);
}

Window CreateStandInWindow(WindowProc proc, void* context) {
  StandIns& s = State();
  auto callee = std::make_shared<Callee>();
  callee->proc = proc;
  callee->context = context;
  std::lock_guard<std::mutex> lock(s.mutex);
  uintptr_t handle = s.next_window++;
  s.windows[handle] = std::move(callee);
  return reinterpret_cast<Window>(handle);
}

bool DestroyStandInWindow(Window window) {
  StandIns& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  auto it = s.windows.find(reinterpret_cast<uintptr_t>(window));
  if (it == s.windows.end()) return false;
  std::shared_ptr<Callee> old = std::move(it->second);
  s.windows.erase(it);
  Retire(s, &lock, old);
  return true;
}

void SetDebugSink(DebugSink sink, void* context) {
  StandIns& s = State();
  std::shared_ptr<Callee> fresh;
  if (sink != nullptr) {
    fresh = std::make_shared<Callee>();
    fresh->sink = sink;
    fresh->context = context;
  }
  std::unique_lock<std::mutex> lock(s.mutex);
  std::shared_ptr<Callee> old = std::move(s.sink);
  s.sink = std::move(fresh);
  Retire(s, &lock, old);
}

}  // namespace vqlog::platform
