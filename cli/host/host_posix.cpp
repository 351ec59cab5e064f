// The Linux host: the library's window and debug stand-ins, UTF-8 text.
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output/format.h"
#include "host/host.h"

namespace vqlog::cli {
namespace {

// The context is the ViewerWindow that its constructor passed as this, so the object must keep its
// address while the window lives; its deleted copy operations help to hold that.
intptr_t ViewerProc(VQLOG_WINDOW, unsigned int message, uintptr_t wparam, intptr_t lparam,
                    void* context) {
  static_cast<ViewerWindow*>(context)->Receive(message, wparam, lparam);
  return 0;
}

void EchoSink(const char* text, void*) { WriteDebugLine(stderr, text); }

void DropSink(const char*, void*) {}

}  // namespace

const char kPathSeparator = '/';

ViewerWindow::ViewerWindow() { window_ = dlVQLogCreateWindow(ViewerProc, this); }

ViewerWindow::~ViewerWindow() {
  if (window_ != nullptr) dlVQLogDestroyWindow(window_);
}

void EchoDebugLines(bool echo) { dlVQLogSetDebugSink(echo ? EchoSink : DropSink, nullptr); }

namespace {

// The value -1, which iconv_open returns on failure, stands here for no encoding chosen.
iconv_t g_decoder = reinterpret_cast<iconv_t>(-1);

// text decoded with g_decoder; a byte that starts no character becomes
// U+FFFD and decoding goes on after it.
std::string Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  // The decoder is shared by all calls, so it goes back to its initial shift state before each
  // text.
  iconv(g_decoder, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char buffer[4096];
  while (in_left > 0) {
    char* put = buffer;
    size_t put_left = sizeof buffer;
    size_t result = iconv(g_decoder, &in, &in_left, &put, &put_left);
    out.append(buffer, static_cast<size_t>(put - buffer));
    // E2BIG only means that buffer is full, and the next round goes on with it emptied. Any other
    // error, a character cut off at the end included, costs one byte: with UTF-8 as the encoding,
    // 41 FF 42 gives A, U+FFFD, B. Each round thus consumes input or makes output.
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      out += "\xEF\xBF\xBD";
      ++in;
      --in_left;
      iconv(g_decoder, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

}  // namespace

std::string SystemTextToUtf8(std::string_view text) {
  if (g_decoder != reinterpret_cast<iconv_t>(-1)) return Decode(text);
  return Utf8OrLatin1(text);
}

bool SetTextEncoding(const std::string& name, std::string* reason) {
  // The new decoder is opened before the old one is closed, so a name that iconv refuses leaves
  // the earlier encoding in force.
  iconv_t decoder = iconv_open("UTF-8", name.c_str());
  if (decoder == reinterpret_cast<iconv_t>(-1)) {
    *reason = std::strerror(errno);
    return false;
  }
  if (g_decoder != reinterpret_cast<iconv_t>(-1)) iconv_close(g_decoder);
  g_decoder = decoder;
  return true;
}

std::FILE* OpenPager(const std::string& command) {
  // less shows colour and exits at once when the text fits the screen.
  if (std::getenv("LESS") == nullptr) setenv("LESS", "FRX", 1);
  return popen(command.c_str(), "w");
}

void ClosePager(std::FILE* pager) { pclose(pager); }

std::string DefaultPager() { return "less -FRX"; }

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

bool ReaderWentAway(std::FILE*, int error) { return error == EPIPE; }

int TerminalWidth(std::FILE* stream) {
  struct winsize size;
  if (!IsTerminal(stream) || ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

bool LocalTime(int64_t time, std::tm* local) {
  time_t t = static_cast<time_t>(time);
  return localtime_r(&t, local) != nullptr;
}

bool CalendarTimeOfLocal(const std::tm& local, int64_t* time) {
  // mktime normalises its argument in place, so it works on a copy of the caller's breakdown.
  std::tm copy = local;
  time_t t = mktime(&copy);
  if (t == static_cast<time_t>(-1)) return false;
  *time = static_cast<int64_t>(t);
  return true;
}

void PrepareOutput() {}


bool FolderExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

FileState StateOf(const std::string& path) {
  FileState state;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return state;
  state.exists = true;
  state.is_folder = S_ISDIR(st.st_mode);
  state.size = static_cast<int64_t>(st.st_size);
  return state;
}

bool RemoveFileIfAny(const std::string& path) {
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

namespace {

// "vqlog-PID-XXXXXX" of a process that has ended: its number, else 0.
pid_t GoneOwner(const std::string& name) {
  if (name.compare(0, 6, "vqlog-") != 0) return 0;
  size_t dash = name.find('-', 6);
  // Exactly six characters must follow the second dash, as mkdtemp makes them: in
  // vqlog-1234-abcdef the dash is at 10 and the size is 17.
  if (dash == std::string::npos || dash == 6 || name.size() != dash + 7) return 0;
  long pid = 0;
  for (size_t i = 6; i < dash; ++i) {
    // The bound is tested before the multiplication, so the number stays at or below 1342177279
    // and fits a 32-bit pid_t.
    if (name[i] < '0' || name[i] > '9' || pid > 0x7FFFFFF) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  if (pid <= 0 || pid == getpid()) return 0;
  // Signal 0 delivers nothing and only asks whether the process exists. EPERM means that it runs
  // under another user, so ESRCH alone counts as gone.
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

std::string MakeTemporaryFolder() {
  const char* variable = std::getenv("TMPDIR");
  std::string base = variable != nullptr && *variable != '\0' ? variable : "/tmp";
  if (DIR* folder = opendir(base.c_str())) {
    // Paths are gathered first and removed after closedir, so that the folder does not change
    // while readdir walks it.
    std::vector<std::string> gone;
    while (dirent* entry = readdir(folder)) {
      std::string name = entry->d_name;
      struct stat st;
      // lstat does not follow links, so a symbolic link with a matching name fails the folder test
      // and is left alone.
      if (GoneOwner(name) != 0 && lstat((base + "/" + name).c_str(), &st) == 0 &&
          S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
        gone.push_back(base + "/" + name);
      }
    }
    closedir(folder);
    for (const std::string& path : gone) RemoveTree(path);
  }
  std::string pattern = base + "/vqlog-" + std::to_string(getpid()) + "-XXXXXX";
  // mkdtemp writes the chosen characters over the X's in pattern itself and creates the folder for
  // this user only.
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  return pattern;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  // With lstat a symbolic link is unlinked as such, and what it points to stays untouched.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* folder = opendir(path.c_str())) {
      while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      closedir(folder);
    }
    // rmdir takes only an empty folder, hence the contents go first; if one of them could not be
    // removed, the folder stays too, without a report.
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace vqlog::cli
