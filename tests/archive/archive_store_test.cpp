// Opening archives: what a program of this schema version opens, creates
// and refuses, checked against files made with the SQLite library itself.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>
#include <thread>

#include "archive/archive_store.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/temp_folder.h"

namespace quorvex::archivetest {
namespace {

using archive::ArchiveError;
using archive::OpenMode;

void Execute(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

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

// clang-format off
struct RefusalCase {
  const char* name;
  const char* sql;       // run on the new archive; nullptr: the file is `content`
  const char* content;
  OpenMode mode;
  const char* inMessage;
};
const RefusalCase kRefusals[] = {
  {"newerSchema",      "PRAGMA user_version=2", nullptr, OpenMode::ReadWriteCreate, "written by a newer program (archive schema 2"},
  {"newerSchemaRead",  "PRAGMA user_version=7", nullptr, OpenMode::ReadOnly,        "use a newer quorvex-cli"},
  {"otherApplication", "PRAGMA application_id=5", nullptr, OpenMode::ReadWriteCreate, "not an archive of this program"},
  {"notADatabase",     nullptr, "2023-05-01 12:00:00|A2A2\r\n",   OpenMode::ReadWriteCreate, "not an archive"},
  {"emptyFileRead",    nullptr, "",                               OpenMode::ReadOnly,        "not an archive"},
};
// clang-format on

class ArchiveRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(ArchiveRefusalTest, refusesWithAClearMessage) {
  const RefusalCase& c = GetParam();
  testsupport::TempFolder folder;
  const std::string path = folder / "a.db";
  if (c.sql != nullptr) {
    archive::OpenSqliteArchive(path, OpenMode::ReadWriteCreate);
    Execute(path, c.sql);
  } else {
    std::ofstream(path) << c.content;
  }
  const std::string message = OpenError(path, c.mode);
  EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Archives, ArchiveRefusalTest, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveStoreTest, readingNeverCreatesAnArchive) {
  testsupport::TempFolder folder;
  const std::string path = folder / "missing.db";
  EXPECT_NE(OpenError(path, OpenMode::ReadOnly).find("No such file"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ArchiveStoreTest, aBatchNotCommittedLeavesNothing) {
  testsupport::TempFolder folder;
  const std::string path = folder / "a.db";
  const TimedFrame frame = Expected(Pass(1))[0];
  {
    auto store = archive::OpenSqliteArchive(path, OpenMode::ReadWriteCreate);
    store->add({frame.bytes, "S", frame.timeMs, "f", 0}, 30000);
    store->commit();
    store->add({frame.bytes, "S", frame.timeMs + 1, "f", 1}, 30000);
    store->rollback();
    store->add({frame.bytes, "T", frame.timeMs + 2, "f", 2}, 30000);
    // Closed without a commit.
  }
  auto store = archive::OpenSqliteArchive(path, OpenMode::ReadOnly);
  const archive::ArchiveSummary summary = store->summary();
  EXPECT_EQ(summary.frames, 1u);
  EXPECT_EQ(summary.receptions, 1u);
  ASSERT_EQ(summary.stations.size(), 1u);
  EXPECT_EQ(summary.stations[0].name, "S");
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

}  // namespace
}  // namespace quorvex::archivetest
