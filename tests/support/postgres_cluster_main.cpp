// quorvex-test-postgres start|stop FOLDER: the PostgreSQL cluster a test
// program's cases share, started by ctest before them and stopped after
// them (the fixture quorvex_add_test's POSTGRES option sets up).

#include <cstdio>
#include <string>

#include "tests/support/postgres_server.h"

int main(int argc, char** argv) {
  using quorvex::archivetest::PostgresServer;
  const std::string command = argc == 3 ? argv[1] : "";
  if (command == "stop") {
    PostgresServer::StopAndRemove(argv[2]);
    return 0;
  }
  if (command != "start") {
    std::fprintf(stderr, "usage: quorvex-test-postgres start|stop FOLDER\n");
    return 2;
  }
  // Where the server is not installed, the cases skip their PostgreSQL part.
  if (PostgresServer::BinaryFolder().empty()) return 0;
  PostgresServer::StopAndRemove(argv[2]);  // what a run broken off left
  PostgresServer cluster{std::filesystem::path(argv[2])};
  if (!cluster.ready()) {
    std::fprintf(stderr, "quorvex-test-postgres: %s\n", cluster.error().c_str());
    return 1;
  }
  return 0;
}
