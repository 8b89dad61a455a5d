#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "decoder/parameter_catalogue.h"
#include "decoder/frame_interpreter.h"

namespace quorvex {

// The texts of record values in the exports, written from the frame's raw
// readings instead of through general number formatting.
//
// A value is taken back to the raw reading it was decoded from; where no
// reading of its field gives exactly that value (a record filled by hand),
// the writers return nullptr and the caller formats the row the general way.
// The texts are byte for byte those of FormatFixed2 and FormatShortest.

// How many bytes the writers may touch per value, beyond what they keep.
inline constexpr std::size_t kValueTextRoom = 32;

// One value of parameter `index` in the "0.00" form with `decimalSeparator`,
// or in the shortest form that reads back as the same double (JSON). Writes
// at `out`, which has kValueTextRoom bytes of room, and returns the end.
char* WriteCsvValue(char* out, int index, double value, char decimalSeparator);
char* WriteJsonValue(char* out, int index, double value);

// All 41 values: for CSV each followed by ";", for JSON separated by ",".
// `out` has 41 * kValueTextRoom bytes of room.
char* WriteCsvValues(char* out, const std::array<double, kParameterCount>& values,
                     char decimalSeparator);
char* WriteJsonValues(char* out, const std::array<double, kParameterCount>& values);

// The same from the raw readings of a telemetry frame, whose texts are those
// of the values DecodeTelemetryFrame gives it. These never fail.
char* WriteCsvValues(char* out, TelemetryBytes frame, char decimalSeparator);
char* WriteJsonValues(char* out, TelemetryBytes frame);

// Asks the processor for the table slot of the real-valued 16-bit field of
// `frame` before its text is written: a writer of many frames asks for the
// next frame's while it writes this one, so that values spread over the
// field's whole range, whose slots are seldom in the cache, do not wait on
// memory. (The other 16-bit fields' digits are worked out, not looked up.)
void PrefetchCsvValueTexts(TelemetryBytes frame);
void PrefetchJsonValueTexts(TelemetryBytes frame);

}  // namespace quorvex
