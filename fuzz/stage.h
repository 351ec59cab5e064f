// What every fuzz target stands on: a log folder of its own, made once per
// process in a fresh temporary root and removed at exit, a stand-in viewer
// window that checks every record it receives, and a quiet debug sink.
#ifndef DEVEZIVA_FUZZ_STAGE_H_
#define DEVEZIVA_FUZZ_STAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "vqlog.h"

namespace vqlog::fuzz {

// The session every record target plays back.
inline constexpr char kSession[] = "fuzz-session";

class Stage {
 public:
  // The one stage of this process.
  static Stage& Get();

  const std::string& log_folder() const { return log_folder_; }
  // A file directly in the log folder, or in the session's folder.
  std::string InLogFolder(const char* name) const;
  std::string InSession(const char* name) const;

  // Replaces the file at path with size bytes.
  static void Put(const std::string& path, const uint8_t* data, size_t size);

  VQLOG_WINDOW window() const { return window_; }
  // Records received since the last call, and forgets them.
  int32_t TakeCount();
  // The start time of the first session record received, 0 if none.
  int64_t first_start() const { return first_start_; }

 private:
  Stage();
  static intptr_t Receive(VQLOG_WINDOW window, unsigned int message, uintptr_t wparam,
                          intptr_t lparam, void* context);

  std::string root_, log_folder_;
  VQLOG_WINDOW window_ = nullptr;
  int32_t count_ = 0;
  int64_t first_start_ = 0;
};

// Stops the process as a finding: a record or a result that breaks the
// library's promises.
[[noreturn]] void Broken(const char* what);

}  // namespace vqlog::fuzz

#endif  // DEVEZIVA_FUZZ_STAGE_H_
