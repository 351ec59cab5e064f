// What the benchmarks need from the operating system: the bare baselines,
// a viewer window that counts, resident memory, child processes, and on
// Windows the real profile functions. One file per platform.
#ifndef DEVEZIVA_BENCH_SYSTEM_H_
#define DEVEZIVA_BENCH_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vqlog.h"

namespace vqlog::bench {

// A live viewer window that counts the records it receives.
class CountingWindow {
 public:
  CountingWindow();
  ~CountingWindow();
  CountingWindow(const CountingWindow&) = delete;
  CountingWindow& operator=(const CountingWindow&) = delete;
  VQLOG_WINDOW handle() const { return window_; }
  int64_t count() const { return count_; }
  void Received() { ++count_; }

 private:
  VQLOG_WINDOW window_ = nullptr;
  int64_t count_ = 0;
};

// The bare baseline of a record append: opens the existing file, moves to
// its end, writes the bytes, closes it.
void BareAppend(const std::string& path, const void* bytes, size_t size);

// The honest baseline of a record append: the calls an append cannot do
// without. Opens path to append (created when missing, never emptied, never
// through a link), takes the file's exclusive lock, writes, closes.
void LockedAppend(const std::string& path, const void* bytes, size_t size);

// The same in the file name of folder, reached as link safety needs it:
// the folder opened first (never through a link), the file opened in it.
void LockedAppendInFolder(const std::string& folder, const std::string& name, const void* bytes,
                          size_t size);

// This process's resident memory now and at its peak, in bytes; -1 when
// unknown.
int64_t ResidentBytes();
int64_t PeakResidentBytes();

// Runs program with args, waits for it; true when it exited with 0. With
// peak_kb, the child's peak resident memory in kB (-1 when unknown).
bool RunChild(const std::string& program, const std::vector<std::string>& args,
              int64_t* peak_kb = nullptr);

// A new folder for the run's files.
std::string MakeRunFolder();

// The path of this program, for running it again as a child.
std::string ProgramPath();

// The real Windows profile functions (only on Windows).
bool HaveRealProfileFunctions();
bool RealWriteString(const char* section, const char* key, const char* value,
                     const std::string& path);
bool RealDeleteSection(const char* section, const std::string& path);

}  // namespace vqlog::bench

#endif  // DEVEZIVA_BENCH_SYSTEM_H_
