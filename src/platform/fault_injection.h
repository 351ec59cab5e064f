// Injected write faults, for tests only: the file layer's writes fail, come
// up short or find the disk full on request, so that the paths that must
// leave nothing torn and lose nothing run for real.
//
// Inert until a test arms a fault: the shipped library carries the check
// (one comparison per write) but exports nothing that could arm it.
#ifndef DEVEZIVA_PLATFORM_FAULT_INJECTION_H_
#define DEVEZIVA_PLATFORM_FAULT_INJECTION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vqlog::platform {

enum class WriteFault {
  kNone,
  // The write stores nothing and fails with an I/O error.
  kFail,
  // The write stores the first half of its bytes and reports that count, as
  // a device that takes less than it was given does.
  kShortWrite,
  // From this write on, until the fault is cleared, no file can grow: bytes
  // that land within a file's current length are stored, the rest fail with
  // ENOSPC (ERROR_DISK_FULL on Windows).
  kDiskFull,
};

// Arms fault for the nth write from now (1: the next one). A write is one
// write of at least one byte by File::Write, AppendToFile or
// ReplaceWholeFile. Replaces an armed fault.
void ArmWriteFault(WriteFault fault, int64_t nth);

// Disarms the fault; writes behave normally again.
void ClearWriteFault();

// True once the armed fault has struck a write.
bool WriteFaultStruck();

// From now on, until called with false, every file stamp the backends give
// has one file number and one modification time: only sizes tell versions
// apart, as on a file system with coarse times that gives a replaced file's
// number to the next new file.
void ForceEqualStamps(bool on);

// The steps of a file's replacement that decide what a power cut leaves:
// the new file's bytes written, flushed to the disk, renamed over the old
// name, and the folder (which holds the name) flushed.
enum class DurableStep { kWrite, kFlushFile, kRename, kFlushFolder };

// While recording, every replacement's steps are noted in order, with the
// name they replace; Recorded takes them and stops.
void RecordDurableSteps();
std::vector<std::pair<DurableStep, std::string>> TakeDurableSteps();
// For the backends.
void NoteDurableStep(DurableStep step, const std::string& name);

struct FileStamp;
// For the backends: makes stamp one of the equal stamps while they are forced.
void ApplyForcedStamp(FileStamp* stamp);

// For the backends. NeedsFileExtent: whether the next write must tell its
// offset and the file's length (only a full disk reads them; pass -1 for
// both otherwise). AllowedWriteBytes counts one write of size bytes and
// returns how many of them may be stored, with *fault saying what refuses the
// rest (kNone when nothing does).
bool NeedsFileExtent();
size_t AllowedWriteBytes(size_t size, int64_t offset, int64_t length, WriteFault* fault);

}  // namespace vqlog::platform

#endif  // DEVEZIVA_PLATFORM_FAULT_INJECTION_H_
