// A program run as a child process, as a shell runs it: its standard output
// read through a pipe, line by line or whole, and its standard error and exit
// code collected when it ends. One file per platform implements it.
#ifndef DEVEZIVA_TESTS_SUPPORT_CHILD_PROCESS_H_
#define DEVEZIVA_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vqlog::test {

// Changes to the child's environment: a value sets the variable, nullopt
// removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

class ChildProcess {
 public:
  // Starts command[0] with the rest as its arguments, in folder (empty: the
  // current folder), with our environment and changes, standard input empty.
  ChildProcess(const std::vector<std::string>& command, const std::string& folder,
               const EnvChanges& changes);
  // Stops a child that is still running, and waits for it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when the program could not be started.
  bool started() const;

  // The next line of standard output without its line feed; false at its end.
  bool ReadLine(std::string* line);

  // The rest of standard output.
  std::string ReadAll();

  // Waits for the end. Returns the exit code, or -1 when the program did not
  // start or ended by a signal.
  int Wait();

  // Closes our end of its standard output, as a reader that stops early
  // (head) does.
  void CloseOutput();

  // Ends the child at once, as a crash would (SIGKILL; TerminateProcess).
  void Kill();

  // Asks the child to stop as a service manager does (SIGTERM); on Windows,
  // which has no such request for a console program, the same as Kill.
  void Terminate();

  // Hangs up on the child as a closed terminal does (SIGHUP); on Windows the
  // same as Kill.
  void HangUp();

  // Standard error, whole once Wait returned.
  const std::string& err() const;

  struct State;  // the platform's handles

 private:
  // Up to size bytes of standard output; 0 at its end.
  size_t ReadSome(char* data, size_t size);

  std::unique_ptr<State> state_;
  std::string buffer_;  // read from standard output, not yet returned
  bool at_end_ = false;
};

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end.
RunResult Run(const std::vector<std::string>& command, const std::string& folder = "",
              const EnvChanges& changes = {});

}  // namespace vqlog::test

#endif  // DEVEZIVA_TESTS_SUPPORT_CHILD_PROCESS_H_
