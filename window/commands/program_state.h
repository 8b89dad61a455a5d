#pragma once

#include <cstdint>
#include <string>

#include "decoder/reader_state.h"
#include "decoder/record_store.h"

namespace quorvex {

// The state that every command of the program shares: what the decoder
// carries from log to log, the records, and the window's own settings. The
// program owns one instance and passes it by reference; tests make fresh ones.
struct DecoderState {
  // The last frame read and the reception time, carried across logs and loads.
  ReaderState reader;
  RecordStore records;
  // Path of the log decoded last; "" until a log has been decoded.
  std::string currentLogPath;
  // Folder prefix of window captures.
  std::string imagePath;
  // The captures' converter program that conf.ini names; "" for none.
  std::string converter;
  // The charted parameter, a catalogue index.
  std::int32_t selectedParameter = 0;
};

}  // namespace quorvex
