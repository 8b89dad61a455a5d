/*
 * Tests OutputFile, which writes to a temporary and replaces the named target only on commit, so
 * an unfinished, discarded or signal-stopped write leaves the old file unchanged. open refuses
 * folders and missing directories, a FIFO without a reader, and any target that is the same file
 * as one of the run's inputs. Devices are written directly, and symbolic links stay links while
 * their targets are replaced or created. Other tests cover new and kept file modes, the named and
 * unnamed temporary kinds, cleanup on termination signals in forked children, and SameFile and
 * FindInputAmong.
 */
#include "outputs/output_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "base/temporary_files.h"
#include "base/termination_signals.h"
#include "outputs/same_file.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

// Every umask() call of this test program, the writer's included, comes
// here, so a test can see whether writing touched the process-wide mask.
static int gUmaskCalls = 0;
// The call is forwarded to the raw system call, so umask still works while being counted; the mode
// test requires no calls between open and commit.
extern "C" mode_t umask(mode_t mask) noexcept {
  ++gUmaskCalls;
  return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder, so file counts and names see only that test's files.
class OutputFileTest : public testing::Test {
 protected:
  static std::string Read(const fs::path& path) { return testsupport::ReadFile(path); }
  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::size_t FileCount() const {
    // Every directory entry counts, symlinks and dot-named temporaries included, which is how a
    // leftover temporary would show.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }
  std::set<std::string> FileNames() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    return names;
  }

  testsupport::TempFolder folder_;
  // dir_ refers into folder_, which is declared before it, so folder_ already exists when the
  // reference binds.
  const fs::path& dir_ = folder_.path();
};

TEST_F(OutputFileTest, commitReplacesAnExistingFileAndLeavesNoTemporaryFile) {
  const fs::path path = dir_ / "pass.csv";
  Write(path, "old");
  OutputFile out;
  ASSERT_TRUE(out.open(path.string(), {}));
  out.write("new ");
  out.write(std::string(3 << 20, 'x'));  // larger than the buffer
  EXPECT_EQ(Read(path), "old");          // untouched until commit
  ASSERT_TRUE(out.commit()) << out.error();
  EXPECT_EQ(Read(path), "new " + std::string(3 << 20, 'x'));
  // After commit, only the target is left in the folder, with no temporary beside it.
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(OutputFileTest, withoutCommitTheExistingFileStaysAsItWas) {
  const fs::path path = dir_ / "pass.csv";
  Write(path, "old");
  {
    // out goes out of scope without commit, and its destruction must drop the partial data.
    OutputFile out;
    ASSERT_TRUE(out.open(path.string(), {}));
    out.write("partial");
  }
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(OutputFileTest, unwritablePlacesReportAReason) {
  // A path inside a missing folder and the folder itself both fail at open, and each gives a
  // non-empty reason.
  const fs::path cases[] = {dir_ / "missing" / "pass.csv", dir_};
  for (const fs::path& path : cases) {
    OutputFile out;
    EXPECT_FALSE(out.open(path.string(), {})) << path;
    EXPECT_FALSE(out.error().empty()) << path;
  }
}

// The output of a run is never one of its inputs, under whatever name; the
// refused input keeps every byte and no stray file is left.
TEST_F(OutputFileTest, anOutputThatIsAnInputIsRefusedUnderAnyName) {
  const fs::path log = dir_ / "pass.kss";
  std::ofstream(log) << "log bytes";
  // A hard link and a symlink add two more names for the log, so together with the plain and
  // "."-form paths there are four names for one file.
  fs::create_hard_link(log, dir_ / "hard.csv");
  fs::create_symlink(log, dir_ / "link.csv");
  const std::vector<std::string> inputs = {(dir_ / "other.kss").string(), log.string()};
  for (const fs::path& name : {log, dir_ / "." / "pass.kss", dir_ / "hard.csv", dir_ / "link.csv"}) {
    OutputFile out;
    // refusedInput points at the matching entry of inputs, so it reads as the input was given, not
    // as the output was named.
    EXPECT_FALSE(out.open(name.string(), inputs)) << name;
    ASSERT_NE(out.refusedInput(), nullptr) << name;
    EXPECT_EQ(*out.refusedInput(), log.string());
  }
  EXPECT_EQ(testsupport::ReadFile(log), "log bytes");
  // The three entries are the log, its hard link and its symlink; the refused opens created
  // nothing.
  EXPECT_EQ(FileCount(), 3u);
  OutputFile other;
  // A new name beside the inputs is accepted, and refusedInput stays null.
  EXPECT_TRUE(other.open((dir_ / "pass.csv").string(), inputs)) << other.error();
  EXPECT_EQ(other.refusedInput(), nullptr);
}

// A FIFO nobody reads would hold the open for ever; it is refused at once.
TEST_F(OutputFileTest, aFifoWithoutReaderIsRefusedWithoutWaiting) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  OutputFile out;
  EXPECT_FALSE(out.open(fifo.string(), {}));
  EXPECT_EQ(out.error(), "a pipe without a reader");
}

TEST_F(OutputFileTest, aDeviceIsWrittenDirectlyAndNeverReplaced) {
  OutputFile out;
  // /dev/null is written directly; commit must not rename anything over it, so it is still a
  // character device afterwards.
  ASSERT_TRUE(out.open("/dev/null", {}));
  out.write("anything");
  ASSERT_TRUE(out.commit()) << out.error();
  struct stat info {};
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(OutputFileTest, aLinkStaysALinkAndItsTargetIsReplaced) {
  const fs::path target = dir_ / "target.csv";
  const fs::path link = dir_ / "link.csv";
  Write(target, "old");
  fs::create_symlink(target, link);
  OutputFile out;
  ASSERT_TRUE(out.open(link.string(), {}));
  out.write("new");
  ASSERT_TRUE(out.commit()) << out.error();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read(target), "new");
}

TEST_F(OutputFileTest, aFullDeviceFailsTheCommit) {
  // /dev/full accepts the open but fails writes for lack of space, so the failure shows only when
  // commit flushes the buffered byte.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  OutputFile out;
  ASSERT_TRUE(out.open("/dev/full", {}));
  out.write("x");
  EXPECT_FALSE(out.commit());
  EXPECT_FALSE(out.error().empty());
}

using Temporary = OutputFile::Temporary;
constexpr Temporary kBothKinds[] = {Temporary::UnnamedWherePossible, Temporary::Named};

// The named kind shows as a second entry whose name starts with "." and the target's name; it
// sorts first because '.' comes before letters. The unnamed kind adds no entry.
TEST_F(OutputFileTest, onlyTheNamedKindShowsATemporaryFileAndDiscardRemovesIt) {
  const fs::path path = dir_ / "pass.csv";
  Write(path, "old");
  for (Temporary kind : kBothKinds) {
    OutputFile out(kind);
    ASSERT_TRUE(out.open(path.string(), {})) << out.error();
    out.write(std::string(3 << 20, 'x'));
    const std::set<std::string> during = FileNames();
    if (kind == Temporary::Named) {
      ASSERT_EQ(during.size(), 2u);
      EXPECT_TRUE(during.begin()->starts_with(".pass.csv.")) << *during.begin();
    } else {
      EXPECT_EQ(during, std::set<std::string>{"pass.csv"});
    }
    // discard removes the named temporary, and the target keeps its old content.
    out.discard();
    EXPECT_EQ(FileNames(), std::set<std::string>{"pass.csv"});
    EXPECT_EQ(Read(path), "old");
  }
}

TEST_F(OutputFileTest, bothKindsCommitNewAndExistingFiles) {
  for (Temporary kind : kBothKinds) {
    for (bool existing : {false, true}) {
      const fs::path path = dir_ / "out.json";
      fs::remove(path);
      if (existing) Write(path, "old");
      OutputFile out(kind);
      ASSERT_TRUE(out.open(path.string(), {})) << out.error();
      // replacesExistingFile reports whether a file was already at the path when open ran.
      EXPECT_EQ(out.replacesExistingFile(), existing);
      out.write("new");
      ASSERT_TRUE(out.commit()) << out.error();
      EXPECT_EQ(Read(path), "new");
      EXPECT_EQ(FileNames(), std::set<std::string>{"out.json"});
    }
  }
}

TEST_F(OutputFileTest, aDanglingLinkStaysALinkAndItsTargetIsCreated) {
  struct Case {
    const char* link;
    const char* target;  // as written in the link
    const char* written;
  };
  fs::create_directory(dir_ / "sub");
  const Case cases[] = {
      {"relative.csv", "target.csv", "target.csv"},
      {"sub/up.csv", "../up-target.csv", "up-target.csv"},
      {"chain.csv", "relative2.csv", "final.csv"},
  };
  // chain.csv points to relative2.csv, which points to final.csv, so a dangling two-step chain is
  // followed to its end and final.csv is created.
  fs::create_symlink("final.csv", dir_ / "relative2.csv");
  for (const Case& c : cases) {
    for (Temporary kind : kBothKinds) {
      fs::remove(dir_ / c.written);
      fs::remove(dir_ / c.link);
      fs::create_symlink(c.target, dir_ / c.link);
      OutputFile out(kind);
      ASSERT_TRUE(out.open((dir_ / c.link).string(), {})) << c.link << ": " << out.error();
      out.write("new");
      ASSERT_TRUE(out.commit()) << out.error();
      EXPECT_TRUE(fs::is_symlink(dir_ / c.link)) << c.link;
      EXPECT_EQ(Read(dir_ / c.written), "new") << c.link;
    }
  }
  // Two links pointing at each other never reach a file, so open fails with a reason instead of
  // following them.
  fs::create_symlink("loop-b.csv", dir_ / "loop-a.csv");
  fs::create_symlink("loop-a.csv", dir_ / "loop-b.csv");
  OutputFile loop;
  EXPECT_FALSE(loop.open((dir_ / "loop-a.csv").string(), {}));
  EXPECT_FALSE(loop.error().empty());
}

TEST_F(OutputFileTest, newFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
  struct Case {
    mode_t umask;
    mode_t existingMode;  // 0: no file before
    mode_t expected;
  };
  // New files get 0666 minus the umask: 022 gives 0644 and 027 gives 0640. Replaced files keep
  // their old mode whatever the umask, as 077 with 0664 shows.
  const Case cases[] = {
      {022, 0, 0644},    {077, 0, 0600},    {002, 0, 0664},    {027, 0, 0640},
      {022, 0600, 0600}, {077, 0664, 0664}, {000, 0640, 0640},
  };
  const fs::path path = dir_ / "pass.tlm";
  for (Temporary kind : kBothKinds) {
    for (const Case& c : cases) {
      fs::remove(path);
      if (c.existingMode != 0) {
        Write(path, "old");
        ::chmod(path.c_str(), c.existingMode);
      }
      // The test's own umask calls come before callsBefore and after callsWhileWriting is taken,
      // so only calls made by open, write and commit are counted.
      const mode_t before = ::umask(c.umask);
      const int callsBefore = gUmaskCalls;
      OutputFile out(kind);
      ASSERT_TRUE(out.open(path.string(), {})) << out.error();
      out.write("x");
      ASSERT_TRUE(out.commit()) << out.error();
      const int callsWhileWriting = gUmaskCalls - callsBefore;
      ::umask(before);
      struct stat info {};
      ASSERT_EQ(::stat(path.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, c.expected)
          << std::oct << "umask " << c.umask << ", existing " << c.existingMode;
      EXPECT_EQ(callsWhileWriting, 0) << "the process-wide umask was changed while writing";
    }
  }
}

// A child process, set up as the programs are, opens an output beside an
// existing file, writes more than the buffer holds and is then stopped by a
// signal.
TEST_F(OutputFileTest, aSignalDuringTheWriteLeavesOnlyTheOldFile) {
  struct Case {
    Temporary kind;
    int signal;
  };
  // SIGKILL cannot be caught, so it is tried only with the unnamed kind, which leaves no entry to
  // remove. The named kind is tried with catchable signals.
  const Case cases[] = {
      {Temporary::Named, SIGTERM},
      {Temporary::Named, SIGINT},
      {Temporary::Named, SIGHUP},
      {Temporary::UnnamedWherePossible, SIGKILL},
      {Temporary::UnnamedWherePossible, SIGTERM},
  };
  const fs::path path = dir_ / "existing.csv";
  Write(path, "old");
  for (const Case& c : cases) {
    // Each case runs in a forked child, so the signal stops only the child and the parent inspects
    // the folder afterwards.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(c.signal, SIG_DFL);
      // The test expects this setup to remove registered named temporaries when one of the listed
      // signals arrives.
      CleanUpOnTerminationSignals(RemoveRegisteredTemporaryFiles);
      OutputFile out(c.kind);
      // Exit codes 10 and 11 mark a failed open and a signal that did not stop the child; either
      // one fails the WIFSIGNALED check in the parent.
      if (!out.open(path.string(), {})) ::_exit(10);
      out.write(std::string(3 << 20, 'x'));
      ::raise(c.signal);
      ::_exit(11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must die of the raised signal itself, as WTERMSIG shows, so after cleanup the
    // signal still ends the process.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(FileNames(), std::set<std::string>{"existing.csv"}) << strsignal(c.signal);
    EXPECT_EQ(Read(path), "old");
  }
}

TEST_F(OutputFileTest, anIgnoredHangupStaysIgnoredAndTheWriteGoesOn) {
  const fs::path path = dir_ / "nohup.csv";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // An ignored SIGHUP must stay ignored after the cleanup setup, so the raised hangup does nothing
  // and the child commits and exits with 0.
  if (child == 0) {
    ::signal(SIGHUP, SIG_IGN);
    CleanUpOnTerminationSignals(RemoveRegisteredTemporaryFiles);
    OutputFile out(Temporary::Named);
    if (!out.open(path.string(), {})) ::_exit(10);
    out.write("new");
    ::raise(SIGHUP);
    ::_exit(out.commit() ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(path), "new");
}

// What a signal does is the program's to say: an output with a named
// temporary file leaves every signal's action as it was.
TEST_F(OutputFileTest, writingLeavesTheSignalActionsAlone) {
  // The actions of every termination signal are recorded before open and compared after a write,
  // so writing through a named temporary installs no handler of its own.
  struct sigaction before[kTerminationSignals.size()] = {};
  for (std::size_t i = 0; i < kTerminationSignals.size(); ++i)
    ::sigaction(kTerminationSignals[i], nullptr, &before[i]);
  OutputFile out(Temporary::Named);
  ASSERT_TRUE(out.open((dir_ / "quiet.csv").string(), {})) << out.error();
  out.write("x");
  for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
    struct sigaction during {};
    ::sigaction(kTerminationSignals[i], nullptr, &during);
    EXPECT_EQ(during.sa_handler, before[i].sa_handler) << strsignal(kTerminationSignals[i]);
  }
  EXPECT_TRUE(out.commit()) << out.error();
}

TEST_F(OutputFileTest, sameFileMeansOneRegularFileThroughAnyName) {
  const fs::path log = dir_ / "pass.kss";
  const fs::path other = dir_ / "other.kss";
  Write(log, "log");
  Write(other, "log");
  fs::create_hard_link(log, dir_ / "hard.csv");
  fs::create_symlink("pass.kss", dir_ / "soft.csv");
  fs::create_symlink("soft.csv", dir_ / "soft2.csv");
  fs::create_directory(dir_ / "sub");
  struct Case {
    std::string output;
    std::string input;
    bool same;
  };
  // SameFile here follows "..", hard links and chains of symlinks on either side. Different files
  // with equal bytes, missing paths, the device and the folder are all reported as not the same.
  const Case cases[] = {
      {log.string(), log.string(), true},
      {(dir_ / "sub" / ".." / "pass.kss").string(), log.string(), true},
      {(dir_ / "hard.csv").string(), log.string(), true},
      {(dir_ / "soft2.csv").string(), log.string(), true},
      {log.string(), (dir_ / "soft.csv").string(), true},
      {other.string(), log.string(), false},
      {(dir_ / "missing.csv").string(), log.string(), false},
      {log.string(), (dir_ / "missing.kss").string(), false},
      {"/dev/null", "/dev/null", false},
      {dir_.string(), dir_.string(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameFile(c.output, c.input), c.same) << c.output;

  const std::vector<std::string> inputs = {other.string(), (dir_ / "hard.csv").string()};
  // The symlink soft.csv leads to the file that hard.csv also names, so the pointer returned is to
  // that entry of inputs.
  const std::string* found = FindInputAmong((dir_ / "soft.csv").string(), inputs);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, inputs[1]);
  // A path with no file behind it matches no input and gives nullptr.
  EXPECT_EQ(FindInputAmong((dir_ / "new.csv").string(), inputs), nullptr);
}

}  // namespace
}  // namespace quorvex
