// The event streams of /api/events: the first snapshot on connect, one per
// change, only the newest for a client that is behind, keep-alives, and the
// end of a client that never reads.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <algorithm>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "tests/serve/http_client.h"
#include "tests/serve/served.h"

namespace quorvex::serve {
namespace {

using testsupport::ChunkedReader;
using testsupport::ConnectLoopback;
using testsupport::SendAll;
using testsupport::Served;

constexpr const char* kEventsRequest = "GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n";

// The snapshot versions of the events in `body`, in order.
std::vector<int> Versions(const std::string& body) {
  const std::string start = "event: now\ndata: {\"version\":";
  std::vector<int> versions;
  for (std::size_t at = body.find(start); at != std::string::npos; at = body.find(start, at + 1))
    versions.push_back(std::stoi(body.substr(at + start.size(), 10)));
  return versions;
}

// The end of the event of snapshot `version` with `pad` bytes of padding.
// Padding for snapshots that cannot all leave for a client that does not
// read: well beyond the largest send buffer the kernel gives a socket (its
// receive buffer is made small by the client).
std::size_t UnsendablePad() {
  std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t least = 0, initial = 0, most = 0;
  limits >> least >> initial >> most;
  return std::max<std::size_t>(8 << 20, 2 * most);
}

std::string EventEnd(int version, std::size_t pad = 0) {
  return "{\"version\":" + std::to_string(version) + ",\"pad\":\"" + std::string(pad, 'x') +
         "\"}\n\n";
}

TEST(EventStreams, sendTheSnapshotOnConnectAndAfterEachChange) {
  Served served;
  const int client = ConnectLoopback(served.port);
  SendAll(client, kEventsRequest);
  ChunkedReader events(client);
  ASSERT_TRUE(events.readUntil(EventEnd(0)));
  testsupport::HttpResponse head = testsupport::ParseResponse(events.head());
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-type"], "text/event-stream");
  EXPECT_EQ(head.headers["cache-control"], "no-store");
  EXPECT_EQ(head.headers.count("content-security-policy"), 1U);

  served.api.change();
  ASSERT_TRUE(events.readUntil(EventEnd(1)));
  served.api.change();
  ASSERT_TRUE(events.readUntil(EventEnd(2)));
  EXPECT_EQ(events.body(), "event: now\ndata: " + EventEnd(0) + "event: now\ndata: " +
                               EventEnd(1) + "event: now\ndata: " + EventEnd(2));
  ::close(client);
}

TEST(EventStreams, aClientThatIsBehindGetsOnlyTheNewestSnapshot) {
  Served served;
  // Snapshots far larger than the sockets' buffers: the first one cannot
  // all leave for a client that does not read.
  const std::size_t pad = UnsendablePad();
  served.api.setPad(pad);
  const int behind = ConnectLoopback(served.port, 4096);
  SendAll(behind, kEventsRequest);
  ASSERT_TRUE(served.api.waitUntil([](const auto& api) { return api.snapshotsMade() == 1; }));

  const int reader = ConnectLoopback(served.port);
  SendAll(reader, kEventsRequest);
  ChunkedReader read(reader);
  ASSERT_TRUE(read.readUntil(EventEnd(0, pad)));
  served.api.change();
  ASSERT_TRUE(read.readUntil(EventEnd(1, pad)));
  served.api.change();
  ASSERT_TRUE(read.readUntil(EventEnd(2, pad)));
  // Every change reached the client that reads.
  EXPECT_EQ(Versions(read.body()), (std::vector<int>{0, 1, 2}));

  // The one behind gets the snapshot it was being sent, then the newest.
  ChunkedReader late(behind);
  ASSERT_TRUE(late.readUntil(EventEnd(2, pad)));
  EXPECT_EQ(Versions(late.body()), (std::vector<int>{0, 2}));
  ::close(behind);
  ::close(reader);
}

TEST(EventStreams, anIdleStreamGetsKeepAlives) {
  ServerLimits limits;
  limits.keepAlive = std::chrono::milliseconds(50);
  Served served({}, limits);
  const int client = ConnectLoopback(served.port);
  SendAll(client, kEventsRequest);
  ChunkedReader events(client);
  ASSERT_TRUE(events.readUntil(EventEnd(0)));
  ASSERT_TRUE(events.readUntil(": keep-alive\n\n"));
  EXPECT_EQ(events.body().find("event: now", 1), std::string::npos);
  ::close(client);
}

TEST(EventStreams, aClientThatNeverReadsIsClosedWhileOthersAreServed) {
  ServerLimits limits;
  limits.connectionTimeout = std::chrono::seconds(1);
  Served served({}, limits);
  served.api.setPad(UnsendablePad());
  const int silent = ConnectLoopback(served.port, 4096);
  SendAll(silent, kEventsRequest);
  ASSERT_TRUE(served.api.waitUntil([](const auto& api) { return api.snapshotsMade() == 1; }));
  const std::uint16_t silentPort = testsupport::LocalPort(silent);

  // Others are answered meanwhile, and the server lets go of the silent one
  // once it has taken nothing for the connection's time-out.
  EXPECT_EQ(testsupport::Get(served.port, "/api/now").status, 200);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (testsupport::ServerEndOpen(served.port, silentPort) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polls the kernel's table
  EXPECT_FALSE(testsupport::ServerEndOpen(served.port, silentPort));
  EXPECT_EQ(testsupport::Get(served.port, "/api/now").status, 200);
  ::close(silent);
}

TEST(EventStreams, stopEndsEveryStreamAndAnswersForHeldWork) {
  Served served;
  const int client = ConnectLoopback(served.port);
  SendAll(client, kEventsRequest);
  ChunkedReader events(client);
  ASSERT_TRUE(events.readUntil(EventEnd(0)));

  // A download whose client takes nothing, which on its own would wait
  // 30 s for its client.
  std::promise<void> begun;
  std::promise<void> written;
  served.api.onDownload([&](std::string_view, const Query&) {
    return StreamAnswer{{200, "text/csv", ""},
                        std::make_unique<testsupport::BodyOf>([&](const auto& write) {
                          begun.set_value();
                          while (write(std::string(64 * 1024, 'd'))) {
                          }
                          written.set_value();
                        }),
                        "stalled.csv"};
  });
  const int stalled = ConnectLoopback(served.port, 4096);
  SendAll(stalled, "GET /api/records.csv HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(begun.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  served.api.hold(true);
  auto held = std::async(std::launch::async, [&] { return testsupport::Get(served.port, "/api/now"); });
  ASSERT_TRUE(served.api.waitUntil([](const auto& api) { return api.answersEntered() == 1; }));
  auto stopped = std::async(std::launch::async, [&] { served.server->stop(); });

  // The download is cut at once.
  EXPECT_EQ(written.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // The held request is answered before its worker is let go.
  const testsupport::HttpResponse answer = held.get();
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, R"({"error":"the server is stopping"})");
  // The stream ends as a stream ends, its last chunk sent.
  std::string rest;
  EXPECT_TRUE(testsupport::ReadToEnd(client, rest));
  EXPECT_TRUE(rest.ends_with("0\r\n\r\n")) << rest;
  served.api.hold(false);
  stopped.get();
  ::close(client);
  ::close(stalled);
}

}  // namespace
}  // namespace quorvex::serve
