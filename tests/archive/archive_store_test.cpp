// Opening archives: what a program of this schema version opens, creates
// and refuses, checked against files made with the SQLite library itself.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/readers/archive_import.h"
#include "archive/store/archive_by_name.h"
#include "archive/store/archive_store.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/temp_folder.h"

namespace quorvex::archivetest {
namespace {

using archive::ArchiveError;
using archive::OpenMode;

std::string OpenError(const std::string& path, OpenMode mode) {
  try {
    archive::OpenSqliteArchive(path, mode);
  } catch (const ArchiveError& error) {
    return error.message;
  }
  return "";
}

TEST(ArchiveStoreTest, aNewArchiveCarriesItsSchemaVersionAndWal) {
  testsupport::TempFolder folder;
  const std::string path = folder / "a.db";
  archive::OpenSqliteArchive(path, OpenMode::ReadWriteCreate);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto value = [db](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    std::string text;
    if (sqlite3_step(statement) == SQLITE_ROW)
      text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return text;
  };
  EXPECT_EQ(value("PRAGMA user_version"), std::to_string(archive::kArchiveSchemaVersion));
  EXPECT_EQ(value("PRAGMA application_id"), std::to_string(0x51565841));
  EXPECT_EQ(value("PRAGMA journal_mode"), "wal");
  sqlite3_close(db);
}

TEST(ArchiveStoreTest, readingNeverCreatesAnArchive) {
  testsupport::TempFolder folder;
  const std::string path = folder / "missing.db";
  EXPECT_NE(OpenError(path, OpenMode::ReadOnly).find("No such file"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Names the database library would take for a database of its own that
// keeps nothing, or read as a URI: refused by the one rule every command
// and the window's Open Archive go through, and nothing made anywhere.
TEST(ArchiveStoreTest, namesThatAreNoFileAreRefused) {
  testsupport::TempFolder folder;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  for (const std::string name : {"", ":memory:", "file:x?mode=memory", "file:a.db", "FILE:a.db"}) {
    for (const OpenMode mode : {OpenMode::ReadWriteCreate, OpenMode::ReadOnly}) {
      std::string message;
      try {
        archive::OpenArchiveByName(name, mode);
      } catch (const ArchiveError& error) {
        message = error.message;
      }
      EXPECT_NE(message, "") << "opened: \"" << name << "\"";
      EXPECT_EQ(message, archive::ArchiveNameProblem(name)) << name;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  std::filesystem::current_path(before);
  EXPECT_EQ(archive::ArchiveNameProblem((folder / "a.db").string()), "");
  EXPECT_EQ(archive::ArchiveNameProblem("./file:a.db"), "");
  EXPECT_EQ(archive::ArchiveNameProblem("postgresql://host/db"), "");
}

// An archive whose pages are damaged is called corrupt, by the header that
// names it one of ours, whether the damage shows at the open or later.
TEST(ArchiveStoreTest, aDamagedArchiveIsCalledCorrupt) {
  testsupport::TempFolder folder;
  const std::string path = folder / "a.db";
  {
    auto store = archive::OpenSqliteArchive(path, OpenMode::ReadWriteCreate);
    for (const TimedFrame& frame : Expected(Pass(50)))
      store->add({frame.bytes, "S", frame.timeMs, "f", 0}, 30000);
    store->commit();
  }
  // Page 1's table of the schema, behind the 100-byte file header.
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100);
    file << std::string(200, '\xA5');
  }
  for (const OpenMode mode : {OpenMode::ReadOnly, OpenMode::ReadWriteCreate}) {
    const std::string message = OpenError(path, mode);
    EXPECT_NE(message.find("corrupt"), std::string::npos) << message;
    EXPECT_EQ(message.find("not an archive"), std::string::npos) << message;
  }
}

// A store whose batches fail as SQLite's do on a full disk: the commit of
// the second batch fails, and with it the transaction, so that a rollback
// finds none.
class FullDiskStore : public archive::ArchiveStore {
 public:
  archive::AddCounts add(const archive::Reception&, std::int64_t) override {
    open_ = true;
    return {1, 1, 0};
  }
  void commit() override {
    if (!open_) return;
    open_ = false;
    if (++commits_ == 2)
      throw ArchiveError{"cannot store in the archive: database or disk is full"};
  }
  void rollback() override {
    throw ArchiveError{"cannot use the archive: cannot rollback - no transaction is active"};
  }
  archive::ArchiveSummary summary() override { return {}; }
  void forEachTelemetryFrame(const archive::TimeRange&,
                             const std::function<bool(const archive::ArchivedFrame&)>&,
                             Stations) override {}

 private:
  bool open_ = false;
  int commits_ = 0;
};

// An import whose second batch fails ends with the archive's message, the
// counts of the first batch alone, and nothing thrown past it.
TEST(ArchiveStoreTest, aFailedBatchCountsOnlyWhatWasCommitted) {
  testsupport::TempFolder folder;
  const std::string log = folder / "large.kss";
  const std::uint64_t records = loggen::WriteLargeLog(log, 20 << 20);
  ASSERT_GT(records, archive::kBatchReceptions);
  FullDiskStore store;
  archive::FileImport result;
  ASSERT_NO_THROW(result = archive::ImportFile(store, log, {}));
  EXPECT_TRUE(result.archiveFailed);
  EXPECT_EQ(result.error, "cannot store in the archive: database or disk is full");
  EXPECT_EQ(result.counts.newReceptions, archive::kBatchReceptions);
  EXPECT_EQ(result.counts.newFrames, archive::kBatchReceptions);
}

// A long read cancelled from another thread while it runs ends at once with
// a word that says so; the archive stays whole for the next reader.
TEST(ArchiveStoreTest, aReadCancelledFromAnotherThreadStopsAndLeavesTheArchiveWhole) {
  testsupport::TempFolder folder;
  const std::string path = folder / "a.db";
  const std::vector<TimedFrame> frames = Expected(Pass(3000));
  {
    auto store = archive::OpenSqliteArchive(path, OpenMode::ReadWriteCreate);
    for (std::size_t i = 0; i < frames.size(); ++i)
      store->add({frames[i].bytes, "S", frames[i].timeMs, "f", i}, 30000);
    store->commit();
  }
  for (const auto stations :
       {archive::ArchiveStore::Stations::Skip, archive::ArchiveStore::Stations::Read}) {
    auto store = archive::OpenSqliteArchive(path, OpenMode::ReadOnly);
    std::size_t read = 0;
    std::string message;
    try {
      store->forEachTelemetryFrame(
          {},
          [&](const archive::ArchivedFrame&) {
            if (++read == 1) std::thread([&] { store->cancel(); }).join();
            return true;
          },
          stations);
    } catch (const ArchiveError& error) {
      message = error.message;
    }
    EXPECT_EQ(message, "stopped while reading the archive");
    EXPECT_GE(read, 1u);
    EXPECT_LT(read, frames.size());
  }
  auto again = archive::OpenSqliteArchive(path, OpenMode::ReadOnly);
  EXPECT_EQ(ArchivedFrames(*again), frames);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

std::vector<std::string> Listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Readers leave the archive's folder as they found it, however their
// connections overlap (the window's summary and its range, a plot's two
// halves, two scripts at once) and whichever closes first; while a writer
// holds the archive, its -wal and -shm stay for it, and go at its close.
TEST(ArchiveStoreTest, readersLeaveTheFolderAsTheyFoundItHoweverTheyOverlap) {
  struct Case {
    const char* name;
    bool writerOpen;
    bool firstClosesFirst;
  };
  const Case cases[] = {
      {"the first reader closes first", false, true},
      {"the last reader closes first", false, false},
      {"beside a writer", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempFolder folder;
    const std::string path = folder / "a.db";
    const std::vector<TimedFrame> frames = Expected(Pass(20));
    std::unique_ptr<archive::ArchiveStore> writer =
        archive::OpenSqliteArchive(path, OpenMode::ReadWriteCreate);
    for (std::size_t i = 0; i < frames.size(); ++i)
      writer->add({frames[i].bytes, "S", frames[i].timeMs, "f", i}, 30000);
    writer->commit();
    if (!c.writerOpen) writer.reset();
    const std::vector<std::string> found = Listing(folder.path());
    const std::vector<std::string> withWriter{"a.db", "a.db-shm", "a.db-wal"};
    EXPECT_EQ(found, c.writerOpen ? withWriter : std::vector<std::string>{"a.db"});

    auto first = archive::OpenSqliteArchive(path, OpenMode::ReadOnly);
    auto second = archive::OpenSqliteArchive(path, OpenMode::ReadOnly);
    EXPECT_EQ(ArchivedFrames(*first), frames);
    EXPECT_EQ(ArchivedFrames(*second), frames);
    (c.firstClosesFirst ? first : second).reset();
    (c.firstClosesFirst ? second : first).reset();
    EXPECT_EQ(Listing(folder.path()), found);
    writer.reset();
    EXPECT_EQ(Listing(folder.path()), std::vector<std::string>({"a.db"}));
  }
}

}  // namespace
}  // namespace quorvex::archivetest
