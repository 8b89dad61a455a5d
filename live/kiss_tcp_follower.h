#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/posix_io.h"
#include "live/tnc_session.h"

namespace quorvex {

// Follows a TNC's KISS stream over TCP with POSIX sockets: connects to the
// session's address, hands every chunk received to the session and, when the
// connection drops or cannot be made, tries again after the pause the session
// asks for, until it is told to stop. It never listens.
class KissTcpFollower {
 public:
  // `afterChunk` runs after every chunk handed to the session.
  explicit KissTcpFollower(TncSession& session, std::function<void()> afterChunk = {});

  // Runs until `stopFd` becomes readable (or reports an error or hang-up).
  // What the connection holds by then is still read and handed on, as far as
  // it can be read without waiting (a few MiB at most).
  void run(int stopFd);

 private:
  // A connected socket, or none (also when stopped; see stopped_).
  FileDescriptor connect(int stopFd, std::string& why);
  // Receives until the connection ends; says how it ended.
  std::string receive(int socket, int stopFd);
  // On a stop: hands on what the socket holds already, without waiting for more.
  void drain(int socket, std::uint8_t* chunk);
  void take(const std::uint8_t* chunk, std::size_t size);
  // Waits `milliseconds` unless stopped first.
  void pause(int stopFd, int milliseconds);

  TncSession& session_;
  std::function<void()> afterChunk_;
  bool stopped_ = false;
};

}  // namespace quorvex
