#include "base/termination_signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace quorvex {
namespace {

// The file the clean-up removes; set before the child is forked.
char gMarker[4096] = {};

void RemoveMarker() noexcept {
  ::unlink(gMarker);
}

void Nothing() noexcept {}

enum class Before { Nothing, Ignored, OwnHandler, InstalledTwice };

// A child process sets the signal up as a program started under it would,
// installs the clean-up and raises the signal.
TEST(TerminationSignals, cleanUpRunsAndTheSignalThenDoesWhatItDidBefore) {
  struct Case {
    int signal;
    Before before;
    bool killed;      // else it exited with `exitStatus`
    int exitStatus;
    bool markerGone;
  };
  const Case cases[] = {
      {SIGINT, Before::Nothing, true, 0, true},
      {SIGTERM, Before::Nothing, true, 0, true},
      {SIGHUP, Before::Nothing, true, 0, true},
      {SIGHUP, Before::Ignored, false, 0, false},  // nohup
      {SIGTERM, Before::OwnHandler, false, 42, true},
      {SIGINT, Before::InstalledTwice, true, 0, true},
  };
  testsupport::TempFolder folder;
  const std::string marker = (folder / "marker").string();
  ASSERT_LT(marker.size(), sizeof gMarker);
  std::strcpy(gMarker, marker.c_str());
  for (const Case& c : cases) {
    std::ofstream(marker) << "x";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(20);  // a child caught in a loop of signals ends all the same
      if (c.before == Before::Ignored) ::signal(c.signal, SIG_IGN);
      if (c.before == Before::OwnHandler) ::signal(c.signal, [](int) { ::_exit(42); });
      if (c.before == Before::InstalledTwice) CleanUpOnTerminationSignals(Nothing);
      CleanUpOnTerminationSignals(RemoveMarker);
      ::raise(c.signal);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string name = strsignal(c.signal);
    if (c.killed) {
      ASSERT_TRUE(WIFSIGNALED(status)) << name;
      EXPECT_EQ(WTERMSIG(status), c.signal) << name;
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << name;
      EXPECT_EQ(WEXITSTATUS(status), c.exitStatus) << name;
    }
    EXPECT_EQ(::access(marker.c_str(), F_OK) != 0, c.markerGone) << name;
  }
}

}  // namespace
}  // namespace quorvex
