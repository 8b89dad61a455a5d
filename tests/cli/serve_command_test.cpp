// quorvex-cli serve as a user starts it: the options it refuses, the hand-over
// to the serve program (the same process, the token through a pipe, never in
// its arguments), the line that says where it serves, and its end on a signal
// while a client holds an event stream open.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/ports.h"
#include "tests/support/temp_folder.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kCli = std::string(QUORVEX_BIN_DIR) + "/quorvex-cli";

// A connection to the server that sends one request and reads what comes,
// each wait bounded.
class Client {
 public:
  Client(std::uint16_t port, const std::string& request) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
                     static_cast<ssize_t>(request.size());
  }
  ~Client() { ::close(fd_); }

  // Reads until `piece` has come, the server closed the connection or
  // `most` passed; everything read so far.
  const std::string& readUntil(const std::string& piece, std::chrono::milliseconds most = 5s) {
    const auto end = std::chrono::steady_clock::now() + most;
    while (connected_ && received_.find(piece) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd in{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }
  // The status of the answer's first line; 0 for none.
  int status() {
    readUntil("\r\n");
    const std::smatch found = Match(R"(^HTTP/1\.[01] (\d{3}) )");
    return found.empty() ? 0 : std::stoi(found[1]);
  }

 private:
  std::smatch Match(const char* pattern) {
    std::smatch found;
    std::regex_search(received_, found, std::regex(pattern));
    return found;
  }
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

// Runs a command that ends by itself, killed after `most`.
testsupport::RunResult RunToItsEnd(const std::vector<std::string>& command,
                                   std::chrono::milliseconds most = 10s) {
  testsupport::RunOptions options;
  options.timeout = most;
  return testsupport::Run(command, options);
}

std::string Get(const std::string& path, const std::string& headers = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

class ServeTest : public testing::Test {
 protected:
  // An archive of the sample pass, made by the command line as a user makes it.
  std::string archive(const std::string& name = "mission.db") {
    const std::string path = (folder_ / name).string();
    const testsupport::RunResult made = testsupport::Run(
        {kCli, "archive", "import", "--", path,
         std::string(QUORVEX_SOURCE_DIR) + "/samples/pass-2017-07-11.kss"});
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
  }

  // Starts quorvex-cli serve with `arguments` and waits for the line that
  // says where it serves; its port, or 0 when it ended or said nothing.
  std::uint16_t start(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{kCli, "serve"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    EXPECT_TRUE(server_.start(command, out_.string(), err_.string()));
    testsupport::WaitUntil(
        [&] { return !server_.alive() || testsupport::ReadFile(out_).find('\n') != std::string::npos; });
    std::smatch found;
    const std::string line = firstLine();
    if (!std::regex_match(line, found, std::regex(R"(Serving (.*) at http://127\.0\.0\.1:(\d+)/)")))
      return 0;
    return static_cast<std::uint16_t>(std::stoi(found[2]));
  }
  std::string firstLine() const {
    const std::string out = testsupport::ReadFile(out_);
    return out.substr(0, out.find('\n'));
  }
  std::string errors() const { return testsupport::ReadFile(err_); }

  testsupport::TempFolder folder_;
  fs::path out_ = folder_ / "stdout.txt";
  fs::path err_ = folder_ / "stderr.txt";
  testsupport::ChildProcess server_;
};

// Refused before anything is opened or served: exit status 2 and the words.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* inMessage;
};

class ServeUsageTest : public ServeTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(ServeUsageTest, isAUsageErrorThatSaysWhy) {
  const UsageCase& c = GetParam();
  std::vector<std::string> command{kCli, "serve"};
  command.insert(command.end(), c.arguments.begin(), c.arguments.end());
  const testsupport::RunResult run = RunToItsEnd(command);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find(c.inMessage), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Options, ServeUsageTest, testing::Values(
    UsageCase{"NoArchive",         {"--listen", "127.0.0.1:0"},                    "--archive is required"},
    UsageCase{"HostName",          {"--archive", "a.db", "--listen", "localhost:8080"}, "not an ADDRESS:PORT"},
    UsageCase{"NoPort",            {"--archive", "a.db", "--listen", "127.0.0.1"},  "not an ADDRESS:PORT"},
    UsageCase{"PortBeyond",        {"--archive", "a.db", "--listen", "127.0.0.1:65536"}, "not an ADDRESS:PORT"},
    UsageCase{"SignedPort",        {"--archive", "a.db", "--listen", "127.0.0.1:+80"}, "not an ADDRESS:PORT"},
    UsageCase{"SixWithoutBrackets", {"--archive", "a.db", "--listen", "::1:8080"},  "not an ADDRESS:PORT"},
    UsageCase{"ControlBytes",      {"--archive", "a.db", "--listen", "\x1b[2J:80"}, "\\x1b[2J:80"},
    UsageCase{"AnyAddressNoToken", {"--archive", "a.db", "--listen", "0.0.0.0:8080"},
                                   "a token is needed to listen on 0.0.0.0:8080 (--token-file)"},
    UsageCase{"SixAnyNoToken",     {"--archive", "a.db", "--listen", "[::]:0"},
                                   "a token is needed to listen on [::]:0 (--token-file)"},
    UsageCase{"LanNoToken",        {"--archive", "a.db", "--listen", "192.168.1.20:80"},
                                   "a token is needed to listen on 192.168.1.20:80"},
    UsageCase{"EmptyArchive",      {"--archive", ""},                              "--archive"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ServeTest, tokenThatCannotBeUsedEndsWithStatusOneAndNeverShowsIt) {
  const std::string withSpace = (folder_ / "space").string();
  std::ofstream(withSpace) << "secret token\n";
  for (const std::string& file : {withSpace, (folder_ / "missing").string()}) {
    const testsupport::RunResult run = RunToItsEnd(
        {kCli, "serve", "--archive", archive(), "--listen", "0.0.0.0:0", "--token-file", file});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("token file"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("secret"), std::string::npos) << run.err;
  }
}

TEST_F(ServeTest, archiveThatCannotBeOpenedIsNamedWithItsPasswordMasked) {
  const testsupport::RefusingPort refusing;
  const std::string name = "postgresql://quorvex:hunter2@127.0.0.1:" +
                           std::to_string(refusing.port()) + "/mission";
  const testsupport::RunResult run =
      RunToItsEnd({kCli, "serve", "--archive", name, "--listen", "127.0.0.1:0"}, 30s);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("cannot open the archive postgresql://quorvex:***@127.0.0.1"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("hunter2"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST_F(ServeTest, withoutItsProgramSaysWhichPackageBringsIt) {
  if (fs::exists(fs::path(QUORVEX_SERVE_INSTALL_DIR) / "quorvex-serve"))
    GTEST_SKIP() << "the serve program is installed on this machine";
  // A copy of quorvex-cli alone, then beside a serve program that cannot run.
  const fs::path alone = folder_ / "alone";
  fs::create_directories(alone);
  fs::copy_file(kCli, alone / "quorvex-cli");
  const std::vector<std::string> command{(alone / "quorvex-cli").string(), "serve", "--archive",
                                         "a.db"};
  testsupport::RunResult run = RunToItsEnd(command);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "quorvex-cli: serve needs the program quorvex-serve, which is not installed; install "
            "the package \"quorvex-cli\" again for it\n");

  std::ofstream(alone / "quorvex-serve") << "not a program";
  run = RunToItsEnd(command);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "quorvex-cli: cannot start " + (alone / "quorvex-serve").string() +
                         ": Permission denied\n");
}

TEST_F(ServeTest, saysWhereItServesAndEndsOnSigtermWhileAStreamIsOpen) {
  // A name that begins with "-" and holds a blank reaches the program as
  // the archive, not as an option.
  const std::string path = archive("-mission one.db");
  const std::uint16_t port = start({"--archive=" + path, "--listen", "127.0.0.1:0"});
  ASSERT_NE(port, 0) << firstLine() << "\n" << errors();
  EXPECT_EQ(firstLine(), "Serving " + path + " at http://127.0.0.1:" + std::to_string(port) + "/");
  // The serve program took the command's place: the process the user
  // started is the one that listens, and signals reach it.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(server_.pid()) + "/exe").filename(),
            "quorvex-serve");
  EXPECT_EQ(testsupport::ListeningPorts(server_.pid()), std::set<std::uint16_t>{port});

  Client page(port, Get("/"));
  EXPECT_EQ(page.status(), 200) << page.readUntil("\r\n\r\n");
  Client stream(port, Get("/api/events"));
  ASSERT_NE(stream.readUntil("event: now\ndata: ").find("event: now\ndata: "), std::string::npos)
      << stream.readUntil("");

  const auto asked = std::chrono::steady_clock::now();
  server_.signal(SIGTERM);
  const int status = server_.wait(5s);
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(status, 0) << errors();
  EXPECT_LT(took, 1s);
  EXPECT_EQ(errors(), "");
}

TEST_F(ServeTest, tokenReachesTheServerThroughAPipeAndNeverItsArgumentsOrEnvironment) {
  const std::string secret = "c0ffee-token-of-the-serve-test";
  const std::string file = (folder_ / "token").string();
  std::ofstream(file) << "  " << secret << "\r\n";
  const std::uint16_t port =
      start({"--archive", archive(), "--listen", "127.0.0.1:0", "--token-file", file});
  ASSERT_NE(port, 0) << firstLine() << "\n" << errors();

  const std::string proc = "/proc/" + std::to_string(server_.pid());
  for (const char* part : {"/cmdline", "/environ"})
    EXPECT_EQ(testsupport::ReadFile(proc + part).find(secret), std::string::npos) << part;
  EXPECT_EQ(testsupport::ReadFile(out_).find(secret), std::string::npos);

  Client without(port, Get("/api/now"));
  EXPECT_EQ(without.status(), 401);
  Client wrong(port, Get("/api/now", "Authorization: Bearer " + secret + "x\r\n"));
  EXPECT_EQ(wrong.status(), 401);
  Client with(port, Get("/api/now", "Authorization: Bearer " + secret + "\r\n"));
  EXPECT_EQ(with.status(), 200);

  server_.signal(SIGINT);
  EXPECT_EQ(server_.wait(5s), 0) << errors();
}

}  // namespace
}  // namespace quorvex
