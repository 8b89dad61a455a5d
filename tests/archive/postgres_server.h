#pragma once

// A throw-away PostgreSQL server for one test: a cluster made by initdb in a
// temporary folder, started by pg_ctl on a free loopback port and a Unix
// socket in that folder, ready when pg_isready says so, stopped and removed
// with the object. The server refuses to run as root; under root it runs as
// the user "nobody" (through runuser), which owns the folder.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

  // Starts the server; `error()` says why not when it could not.
  PostgresServer() {
    bin_ = BinaryFolder();
    if (bin_.empty()) {
      error_ = "the PostgreSQL server (initdb, pg_ctl) is not installed";
      return;
    }
    port_ = FreePort();
    const std::filesystem::path base = folder_.path();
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

  ~PostgresServer() { stop(); }

  // Starts the cluster made (again, after stop()) on the same port and
  // socket, and waits until it takes connections; false (and error()) when
  // it does not.
  bool start() {
    const std::filesystem::path base = folder_.path();
    started_ = runAsServer({bin_ + "/pg_ctl", "-D", data(), "-W", "-l",
                            (base / "server.log").string(), "-o",
                            "-p " + std::to_string(port_) + " -k " + base.string() +
                                " -c listen_addresses=127.0.0.1 -c fsync=off"
                                " -c max_connections=20",
                            "start"});
    if (!started_) {
      error_ = "pg_ctl start failed: " + ReadLog();
      return false;
    }
    // Polled until pg_isready says it takes connections, within a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!run({bin_ + "/pg_isready", "-q", "-h", base.string(), "-p", std::to_string(port_)})) {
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
    if (started_) runAsServer({bin_ + "/pg_ctl", "-D", data(), "-m", "immediate", "-w", "stop"});
    started_ = false;
  }

  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::string socketFolder() const { return folder_.path().string(); }

  // The URI of `database` through the Unix socket, with the password in it
  // (or `password` instead).
  std::string uri(const std::string& database, const std::string& password = kPassword) const {
    return std::string("postgresql://") + kUser + ":" + password + "@/" + database +
           "?host=" + socketFolder() + "&port=" + std::to_string(port_);
  }

  // Creates an empty database and returns its URI.
  std::string newDatabase(const std::string& name) {
    PGconn* connection = PQconnectdb(uri("postgres").c_str());
    std::string error;
    if (PQstatus(connection) == CONNECTION_OK) {
      PGresult* result = PQexec(connection, ("CREATE DATABASE " + name).c_str());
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

  // A loopback port nothing listens on: bound to port 0, then let go.
  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
    ::close(fd);
    return port;
  }

 private:
  std::string data() const { return (folder_.path() / "data").string(); }

  std::string ReadLog() const {
    std::ifstream in(folder_.path() / "commands.log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
  }

  bool runAsServer(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), asUser_.begin(), asUser_.end());
    return run(arguments);
  }

  // Runs a program with its output in commands.log; true when it exits 0.
  bool run(const std::vector<std::string>& arguments) const {
    const std::string log = (folder_.path() / "commands.log").string();
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      if (std::freopen("/dev/null", "r", stdin) == nullptr ||
          std::freopen(log.c_str(), "a", stdout) == nullptr ||
          ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0)
        ::_exit(126);
      // The server's own folder is its working folder (nobody has no home).
      if (::chdir(folder_.path().c_str()) != 0) ::_exit(126);
      std::vector<char*> argv;
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  testsupport::TempFolder folder_;
  std::string bin_;
  std::vector<std::string> asUser_;
  int port_ = 0;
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
