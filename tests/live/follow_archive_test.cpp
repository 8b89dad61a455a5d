// quorvex-cli follow --archive against a small in-process TNC, with the
// archive in a real SQLite file and on a real PostgreSQL server the test
// starts, stops while frames keep coming, and starts again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/store/archive_by_name.h"
#include "archive/store/archive_store.h"
#include "tests/support/child_process.h"
#include "tests/support/postgres_server.h"
#include "tests/live/live_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_tnc.h"
#include "tests/support/files.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_folder.h"

namespace quorvex {
namespace {

using testsupport::Bytes;
using testsupport::CountedFrame;
using testsupport::Kiss;
using testsupport::SplitLines;

const std::string kCli = std::string(QUORVEX_BIN_DIR) + "/quorvex-cli";
constexpr char kStation[] = "Station \xC3\x98st";  // "Station Øst"

struct StoredFrame {
  std::vector<std::uint8_t> bytes;
  std::int64_t timeMs = 0;
  std::vector<std::string> stations;
  bool operator==(const StoredFrame&) const = default;
};

void PrintTo(const StoredFrame& frame, std::ostream* out) {
  *out << frame.bytes.size() << " bytes at " << frame.timeMs << " by " << frame.stations.size();
}

// The archive's telemetry frames with their stations; empty when it cannot
// be read (yet).
std::vector<StoredFrame> ReadArchive(const std::string& name) {
  std::vector<StoredFrame> frames;
  try {
    const std::unique_ptr<archive::ArchiveStore> store =
        archive::OpenArchiveByName(name, archive::OpenMode::ReadOnly);
    store->forEachTelemetryFrame({}, [&](const archive::ArchivedFrame& frame) {
      frames.push_back({{frame.frame.begin(), frame.frame.end()}, frame.timeMs, {}});
      for (const std::string_view station : frame.stations)
        frames.back().stations.emplace_back(station);
      return true;
    });
  } catch (const archive::ArchiveError&) {
    frames.clear();
  }
  return frames;
}

// The packet counter of each stored frame (CountedFrame puts it at frame
// positions 42-43, counted from 1 with the KISS command byte, which the
// archive leaves out), in time order.
std::vector<int> Counters(const std::vector<StoredFrame>& frames) {
  std::vector<int> counters;
  for (const StoredFrame& frame : frames)
    counters.push_back(frame.bytes.size() > 41 ? frame.bytes[40] | frame.bytes[41] << 8 : -1);
  return counters;
}

std::vector<int> Range(int first, int last) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

enum class Backend { SqliteFile, Postgres };

class FollowArchiveFixture : public testing::Test {
 protected:
  explicit FollowArchiveFixture(Backend backend) : backend_(backend) {}

  std::string out() const { return testsupport::ReadFile(folder_ / "out.txt"); }
  std::string err() const { return testsupport::ReadFile(folder_ / "err.txt"); }
  std::string record() const { return (folder_ / "rec.kss").string(); }

  // The archive's name for this backend; "" after a failed start (and a
  // skip or failure set).
  std::string makeArchive() {
    if (backend_ == Backend::SqliteFile) return (folder_ / "archive.db").string();
    postgres_ = std::make_unique<archivetest::PostgresServer>();
    return postgres_->ready() ? postgres_->newDatabase("live") : "";
  }

  bool startFollow(const std::string& archive) {
    return cli_.start({kCli, "follow", "--retry", "0.2", "--archive", archive, "--station",
                       kStation, "--record", record(),
                       "127.0.0.1:" + std::to_string(tnc_.port())},
                      (folder_ / "out.txt").string(), (folder_ / "err.txt").string());
  }

  // Sends the frames with these packet counters, one segment each.
  void send(int first, int last) {
    for (int counter = first; counter <= last; ++counter)
      tnc_.send(Kiss({CountedFrame(static_cast<std::uint16_t>(counter))}), 5);
  }

  bool archiveHolds(const std::string& archive, const std::vector<int>& counters) {
    return testsupport::WaitUntil([&] { return Counters(ReadArchive(archive)) == counters; },
                                  std::chrono::seconds(60));
  }

