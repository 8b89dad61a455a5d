/*
 * Tracks one TNC reception's connection phase and turns the transport's reports into news lines
 * and a status line. A transport calls connecting, connected, received and ended in the order
 * events happen, and stopped once at the end; each call checks the phase first, so reports
 * arriving late or twice change nothing. Received bytes go straight to the decoder, and each end
 * tells the decoder so the stream starts anew. Repeated failure lines pass through a hold-back so
 * that a terminal shows each one at most once per interval.
 */
#include "live/tnc_session.h"

#include "base/told_counts.h"
#include "decoder/visible_text.h"

namespace quorvex {

std::string TncAddress::text() const {
  // A colon can only be in an IPv6 host, so host "::1" with port 8001 gives "[::1]:8001".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<TncAddress> ParseTncAddress(std::string_view text) {
  // The last colon splits off the port, so "[::1]:8001" gives host "[::1]" and port "8001".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string_view::npos)
    return std::nullopt;  // an IPv6 host needs its brackets
  // At most five digits keeps the value below 100000, so the sum below cannot overflow before the
  // range check.
  if (host.empty() || port.empty() || port.size() > 5) return std::nullopt;
  for (const char c : host)
    if (c <= ' ' || c == '[' || c == ']' || c == '/' || c == 0x7F) return std::nullopt;
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Port "0" and "65536" both fail here.
  if (value < 1 || value > 65535) return std::nullopt;
  return TncAddress{std::string(host), static_cast<std::uint16_t>(value)};
}

namespace {

RetryBackOff::Clock::duration Interval(TncSession::Seconds seconds) {
  return std::chrono::round<RetryBackOff::Clock::duration>(seconds);
}

}  // namespace

TncSession::TncSession(TncAddress address, KissStreamDecoder& decoder, Seconds retryInterval)
    : address_(std::move(address)),
      shownAddress_(VisibleText(address_.text())),
      decoder_(decoder),
      retry_(Interval(retryInterval), Interval(retryInterval)) {}

void TncSession::setClock(Clock clock) {
  // Both are built anew on the given clock, and the back-off keeps its present wait.
  retry_ = RetryBackOff(retry_.wait(), retry_.wait(), clock);
  repeats_ = RepeatHoldBack(kRepeatInterval, std::move(clock));
}

void TncSession::connecting() {
  // Stopped is final: a late attempt report cannot revive it.
  if (phase_ != Phase::Stopped) phase_ = Phase::Connecting;
}

void TncSession::connected() {
  if (phase_ == Phase::Connected || phase_ == Phase::Stopped) return;
  phase_ = Phase::Connected;
  // The flag starts true, so the first connection is told, and later ones only after a failure
  // line.
  if (!failureToldLast_) return;
  tell("receiving from " + shownAddress_);
  failureToldLast_ = false;
}

void TncSession::received(std::span<const std::uint8_t> bytes) {
  decoder_.feed(bytes);
}

bool TncSession::ended(const std::string& why) {
  if (!underWay()) return false;
  // This is read before the phase changes, because it records whether the end came while connected
  // or during an attempt.
  lostConnection_ = phase_ == Phase::Connected;
  why_ = why;
  phase_ = Phase::Waiting;
  // A frame cut off by the end is dropped, and the stream's own times end
  // with the connection that brought them.
  decoder_.connectionEnded();
  tellFailure((lostConnection_ ? "lost the connection to " : "cannot connect to ") + shownAddress_ +
              ": " + why + "; retrying in " + WaitText(retry_.failed()));
  return true;
}

void TncSession::stopped() {
  // Only a live connection has stream state for the decoder to drop.
  if (phase_ == Phase::Connected) decoder_.connectionEnded();
  phase_ = Phase::Stopped;
}

std::chrono::milliseconds TncSession::retryWait() const {
  return std::chrono::round<std::chrono::milliseconds>(retry_.wait());
}

std::string TncSession::statusDetail() const {
  switch (phase_) {
    case Phase::Connecting:
      return "connecting\u2026";
    case Phase::Waiting:
      // What became of the connection and what follows come first, so that
      // a status line too short for a long reason cuts only the reason.
      return (lostConnection_ ? "connection lost, retrying in " : "cannot connect, retrying in ") +
             WaitText(retry_.wait()) + ": " + why_;
    // Idle, Connected and Stopped show nothing.
    default:
      return {};
  }
}

void TncSession::tellFailure(const std::string& line) {
  // A refused connection tried every 0.1 s would fill a terminal.
  const std::optional<std::uint64_t> held = repeats_.pass(line);
  // No value means the line is held back, and the flag stays unchanged. Zero means no repeats were
  // held back since the last telling.
  if (!held) return;
  if (*held == 0)
    tell(line);
  else
    tell(line + " (" + Count(*held, "more time", "more times") + " since the last such message)");
  failureToldLast_ = true;
}

}  // namespace quorvex
