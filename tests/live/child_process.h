#pragma once

// Starts a program for a test, with standard input from a pipe and standard
// output and error to files (or standard output to a descriptor the test
// holds), and ends it with a signal.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quorvex::testsupport {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() {
    closeInput();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Standard output goes to `fd` instead of the file start() names.
  void setStdout(int fd) { stdoutFd_ = fd; }
  // No file the program writes may grow beyond `bytes`; a write beyond that
  // fails (SIGXFSZ is ignored) instead of ending the program.
  void limitFileSize(std::size_t bytes) { fileSizeLimit_ = bytes; }

  // Starts `arguments[0]` (a path) with the given arguments.
  bool start(const std::vector<std::string>& arguments, const std::string& stdoutPath,
             const std::string& stderrPath, const std::string& folder = "") {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::dup2(input[0], STDIN_FILENO);
      const int out = stdoutFd_ >= 0 ? stdoutFd_
                                     : ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      if (fileSizeLimit_ > 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{fileSizeLimit_, fileSizeLimit_};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
      }
      if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
      std::vector<char*> argv;
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(input[0]);
    input_ = input[1];
    return true;
  }

  // Writes to the program's standard input; false when it is gone.
  bool write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(input_, p, size);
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
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (pid_ > 0) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int stdoutFd_ = -1;
  std::size_t fileSizeLimit_ = 0;
};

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