  // Follow stores frame 1; then a transaction of another connection
  // (`holder`, whose rollback lets it go) holds its store thread at the next
  // frame (SQLite waits 10 s for it) while frames 2 to kBurst come: more
  // than its queue takes beside the batch the thread holds.
  static constexpr int kBurst = 12'001;
  void fillTheQueue(const std::string& archive, std::unique_ptr<archive::ArchiveStore>& holder) {
    ASSERT_TRUE(startFollow(archive));
    ASSERT_TRUE(tnc_.accept());
    send(1, 1);
    ASSERT_TRUE(archiveHolds(archive, {1})) << err();
    holder = archive::OpenArchiveByName(archive, archive::OpenMode::ReadWriteCreate);
    const Bytes held = CountedFrame(60000);
    holder->add({std::span(held).subspan(1), "holder", 0, "held", 0}, 0);
    std::vector<Bytes> burst;
    for (int counter = 2; counter <= kBurst; ++counter)
      burst.push_back(CountedFrame(static_cast<std::uint16_t>(counter)));
    tnc_.send(Kiss(burst), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return SplitLines(out()).size() == kBurst; }))
        << err();
  }

  Backend backend_;
  testsupport::TempFolder folder_;
  testsupport::FakeTnc tnc_;
  std::unique_ptr<archivetest::PostgresServer> postgres_;
  testsupport::ChildProcess cli_;
};

class FollowArchiveTest : public FollowArchiveFixture, public testing::WithParamInterface<Backend> {
 protected:
  FollowArchiveTest() : FollowArchiveFixture(GetParam()) {}
};

class FollowPostgresArchiveTest : public FollowArchiveFixture {
 protected:
  FollowPostgresArchiveTest() : FollowArchiveFixture(Backend::Postgres) {}
};

class FollowSqliteArchiveTest : public FollowArchiveFixture {
 protected:
  FollowSqliteArchiveTest() : FollowArchiveFixture(Backend::SqliteFile) {}
};

// Frames are in the archive while follow runs, each once with the station;
// a server that goes away and comes back gets what it missed from the
// recording; the archive ends as an import of the recording makes it.
TEST_P(FollowArchiveTest, storesEveryFrameOnceAndCatchesUpAfterTheServerWasAway) {
  if (GetParam() == Backend::Postgres &&
      archivetest::PostgresServer::BinaryFolder().empty())
    GTEST_SKIP() << "PostgreSQL server binaries (postgresql-15) are missing";
  const std::string archive = makeArchive();
  if (postgres_) {
    ASSERT_TRUE(postgres_->ready()) << postgres_->error();
  }
  ASSERT_FALSE(archive.empty());

  ASSERT_TRUE(startFollow(archive));
  ASSERT_TRUE(tnc_.accept());
  send(1, 3);
  // Each frame is committed as it comes, not at the end of the run.
  ASSERT_TRUE(archiveHolds(archive, Range(1, 3))) << err();

  int last = 3;
  if (postgres_) {
    postgres_->stop();
    send(4, 8);
    // Still received, printed and recorded while the archive is away.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return SplitLines(out()).size() == 8; })) << err();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return err().find("lost the archive postgresql://") != std::string::npos; }))
        << err();
    ASSERT_TRUE(postgres_->start()) << postgres_->error();
    send(9, 10);
    last = 10;
    ASSERT_TRUE(archiveHolds(archive, Range(1, last))) << err();
    EXPECT_NE(err().find("caught up with the archive postgresql://"), std::string::npos) << err();
  }
  send(last + 1, last + 2);
  last += 2;
  ASSERT_TRUE(archiveHolds(archive, Range(1, last))) << err();
  cli_.signal(SIGINT);
  EXPECT_EQ(cli_.wait(), 0) << err();
  EXPECT_EQ(SplitLines(out()).size(), static_cast<std::size_t>(last));
  EXPECT_EQ(err().find(archivetest::PostgresServer::kPassword), std::string::npos) << err();
  EXPECT_NE(err().find(std::to_string(last) + " receptions stored in the archive"),
            std::string::npos)
      << err();

  // An import of the recording into a fresh file gives the very same frames,
  // times and stations: one reception each, at the time the recording holds.
  const std::string imported = (folder_ / "imported.db").string();
  testsupport::ChildProcess import;
  ASSERT_TRUE(import.start({kCli, "archive", "import", "--station", kStation, imported, record()},
                           (folder_ / "import-out.txt").string(),
                           (folder_ / "import-err.txt").string()));
  ASSERT_EQ(import.wait(), 0) << testsupport::ReadFile(folder_ / "import-err.txt");
  const std::vector<StoredFrame> stored = ReadArchive(archive);
  EXPECT_EQ(stored, ReadArchive(imported));
  for (const StoredFrame& frame : stored)
    EXPECT_EQ(frame.stations, std::vector<std::string>{kStation});

  // Importing the recording into the archive again adds nothing: every
  // reception is held already, at the same time and station.
  testsupport::ChildProcess again;
  ASSERT_TRUE(again.start({kCli, "archive", "import", "--station", kStation, archive, record()},
                          (folder_ / "again-out.txt").string(),
                          (folder_ / "again-err.txt").string()));
  ASSERT_EQ(again.wait(), 0) << testsupport::ReadFile(folder_ / "again-err.txt");
  EXPECT_NE(testsupport::ReadFile(folder_ / "again-out.txt")
                .find("new receptions: 0\nduplicates: " + std::to_string(last)),
            std::string::npos)
      << testsupport::ReadFile(folder_ / "again-out.txt");
}

