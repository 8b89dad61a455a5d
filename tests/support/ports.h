#pragma once

// Ports for the servers the tests start, without a race between choosing a
// port and taking it: our own servers listen on port 0 and say which port
// they got (LoopbackListener); a program that takes port 0 is asked which
// port it listens on (ListeningPorts); a program that cannot take port 0
// is given a candidate and trusted only once it is seen listening there
// itself, else started again on another.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/loopback_listener.h"

namespace quorvex::testsupport {

// The TCP ports that sockets of the process `pid` listen on: its
// descriptors' socket inodes, found in the kernel's table of TCP sockets.
inline std::set<std::uint16_t> ListeningPorts(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code error;
  const std::string proc = "/proc/" + std::to_string(pid);
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:["))
      inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::uint16_t> ports;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in(proc + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state != "0A" || !inodes.contains(inode)) continue;  // 0A: listening
      ports.insert(
          static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
    }
  }
  return ports;
}

// A loopback port where connections are refused for as long as the object
// lives: bound, so that no other server takes it, and never listening.
class RefusingPort {
 public:
  RefusingPort() { fd_ = BoundLoopbackSocket(false, port_); }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A port in [low, high] for a program that cannot take port 0: drawn at
// random, so that programs started side by side seldom draw the same. Only
// a candidate: the program must then be seen listening on it.
inline std::uint16_t CandidatePort(std::uint16_t low, std::uint16_t high) {
  static std::mt19937 draw(std::random_device{}());
  return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(low, high)(draw));
}

}  // namespace quorvex::testsupport
