#pragma once

// Pseudo-random numbers and rounding for the synthetic values.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvex::loggen {

// xorshift64* seeded through splitmix64: the same sequence on every platform,
// unlike the standard library's distributions. Only +, -, *, / and sqrt touch
// the doubles below, so the values do not depend on a maths library either.
class Random {
 public:
  explicit Random(std::uint64_t seed) {
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    state_ = (z ^ (z >> 31)) | 1;
  }
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  std::uint8_t byte() { return static_cast<std::uint8_t>(next() >> 56); }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
  double uniform(double low, double high) { return low + (high - low) * uniform(); }
  int integer(int low, int high) {  // low to high inclusive
    return low + static_cast<int>((next() >> 33) % static_cast<std::uint64_t>(high - low + 1));
  }
  bool chance(double p) { return uniform() < p; }
  // Approximately normal with mean 0 and deviation 1: the sum of four uniforms,
  // centred and scaled (deviation of the sum is sqrt(4 / 12)).
  double normal() {
    const double sum = uniform() + uniform() + uniform() + uniform();
    return (sum - 2.0) * 1.7320508075688772;
  }

 private:
  std::uint64_t state_;
};

inline long Round(double value) {
  return static_cast<long>(std::floor(value + 0.5));
}

template <typename T>
inline T RoundClamped(double value, long low, long high) {
  return static_cast<T>(std::clamp(Round(value), low, high));
}
inline std::uint8_t ToByte(double v) {
  return RoundClamped<std::uint8_t>(v, 0, 255);
}
inline std::int8_t ToSignedByte(double v) {
  return RoundClamped<std::int8_t>(v, -128, 127);
}
inline std::int16_t ToInt16(double v) {
  return RoundClamped<std::int16_t>(v, -32768, 32767);
}

}  // namespace quorvex::loggen
