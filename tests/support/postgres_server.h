#pragma once

// A throw-away PostgreSQL server for the tests: a cluster made by initdb in a
// temporary folder, started by pg_ctl listening only on a Unix socket in
// that folder (so no TCP port is taken and none can collide: the port's
// number only names the socket), ready when pg_isready says so, stopped and
// removed with the object. The server refuses to run as root; under root it
// runs as the user "nobody" (through runuser), which owns the folder.
//
// A test that stops or freezes its server starts a cluster of its own
// (PostgresServer()). Every other test shares the one cluster of its test
// program (PostgresServer(PostgresServer::kShared)) with a database of its
// own per case, dropped at its end: ctest starts that cluster once before
// the program's cases and stops it after them (quorvex-test-postgres, the
// POSTGRES option of quorvex_add_test); a program run by hand starts one for
// its own run.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace quorvex::archivetest {

class PostgresServer {
 public:
  static constexpr const char* kUser = "quorvex";
  static constexpr const char* kPassword = "Hunter2-sEcReT";

  // The folder of initdb, pg_ctl and pg_isready; "" when the server is not
  // installed.
  static std::string BinaryFolder() {
    std::string best;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
      const std::string bin = entry.path() / "bin";
      if (std::filesystem::exists(bin + "/initdb") && std::filesystem::exists(bin + "/pg_ctl") &&
          bin > best)
        best = bin;
    }
    return best;
  }

  // Starts a cluster of the test's own; `error()` says why not when it
  // could not.
  PostgresServer() : PostgresServer(std::filesystem::path()) {}

  // A cluster in `folder` (made, empty or missing), or in a temporary
  // folder where `folder` is empty. A cluster in a named folder stays when
  // the object goes: quorvex-test-postgres stops it.
  explicit PostgresServer(const std::filesystem::path& folder) {
    if (!folder.empty()) {
      // Made here and now, never taken over: the folder's name is known in
      // advance, and one another user made first (or a link) is refused.
      if (::mkdir(folder.c_str(), 0700) != 0) {
        error_ = "cannot make the cluster's folder " + folder.string() + ": " +
                 std::strerror(errno);
        return;
      }
      base_ = folder;
      keepRunning_ = true;
    } else {
      folder_ = std::make_unique<testsupport::TempFolder>();
      base_ = folder_->path();
    }
    bin_ = BinaryFolder();
    if (bin_.empty()) {
      error_ = "the PostgreSQL server (initdb, pg_ctl) is not installed";
      return;
    }
    const std::filesystem::path base = base_;
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr || ::chown(base.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        error_ = "cannot hand the cluster's folder to the user nobody";
        return;
      }
      asUser_ = {"/usr/sbin/runuser", "-u", "nobody", "--"};
    }
    const std::string passwordFile = (base / "password").string();
    if (!runAsServer(
            {"/bin/sh", "-c",
             std::string("umask 077; printf '%s' '") + kPassword + "' > '" + passwordFile + "'"})) {
      error_ = "cannot write the password file";
      return;
    }
    if (!runAsServer({bin_ + "/initdb", "-D", data(), "-U", kUser, "--pwfile=" + passwordFile,
                      "--auth=scram-sha-256", "-E", "UTF8", "--no-sync", "--no-instructions"})) {
      error_ = "initdb failed: " + ReadLog();
      return;
    }
    start();
  }

  // The cluster of the test program, shared by its cases: the one ctest
  // started for it, or one started for this run; each object keeps its own
  // databases, under names no other case uses, and drops them at its end.
  struct Shared {};
  static constexpr Shared kShared{};
  explicit PostgresServer(Shared) : shared_(&ProgramCluster()) {
    if (!shared_->ready()) error_ = shared_->error();
    ready_ = shared_->ready();
    static std::atomic<int> objects = 0;
    prefix_ = "c" + std::to_string(::getpid()) + "_" + std::to_string(objects++) + "_";
  }

  ~PostgresServer() {
    if (shared_ != nullptr) {
      for (const auto& [name, actual] : databases_)
        shared_->execute("postgres", "DROP DATABASE IF EXISTS " + actual + " WITH (FORCE)");
      return;
    }
    if (!keepRunning_) stop();
  }

  // The cluster a test program shares: in QUORVEX_TEST_POSTGRES_FOLDER when
  // ctest started one there, else one for this run.
  static PostgresServer& ProgramCluster() {
    static const std::unique_ptr<PostgresServer> cluster = [] {
#ifdef QUORVEX_TEST_POSTGRES_FOLDER
      auto attached = std::unique_ptr<PostgresServer>(
          new PostgresServer(Attached{}, QUORVEX_TEST_POSTGRES_FOLDER));
      if (attached->ready()) return attached;
#endif
      return std::make_unique<PostgresServer>();
    }();
    return *cluster;
  }

  // Stops the cluster in `folder` that PostgresServer(folder) left running,
  // and removes it.
  static void StopAndRemove(const std::filesystem::path& folder) {
    // Only a folder of the server's user is a cluster to stop; a link or
    // another user's folder under the name is only removed (where it may be).
    struct stat status {};
    const passwd* nobody = ::getpwnam("nobody");
    const bool own = ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
                     (status.st_uid == ::geteuid() ||
                      (::geteuid() == 0 && nobody != nullptr && status.st_uid == nobody->pw_uid));
    if (own) {
      PostgresServer cluster(Attached{}, folder);
      cluster.started_ = true;
      cluster.stop();
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
  }

  // Starts the cluster made (again, after stop()) on the same port and
  // socket, and waits until it takes connections; false (and error()) when
  // it does not.
  bool start() {
    const std::filesystem::path base = base_;
    if (shared_ != nullptr) return ready_;
    started_ = runAsServer({bin_ + "/pg_ctl", "-D", data(), "-W", "-l",
                            (base / "server.log").string(), "-o",
                            "-p " + std::to_string(kPort) + " -k " + base.string() +
                                " -c listen_addresses='' -c fsync=off"
                                " -c max_connections=60",
                            "start"});
    if (!started_) {
      error_ = "pg_ctl start failed: " + ReadLog();
      return false;
    }
    // Polled until pg_isready says it takes connections, within a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!run({bin_ + "/pg_isready", "-q", "-h", base.string(), "-p", std::to_string(kPort)})) {
      if (std::chrono::steady_clock::now() > deadline) {
        error_ = "the server did not get ready: " + ReadLog();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ready_ = true;
    return true;
  }

  // Stops the server at once, as a crash or a power cut would, dropping
  // every connection.
  void stop() {
    if (shared_ != nullptr) {
      ADD_FAILURE() << "a shared cluster is not stopped by one test; start one of its own";
      return;
    }
    if (started_) runAsServer({bin_ + "/pg_ctl", "-D", data(), "-m", "immediate", "-w", "stop"});
    started_ = false;
  }

  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  std::string socketFolder() const {
    return shared_ != nullptr ? shared_->socketFolder() : base_.string();
  }

  // The URI of `database` through the Unix socket, with the password in it
  // (or `password` instead).
  std::string uri(const std::string& database, const std::string& password = kPassword) const {
    return std::string("postgresql://") + kUser + ":" + password + "@/" + actual(database) +
           "?host=" + socketFolder() + "&port=" + std::to_string(kPort);
  }

  // Creates an empty database and returns its URI.
  std::string newDatabase(const std::string& name) {
    if (shared_ != nullptr) databases_[name] = prefix_ + name;
    PGconn* connection = PQconnectdb(uri("postgres").c_str());
    std::string error;
    if (PQstatus(connection) == CONNECTION_OK) {
      PGresult* result = PQexec(connection, ("CREATE DATABASE " + actual(name)).c_str());
      if (PQresultStatus(result) != PGRES_COMMAND_OK) error = PQerrorMessage(connection);
      PQclear(result);
    } else {
      error = PQerrorMessage(connection);
    }
    PQfinish(connection);
    EXPECT_EQ(error, "");
    return uri(name);
  }

  // One number of a query on `database`; -1 when it fails.
  long long number(const std::string& database, const std::string& sql) const {
    PGconn* connection = PQconnectdb(uri(database).c_str());
    long long value = -1;
    if (PQstatus(connection) == CONNECTION_OK) {
      PGresult* result = PQexec(connection, sql.c_str());
      if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1)
        value = std::stoll(PQgetvalue(result, 0, 0));
      PQclear(result);
    }
    PQfinish(connection);
    return value;
  }

  // Runs SQL on `database`; the error, "" when it worked.
  std::string execute(const std::string& database, const std::string& sql) const {
    PGconn* connection = PQconnectdb(uri(database).c_str());
    std::string error;
    if (PQstatus(connection) == CONNECTION_OK) {
      PGresult* result = PQexec(connection, sql.c_str());
      const ExecStatusType status = PQresultStatus(result);
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        error = PQerrorMessage(connection);
      PQclear(result);
    } else {
      error = PQerrorMessage(connection);
    }
    PQfinish(connection);
    return error;
  }

 private:
  // The number that names the cluster's socket; the cluster listens on no
  // TCP port, and its socket lies in a folder of its own.
  static constexpr int kPort = 5432;

  // An object for a cluster started in `folder` before: ready when it takes
  // connections; it stays running when the object goes.
  struct Attached {};
  PostgresServer(Attached, const std::filesystem::path& folder)
      : base_(folder), keepRunning_(true) {
    bin_ = BinaryFolder();
    if (::geteuid() == 0) asUser_ = {"/usr/sbin/runuser", "-u", "nobody", "--"};
    ready_ = !bin_.empty() && std::filesystem::exists(folder / "data") &&
             run({bin_ + "/pg_isready", "-q", "-h", base_.string(), "-p", std::to_string(kPort)});
    if (!ready_) error_ = "no cluster runs in " + folder.string();
  }

  // The name in the cluster of a database this object made.
  std::string actual(const std::string& database) const {
    const auto found = databases_.find(database);
    return found != databases_.end() ? found->second : database;
  }

  std::string data() const { return (base_ / "data").string(); }

  std::string ReadLog() const {
    std::ifstream in(base_ / "commands.log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
  }

  bool runAsServer(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), asUser_.begin(), asUser_.end());
    return run(arguments);
  }

  // Runs a program with its output in commands.log; true when it exits 0.
  bool run(const std::vector<std::string>& arguments) const {
    testsupport::RunOptions options;
    // The server's own folder is its working folder (nobody has no home).
    options.folder = base_.string();
    options.timeout = std::chrono::seconds(120);
    const testsupport::RunResult result = testsupport::Run(arguments, options);
    std::ofstream(base_ / "commands.log", std::ios::app) << result.out << result.err;
    return result.status == 0;
  }

  std::unique_ptr<testsupport::TempFolder> folder_;
  std::filesystem::path base_;
  bool keepRunning_ = false;
  PostgresServer* shared_ = nullptr;
  std::string prefix_;
  std::map<std::string, std::string> databases_;
  std::string bin_;
  std::vector<std::string> asUser_;
  bool started_ = false;
  bool ready_ = false;
  std::string error_;
};

// Skips the test when the server binaries are missing; fails it when they
// are there and the server does not start.
#define QUORVEX_REQUIRE_POSTGRES(server)                                        \
  do {                                                                          \
    if (quorvex::archivetest::PostgresServer::BinaryFolder().empty())           \
      GTEST_SKIP() << "PostgreSQL server binaries (postgresql-15) are missing"; \
    ASSERT_TRUE((server).ready()) << (server).error();                          \
  } while (0)

}  // namespace quorvex::archivetest