// Stopped while the server is away, follow ends with status 1 and names
// what the archive lacks; an import of the recording adds just that.
TEST_F(FollowPostgresArchiveTest, stopWhileTheServerIsAwayNamesWhatTheArchiveLacks) {
  if (archivetest::PostgresServer::BinaryFolder().empty())
    GTEST_SKIP() << "PostgreSQL server binaries (postgresql-15) are missing";
  const std::string archive = makeArchive();
  ASSERT_TRUE(postgres_->ready()) << postgres_->error();
  ASSERT_TRUE(startFollow(archive));
  ASSERT_TRUE(tnc_.accept());
  send(1, 1);
  ASSERT_TRUE(archiveHolds(archive, {1})) << err();
  postgres_->stop();
  send(2, 3);
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    return SplitLines(out()).size() == 3 && err().find("lost the archive") != std::string::npos;
  })) << err();
  cli_.signal(SIGTERM);
  EXPECT_EQ(cli_.wait(), 1) << err();
  EXPECT_NE(err().find("lacks the frames of " + record() + " from byte "), std::string::npos)
      << err();
  EXPECT_EQ(err().find(archivetest::PostgresServer::kPassword), std::string::npos) << err();

  ASSERT_TRUE(postgres_->start()) << postgres_->error();
  testsupport::ChildProcess import;
  ASSERT_TRUE(import.start({kCli, "archive", "import", "--station", kStation, archive, record()},
                           (folder_ / "import-out.txt").string(),
                           (folder_ / "import-err.txt").string()));
  ASSERT_EQ(import.wait(), 0) << testsupport::ReadFile(folder_ / "import-err.txt");
  EXPECT_NE(testsupport::ReadFile(folder_ / "import-out.txt")
                .find("new receptions: 2\nduplicates: 1\n"),
            std::string::npos)
      << testsupport::ReadFile(folder_ / "import-out.txt");
  EXPECT_EQ(Counters(ReadArchive(archive)), Range(1, 3));
}

// A kill -9 in the middle of a burst leaves the archive with frames that
// were received and nothing half-stored; the recording holds the rest, and
// its import completes the archive, each frame once.
TEST_F(FollowSqliteArchiveTest, killedInABurstLosesNothingTheRecordingHolds) {
  const std::string archive = makeArchive();
  ASSERT_TRUE(startFollow(archive));
  ASSERT_TRUE(tnc_.accept());
  std::vector<Bytes> burst;
  for (std::uint16_t counter = 1; counter <= 5000; ++counter) burst.push_back(CountedFrame(counter));
  tnc_.send(Kiss(burst), 0);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !Counters(ReadArchive(archive)).empty(); }))
      << err();
  cli_.signal(SIGKILL);
  cli_.wait();
  const std::vector<int> stored = Counters(ReadArchive(archive));
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored, Range(1, static_cast<int>(stored.size())));

  testsupport::ChildProcess import;
  ASSERT_TRUE(import.start({kCli, "archive", "import", "--station", kStation, archive, record()},
                           (folder_ / "import-out.txt").string(),
                           (folder_ / "import-err.txt").string()));
  ASSERT_EQ(import.wait(), 0) << testsupport::ReadFile(folder_ / "import-err.txt");
  const int recorded = static_cast<int>(SplitLines(out()).size());
  // What was printed was recorded first; more may have been recorded since.
  const std::vector<int> all = Counters(ReadArchive(archive));
  ASSERT_GE(all.size(), std::max<std::size_t>(stored.size(), static_cast<std::size_t>(recorded)));
  EXPECT_EQ(all, Range(1, static_cast<int>(all.size())));
  EXPECT_NE(testsupport::ReadFile(folder_ / "import-out.txt")
                .find("duplicates: " + std::to_string(stored.size()) + "\n"),
            std::string::npos)
      << testsupport::ReadFile(folder_ / "import-out.txt");
}

