#pragma once

// Starts a program for a test, with standard input from a pipe and standard
// output and error to files (or standard output to a descriptor the test
// holds), and ends it with a signal. The one way the tests start programs:
// ChildProcess for a program the test talks to while it runs, Run() for one
// that runs to its end. Every wait is bounded; a program still running at
// the end of its wait is killed with everything it started (it runs in a
// process group of its own).

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvex::testsupport {

// Changes to the environment a program starts with: a value, or nothing to
// remove the variable.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() {
    closeInput();
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Standard output goes to `fd` instead of the file start() names.
  void setStdout(int fd) { stdoutFd_ = fd; }
  // Standard input is the file at `path` instead of a pipe the test writes.
  void setStdinPath(std::string path) { stdinPath_ = std::move(path); }
  // No file the program writes may grow beyond `bytes`; a write beyond that
  // fails (SIGXFSZ is ignored) instead of ending the program.
  void limitFileSize(std::size_t bytes) { fileSizeLimit_ = bytes; }
  // The program starts with SIGPIPE ignored (else with its default action,
  // whatever the test's own is).
  void ignorePipeSignal() { ignorePipeSignal_ = true; }
  void changeEnvironment(EnvironmentChanges changes) { environment_ = std::move(changes); }

  // Starts `arguments[0]` (a path) with the given arguments.
  bool start(const std::vector<std::string>& arguments, const std::string& stdoutPath,
             const std::string& stderrPath, const std::string& folder = "");

  // Writes to the program's standard input; false when it is gone.
  bool write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(input_, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  void signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
  }

  // Waits up to `timeout` for the end; its exit status, or -1 when it did
  // not end by itself (it is then killed) or ended by a signal.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const std::optional<int> status = waitStatus(timeout);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }
  // Waits up to `timeout` for the end; its wait status as waitpid() tells
  // it, or nothing when it did not end by itself (it is then killed).
  std::optional<int> waitStatus(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  bool running() const { return pid_ > 0; }
  // Looks without waiting: true while the program runs; once it ended, its
  // status is kept for waitStatus().
  bool alive();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> endedStatus_;
  int input_ = -1;
  int stdoutFd_ = -1;
  std::string stdinPath_;
  std::size_t fileSizeLimit_ = 0;
  bool ignorePipeSignal_ = false;
  EnvironmentChanges environment_;
};

// What a program that ran to its end did.
struct RunResult {
  int status = -1;        // its exit status; -1 when it ended by a signal or was killed
  bool timedOut = false;  // it was killed at the end of its wait
  std::string out, err;
};

struct RunOptions {
  std::string input;  // its standard input, then the end of it
  EnvironmentChanges environment;
  std::string folder;  // its working folder; "" for the test's own
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

// Runs `arguments[0]` (a path) to its end, its standard output and error
// kept; killed, with everything it started, when it runs beyond the time-out.
RunResult Run(const std::vector<std::string>& arguments, const RunOptions& options = {});

// Runs a command line through /bin/sh, as Run() runs a program: for tests
// whose commands are written with the shell's quoting and redirections.
RunResult RunShell(const std::string& command, const RunOptions& options = {});

// Polls `condition` every 10 ms for up to `timeout`.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quorvex::testsupport
