/*
 * Linux side of the benchmarks' system calls: file appends from bare to locked, memory figures, a
 * window that counts records, and child processes. The two locked appends differ only in how they
 * get their descriptor and share LockWriteClose for the rest. An append that fails aborts the
 * process, while a child that fails is reported as false.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "system.h"

extern char** environ;

namespace vqlog::bench {
namespace {

// The context is the CountingWindow that its constructor handed to dlVQLogCreateWindow, so no
// global is needed.
intptr_t CountRecord(VQLOG_WINDOW, unsigned int message, uintptr_t, intptr_t, void* context) {
  if (message == WM_LOG_RECORD) static_cast<CountingWindow*>(context)->Received();
  return 0;
}

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in bytes.
int64_t StatusBytes(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  int64_t bytes = -1;
  size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, length) == 0) {
      // The file gives kB after padding that strtoll skips: "VmRSS:   5120 kB" becomes 5120 * 1024
      // = 5242880.
      bytes = std::strtoll(line + length, nullptr, 10) * 1024;
      break;
    }
  }
  std::fclose(status);
  return bytes;
}

}  // namespace

CountingWindow::CountingWindow() { window_ = dlVQLogCreateWindow(&CountRecord, this); }
CountingWindow::~CountingWindow() { dlVQLogDestroyWindow(window_); }

void BareAppend(const std::string& path, const void* bytes, size_t size) {
  // No O_CREAT: the file must exist already, or the run aborts.
  int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) std::abort();
  ::lseek(fd, 0, SEEK_END);
  if (::write(fd, bytes, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
}

namespace {

// Takes over fd, a failed open's -1 included. flock waits for other holders, and closing releases
// the lock.
void LockWriteClose(int fd, const void* bytes, size_t size) {
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) std::abort();
  if (::write(fd, bytes, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
}

// O_APPEND puts each write at the current end, so nothing has to seek once the lock is held.
constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

void LockedAppend(const std::string& path, const void* bytes, size_t size) {
  LockWriteClose(::open(path.c_str(), kAppendFlags, 0666), bytes, size);
}

void LockedAppendInFolder(const std::string& folder, const std::string& name, const void* bytes,
                          size_t size) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) std::abort();
  // The name is resolved in the opened folder, not by walking the folder's path again.
  LockWriteClose(::openat(dir, name.c_str(), kAppendFlags, 0666), bytes, size);
  ::close(dir);
}

int64_t ResidentBytes() { return StatusBytes("VmRSS:"); }
int64_t PeakResidentBytes() { return StatusBytes("VmHWM:"); }

bool RunChild(const std::string& program, const std::vector<std::string>& args, int64_t* peak_kb) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawn does not search PATH, so program must be a path.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  struct rusage usage = {};
  if (::wait4(pid, &status, 0, &usage) != pid) return false;
  // wait4 reports this child alone, and Linux gives ru_maxrss in kB already.
  if (peak_kb != nullptr) *peak_kb = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string MakeRunFolder() {
  std::string folder =
      (std::filesystem::temp_directory_path() / ("deveziva-bench-" + std::to_string(::getpid())))
          .string();
  std::filesystem::create_directories(folder);
  return folder;
}

std::string ProgramPath() {
  std::error_code error;
  // With the error argument, an unreadable link gives an empty string instead of an exception.
  return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

bool HaveRealProfileFunctions() { return false; }
bool RealWriteString(const char*, const char*, const char*, const std::string&) { return false; }
bool RealDeleteSection(const char*, const std::string&) { return false; }

}  // namespace vqlog::bench
