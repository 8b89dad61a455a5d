#include "base/posix_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/temp_folder.h"

namespace quorvex {
namespace {

bool IsOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

int OpenDevNull() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// ---- FileDescriptor ---------------------------------------------------------

TEST(FileDescriptor, closesWhatItHoldsOnceWhereverItWasMoved) {
  FileDescriptor sentinel;
  int number = -1;
  {
    FileDescriptor first(OpenDevNull());
    number = first.get();
    ASSERT_TRUE(IsOpen(number));
    FileDescriptor second(std::move(first));
    FileDescriptor third;
    third = std::move(second);
    EXPECT_TRUE(IsOpen(number));
    EXPECT_FALSE(first.valid());
    EXPECT_FALSE(second.valid());
    third.reset();
    EXPECT_FALSE(IsOpen(number));
    // The lowest free number is handed out again: a second close by any of
    // the three owners would now take the sentinel's descriptor away.
    sentinel.reset(OpenDevNull());
    ASSERT_EQ(sentinel.get(), number);
  }
  EXPECT_TRUE(IsOpen(number));
}

TEST(FileDescriptor, replacingOrReleasingSaysWhatStaysOpen) {
  struct Case {
    const char* name;
    void (*step)(FileDescriptor& owner, int other);
    bool oldOpen;    // the descriptor held before the step
    bool otherOpen;  // another descriptor the step may hand over
  };
  const Case cases[] = {
      {"reset to another", [](FileDescriptor& o, int other) { o.reset(other); }, false, true},
      {"assigned another",
       [](FileDescriptor& o, int other) { o = FileDescriptor(other); }, false, true},
      {"assigned itself",
       [](FileDescriptor& o, int other) {
         FileDescriptor& self = o;
         o = std::move(self);
         ::close(other);
       },
       true, false},
      {"released",
       [](FileDescriptor& o, int other) {
         ::close(o.release());
         ::close(other);
       },
       false, false},
      {"closed",
       [](FileDescriptor& o, int other) {
         EXPECT_EQ(o.close(), 0);
         ::close(other);
       },
       false, false},
  };
  for (const Case& c : cases) {
    const int old = OpenDevNull();
    const int other = OpenDevNull();
    {
      FileDescriptor owner(old);
      c.step(owner, other);
      EXPECT_EQ(IsOpen(old), c.oldOpen) << c.name;
      EXPECT_EQ(IsOpen(other), c.otherOpen) << c.name;
    }
    EXPECT_FALSE(IsOpen(old)) << c.name;
    EXPECT_FALSE(IsOpen(other)) << c.name;
  }
}

TEST(FileDescriptor, closeReportsWhatCloseSaid) {
  FileDescriptor none;
  EXPECT_EQ(none.close(), 0);
  const int number = OpenDevNull();
  ASSERT_EQ(::close(number), 0);
  FileDescriptor stale(number);
  EXPECT_EQ(stale.close(), EBADF);
  EXPECT_FALSE(stale.valid());
}

// ---- WriteAll ---------------------------------------------------------------

std::atomic<int> gInterrupts{0};
extern "C" void CountInterrupt(int) {
  ++gInterrupts;
}

// The writer fills a pipe far beyond what it holds, and the reader signals
// the writer after every chunk it takes, so the writes are cut short or
// interrupted again and again; every byte must still arrive once, in order.
TEST(WriteAll, writesEverythingThroughSignalsAndShortWrites) {
  struct sigaction interrupt {};
  interrupt.sa_handler = CountInterrupt;  // without SA_RESTART: writes are cut
  sigemptyset(&interrupt.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, nullptr), 0);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  FileDescriptor readEnd(ends[0]);
  FileDescriptor writeEnd(ends[1]);
  std::string bytes(4 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);

