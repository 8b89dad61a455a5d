/*
 * Starts test programs with fork() and execve(). Argument and environment arrays are built in the
 * parent before the fork. The child then redirects its descriptors, applies any file-size limit
 * and folder, and calls Exec, which resets signal state; setup failures exit 126 and a failed exec
 * exits 127. ChildProcess keeps the pid and the write end of the input pipe until waitStatus(),
 * alive() or the destructor reaps the program. Run() feeds standard input and drains both outputs
 * in one poll loop, then Reap() waits out the rest of the deadline and kills the whole process
 * group if the program is still running.
 */
#include "tests/support/child_process.h"

#include <poll.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quorvex::testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// The environment of the test with `changes` made, as execve() takes it;
// built before the fork, as the child may only call what is safe there.
std::vector<std::string> Environment(const EnvironmentChanges& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool changed = false;
    // An entry is dropped when it begins with "NAME=" for any changed name. For example,
    // {"TZ","UTC"} drops the old TZ entry and appends TZ=UTC, while {"HOME", nullopt} only drops
    // HOME.
    for (const auto& [name, value] : changes) changed |= text.starts_with(name + "=");
    if (!changed) entries.push_back(text);
  }
  for (const auto& [name, value] : changes)
    if (value) entries.push_back(name + "=" + *value);
  return entries;
}

