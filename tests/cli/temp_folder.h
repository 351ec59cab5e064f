// Files for vqlog's tests, which run vqlog as a program and link none of the
// library's code: a temporary folder and whole-file reads.
#ifndef DEVEZIVA_TESTS_CLI_TEMP_FOLDER_H_
#define DEVEZIVA_TESTS_CLI_TEMP_FOLDER_H_

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace vqlog::test::cli {

// A new empty folder beneath base (made if missing), removed with everything
// in it at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    static int counter = 0;
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::filesystem::create_directories(base);
    for (;;) {
      std::filesystem::path candidate =
          base / ("vqlog-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        path_ = candidate.string();
        break;
      }
    }
  }
  ~TempFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // path() + the platform's separator + name.
  std::string operator/(const std::string& name) const {
    return path_ + static_cast<char>(std::filesystem::path::preferred_separator) + name;
  }

 private:
  std::string path_;
};

// A file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace vqlog::test::cli

#endif  // DEVEZIVA_TESTS_CLI_TEMP_FOLDER_H_
