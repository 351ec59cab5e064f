/*
 * Makes a chosen file write fail on demand and records durable steps. ArmWriteFault sets a fault
 * and a countdown; AllowedWriteBytes counts writes down and, once the fault strikes, tells how
 * many bytes may still go through. The step list is separate state, guarded by a mutex.
 */
#include "platform/fault_injection.h"

#include <atomic>
#include <mutex>

#include "platform/platform.h"

namespace vqlog::platform {
namespace {

// The library runs on its caller's thread and starts none: plain state.
WriteFault g_fault = WriteFault::kNone;
int64_t g_countdown = 0;  // writes until the fault strikes; 1: the next one
bool g_struck = false;

size_t WithinLength(size_t size, int64_t offset, int64_t length) {
  if (offset < 0 || length < 0 || offset >= length) return 0;
  // With a length of 1000, a write of 100 bytes at offset 950 gets 50.
  uint64_t room = static_cast<uint64_t>(length - offset);
  return room < size ? static_cast<size_t>(room) : size;
}

}  // namespace

void ArmWriteFault(WriteFault fault, int64_t nth) {
  g_fault = fault;
  g_countdown = nth;
  g_struck = false;
}

void ClearWriteFault() { ArmWriteFault(WriteFault::kNone, 0); }

bool WriteFaultStruck() { return g_struck; }

bool NeedsFileExtent() {
  // True already when the next write would strike, because AllowedWriteBytes needs the file's
  // length for that very write.
  return g_fault == WriteFault::kDiskFull && (g_struck || g_countdown <= 1);
}

size_t AllowedWriteBytes(size_t size, int64_t offset, int64_t length, WriteFault* fault) {
  *fault = WriteFault::kNone;
  // A write of nothing cannot fail, and is not counted.
  if (g_fault == WriteFault::kNone || size == 0) return size;
  if (!g_struck) {
    // With nth 3, two writes pass whole and the third strikes; nth 0 or 1 strikes at the first.
    if (--g_countdown > 0) return size;
    g_struck = true;
  } else if (g_fault != WriteFault::kDiskFull) {
    return size;  // the other faults strike once
  }
  size_t allowed = 0;
  switch (g_fault) {
    case WriteFault::kNone:
      return size;
    case WriteFault::kFail:
      allowed = 0;
      break;
    case WriteFault::kShortWrite:
      allowed = size / 2;
      break;
    case WriteFault::kDiskFull:
      allowed = WithinLength(size, offset, length);
      break;
  }
  // On a full disk, a write that stays inside the existing length passes whole and reports no
  // fault, though g_struck is set.
  if (allowed < size) *fault = g_fault;
  return allowed;
}

namespace {
std::atomic<bool> g_equal_stamps{false};
std::atomic<bool> g_recording{false};
std::mutex g_steps_mutex;
std::vector<std::pair<DurableStep, std::string>> g_steps;
}  // namespace

void RecordDurableSteps() {
  std::lock_guard<std::mutex> lock(g_steps_mutex);
  g_steps.clear();
  g_recording = true;
}

std::vector<std::pair<DurableStep, std::string>> TakeDurableSteps() {
  std::lock_guard<std::mutex> lock(g_steps_mutex);
  g_recording = false;
  // The moved-from list needs no reset here, since RecordDurableSteps clears it before recording
  // again.
  return std::move(g_steps);
}

void NoteDurableStep(DurableStep step, const std::string& name) {
  // Tested before locking, so that steps cost no mutex while nothing is recorded.
  if (!g_recording.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(g_steps_mutex);
  g_steps.emplace_back(step, name);
}

void ForceEqualStamps(bool on) { g_equal_stamps = on; }

void ApplyForcedStamp(FileStamp* stamp) {
  if (!g_equal_stamps.load(std::memory_order_relaxed)) return;
  stamp->file = 1;
  stamp->modified = 0;
}

}  // namespace vqlog::platform
