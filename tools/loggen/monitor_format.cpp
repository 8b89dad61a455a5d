#include "tools/loggen/monitor_format.h"

#include <algorithm>
#include <cstdio>

namespace quorvex::loggen {
namespace {

constexpr std::size_t kAddressLength = 7;  // six characters and the SSID octet

// "CALL" or "CALL-N" from a shifted address; nothing when it does not fit
// the monitor format.
std::optional<std::string> CallSign(const std::uint8_t* address) {
  std::string call;
  for (std::size_t i = 0; i < 6; ++i) {
    const char c = static_cast<char>(address[i] >> 1);
    if (c == ' ') break;
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
    call.push_back(c);
  }
  if (call.empty()) return std::nullopt;
  const int ssid = (address[6] >> 1) & 0x0F;
  if (ssid != 0) call += "-" + std::to_string(ssid);
  return call;
}

}  // namespace

std::optional<std::string> MonitorLine(std::span<const std::uint8_t> frame) {
  // KISS command, two addresses, control, PID.
  constexpr std::size_t kHeader = 1 + 2 * kAddressLength + 2;
  if (frame.size() < kHeader) return std::nullopt;
  const std::uint8_t* destination = frame.data() + 1;
  const std::uint8_t* source = destination + kAddressLength;
  if ((source[6] & 0x01) == 0) return std::nullopt;  // digipeaters follow
  const auto to = CallSign(destination);
  const auto from = CallSign(source);
  if (!to || !from) return std::nullopt;
  std::string line = *from + ">" + *to + ":";
  for (std::size_t i = kHeader; i < frame.size(); ++i) {
    const std::uint8_t byte = frame[i];
    if (byte >= 0x20 && byte < 0x7F && byte != '<') {
      line.push_back(static_cast<char>(byte));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "<0x%02x>", byte);
      line += escaped;
    }
  }
  return line;
}

std::vector<Bytes> TncPassFrames(std::uint32_t seed, int records) {
  PassOptions options;
  options.seed = seed;
  options.records = records;
  const GeneratedPass pass = GeneratePassDetailed(options);
  std::vector<Bytes> frames;
  int n = 0;
  for (TelemetryFields fields : pass.records) {
    constexpr char kHead[] = "QUORVEX HK TELEMETRY 0001";
    constexpr char kGap[] = "HK MODE 01";
    std::copy_n(kHead, fields.infoHead.size(), fields.infoHead.begin());
    std::copy_n(kGap, fields.infoGap.size(), fields.infoGap.begin());
    // Dire Wolf sends UI frames as commands: the destination's C bit and both
    // reserved bits set, the SSID in the middle.
    fields.destinationSsidLow = static_cast<std::uint8_t>((n % 8) << 1);
    frames.push_back(TelemetryFrame(fields));
    if (++n % 10 == 5)
      frames.push_back(OtherStationFrame("DL0ABC", "APRS", ">QUORVEX ground station test"));
  }
  return frames;
}

}  // namespace quorvex::loggen
