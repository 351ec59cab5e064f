/*
 * Turns the chunks from the platform's ReadSome into lines or one whole text, keeping bytes past a
 * returned line in buffer_ for the next call, and runs a program through to its collected result.
 */
#include "support/child_process.h"

namespace vqlog::test {

bool ChildProcess::ReadLine(std::string* line) {
  for (;;) {
    size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      *line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return true;
    }
    char data[4096];
    size_t count = at_end_ ? 0 : ReadSome(data, sizeof data);
    if (count == 0) {
      at_end_ = true;
      // A last line without a line feed still counts: "a\nb" gives a, then b, then false.
      if (buffer_.empty()) return false;
      *line = std::move(buffer_);
      buffer_.clear();
      return true;
    }
    buffer_.append(data, count);
  }
}

std::string ChildProcess::ReadAll() {
  char data[4096];
  while (!at_end_) {
    size_t count = ReadSome(data, sizeof data);
    if (count == 0) at_end_ = true;
    buffer_.append(data, count);
  }
  std::string all = std::move(buffer_);
  buffer_.clear();
  return all;
}

RunResult Run(const std::vector<std::string>& command, const std::string& folder,
              const EnvChanges& changes) {
  ChildProcess child(command, folder, changes);
  RunResult result;
  // Output comes first because Wait closes the pipe; err is complete only after Wait.
  result.out = child.ReadAll();
  result.code = child.Wait();
  result.err = child.err();
  return result;
}

}  // namespace vqlog::test
