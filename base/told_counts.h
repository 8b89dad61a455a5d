#pragma once

// The words of counts and waits, as every message of the program tells them.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex {

// "1 frame", "2 frames", "0 frames".
std::string Count(std::uint64_t count, std::string_view singular, std::string_view plural);

// "3", "0.2", "0.29": seconds as a number, to six significant digits.
std::string SecondsNumber(std::chrono::duration<double> seconds);

// "3 s", "0.5 s": a wait as messages tell it ("retrying in 3 s").
std::string WaitText(std::chrono::duration<double> wait);

}  // namespace quorvex
