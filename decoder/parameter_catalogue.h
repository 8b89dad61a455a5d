#pragma once

#include <array>
#include <string_view>

namespace quorvex {

inline constexpr int kParameterCount = 41;

enum class DisplayFormat {
  General,     // shortest text of up to 15 significant digits
  OneDecimal,  // fixed "0.0"
};

// How a value's raw reading lies in the frame. Multi-byte fields are
// little-endian.
enum class FieldKind {
  Byte,        // u8
  SignedByte,  // s8, two's complement
  UInt16,      // u16
  Int16,       // s16, two's complement
};

// How the raw reading becomes the value:
//   value = base + (raw - offset) / divisor * factor
// in that order, the difference taken as an integer and the rest in double
// precision. Steps that would change nothing (an offset or base of 0, a
// divisor or factor of 1) are left out, so a plain reading stays exact.
struct FieldScale {
  int offset = 0;
  double divisor = 1.0;
  double factor = 1.0;
  double base = 0.0;
};

inline constexpr FieldScale kRaw{};
constexpr FieldScale Divide(double divisor) { return {0, divisor, 1.0, 0.0}; }
constexpr FieldScale Multiply(double factor) { return {0, 1.0, factor, 0.0}; }
constexpr FieldScale DivideMultiply(double divisor, double factor) {
  return {0, divisor, factor, 0.0};
}

struct ParameterInfo {
  int index;
  std::string_view caption;
  std::string_view unit;  // "" for parameters without a unit
  DisplayFormat displayFormat;
  int position;  // FrameBuffer position of the field's first byte (1 = KISS command)
  FieldKind kind;
  FieldScale scale;
};

// Telemetry frame, by FrameBuffer position (1 = KISS command byte):
//
//    1   2-7     8     9-13    14-17    18-41  42-43  44-53  54-55  56   57-61  62-66   67-68
//   +---+-------+-----+-------+--------+------+------+------+------+----+------+-------+--------+
//   | 00| QQ5XYZ| SSID| source|src,ctl | info | [0]  |      | [1]  |[2] |[3-7] | [8-12]|[13-14] |
//   +---+-------+-----+-------+--------+------+------+------+------+----+------+-------+--------+
//
//    69-75    76-77  78-80    81-86    87-88    89-96    97-98  99    100-103  104   105-106  107   108
//   +--------+------+--------+--------+--------+--------+------+-----+--------+-----+--------+-----+-----+
//   |[15-21] | [22] |[23-25] |[26-28] |[29-30] |[31-34] | [35] | [36]|  tag   | [37]|  [38]  | [39]| [40]|
//   +--------+------+--------+--------+--------+--------+------+-----+--------+-----+--------+-----+-----+
//
//   00       KISS data command
//   QQ5XYZ   destination call sign, each character shifted left by one bit
//   SSID     destination SSID octet, upper nibble E
//   source   first five source call sign characters (addressText)
//   src,ctl  sixth source character, source SSID, control, PID (unused)
//   info     start of the AX.25 information field (unused); 44-53 unused too
//   tag      four characters (tagText)
//   [n]      value n of the table below, at the position and of the kind
//            its row gives
//
// Decoding walks this table; captions and units are shown and written from
// it too.
// clang-format off
inline constexpr std::array<ParameterInfo, kParameterCount> kParameterRows{{
    //idx caption            unit   display                   pos  kind                    scale
    { 0, "Packet Counter",  "",    DisplayFormat::General,     42, FieldKind::UInt16,     kRaw},
    { 1, "Command Counter", "",    DisplayFormat::General,     54, FieldKind::UInt16,     kRaw},
    { 2, "Status",          "",    DisplayFormat::General,     56, FieldKind::Byte,       kRaw},
    { 3, "Boost1 Volt",     "V",   DisplayFormat::General,     57, FieldKind::Byte,       Divide(10)},
    { 4, "Boost2 Volt",     "V",   DisplayFormat::General,     58, FieldKind::Byte,       Divide(10)},
    { 5, "Boost3 Volt",     "V",   DisplayFormat::General,     59, FieldKind::Byte,       Divide(10)},
    { 6, "Battery Volt",    "V",   DisplayFormat::General,     60, FieldKind::Byte,       Divide(10)},
    { 7, "THRVU Volt",      "V",   DisplayFormat::General,     61, FieldKind::Byte,       Divide(10)},
    { 8, "Input 1 Curr",    "mA",  DisplayFormat::General,     62, FieldKind::Byte,       DivideMultiply(10, 1000)},
    { 9, "Input 2 Curr",    "mA",  DisplayFormat::General,     63, FieldKind::Byte,       DivideMultiply(10, 1000)},
    {10, "Input 3 Curr",    "mA",  DisplayFormat::General,     64, FieldKind::Byte,       DivideMultiply(10, 1000)},
    {11, "Sun Current",     "mA",  DisplayFormat::General,     65, FieldKind::Byte,       DivideMultiply(10, 1000)},
    {12, "Battery Curr",    "mA",  DisplayFormat::General,     66, FieldKind::Byte,       DivideMultiply(10, 1000)},
    {13, "TX Current",      "mA",  DisplayFormat::General,     67, FieldKind::Byte,       Multiply(10)},
    {14, "RX Current",      "mA",  DisplayFormat::General,     68, FieldKind::Byte,       Multiply(10)},
    {15, "-Y Temp",         "C",   DisplayFormat::General,     69, FieldKind::SignedByte, kRaw},
    {16, "+Y Temp",         "C",   DisplayFormat::General,     70, FieldKind::SignedByte, kRaw},
    {17, "+X Temp",         "C",   DisplayFormat::General,     71, FieldKind::SignedByte, kRaw},
    {18, "-X Temp",         "C",   DisplayFormat::General,     72, FieldKind::SignedByte, kRaw},
    {19, "+Z Temp",         "C",   DisplayFormat::General,     73, FieldKind::SignedByte, kRaw},
    {20, "Battery Temp",    "C",   DisplayFormat::General,     74, FieldKind::SignedByte, kRaw},
    {21, "OBC CPU Temp",    "C",   DisplayFormat::General,     75, FieldKind::SignedByte, kRaw},
    // The antenna sensor reads 997 at 100 C and falls by 10.7933 per degree.
    {22, "Antenna Temp",    "C",   DisplayFormat::OneDecimal,  76, FieldKind::UInt16,     {997, 10.7933, -1.0, 100.0}},
    {23, "LO Temp",         "C",   DisplayFormat::General,     78, FieldKind::SignedByte, kRaw},
    {24, "PA Temp",         "C",   DisplayFormat::General,     79, FieldKind::SignedByte, kRaw},
    {25, "ARM CPU Temp",    "C",   DisplayFormat::General,     80, FieldKind::SignedByte, kRaw},
    {26, "Magnetometer X",  "nT",  DisplayFormat::General,     81, FieldKind::Int16,      Multiply(10)},
    {27, "Magnetometer Y",  "nT",  DisplayFormat::General,     83, FieldKind::Int16,      Multiply(10)},
    {28, "Magnetometer Z",  "nT",  DisplayFormat::General,     85, FieldKind::Int16,      Multiply(10)},
    {29, "ADCS State 1",    "",    DisplayFormat::General,     87, FieldKind::Byte,       kRaw},
    {30, "ADCS State 2",    "",    DisplayFormat::General,     88, FieldKind::Byte,       kRaw},
    {31, "RX Doppler",      "Hz",  DisplayFormat::General,     89, FieldKind::Int16,      kRaw},
    {32, "RX RSSI",         "dBm", DisplayFormat::General,     91, FieldKind::Int16,      kRaw},
    {33, "RF Power refl",   "mW",  DisplayFormat::General,     93, FieldKind::Int16,      kRaw},
    {34, "RF Power forw",   "mW",  DisplayFormat::General,     95, FieldKind::Int16,      kRaw},
    {35, "Antenna Status",  "",    DisplayFormat::General,     97, FieldKind::UInt16,     kRaw},
    {36, "INMS Temp",       "C",   DisplayFormat::General,     99, FieldKind::SignedByte, kRaw},
    {37, "ADCS SW ID",      "",    DisplayFormat::General,    104, FieldKind::Byte,       kRaw},
    {38, "Y Axis Wheel",    "rpm", DisplayFormat::General,    105, FieldKind::Int16,      kRaw},
    {39, "Reboot Counter",  "",    DisplayFormat::General,    107, FieldKind::Byte,       kRaw},
    {40, "GPS Status",      "",    DisplayFormat::General,    108, FieldKind::Byte,       kRaw},
}};
// clang-format on

// The lowest and highest raw reading of a field kind.
constexpr int LowestRaw(FieldKind kind) {
  return kind == FieldKind::SignedByte ? -128 : kind == FieldKind::Int16 ? -32768 : 0;
}
constexpr int HighestRaw(FieldKind kind) {
  return kind == FieldKind::Byte ? 255 : kind == FieldKind::SignedByte ? 127
         : kind == FieldKind::UInt16 ? 65535 : 32767;
}

// The value of a raw reading scaled as `scale` says. Decoding and the
// exports' recovery of a raw reading from its value both use this, so that
// the two always agree to the last bit.
template <FieldScale kScale>
constexpr double ScaledValue(int raw) {
  if constexpr (kScale.offset != 0) raw -= kScale.offset;
  double value = raw;
  if constexpr (kScale.divisor != 1.0) value /= kScale.divisor;
  if constexpr (kScale.factor != 1.0) value *= kScale.factor;
  if constexpr (kScale.base != 0.0) value += kScale.base;
  return value;
}

// The 41 housekeeping parameters, by index. Every caption and unit that the
// program shows or writes is read from this table.
class ParameterCatalogue {
 public:
  static constexpr const std::array<ParameterInfo, kParameterCount>& rows() {
    return kParameterRows;
  }
  static const ParameterInfo& at(int index);
  static std::string_view caption(int index) { return at(index).caption; }
  static std::string_view unit(int index) { return at(index).unit; }
  static DisplayFormat displayFormat(int index) { return at(index).displayFormat; }
  // The index of the parameter with this caption, matched without regard to
  // ASCII letter case (as operators type it in limits files and options);
  // -1 when none has it.
  static int findCaption(std::string_view caption);
};

}  // namespace quorvex
