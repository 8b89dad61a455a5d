// A kill -9 in the middle of a large import leaves a consistent archive,
// and importing again completes it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "archive/store/archive_store.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tools/loggen/loggen.h"

namespace quorvex::archivetest {
namespace {

std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open";
  }
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr);
  std::string result;
  while (sqlite3_step(statement) == SQLITE_ROW)
    result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return result;
}

off_t FileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

void StartImport(testsupport::ChildProcess& import, const std::string& archivePath,
                 const std::string& log) {
  ASSERT_TRUE(import.start(
      {std::string(QUORVEX_BIN_DIR) + "/quorvex-cli", "archive", "import", archivePath, log},
      "/dev/null", archivePath + ".err"));
}

// The exit status of an import run to its end.
int Import(const std::string& archivePath, const std::string& log) {
  testsupport::RunOptions options;
  options.timeout = std::chrono::minutes(5);
  return testsupport::Run(
             {std::string(QUORVEX_BIN_DIR) + "/quorvex-cli", "archive", "import", archivePath, log},
             options)
      .status;
}

TEST(CrashTest, killedImportLeavesAConsistentArchiveAndImportingAgainCompletesIt) {
  testsupport::TempFolder folder;
  const std::string log = folder / "large.kss";
  const std::uint64_t records = loggen::WriteLargeLog(log, 40 << 20);
  const std::string archivePath = folder / "a.db";

  // Killed once its write-ahead log shows a batch on its way in: several
  // batches are still to come.
  testsupport::ChildProcess import;
  StartImport(import, archivePath, log);
  const std::string wal = archivePath + "-wal";
  bool running = true;
  while (FileSize(wal) < (2 << 20) && running) {
    running = import.alive();
    if (running) ::usleep(1000);  // polls the condition above
  }
  ASSERT_TRUE(running) << "the import ended before it could be killed";
  import.signal(SIGKILL);
  const std::optional<int> status = import.waitStatus();
  ASSERT_TRUE(status.has_value() && WIFSIGNALED(*status));

  EXPECT_EQ(IntegrityCheck(archivePath), "ok");
  std::uint64_t framesAfterKill = 0;
  {
    auto store = archive::OpenSqliteArchive(archivePath, archive::OpenMode::ReadOnly);
    framesAfterKill = store->summary().telemetryFrames;
  }
  EXPECT_LT(framesAfterKill, records);

  ASSERT_EQ(Import(archivePath, log), 0);
  EXPECT_EQ(IntegrityCheck(archivePath), "ok");
  auto store = archive::OpenSqliteArchive(archivePath, archive::OpenMode::ReadOnly);
  const archive::ArchiveSummary summary = store->summary();
  // The large log repeats a few frames within the window; every telemetry
  // record is a frame or one more reception of one.
  EXPECT_LE(summary.telemetryFrames, records);
  EXPECT_GE(summary.receptions, records);
  // A whole import into a fresh archive gives the same archive.
  const std::string fresh = folder / "fresh.db";
  ASSERT_EQ(Import(fresh, log), 0);
  auto freshStore = archive::OpenSqliteArchive(fresh, archive::OpenMode::ReadOnly);
  const archive::ArchiveSummary whole = freshStore->summary();
  EXPECT_EQ(summary.frames, whole.frames);
  EXPECT_EQ(summary.telemetryFrames, whole.telemetryFrames);
  EXPECT_EQ(summary.receptions, whole.receptions);
}

}  // namespace
}  // namespace quorvex::archivetest