// The pointers point into the buffers of `texts`, so it must outlive them unchanged; the trailing
// nullptr ends the array as execve() requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child: a process group of its own (so that a kill reaches what it
// starts), the signal actions a program expects, then the program.
[[noreturn]] void Exec(std::vector<char*>& argv, std::vector<char*>& envp, bool ignorePipe) {
  ::setpgid(0, 0);
  ::signal(SIGPIPE, ignorePipe ? SIG_IGN : SIG_DFL);
  // The signal mask survives execve(), so a signal blocked in the test's thread would stay blocked
  // in the program unless it is cleared here.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

// Waits for `pid` until `deadline`; its wait status, or nothing when it
// still runs (it and its process group are then killed and reaped).
std::optional<int> Reap(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    // WNOHANG with a 5 ms sleep lets the loop check the deadline between looks.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    // An error other than EINTR, such as the child already having been reaped, gives nothing and
    // kills nothing.
    if (done < 0 && errno != EINTR) return std::nullopt;
    // The group is killed first, then the pid itself, and the blocking waitpid reaps it, which
    // SIGKILL makes prompt.
    if (Clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A write to a program that may have closed its input: EPIPE instead of
// the signal that would end the test.
ssize_t WriteWithoutPipeSignal(int fd, const char* data, std::size_t size) {
  sigset_t pipeSignal, before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  const ssize_t n = ::write(fd, data, size);
  // With SIGPIPE blocked the write fails with EPIPE, and the pending signal is taken here with a
  // zero wait so restoring the old mask does not deliver it.
  if (n < 0 && errno == EPIPE) {
    const timespec now{0, 0};
    ::sigtimedwait(&pipeSignal, nullptr, &now);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return n;
}

}  // namespace

bool ChildProcess::start(const std::vector<std::string>& arguments, const std::string& stdoutPath,
                         const std::string& stderrPath, const std::string& folder) {
  std::vector<std::string> texts = arguments, environment = Environment(environment_);
  std::vector<char*> argv = Pointers(texts), envp = Pointers(environment);
  int input[2];
  // O_CLOEXEC keeps both ends out of the program; dup2() onto standard input yields a descriptor
  // without that flag, so only the read end survives there.
  if (::pipe2(input, O_CLOEXEC) != 0) return false;
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    const int in = stdinPath_.empty() ? input[0] : ::open(stdinPath_.c_str(), O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    const int out =
        stdoutFd_ >= 0 ? stdoutFd_ : ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the program.
    if (fileSizeLimit_ > 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{fileSizeLimit_, fileSizeLimit_};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    // The folder change comes after the opens, so relative output paths name files in the test's
    // own folder.
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    Exec(argv, envp, ignorePipeSignal_);
  }
  // Also in the parent, so that a kill of the group right away finds it.
  ::setpgid(pid_, pid_);
  ::close(input[0]);
  // The program sees the end of its input only when closeInput() or the destructor closes this
  // write end.
  input_ = input[1];
  return true;
}

std::optional<int> ChildProcess::waitStatus(std::chrono::milliseconds timeout) {
  // A status kept by alive() is handed out once; the exchange clears it so a second call returns
  // nothing.
  if (pid_ <= 0) return std::exchange(endedStatus_, std::nullopt);
  const std::optional<int> status = Reap(pid_, Clock::now() + timeout);
  pid_ = -1;
  return status;
}

bool ChildProcess::alive() {
  if (pid_ <= 0) return false;
  int status = 0;
  // Any result other than the pid, an error included, counts as still running.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  endedStatus_ = status;
  pid_ = -1;
  return false;
}

RunResult Run(const std::vector<std::string>& arguments, const RunOptions& options) {
  RunResult result;
  std::vector<std::string> texts = arguments, environment = Environment(options.environment);
  std::vector<char*> argv = Pointers(texts), envp = Pointers(environment);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return result;
  // On a failure here, result keeps status -1 and timedOut false.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
  const pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) ::_exit(126);
    Exec(argv, envp, false);
  }
  ::setpgid(pid, pid);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  const auto deadline = Clock::now() + options.timeout;
  // Input written and output read in one loop, so that neither side waits
  // on a full pipe.
  std::size_t written = 0;
  int input = in[1];
  // Empty input is closed at once, so the program reads end of input immediately.
  if (options.input.empty()) ::close(input), input = -1;
  // Non-blocking writes return EAGAIN on a full pipe instead of stalling the loop while output
  // piles up.
  if (input >= 0) ::fcntl(input, F_SETFL, O_NONBLOCK);
  int outputs[2] = {out[0], err[0]};
  std::string* kept[2] = {&result.out, &result.err};
  // The loop ends when both outputs reach their end, which happens once the program and everything
  // it started have closed them, or at the deadline.
  while ((outputs[0] >= 0 || outputs[1] >= 0) && !result.timedOut) {
    pollfd watched[3];
    nfds_t count = 0;
    for (const int fd : outputs)
      if (fd >= 0) watched[count++] = {fd, POLLIN, 0};
    if (input >= 0) watched[count++] = {input, POLLOUT, 0};
    // The truncation to milliseconds turns less than 1 ms left into 0, which counts as timed out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    if (::poll(watched, count, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (outputs[i] < 0) continue;
      pollfd ready{outputs[i], POLLIN, 0};
      // Each output is checked again with a zero-wait poll, because the indices in `watched` shift
      // once an output closes; POLLHUP also counts, and the read then returns 0.
      if (::poll(&ready, 1, 0) != 1) continue;
      char bytes[65536];
      const ssize_t n = ::read(outputs[i], bytes, sizeof bytes);
      if (n > 0) {
        kept[i]->append(bytes, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(outputs[i]);
        outputs[i] = -1;
      }
    }
    if (input >= 0) {
      const ssize_t n = WriteWithoutPipeSignal(input, options.input.data() + written,
                                               options.input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // Input closes once all of it is written or on a hard error such as EPIPE from a program
      // that closed its input.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size())
        ::close(input), input = -1;
    }
  }
  if (input >= 0) ::close(input);
  for (const int fd : outputs)
    if (fd >= 0) ::close(fd);
  // After a time-out the deadline is now, so Reap kills at once; otherwise the program gets the
  // rest of its time to exit.
  const std::optional<int> status = Reap(pid, result.timedOut ? Clock::now() : deadline);
  if (!status) result.timedOut = true;
  // A program ended by a signal leaves status at -1.
  if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
  return result;
}

RunResult RunShell(const std::string& command, const RunOptions& options) {
  return Run({"/bin/sh", "-c", command}, options);
}

}  // namespace quorvex::testsupport
