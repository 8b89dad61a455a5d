#pragma once

#include <cstdint>
#include <string>

#include "decoder/reader_state.h"
#include "decoder/record_store.h"

namespace quorvex {

// The state that every command of the program shares. The program owns one
// instance and passes it by reference; tests make fresh ones.
struct DecoderState : ReaderState {
  // Path of the log decoded last; "" until a log has been decoded.
  std::string currentLogPath;
  // Folder prefix of window captures.
  std::string imagePath;
  RecordStore records;
  // The charted parameter, a catalogue index.
  std::int32_t selectedParameter = 0;
};

}  // namespace quorvex
