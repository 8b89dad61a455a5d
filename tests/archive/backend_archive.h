#pragma once

// An archive on either database, for the tests that run the same rules on
// both from one table: an SQLite file in a temporary folder, or a database
// of its own on the test program's PostgreSQL cluster.

#include <memory>
#include <string>

#include "archive/store/archive_by_name.h"
#include "archive/store/archive_store.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_folder.h"

namespace quorvex::archivetest {

using archive::OpenMode;

enum class Backend { Sqlite, Postgres };

// An archive on one back-end: a file in a temporary folder, or a new
// database on a server of this test's own.
class BackendArchive {
 public:
  explicit BackendArchive(Backend backend) : backend_(backend) {
    if (backend == Backend::Postgres)
      server_ = std::make_unique<PostgresServer>(PostgresServer::kShared);
  }
  // Skips or fails as the server allows; call first.
  bool ready() {
    if (backend_ == Backend::Sqlite) {
      name_ = (folder_ / "archive.db").string();
      return true;
    }
    if (PostgresServer::BinaryFolder().empty()) return false;
    if (!server_->ready()) return false;
    if (name_.empty()) name_ = server_->newDatabase("archive");
    return true;
  }
  const std::string& name() const { return name_; }
  std::unique_ptr<archive::ArchiveStore> open(OpenMode mode = OpenMode::ReadWriteCreate) {
    return archive::OpenArchiveByName(name_, mode);
  }
  const testsupport::TempFolder& folder() const { return folder_; }
  PostgresServer* server() { return server_.get(); }

 private:
  Backend backend_;
  testsupport::TempFolder folder_;
  std::unique_ptr<PostgresServer> server_;
  std::string name_;
};

#define QUORVEX_REQUIRE_BACKEND(archive, backend)                                              \
  do {                                                                                         \
    if ((backend) == Backend::Postgres && PostgresServer::BinaryFolder().empty())              \
      GTEST_SKIP() << "PostgreSQL server binaries (postgresql-15) are missing";                \
    ASSERT_TRUE((archive).ready()) << ((archive).server() ? (archive).server()->error() : ""); \
  } while (0)

inline std::string BackendName(Backend backend) {
  return backend == Backend::Sqlite ? "sqlite" : "postgres";
}

}  // namespace quorvex::archivetest
