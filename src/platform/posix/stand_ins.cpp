#include "platform/posix/stand_ins.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace vqlog::platform {
namespace {

// A function the library calls back: a window's procedure or a debug sink,
// with the number of its calls running now on any thread.
struct Callee {
  WindowProc proc = nullptr;
  DebugSink sink = nullptr;
  void* context = nullptr;
  int calls = 0;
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
template <typename Fn>
auto CallOut(StandIns& s, const std::shared_ptr<Callee>& callee, Fn&& fn) {
  struct Counted {
    StandIns& s;
    Frame frame;
    ~Counted() {
      t_frames = frame.outer;
      std::lock_guard<std::mutex> lock(s.mutex);
      --frame.callee->calls;
      s.call_ended.notify_all();
    }
  } counted{s, {callee.get(), t_frames}};
  t_frames = &counted.frame;
  return fn(*callee);
}

// Waits until no other thread runs callee, which nothing can call any more.
// A thread that is itself inside a callback does not wait: two such threads
// could wait for each other.
void Retire(StandIns& s, std::unique_lock<std::mutex>* lock, const std::shared_ptr<Callee>& old) {
  if (old == nullptr || t_frames != nullptr) return;
  s.call_ended.wait(*lock, [&old] { return old->calls == 0; });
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
    if (sink != nullptr) ++sink->calls;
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

// Calls window's procedure; false, calling nothing, when it is not live.
bool CallWindow(Window window, unsigned int message, uintptr_t wparam, intptr_t lparam,
                intptr_t* result) {
  StandIns& s = State();
  std::shared_ptr<Callee> procedure;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.windows.find(reinterpret_cast<uintptr_t>(window));
    if (it == s.windows.end()) return false;
    procedure = it->second;
    ++procedure->calls;
  }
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
