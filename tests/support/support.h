// Test-only helpers shared by every suite: a temporary folder, a viewer
// window that records what it receives, and debugger-output capture. One
// small file per platform implements the parts that differ.
#ifndef DEVEZIVA_TESTS_SUPPORT_SUPPORT_H_
#define DEVEZIVA_TESTS_SUPPORT_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vqlog.h"

namespace vqlog::test {

// The platform's path separator, as a string.
std::string Sep();

// A file of the test data folder, as the platform names it.
std::string TestDataPath(const std::string& name);

// A new empty folder, removed with everything in it on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  // path() + separator + name.
  std::string operator/(const std::string& name) const { return path_ + Sep() + name; }

 private:
  std::string path_;
};

// File helpers.
bool Exists(const std::string& path);
bool IsFolder(const std::string& path);
std::string ReadFile(const std::string& path);  // empty when missing
void WriteFile(const std::string& path, const std::string& bytes);
void MakeFolder(const std::string& path);
void RemoveTree(const std::string& path);
// Makes a file read-only (its mode on Linux, its attribute on Windows).
// False when that does not stop this process from opening it for writing:
// the super-user writes read-only files on Linux, and under Wine too.
bool MakeReadOnly(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> Entries(const std::string& path);

// Everything beneath a folder: each file's bytes and each folder (as
// "<folder>"), by path relative to it. Links are listed, never followed.
using Tree = std::map<std::string, std::string>;
Tree Snapshot(const std::string& folder);

// Makes sure that the log folder exists, as every write does: a write of a
// log type without a writer does that and nothing else. Returns its result.
int32_t CreateLogFolder();

// A session record as a host fills one in, with all six texts.
SessionRecord SessionWithTexts(const char* guid, int32_t finished = 0, int32_t step_trace = 0,
                               const char* owner = "owner");

// An index file as the writers lay it out: sections of "key=value" lines
// (the blanks that pad a line cut off) and reserves, every line ending in
// CR LF. whole is false when some line is not a header, a key line or a
// reserve, stands before the first header, or lacks its line end.
struct IndexText {
  struct Section {
    std::string name;
    std::vector<std::string> lines;
    int reserves = 0;
    bool operator==(const Section&) const = default;
  };
  std::vector<Section> sections;
  bool whole = true;
  // The section named name, or null.
  const Section* Find(const std::string& name) const;
  // The key names of the section named name, in file order.
  std::vector<std::string> Keys(const std::string& name) const;
};
IndexText ParseIndexText(const std::string& bytes);

// Collects every debugger line the library writes while it lives, from any
// thread. on_line, when set, runs with each line after it is kept, on the
// thread that wrote it, inside the debug sink (Linux) or the debugger hook
// (Windows): it may call into the library.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  void Add(const char* text) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(text);
    }
    if (on_line) on_line(text);
  }
  std::function<void(const char* text)> on_line;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A copy of one delivered record, made while its message was handled.
struct Delivered {
  unsigned int message = 0;
  uintptr_t wparam = 0;
  // LOG_INDEX (wparam 0): the SessionRecord's fields.
  SessionRecord session = {};
  std::string guid, owner_id, agent_pc, agent_ip, agent_os, remote_mode, remote_type;
  std::string start_text, finish_text;
  bool has_finish_text = false;
  // Types 1 to 6: the LogEntry's fields and value + 1 bytes of its text.
  LogEntry entry = {};
  std::string text;
};

// A live viewer window that records every message it receives. on_record,
// when set, runs inside the window procedure after each record is copied.
class RecordingViewer {
 public:
  RecordingViewer();
  ~RecordingViewer();
  RecordingViewer(const RecordingViewer&) = delete;
  RecordingViewer& operator=(const RecordingViewer&) = delete;

  VQLOG_WINDOW window() const { return window_; }
  const std::vector<Delivered>& records() const { return records_; }
  // Destroys the window; later reads see it as no window.
  void Destroy();
  std::function<void(RecordingViewer&)> on_record;
  // Forgets the records received so far.
  void Clear() { records_.clear(); }

  // Called by the platform's window procedure.
  void Receive(unsigned int message, uintptr_t wparam, intptr_t lparam);

 private:
  VQLOG_WINDOW window_ = nullptr;
  std::vector<Delivered> records_;
};

// A window handle that no longer names a window.
VQLOG_WINDOW DestroyedWindow();

}  // namespace vqlog::test

#endif  // DEVEZIVA_TESTS_SUPPORT_SUPPORT_H_