  const pthread_t writer = ::pthread_self();
  std::string received;
  std::thread reader([&] {
    char chunk[16 << 10];
    for (;;) {
      const ssize_t n = ::read(readEnd.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      received.append(chunk, static_cast<std::size_t>(n));
      ::pthread_kill(writer, SIGUSR1);
    }
  });
  const int error = WriteAll(writeEnd.get(), bytes);
  writeEnd.reset();  // the reader sees the end
  reader.join();
  // Ignored rather than set back to the default, which would end the test
  // program if a signal were still on its way.
  ::signal(SIGUSR1, SIG_IGN);

  EXPECT_EQ(error, 0) << std::strerror(error);
  EXPECT_GT(gInterrupts.load(), 0);
  EXPECT_TRUE(received == bytes) << received.size() << " of " << bytes.size() << " bytes";
}

TEST(WriteAll, returnsTheErrorOfTheWriteThatFailed) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  FileDescriptor writeEnd(ends[1]);
  ::close(ends[0]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore, &previous);
  EXPECT_EQ(WriteAll(writeEnd.get(), "x"), EPIPE);
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(WriteAll(-1, "x"), EBADF);
  EXPECT_EQ(WriteAll(-1, ""), 0);  // nothing to write is no write
}

// ---- ReadAll ----------------------------------------------------------------

TEST(ReadAll, appendsAtMostTheLimitFromWhereTheFileStands) {
  testsupport::TempFolder folder;
  std::string content(200 << 10, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  const FileDescriptor file(
      ::open((folder / "text").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.valid());
  ASSERT_EQ(WriteAll(file.get(), content), 0);

  struct Case {
    off_t from;
    std::size_t limit;
    std::size_t expected;  // bytes appended
  };
  const Case cases[] = {
      {0, 10, 10},
      {0, 150 << 10, 150 << 10},  // more than one read asks for
      {0, 1 << 20, 200 << 10},    // the whole file is less than the limit
      {(200 << 10) - 3, 100, 3},
      {200 << 10, 100, 0},
      {5, 0, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::lseek(file.get(), c.from, SEEK_SET), c.from);
    std::string text = "kept:";
    EXPECT_EQ(ReadAll(file.get(), text, c.limit), 0);
    EXPECT_EQ(text, "kept:" + content.substr(static_cast<std::size_t>(c.from), c.expected))
        << "from " << c.from << ", limit " << c.limit;
    // A read cut at the limit leaves the file just behind what was read.
    EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), c.from + static_cast<off_t>(c.expected));
  }
}

TEST(ReadAll, keepsWhatWasThereWhenAReadFails) {
  testsupport::TempFolder folder;
  const FileDescriptor directory(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(directory.valid());
  std::string text = "kept";
  EXPECT_EQ(ReadAll(directory.get(), text, 100), EISDIR);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(ReadAll(-1, text, 100), EBADF);
  EXPECT_EQ(text, "kept");
}

// ---- OpenRegularFile --------------------------------------------------------

TEST(OpenRegularFile, opensOnlyRegularFilesAndNeverWaitsOnAFifo) {
  testsupport::TempFolder folder;
  {
    const FileDescriptor file(::open((folder / "log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(WriteAll(file.get(), "frames"), 0);
  }
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);  // no writer: an open that waits hangs
  ASSERT_EQ(::symlink("log", (folder / "link").c_str()), 0);
  ASSERT_EQ(::symlink("gone", (folder / "dangling").c_str()), 0);

  struct Case {
    std::string path;
    int error;
    bool notRegular;
  };
  const Case cases[] = {
      {(folder / "log").string(), 0, false},
      {(folder / "link").string(), 0, false},
      {folder.path().string(), EISDIR, false},
      {(folder / "fifo").string(), 0, true},
      {"/dev/null", 0, true},
      {(folder / "dangling").string(), ENOENT, false},
      {(folder / "missing").string(), ENOENT, false},
  };
  for (const Case& c : cases) {
    const RegularFile file = OpenRegularFile(c.path);
    EXPECT_EQ(file.error, c.error) << c.path;
    EXPECT_EQ(file.notRegular, c.notRegular) << c.path;
    const bool opened = c.error == 0 && !c.notRegular;
    ASSERT_EQ(file.fd.valid(), opened) << c.path;
    if (!opened) continue;
    // Opened for reading, and reads wait for data as on any regular file.
    EXPECT_EQ(::fcntl(file.fd.get(), F_GETFL) & (O_NONBLOCK | O_ACCMODE), O_RDONLY) << c.path;
    std::string text;
    EXPECT_EQ(ReadAll(file.fd.get(), text, 100), 0);
    EXPECT_EQ(text, "frames");
    EXPECT_EQ(file.status.st_size, 6);
  }
}

}  // namespace
}  // namespace quorvex