// A database that holds up follow's store thread while a burst comes fills
// its queue: the frames queued before the first one missed are stored too,
// once the database answers, each once.
TEST_F(FollowSqliteArchiveTest, framesQueuedBeforeAFullQueueAreStored) {
  const std::string archive = makeArchive();
  std::unique_ptr<archive::ArchiveStore> holder;
  ASSERT_NO_FATAL_FAILURE(fillTheQueue(archive, holder));
  holder->rollback();
  ASSERT_TRUE(archiveHolds(archive, Range(1, kBurst))) << err();
  cli_.signal(SIGINT);
  EXPECT_EQ(cli_.wait(), 0) << err();
}

// A recording that cannot be read for a catch-up (moved away meanwhile)
// leaves the frames missed to the run's report; the frames still queued are
// stored all the same.
TEST_F(FollowSqliteArchiveTest, aRecordingThatCannotBeReadKeepsTheQueuedFrames) {
  const std::string archive = makeArchive();
  std::unique_ptr<archive::ArchiveStore> holder;
  ASSERT_NO_FATAL_FAILURE(fillTheQueue(archive, holder));
  std::filesystem::rename(record(), record() + ".moved");
  holder->rollback();
  // Frame 1, the batch the thread held (at least one frame) and the 10,000
  // queued behind it.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        const std::vector<int> stored = Counters(ReadArchive(archive));
        return stored.size() >= 10'002 && stored == Range(1, static_cast<int>(stored.size()));
      },
      std::chrono::seconds(60)))
      << err();
  cli_.signal(SIGINT);
  EXPECT_EQ(cli_.wait(), 1) << err();
  EXPECT_NE(err().find("cannot catch up the archive"), std::string::npos) << err();
  EXPECT_NE(err().find("lacks the frames of " + record() + " from byte "), std::string::npos)
      << err();
}

// Two stations follow into one archive at once and hear the same frames:
// each frame is stored once, with both stations.
TEST_F(FollowSqliteArchiveTest, twoFollowersKeepEachFrameOnce) {
  const std::string archive = makeArchive();
  testsupport::FakeTnc otherTnc;
  testsupport::ChildProcess other;
  ASSERT_TRUE(startFollow(archive));
  ASSERT_TRUE(other.start(
      {kCli, "follow", "--archive", archive, "--station", "Other", "--record",
       (folder_ / "other.kss").string(), "127.0.0.1:" + std::to_string(otherTnc.port())},
      (folder_ / "other-out.txt").string(), (folder_ / "other-err.txt").string()));
  ASSERT_TRUE(tnc_.accept());
  ASSERT_TRUE(otherTnc.accept());
  constexpr int kFrames = 40;
  for (int counter = 1; counter <= kFrames; ++counter) {
    tnc_.send(Kiss({CountedFrame(static_cast<std::uint16_t>(counter))}), 5);
    otherTnc.send(Kiss({CountedFrame(static_cast<std::uint16_t>(counter))}), 5);
  }
  // Both stored all (each says so at its stop), then the archive is read.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        std::size_t receptions = 0;
        for (const StoredFrame& frame : ReadArchive(archive)) receptions += frame.stations.size();
        return receptions >= 2 * kFrames;
      },
      std::chrono::seconds(60)))
      << err() << testsupport::ReadFile(folder_ / "other-err.txt");
  cli_.signal(SIGINT);
  other.signal(SIGINT);
  EXPECT_EQ(cli_.wait(), 0) << err();
  EXPECT_EQ(other.wait(), 0) << testsupport::ReadFile(folder_ / "other-err.txt");
  const std::vector<StoredFrame> stored = ReadArchive(archive);
  EXPECT_EQ(Counters(stored), Range(1, kFrames));
  for (const StoredFrame& frame : stored) EXPECT_EQ(frame.stations.size(), 2u);
}

// An archive deleted while follow runs is noticed at the next commit: no
// more frames go to it (a new file at its name would split the archive),
// and the run ends with status 1, naming where the recording holds what
// the archive lacks.
TEST_F(FollowSqliteArchiveTest, anArchiveDeletedMeanwhileIsNoticed) {
  const std::string archive = makeArchive();
  ASSERT_TRUE(startFollow(archive));
  ASSERT_TRUE(tnc_.accept());
  send(1, 3);
  ASSERT_TRUE(archiveHolds(archive, Range(1, 3))) << err();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(archive + suffix);
  send(4, 5);
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    return err().find("lost the archive " + archive + ": its file was deleted or moved away") !=
           std::string::npos;
  })) << err();
  cli_.signal(SIGINT);
  EXPECT_EQ(cli_.wait(), 1) << err();
  EXPECT_NE(err().find("lacks the frames of " + record() + " from byte "), std::string::npos)
      << err();
  EXPECT_FALSE(std::filesystem::exists(archive));
  EXPECT_EQ(SplitLines(out()).size(), 5u);
}

