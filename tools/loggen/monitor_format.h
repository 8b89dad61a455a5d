#pragma once

// Packets in the monitor format that Dire Wolf's gen_packets turns into a
// recording of a radio signal: "SOURCE>DESTINATION:information", with every
// byte of the information that is not printable written <0xNN>.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/loggen/loggen.h"

namespace quorvex::loggen {

// gen_packets reads lines into a buffer of 400 bytes and cuts longer ones.
inline constexpr std::size_t kMonitorLineLimit = 398;  // characters, without the line end

// The monitor line of an unescaped AX.25 UI frame behind its KISS command
// byte, as gen_packets reads it back into the same address, control, PID and
// information bytes; nothing for a frame with more than the two addresses or
// with call signs that the format cannot hold.
std::optional<std::string> MonitorLine(std::span<const std::uint8_t> frame);

// The frames of a pass for a TNC, in order: telemetry frames whose
// information field the decoder does not read is printable text (so that
// every line stays within the limit), destination SSIDs 0 to 7 in turn, and
// now and then another station's text frame.
std::vector<Bytes> TncPassFrames(std::uint32_t seed, int records);

}  // namespace quorvex::loggen
