#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/repeat_hold_back.h"
#include "base/retry_back_off.h"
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

// One reception from a TNC, whatever carries its bytes: when to try again,
// what to say about the connection, and which stream rules a connection's end
// brings. A transport (the POSIX follower of the command line, the window's
// Qt socket) reports each attempt, its bytes and its end here, and asks how
// long to wait before the next attempt.
//
// The session says what happens in two forms: lines of news for a terminal,
// where a failure that repeats is told at most once every 5 seconds with how
// often it happened meanwhile, and the state of the connection for a status
// line, which always shows the present.
class TncSession {
 public:
  using Seconds = std::chrono::duration<double>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Takes each line of news, e.g. "cannot connect to localhost:8001:
  // Connection refused; retrying in 3 s".
  using News = std::function<void(const std::string& line)>;

  static constexpr std::chrono::milliseconds kDefaultRetryInterval{3000};
  // The least time between two tellings of the same failure.
  static constexpr std::chrono::seconds kRepeatInterval{5};
  // Why a connection ended when the TNC closed it.
  static constexpr char kClosedByTnc[] = "closed by the TNC";

  // `decoder` takes the bytes received; the session must not outlive it.
  TncSession(TncAddress address, KissStreamDecoder& decoder,
             Seconds retryInterval = kDefaultRetryInterval);

  void setNews(News news) { news_ = std::move(news); }
  // Tests hand in a clock of their own; the steady clock otherwise.
  void setClock(Clock clock);

  // A connection attempt begins.
  void connecting();
  void connected();
  // Bytes as the connection delivered them.
  void received(std::span<const std::uint8_t> bytes);
  // The attempt failed or the connection was lost (the session knows which),
  // `why` says how. False, and nothing happens, when no attempt was under
  // way: a socket may report one end twice.
  bool ended(const std::string& why);
  // Receiving stops for good; nothing is said.
  void stopped();

  // How long to wait after an end before the next attempt.
  std::chrono::milliseconds retryWait() const;
  // An attempt or a connection is under way (not waiting, not stopped).
  bool underWay() const { return phase_ == Phase::Connecting || phase_ == Phase::Connected; }
  const TncAddress& address() const { return address_; }
  // The address as news shows it, with any odd byte escaped.
  const std::string& shownAddress() const { return shownAddress_; }
  // The connection's state for a status line: "connecting…", "connection
  // lost, retrying in 3 s: why", "cannot connect, retrying in 3 s: why", or
  // nothing while connected.
  std::string statusDetail() const;

 private:
  enum class Phase { Idle, Connecting, Connected, Waiting, Stopped };
  // Tells `line` unless the same line was told less than kRepeatInterval ago.
  void tellFailure(const std::string& line);
  void tell(const std::string& line) const {
    if (news_) news_(line);
  }

  TncAddress address_;
  std::string shownAddress_;
  KissStreamDecoder& decoder_;
  // The same wait after every end: a back-off whose first and longest wait
  // are the retry interval.
  RetryBackOff retry_;
  News news_;
  Phase phase_ = Phase::Idle;
  bool lostConnection_ = false;  // the last end was of a connection, not an attempt
  std::string why_;              // how the last attempt or connection ended
  RepeatHoldBack repeats_{kRepeatInterval};
  // "receiving from" is told only after a failure was told (and at first), so
  // that what a terminal shows last is always the state of the connection.
  bool failureToldLast_ = true;
};

}  // namespace quorvex
