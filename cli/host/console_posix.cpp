// The Linux side of the command line, the environment and text output:
// bytes in, bytes out, UTF-8 as the system has it.
#include <cstdlib>

#include "host/host.h"

namespace vqlog::cli {

const bool kWindows = false;

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string EnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool TerminalShowsColor(std::FILE*) { return true; }

void UseTextOutput(std::FILE* stream, bool bom) {
  if (bom && !IsTerminal(stream)) std::fputs("\xEF\xBB\xBF", stream);
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::filesystem::path FileSystemPath(const std::string& path) { return path; }

std::string Utf8Path(const std::filesystem::path& path) { return path.string(); }

std::string LibraryPath(const std::string& path) { return path; }

}  // namespace vqlog::cli