// What runs a program in a mount namespace of its own, where a small tmpfs
// is a disk that fills: a user namespace, or root's own; empty where
// neither can be had.
std::vector<std::string> MountNamespace() {
  const char* path = std::getenv("PATH");
  std::string unshare;
  for (std::string_view folders = path != nullptr ? path : "/usr/bin:/bin"; unshare.empty();) {
    const std::string folder(folders.substr(0, folders.find(':')));
    if (::access((folder + "/unshare").c_str(), X_OK) == 0) unshare = folder + "/unshare";
    if (folders.find(':') == std::string_view::npos) break;
    folders.remove_prefix(folders.find(':') + 1);
  }
  if (unshare.empty()) return {};
  for (const char* options : {"-rm", "-m"})
    if (testsupport::Run({unshare, options, "true"}).status == 0) return {unshare, options};
  return {};
}

// The disk under the archive fills while frames come (a tmpfs of 1 MiB):
// the failed commit is told, and the archive is tried again after pauses
// that double (1, 2, 4 s …), not every second; the frames go on to the
// recording, and the stop names what the archive lacks.
TEST_F(FollowSqliteArchiveTest, aFullDiskIsTriedAgainAfterPausesThatDouble) {
  std::vector<std::string> runner = MountNamespace();
  if (runner.empty()) GTEST_SKIP() << "no mount namespace (neither user namespaces nor root)";
  const std::filesystem::path disk = folder_ / "disk";
  std::filesystem::create_directory(disk);
  const std::string archive = (disk / "archive.db").string();
  auto quoted = [](const std::string& text) { return "'" + text + "'"; };
  runner.insert(runner.end(),
                {"sh", "-c",
                 "mount -t tmpfs -o size=1m tmpfs " + quoted(disk.string()) + " && exec " + kCli +
                     " follow --archive " + quoted(archive) + " --station S --record " +
                     quoted(record()) + " 127.0.0.1:" + std::to_string(tnc_.port())});
  ASSERT_TRUE(cli_.start(runner, (folder_ / "out.txt").string(), (folder_ / "err.txt").string()));
  ASSERT_TRUE(tnc_.accept());
  // Each frame is a commit of its own, which grows the write-ahead log.
  int sent = 0;
  while (err().find("lost the archive") == std::string::npos && sent < 2000) {
    ++sent;
    send(sent, sent);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      return SplitLines(out()).size() == static_cast<std::size_t>(sent);
    })) << err();
  }
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return err().find("trying again in 2 s") != std::string::npos; },
                             std::chrono::seconds(30)))
      << err();
  cli_.signal(SIGINT);
  EXPECT_EQ(cli_.wait(), 1) << err();
  const std::string told = err();
  EXPECT_NE(told.find("database or disk is full"), std::string::npos) << told;
  // The program's pause starts at 1 s and doubles; how far it doubles is the
  // back-off's rule, proved on a fake clock (base/retry_back_off_test).
  const std::size_t one = told.find("trying again in 1 s"), two = told.find("trying again in 2 s");
  EXPECT_TRUE(one < two && two != std::string::npos) << told;
  EXPECT_EQ(told.find("rollback"), std::string::npos) << told;
  EXPECT_NE(told.find("lacks the frames of " + record() + " from byte "), std::string::npos)
      << told;
}

INSTANTIATE_TEST_SUITE_P(EveryBackend, FollowArchiveTest,
                         testing::Values(Backend::SqliteFile, Backend::Postgres),
                         [](const testing::TestParamInfo<Backend>& info) {
                           return info.param == Backend::SqliteFile ? "sqliteFile" : "postgres";
                         });

// An archive and a recording that are one file would ruin both: refused
// before anything connects, the file as it was.
TEST(FollowArchiveOptions, archiveThatIsTheRecordingIsRefused) {
  testsupport::TempFolder folder;
  const std::string file = folder.write("both.kss", Bytes{});
  testsupport::LoopbackListener closed;
  const std::string port = std::to_string(closed.port());
  closed.close();
  testsupport::ChildProcess cli;
  ASSERT_TRUE(cli.start({kCli, "follow", "--archive", file, "--station", "S", "--record", file,
                         "127.0.0.1:" + port},
                        (folder.path() / "out.txt").string(), (folder.path() / "err.txt").string()));
  EXPECT_EQ(cli.wait(), 1);
  EXPECT_NE(testsupport::ReadFile(folder.path() / "err.txt").find("is the recording"),
            std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(file), "");
}

}  // namespace
}  // namespace quorvex
