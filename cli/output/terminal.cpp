/*
 * Constructing an Output settles colour and table width in two globals, which ColorOn, OutputWidth
 * and Paint read from then on; until then they give plain text and width 0. The constructor may
 * also swap stdout for a pager's pipe as the stream to write to. Finish flushes that stream,
 * closes the pager and turns a failed write into an exit code, and the destructor closes a pager
 * that Finish has not.
 */
#include "output/terminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "model/logs.h"

namespace vqlog::cli {
namespace {

bool g_color = false;
size_t g_width = 0;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

bool ParseColorMode(const std::string& text, ColorMode* mode) {
  if (text == "auto") {
    *mode = ColorMode::kAuto;
  } else if (text == "always") {
    *mode = ColorMode::kAlways;
  } else if (text == "never") {
    *mode = ColorMode::kNever;
  } else {
    return false;
  }
  return true;
}

Output::Output(bool page, ColorMode color) {
  bool terminal = IsTerminal(stdout);
  g_width = terminal ? static_cast<size_t>(TerminalWidth(stdout)) : 0;
  g_color = color == ColorMode::kAlways ||
            (color == ColorMode::kAuto && terminal && TerminalShowsColor(stdout) &&
             Environment("NO_COLOR").empty() &&
             Environment("TERM") != "dumb");
  if (!page || !terminal) return;
  // Environment would not do here: an unset PAGER takes the default pager, while one set but empty
  // means no pager, and it returns "" for both.
  const char* pager = std::getenv("PAGER");
  std::string command = pager != nullptr ? pager : DefaultPager();
  if (command.empty() || command == "cat") return;
  std::fflush(stdout);
  if (std::FILE* pipe = OpenPager(command)) {
    stream_ = pipe;
    paged_ = true;
  }
}

Output::~Output() {
  if (paged_) ClosePager(stream_);
}

int Output::Finish(int code) {
  bool failed = std::fflush(stream_) != 0 || std::ferror(stream_) != 0;
  // Saved at once, since the calls below may change errno before strerror needs it.
  int error = errno;
  // A reader that stopped early wanted no more: as on a closed pipe's
  // SIGPIPE, nothing to say.
  if (failed && ReaderWentAway(stream_, error)) failed = false;
  if (paged_) {
    // Cleared so that the destructor does not close the same pipe again.
    paged_ = false;
    ClosePager(stream_);
    stream_ = stdout;
  }
  if (failed) {
    std::fprintf(stderr, "vqlog: cannot write standard output: %s\n",
                 error != 0 ? std::strerror(error) : "write failed");
    return kExitError;
  }
  return code;
}

bool ColorOn() { return g_color; }

size_t OutputWidth() { return g_width; }

std::string Paint(const char* style, std::string_view text) {
  if (!g_color) return std::string(text);
  return std::string("\x1b[") + style + "m" + std::string(text) + "\x1b[m";
}

}  // namespace vqlog::cli
