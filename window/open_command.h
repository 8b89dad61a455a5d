#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "window/program_state.h"

namespace quorvex {

class Form1;

// The message of the Open command when the chosen names do not fit the
// dialog's text.
inline constexpr char kTooManyFilesMessage[] = "Es wurden zu viele Dateien ausgewählt!";

// The status line after a load that filled the store: the log decoded last
// and how many telemetry frames found no slot.
std::string StoreFullStatusText(const std::string& logPath, std::uint64_t framesNotLoaded);

// File > Open: empties the panel and the store, asks for a log set and
// decodes its logs one after the other in case-insensitive path order,
// bringing the window up to date after each. A cancelled dialog decodes the
// set of the last confirmed choice again.
class OpenCommand {
 public:
  OpenCommand(DecoderState& state, Form1& form) : state_(state), form_(form) {}

  void run();

  // The log set in decoding order; empty until a choice is confirmed.
  const std::vector<std::string>& logSet() const { return logSet_; }
  bool running() const { return running_; }

 private:
  bool askForLogSet();
  void decodeLogSet();

  DecoderState& state_;
  Form1& form_;
  std::vector<std::string> logSet_;  // List3
  bool running_ = false;
};

}  // namespace quorvex
