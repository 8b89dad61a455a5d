// A thousand idle clients cost the server neither its threads nor much
// memory: a normal client is still answered at once.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "tests/serve/http_client.h"
#include "tests/serve/served.h"

namespace quorvex::serve {
namespace {

using testsupport::ConnectLoopback;
using testsupport::Get;
using testsupport::SendAll;
using testsupport::Served;

// Measured: about 18 MiB for a thousand idle connections and 8 MiB for 256
// event streams (the server's part; the clients' sockets are the kernel's).
// The bounds leave room for the allocator.
constexpr long kMostKibForAThousand = 48 * 1024;
constexpr long kMostKibForTheStreams = 24 * 1024;

TEST(ConnectionBounds, aThousandIdleConnectionsLeaveANormalClientServed) {
  // Two descriptors a connection in this process: the client's and the
  // server's.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 2200) GTEST_SKIP() << "the descriptor limit is below 2,200";

  Served served;
  ASSERT_EQ(Get(served.port, "/api/now").status, 200);
  const long before = testsupport::ResidentKib();

  // Half keep their connection open after an answer, as browsers do; half
  // send the start of a request and nothing more.
  std::vector<int> idle;
  for (int n = 0; n < 1000; ++n) {
    const int fd = ConnectLoopback(served.port);
    idle.push_back(fd);
    if (n % 2 == 0) {
      SendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
      std::string bytes;
      ASSERT_TRUE(testsupport::ReadUntil(fd, bytes, testsupport::kIndexPage));
    } else {
      SendAll(fd, "GET /api/now HTTP/1.1\r\nHost: x\r\n");
    }
  }
  // Every connection has been taken by the server once a request sent
  // after them all is answered.
  EXPECT_EQ(Get(served.port, "/api/now").status, 200);
  const long grown = testsupport::ResidentKib() - before;
  std::cout << "resident memory grown by " << grown << " KiB for 1,000 idle connections\n";
  EXPECT_LT(grown, kMostKibForAThousand);

  // The idle ones are still open and still served.
  SendAll(idle[0], "GET /app.js HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string bytes;
  EXPECT_TRUE(testsupport::ReadUntil(idle[0], bytes, testsupport::kScript)) << bytes;
  for (const int fd : idle) ::close(fd);
}

TEST(ConnectionBounds, connectionsBeyondTheLimitWaitForAPlace) {
  ServerLimits limits;
  limits.connections = 20;
  Served served({}, limits);
  std::vector<int> idle;
  for (std::size_t n = 0; n < limits.connections; ++n) {
    idle.push_back(ConnectLoopback(served.port));
    SendAll(idle.back(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadUntil(idle.back(), bytes, testsupport::kIndexPage));
  }
  // One more is left in the kernel's queue of the listening socket: the
  // server takes nothing of it (an answer would come within milliseconds).
  const int waiting = ConnectLoopback(served.port);
  SendAll(waiting, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string bytes;
  EXPECT_FALSE(testsupport::ReadUntil(waiting, bytes, "HTTP/1.1", 300));
  // A place left is taken by it.
  ::close(idle.back());
  idle.pop_back();
  EXPECT_TRUE(testsupport::ReadToEnd(waiting, bytes));
  EXPECT_EQ(testsupport::ParseResponse(bytes).status, 200);
  ::close(waiting);
  for (const int fd : idle) ::close(fd);
}

TEST(ConnectionBounds, eventStreamsBeyondTheirLimitAreRefused) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

  Served served;
  const long before = testsupport::ResidentKib();
  std::vector<int> streams;
  for (std::size_t n = 0; n < ServerLimits::kEventStreams; ++n) {
    const int fd = ConnectLoopback(served.port);
    streams.push_back(fd);
    SendAll(fd, "GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadUntil(fd, bytes, "\"pad\":\"\"}\n\n"));
  }
  const long grown = testsupport::ResidentKib() - before;
  std::cout << "resident memory grown by " << grown << " KiB for "
            << ServerLimits::kEventStreams << " event streams\n";
  EXPECT_LT(grown, kMostKibForTheStreams);
  const testsupport::HttpResponse refused = Get(served.port, "/api/events");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, R"({"error":"too many event streams"})");

  // Every stream still hears a change.
  served.api.change();
  for (const int fd : streams) {
    std::string bytes;
    EXPECT_TRUE(testsupport::ReadUntil(fd, bytes, "{\"version\":1,"));
  }
  for (const int fd : streams) ::close(fd);
}

}  // namespace
}  // namespace quorvex::serve
