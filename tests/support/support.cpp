/*
 * Gives tests scratch folders, whole-file reads and writes, and comparable views of what the
 * library produces. Snapshot flattens a folder into a map, ParseIndexText turns an index file's
 * bytes into sections, and RecordingViewer::Receive copies each delivered record, so that tests
 * compare plain values. Most file helpers take an error_code and answer with false or an empty
 * result instead of throwing.
 */
#include "support/support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "index/index_format.h"

namespace fs = std::filesystem;

namespace vqlog::test {

// Claims a name by creating it: create_directory returns true only to the caller that made the
// folder, so a name already taken just moves on to the next counter value, as from -0 to -1. The
// counter is atomic and shared by all threads of the process.
TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate =
        base / ("vqlog-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      path_ = candidate.string();
      break;
    }
  }
}

TempFolder::~TempFolder() { RemoveTree(path_); }

bool Exists(const std::string& path) {
  std::error_code error;
  // symlink_status looks at the link itself, so a link whose target is gone still exists here,
  // while IsFolder follows links.
  return fs::exists(fs::symlink_status(path, error));
}

bool IsFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps CR LF as it is on Windows, which ParseIndexText depends on.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void MakeFolder(const std::string& path) { fs::create_directories(path); }

void RemoveTree(const std::string& path) {
  std::error_code error;
  // Read-only files must not keep a test's folder alive.
  for (auto it = fs::recursive_directory_iterator(path, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(path, error);
}

std::vector<std::string> Entries(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  // The order of a directory iterator is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

Tree Snapshot(const std::string& folder) {
  Tree tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // The separator stays in the key: for folder /tmp/a, the file /tmp/a/b.txt is listed as
    // /b.txt.
    std::string name = it->path().string().substr(folder.size());
    // Links are tested first because is_directory follows them and would report a link to a folder
    // as a folder.
    if (it->is_symlink(error)) {
      tree[name] = "<link>";
    } else if (it->is_directory(error)) {
      tree[name] = "<folder>";
    } else {
      tree[name] = ReadFile(it->path().string());
    }
  }
  return tree;
}

const IndexText::Section* IndexText::Find(const std::string& name) const {
  for (const Section& s : sections) {
    // The first section of that name wins; the pointer is valid only while sections is unchanged.
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::vector<std::string> IndexText::Keys(const std::string& name) const {
  std::vector<std::string> keys;
  if (const Section* s = Find(name)) {
    for (const std::string& line : s->lines) keys.push_back(line.substr(0, line.find('=')));
  }
  return keys;
}

// Classifies each line as header, reserve or key line; anything else clears whole, and parsing
// goes on. For "[a]\r\nk=1\r\n" the lines start at 0 and 5, and at reaches 10, the size, which
// ends the loop.
IndexText ParseIndexText(const std::string& bytes) {
  IndexText index;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      // A last line without CR LF is still parsed, but the file no longer counts as whole.
      index.whole = false;
      end = bytes.size();
    }
    std::string line = bytes.substr(at, end - at);
    at = end + 2;
    bool header = line.size() >= 2 && line.front() == '[' && line.back() == ']';
    // A running session's reserve, and the blanks that pad the finish entry
    // that took one, are the writers' layout: no key of the section.
    bool reserve = line.size() == kReserveWidth && line.front() == ';' && line.back() == ' ' &&
                   !index.sections.empty();
    // Trimming comes after the reserve test, which needs the full width. A line of blanks only
    // becomes empty, since npos + 1 is 0, and then clears whole.
    if (!header && !reserve) line.erase(line.find_last_not_of(' ') + 1);
    if (header) {
      index.sections.push_back({line.substr(1, line.size() - 2), {}});
    } else if (reserve) {
      ++index.sections.back().reserves;
    } else if (line.find('=') != std::string::npos && line.front() != '[' &&
               line.find_first_of("\r\n") == std::string::npos && !index.sections.empty()) {
      index.sections.back().lines.push_back(line);
    } else {
      index.whole = false;
    }
  }
  return index;
}

void RecordingViewer::Receive(unsigned int message, uintptr_t wparam, intptr_t lparam) {
  Delivered d;
  d.message = message;
  d.wparam = wparam;
  // The upper bits of wparam hold the log type, which decides what lparam points to.
  if (message == WM_LOG_RECORD && (wparam >> 16) == LOG_INDEX) {
    const auto* r = reinterpret_cast<const SessionRecord*>(lparam);
    // This copies the text pointers, not the texts; the strings filled below are what remains
    // usable after the message.
    d.session = *r;
    // Null becomes "<null>" so that a test can tell it from an empty text.
    auto copy = [](const char* text) { return text != nullptr ? std::string(text) : "<null>"; };
    d.guid = copy(r->guid);
    d.owner_id = copy(r->ownerId);
    d.agent_pc = copy(r->agentPc);
    d.agent_ip = copy(r->agentIp);
    d.agent_os = copy(r->agentOs);
    d.remote_mode = copy(r->remoteMode);
    d.remote_type = copy(r->remoteType);
    d.start_text = copy(r->startText);
    d.has_finish_text = r->finishText != nullptr;
    d.finish_text = copy(r->finishText);
  } else if (message == WM_LOG_RECORD) {
    const auto* e = reinterpret_cast<const LogEntry*>(lparam);
    d.entry = *e;
    if (e->text != nullptr) {
      // The system kind carries value bytes; the others a terminated text.
      size_t size = (wparam >> 16) == LOG_SYSTEM && e->value >= 0 ? static_cast<size_t>(e->value)
                                                                  : std::string(e->text).size();
      // One byte past the size is copied as well, so a test can check the terminator: "abc" gives
      // four bytes.
      d.text.assign(e->text, size + 1);
    }
  }
  // Stored before the callback, so on_record finds this record last in records(). Other messages
  // are kept too, with just their number and wparam.
  records_.push_back(std::move(d));
  if (on_record) on_record(*this);
}

int32_t CreateLogFolder() { return dlVQLogWrite(LOG_DEBUG + 1, nullptr); }

SessionRecord SessionWithTexts(const char* guid, int32_t finished, int32_t step_trace,
                               const char* owner) {
  // Fields not set below, startText and finishText among them, stay zero or null. guid and owner
  // are kept as pointers, so the caller's strings must outlive the record.
  SessionRecord r = {};
  r.guid = guid;
  r.ownerId = owner;
  r.agentPc = "PC-7";
  r.agentIp = "10.0.0.7";
  r.agentOs = "Windows 10";
  r.remoteMode = "control";
  r.remoteType = "support";
  r.finished = finished;
  r.stepTrace = step_trace;
  return r;
}

}  // namespace vqlog::test
