#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "live/kiss_stream_decoder.h"

namespace quorvex {

// The KISS TCP port of a software TNC.
struct TncAddress {
  std::string host;
  std::uint16_t port = 0;

  // "host:port", with brackets around an IPv6 host.
  std::string text() const;
};

// Reads "HOST:PORT" or "[IPv6]:PORT"; the port 1 to 65535. Nothing for any
// other text.
std::optional<TncAddress> ParseTncAddress(std::string_view text);

// Follows a TNC's KISS stream over TCP with POSIX sockets: connects to the one
// address given, hands every chunk received to the decoder and, when the
// connection drops or cannot be made, tries again after a pause, until it is
// told to stop. It never listens.
class KissTcpFollower {
 public:
  struct Events {
    std::function<void()> connected;
    // The connection was lost (`wasConnected`) or could not be made; `why`
    // says how.
    std::function<void(bool wasConnected, const std::string& why)> disconnected;
    // After every chunk fed to the decoder.
    std::function<void()> received;
  };

  KissTcpFollower(TncAddress address, KissStreamDecoder& decoder, Events events,
                  int retryMilliseconds = 3000);

  // Runs until `stopFd` becomes readable (or reports an error or hang-up).
  // What the connection holds by then is still read and fed to the decoder,
  // as far as it can be read without waiting (a few MiB at most).
  void run(int stopFd);

 private:
  // A connected socket, or -1 (also when stopped; see stopped_).
  int connect(int stopFd, std::string& why);
  // Receives until the connection ends; says how it ended.
  std::string receive(int socket, int stopFd);
  // On a stop: feeds what the socket holds already, without waiting for more.
  void drain(int socket, std::uint8_t* chunk);
  // Waits `milliseconds` unless stopped first.
  void pause(int stopFd, int milliseconds);

  TncAddress address_;
  KissStreamDecoder& decoder_;
  Events events_;
  int retryMilliseconds_;
  bool stopped_ = false;
};

}  // namespace quorvex
