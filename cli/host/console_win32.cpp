// The Windows side of the command line, the environment and text output:
// the UTF-16 command line, and a console that receives whole lines in UTF-16
// so that every character shows whatever its code page.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/wide_win32.h"

namespace vqlog::cli {

const bool kWindows = true;

std::wstring Widen(std::string_view text, UINT code_page, bool strict) {
  if (text.empty()) return std::wstring();
  DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  int size = static_cast<int>(text.size());
  int length = MultiByteToWideChar(code_page, flags, text.data(), size, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(code_page, flags, text.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8Of(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  int size = static_cast<int>(wide.size());
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

std::wstring WidePath(const std::string& path) {
  std::wstring wide = Widen(path, CP_UTF8, true);
  if (wide.empty() && !path.empty()) wide = Widen(path, CP_ACP);
  return wide;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(Utf8Of(wide[i]));
  LocalFree(wide);
  return args;
}

std::string EnvironmentText(const char* name) {
  std::wstring wide_name = Widen(name, CP_UTF8);
  DWORD length = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (length == 0) return std::string();
  std::wstring value(length, L'\0');
  length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), length);
  value.resize(length);
  return Utf8Of(value);
}

namespace {

// The console that standard output and error were, or null; both are the
// process's one console when both are.
HANDLE g_console_out = nullptr;
HANDLE g_console_err = nullptr;
DWORD g_console_mode = 0;  // the output mode to give back
bool g_escapes = false;    // escape sequences are processed

HANDLE g_relay_thread = nullptr;

// The length of text's beginning that ends with a whole UTF-8 character.
size_t WholeCharacters(const std::string& text) {
  size_t end = text.size();
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    size_t need = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (need > back) end = text.size() - back;
    break;
  }
  return end;
}

struct Relay {
  HANDLE pipe;
  HANDLE console;
};

void WriteToConsole(HANDLE console, std::string* pending, size_t count) {
  std::wstring wide = Widen(std::string_view(*pending).substr(0, count), CP_UTF8);
  pending->erase(0, count);
  for (size_t at = 0; at < wide.size();) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - at, 8192)), done = 0;
    if (!WriteConsoleW(console, wide.data() + at, chunk, &done, nullptr) || done == 0) return;
    at += done;
  }
}

// Carries what vqlog writes from the pipe to the console: the whole lines
// of what arrived, and the rest once nothing more is waiting (a prompt, a
// line that a follow has not ended), never part of a character.
DWORD WINAPI RelayLines(void* argument) {
  Relay relay = *static_cast<Relay*>(argument);
  delete static_cast<Relay*>(argument);
  std::string pending;
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(relay.pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    pending.append(buffer, got);
    size_t end = pending.rfind('\n');
    if (end != std::string::npos) WriteToConsole(relay.console, &pending, end + 1);
    DWORD waiting = 0;
    if (!pending.empty() && PeekNamedPipe(relay.pipe, nullptr, 0, nullptr, &waiting, nullptr) &&
        waiting == 0) {
      WriteToConsole(relay.console, &pending, WholeCharacters(pending));
    }
  }
  if (!pending.empty()) WriteToConsole(relay.console, &pending, pending.size());
  CloseHandle(relay.pipe);
  return 0;
}

// Flushes what is written, ends the relay and waits for its last line.
void EndRelay() {
  std::fflush(stdout);
  std::fflush(stderr);
  if (g_console_out != nullptr) _close(1);
  if (g_console_err != nullptr) _close(2);
  // A child that still holds the pipe (a pager left running) ends no wait.
  WaitForSingleObject(g_relay_thread, 5000);
  if (g_escapes) SetConsoleMode(g_console_out != nullptr ? g_console_out : g_console_err,
                                g_console_mode);
}

// A handle of our own to the console that the standard handle is, or null:
// the standard one is closed when its descriptor is given to the relay.
HANDLE ConsoleOf(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
    return nullptr;
  }
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &own, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    own = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (own == INVALID_HANDLE_VALUE) return nullptr;
  }
  return own;
}

}  // namespace

void PrepareOutput() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  g_console_out = ConsoleOf(STD_OUTPUT_HANDLE);
  g_console_err = ConsoleOf(STD_ERROR_HANDLE);
  HANDLE console = g_console_out != nullptr ? g_console_out : g_console_err;
  if (console == nullptr) return;
  if (GetConsoleMode(console, &g_console_mode)) {
    g_escapes = SetConsoleMode(console, g_console_mode | ENABLE_PROCESSED_OUTPUT |
                                            ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }
  // Both streams into one pipe, so that their lines keep their order.
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 1 << 16)) return;
  int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_BINARY | _O_WRONLY);
  if (descriptor < 0) {
    CloseHandle(read_end);
    CloseHandle(write_end);
    return;
  }
  auto* relay = new Relay{read_end, console};
  g_relay_thread = CreateThread(nullptr, 0, RelayLines, relay, 0, nullptr);
  if (g_relay_thread == nullptr) {
    delete relay;
    CloseHandle(read_end);
    _close(descriptor);
    return;
  }
  std::fflush(stdout);
  if (g_console_out != nullptr) _dup2(descriptor, 1);
  if (g_console_err != nullptr) _dup2(descriptor, 2);
  _close(descriptor);
  // A full buffer for standard output: the relay makes the lines.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  std::atexit(EndRelay);
}

bool IsTerminal(std::FILE* stream) {
  if (stream == stdout) return g_console_out != nullptr;
  if (stream == stderr) return g_console_err != nullptr;
  return _isatty(_fileno(stream)) != 0;
}

int TerminalWidth(std::FILE* stream) {
  HANDLE console = stream == stdout ? g_console_out : stream == stderr ? g_console_err : nullptr;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (console == nullptr || !GetConsoleScreenBufferInfo(console, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool TerminalShowsColor(std::FILE* stream) { return IsTerminal(stream) && g_escapes; }

void UseTextOutput(std::FILE* stream, bool bom) {
  if (IsTerminal(stream)) return;
  std::fflush(stream);
  _setmode(_fileno(stream), _O_TEXT);
  if (bom) std::fputs("\xEF\xBB\xBF", stream);
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return _wfopen(WidePath(path).c_str(), Widen(mode, CP_UTF8).c_str());
}

std::filesystem::path FileSystemPath(const std::string& path) {
  return std::filesystem::path(WidePath(path));
}

std::string Utf8Path(const std::filesystem::path& path) { return Utf8Of(path.wstring()); }

std::string LibraryPath(const std::string& path) {
  bool ascii = true;
  for (char c : path) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return path;
  std::wstring wide = WidePath(path);
  DWORD length = GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (length > 0) {
    std::wstring short_path(length, L'\0');
    length = GetShortPathNameW(wide.c_str(), short_path.data(), length);
    short_path.resize(length);
    bool short_ascii = length > 0;
    for (wchar_t c : short_path) short_ascii = short_ascii && c < 0x80;
    if (short_ascii) return Utf8Of(short_path);
  }
  BOOL lost = FALSE;
  int size = static_cast<int>(wide.size());
  int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0,
                                  nullptr, &lost);
  if (bytes <= 0 || lost) return std::string();
  std::string ansi(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, ansi.data(), bytes, nullptr,
                      &lost);
  return ansi;
}

}  // namespace vqlog::cli
