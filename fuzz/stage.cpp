/*
 * Gives the process one log folder and checks each record the library delivers from it. The
 * constructor silences debugger lines, points the library at a fresh root and registers Receive as
 * the window procedure. Receive then picks a check by log type and counts the record, while a
 * failed check ends the process through Broken. The count and the first start time build up until
 * TakeCount clears both, so first_start has to be read before it.
 */
#include "stage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vqlog::fuzz {
namespace {

void Quiet(const char*, void*) {}

// Reads every byte of a delivered text, so that the sanitizer sees any that
// lies outside its buffer.
size_t Touch(const char* text, size_t size) {
  size_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += static_cast<unsigned char>(text[i]);
  return sum;
}

void CheckText(const char* text, size_t longest) {
  if (text == nullptr) Broken("a text of a session record is null");
  size_t length = std::strlen(text);
  if (length > longest) Broken("a text of a session record is longer than its buffer");
  Touch(text, length + 1);
}

void CheckSession(const SessionRecord& r) {
  CheckText(r.guid, 127);
  CheckText(r.ownerId, 127);
  CheckText(r.agentPc, 127);
  CheckText(r.agentIp, 45);  // an IPv6 address whole
  CheckText(r.agentOs, 127);
  CheckText(r.remoteMode, 31);
  CheckText(r.remoteType, 31);
  if (r.finished != 0 || r.reserved[0] != 0 || r.reserved[1] != 0) {
    Broken("a session record has finished or reserved set");
  }
  if (r.startTime == 0) Broken("a session record has no start time");
  // The form "Wed Jan 02 02:03:55 1980\n" has 24 characters and a newline, 25 in all. Testing the
  // length first keeps the index below from wrapping on an empty text.
  if (r.startText == nullptr || std::strlen(r.startText) < 25 ||
      r.startText[std::strlen(r.startText) - 1] != '\n') {
    Broken("a session record's start text is not a time text");
  }
  if (r.finishText != nullptr) {
    if (r.finishTime == 0) Broken("a session record has a finish text without a finish");
    Touch(r.finishText, std::strlen(r.finishText) + 1);
  }
}

void CheckEntry(uint16_t type, const LogEntry& e) {
  if (e.guid != nullptr || e.reserved != 0) Broken("a log entry has guid or reserved set");
  if (e.text == nullptr) Broken("a log entry has no text");
  if (type == LOG_SYSTEM) {
    // Must precede the cast below, which would turn -2 into a huge size. The block may hold zero
    // bytes, so its length comes from value, not strlen.
    if (e.value < 0) Broken("a system entry has a negative size");
    Touch(e.text, static_cast<size_t>(e.value) + 1);
    if (e.text[e.value] != '\0') Broken("a system entry's bytes are not followed by a zero");
  } else {
    Touch(e.text, std::strlen(e.text) + 1);
    bool coded = type == LOG_TRANS || type == LOG_DEBUG;
    // Coded types accept 0 to 65535, the other text types only 0.
    if (coded ? (e.value < 0 || e.value > 0xFFFF) : e.value != 0) {
      Broken("a log entry's value is out of its range");
    }
  }
}

}  // namespace

void Broken(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

Stage& Stage::Get() {
  // Never deleted, so root_ is still alive when the exit handler reads it.
  static Stage* stage = new Stage;
  return *stage;
}

Stage::Stage() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vqlog-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  root_ = pattern;
  // atexit takes a plain function, so the lambda can capture nothing and reaches the path through
  // this static.
  static std::string* root = &root_;
  std::atexit([] {
    std::error_code error;
    std::filesystem::remove_all(*root, error);
  });
  dlVQLogSetDebugSink(Quiet, nullptr);
  // The root has to exist by now, since a missing one is ignored.
  dlVQLogInitData(root_.c_str());
  log_folder_ = root_ + "/VQLog";
  std::filesystem::create_directories(log_folder_ + "/" + kSession);
  window_ = dlVQLogCreateWindow(Receive, this);
}

std::string Stage::InLogFolder(const char* name) const { return log_folder_ + "/" + name; }

std::string Stage::InSession(const char* name) const {
  return log_folder_ + "/" + kSession + "/" + name;
}

void Stage::Put(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  // With size 0 the file is left empty and data is not read.
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

int32_t Stage::TakeCount() {
  int32_t count = count_;
  count_ = 0;
  first_start_ = 0;
  return count;
}

intptr_t Stage::Receive(VQLOG_WINDOW, unsigned int message, uintptr_t wparam, intptr_t lparam,
                        void* context) {
  auto* stage = static_cast<Stage*>(context);
  // The low 16 bits must be clear: type 3 arrives as 3 << 16, or 196608.
  if (message != WM_LOG_RECORD || (wparam & 0xFFFF) != 0) Broken("a message that is no record");
  auto type = static_cast<uint16_t>(wparam >> 16);
  if (type == LOG_INDEX) {
    const auto& r = *reinterpret_cast<const SessionRecord*>(lparam);
    CheckSession(r);
    if (stage->count_ == 0) stage->first_start_ = r.startTime;
  } else if (type <= LOG_DEBUG) {
    CheckEntry(type, *reinterpret_cast<const LogEntry*>(lparam));
  } else {
    Broken("a record of an unknown log type");
  }
  ++stage->count_;
  return 0;
}

}  // namespace vqlog::fuzz
