// Child processes with CreateProcessW and anonymous pipes; standard error is
// read on a thread so that neither pipe can fill up and stall the child. The
// command line, the folder and the environment are UTF-8 (text that is no
// UTF-8 is taken in the ANSI code page), so that a child sees any character.
#include <windows.h>

#include <thread>

#include "support/child_process.h"

namespace vqlog::test {

// process and out are null until the child has started, and again once closed. code stays -1 for a
// child that never ran. err belongs to err_reader until Wait has joined that thread.
struct ChildProcess::State {
  HANDLE process = nullptr;
  HANDLE out = nullptr;
  std::thread err_reader;
  std::string err;
  int code = -1;
  bool waited = false;
};

namespace {

std::wstring Wide(const std::string& text) {
  // MultiByteToWideChar fails on a size of 0, so empty text is answered here.
  if (text.empty()) return std::wstring();
  int size = static_cast<int>(text.size());
  UINT code_page = CP_UTF8;
  // The first call only measures. MB_ERR_INVALID_CHARS makes it return 0 for text that is no
  // UTF-8, which selects the ANSI code page for both the second measurement and the conversion.
  int length = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length == 0) {
    code_page = CP_ACP;
    length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  }
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int size = static_cast<int>(wide.size());
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

// One argument as the C runtime splits a command line.
std::string Quote(const std::string& arg) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: there each is doubled and one more escapes the
    // quote, so one backslash and a quote become three backslashes and a quote. Before other
    // characters they stay as they are.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Trailing backslashes stand before the closing quote, so they are doubled to keep it from being
  // escaped: two become four.
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

std::optional<std::string> GetEnv(const std::string& name) {
  wchar_t value[32768];
  DWORD length = GetEnvironmentVariableW(Wide(name).c_str(), value, 32768);
  // 0 means failure or no characters; a length that reaches the buffer's size means that the value
  // did not fit.
  if (length == 0 || length >= 32768) return std::nullopt;
  return Utf8(std::wstring(value, length));
}

// Applies changes to our environment; returns what undoes them.
EnvChanges ApplyEnv(const EnvChanges& changes) {
  EnvChanges undo;
  for (const auto& [name, value] : changes) {
    undo.emplace_back(name, GetEnv(name));
    SetEnvironmentVariableW(Wide(name).c_str(), value ? Wide(*value).c_str() : nullptr);
  }
  return undo;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::string& folder,
                           const EnvChanges& changes)
    : state_(new State) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return;
  if (!CreatePipe(&err_read, &err_write, &inherit, 0)) {
    CloseHandle(out_read);
    CloseHandle(out_write);
    return;
  }
  // The child should inherit only the write ends. If it held a read end of its own output, closing
  // ours would not break the pipe for it.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);

  std::string line;
  // Quote never returns an empty string, so line is empty only before the first argument and the
  // blanks fall between arguments.
  for (const std::string& arg : command) line += (line.empty() ? "" : " ") + Quote(arg);
  std::string program = command.empty() ? std::string() : command[0];
  // Only the program's path gets backslashes; the command line keeps command[0] as the caller
  // wrote it.
  for (char& c : program) {
    if (c == '/') c = '\\';
  }
  std::wstring wide_line = Wide(line), wide_program = Wide(program), wide_folder = Wide(folder);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION info = {};
  EnvChanges undo = ApplyEnv(changes);
  // Wine, with many processes starting at once, now and then refuses one
  // (error 203) that it starts at the next try: a few tries before giving up.
  BOOL created = FALSE;
  for (int attempt = 0; attempt < 5 && !created; ++attempt) {
    // The pauses are 50, 100, 150 and 200 ms, so a program that cannot start costs half a second.
    if (attempt > 0) Sleep(50 * attempt);
    // CreateProcessW may write into the command line, hence the writable data(). Handle
    // inheritance must be on for the child to receive the three standard handles, and the null
    // environment passes on ours with the changes applied.
    created = CreateProcessW(wide_program.c_str(), wide_line.data(), nullptr, nullptr, TRUE, 0,
                             nullptr, folder.empty() ? nullptr : wide_folder.c_str(), &startup,
                             &info);
  }
  ApplyEnv(undo);
  // The child has its own copies by now. While ours stayed open, ReadFile would wait for more
  // instead of reporting the end.
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
  if (!created) {
    state_->err = "cannot start " + program + ": error " + std::to_string(GetLastError());
    CloseHandle(out_read);
    CloseHandle(err_read);
    return;
  }
  CloseHandle(info.hThread);
  state_->process = info.hProcess;
  state_->out = out_read;
  State* state = state_.get();
  state_->err_reader = std::thread([state, err_read] {
    char data[4096];
    DWORD count;
    while (ReadFile(err_read, data, sizeof data, &count, nullptr) && count > 0) {
      state->err.append(data, count);
    }
    CloseHandle(err_read);
  });
}

// A child left running (a failed test) is stopped rather than awaited.
ChildProcess::~ChildProcess() {
  // Needed before Wait, which has no time limit.
  if (!state_->waited && state_->process != nullptr) TerminateProcess(state_->process, 1);
  Wait();
}

bool ChildProcess::started() const { return state_->process != nullptr; }

size_t ChildProcess::ReadSome(char* data, size_t size) {
  if (state_->out == nullptr) return 0;
  DWORD count = 0;
  // A pipe whose write ends are all closed makes ReadFile fail, so failure is reported as the end
  // of output.
  if (!ReadFile(state_->out, data, static_cast<DWORD>(size), &count, nullptr)) return 0;
  return count;
}

int ChildProcess::Wait() {
  State& s = *state_;
  if (s.waited) return s.code;
  s.waited = true;
  // Done before waiting, since a child blocked on a full pipe would never end. Output not yet read
  // is lost, so callers that want it read first.
  if (s.out != nullptr) {
    CloseHandle(s.out);
    s.out = nullptr;
  }
  if (s.process == nullptr) return s.code;
  WaitForSingleObject(s.process, INFINITE);
  DWORD code = 0;
  // The unsigned code is kept bit for bit in an int: 0xC0000005 comes back as -1073741819.
  if (GetExitCodeProcess(s.process, &code)) s.code = static_cast<int>(code);
  CloseHandle(s.process);
  s.process = nullptr;
  // The reader runs until the write ends of the error pipe are closed; after the join, err is
  // complete and may be read without a lock.
  if (s.err_reader.joinable()) s.err_reader.join();
  return s.code;
}

void ChildProcess::CloseOutput() {
  if (state_->out != nullptr) CloseHandle(state_->out);
  state_->out = nullptr;
}

void ChildProcess::Kill() {
  // A child ended here reports exit code 1 from Wait, where a signal on POSIX gives -1.
  if (!state_->waited && state_->process != nullptr) TerminateProcess(state_->process, 1);
}

void ChildProcess::Terminate() { Kill(); }

void ChildProcess::HangUp() { Kill(); }

const std::string& ChildProcess::err() const { return state_->err; }

}  // namespace vqlog::test
