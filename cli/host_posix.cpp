// The Linux host: the library's window and debug stand-ins, UTF-8 text.
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "format.h"
#include "host.h"

namespace vqlog::cli {
namespace {

// Provides the host services on Linux, where the library's own window and debug sink calls replace
// those of Windows. The window carries its ViewerWindow as context, so a message goes straight to
// Receive, and debug text goes to one of two sinks.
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

// Passing DropSink, not null, makes silence an explicit choice.
void EchoDebugLines(bool echo) { dlVQLogSetDebugSink(echo ? EchoSink : DropSink, nullptr); }

// Bytes that are not valid UTF-8 are read as Latin-1, where each byte stands for a character.
std::string SystemTextToUtf8(std::string_view text) {
  return IsValidUtf8(text) ? std::string(text) : Latin1ToUtf8(text);
}

int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

bool LocalTime(int64_t time, std::tm* local) {
  time_t t = static_cast<time_t>(time);
  return localtime_r(&t, local) != nullptr;
}

bool CalendarTimeOfLocal(const std::tm& local, int64_t* time) {
  // mktime normalises its argument, so the caller's fields are kept.
  std::tm copy = local;
  time_t t = mktime(&copy);
  if (t == static_cast<time_t>(-1)) return false;
  *time = static_cast<int64_t>(t);
  return true;
}

void PrepareOutput() {}

bool IsTerminal(std::FILE* file) { return isatty(fileno(file)) != 0; }

bool FolderExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

}  // namespace vqlog::cli
