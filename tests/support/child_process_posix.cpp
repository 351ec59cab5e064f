// Child processes with fork and exec; standard error is read on a thread so
// that neither pipe can fill up and stall the child.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "support/child_process.h"

namespace vqlog::test {

// pid and out stay -1 until the fork has succeeded, and code stays -1 for a child that never ran.
// Until Wait joins err_reader, that thread is the one that appends to err.
struct ChildProcess::State {
  pid_t pid = -1;
  int out = -1;
  std::thread err_reader;
  std::string err;
  int code = -1;
  bool waited = false;
};

namespace {

// Applies changes to our environment; returns what undoes them.
EnvChanges ApplyEnv(const EnvChanges& changes) {
  EnvChanges undo;
  for (const auto& [name, value] : changes) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    undo.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  return undo;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::string& folder,
                           const EnvChanges& changes)
    : state_(new State) {
  int out[2], err[2];
  // With close-on-exec the program keeps only the copies that dup2 makes on 0, 1 and 2. A stray
  // write end in another child would hold back the end of output.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return;
  }
  std::vector<char*> argv;
  // The pointers refer to the strings in command, which outlive the exec; execv needs the closing
  // null.
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  EnvChanges undo = ApplyEnv(changes);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and the stdio buffers that fork copied from us, which would
    // otherwise run or be written twice.
    _exit(127);
  }
  ApplyEnv(undo);
  // While we held a write end, our reads would never see the end of output.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return;
  }
  state_->pid = pid;
  state_->out = out[0];
  int err_fd = err[0];
  // The thread keeps a plain pointer to the State, which stays valid because the destructor's Wait
  // joins the thread before state_ is freed.
  State* state = state_.get();
  state_->err_reader = std::thread([state, err_fd] {
    char data[4096];
    ssize_t count;
    while ((count = read(err_fd, data, sizeof data)) > 0 || (count < 0 && errno == EINTR)) {
      if (count > 0) state->err.append(data, static_cast<size_t>(count));
    }
    close(err_fd);
  });
}

// A child left running (a failed test) is asked to stop rather than awaited.
ChildProcess::~ChildProcess() {
  // The pid test matters: kill with -1 would signal every process that we may signal.
  if (!state_->waited && state_->pid > 0) kill(state_->pid, SIGTERM);
  Wait();
}

bool ChildProcess::started() const { return state_->pid > 0; }

size_t ChildProcess::ReadSome(char* data, size_t size) {
  if (state_->out < 0) return 0;
  for (;;) {
    ssize_t count = read(state_->out, data, size);
    if (count >= 0) return static_cast<size_t>(count);
    if (errno != EINTR) return 0;
  }
}

int ChildProcess::Wait() {
  State& s = *state_;
  if (s.waited) return s.code;
  s.waited = true;
  // Closing the pipe first keeps a child that is blocked on a full pipe from blocking us forever;
  // output not yet read is lost.
  if (s.out >= 0) {
    close(s.out);
    s.out = -1;
  }
  if (s.pid <= 0) return s.code;
  int status = 0;
  while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (s.err_reader.joinable()) s.err_reader.join();
  // Exit code 3 gives 3; death by SIGKILL gives -1.
  s.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return s.code;
}

void ChildProcess::CloseOutput() {
  if (state_->out >= 0) close(state_->out);
  // Forgetting the descriptor keeps Wait from closing its number again, which may by then belong
  // to another file.
  state_->out = -1;
}

void ChildProcess::Kill() {
  // Once waitpid has reaped the child, its pid may name another process, so no signal is sent
  // after Wait.
  if (!state_->waited && state_->pid > 0) kill(state_->pid, SIGKILL);
}

void ChildProcess::Terminate() {
  if (!state_->waited && state_->pid > 0) kill(state_->pid, SIGTERM);
}

void ChildProcess::HangUp() {
  if (!state_->waited && state_->pid > 0) kill(state_->pid, SIGHUP);
}

const std::string& ChildProcess::err() const { return state_->err; }

}  // namespace vqlog::test
