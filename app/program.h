#pragma once

#include <string>

#include "decoder/decoder_state.h"
#include "window/dialogs.h"
#include "window/form1.h"

namespace quorvex {

// The name of the configuration file in the program's folder.
inline constexpr char kConfigurationFileName[] = "conf.ini";

// The folder that holds the program file (not the working folder), with the
// platform's folder separators, as local 8-bit bytes.
std::string ProgramFolder();

// `folder` followed by the platform's folder separator. A folder that ends in
// a separator already (a root folder) gets a second one, which the file
// system reads the same way.
std::string FolderPrefix(const std::string& folder);

// The running program: the one DecoderState of the run and the main window.
class Program {
 public:
  explicit Program(Dialogs dialogs = {});

  // The Load of the main window, before it is first shown: captions and
  // units into the panel, then conf.ini from `programFolder`, which sets the
  // capture prefix and whether the capture button shows.
  void Load(const std::string& programFolder);
  // Load with the program's own folder, then show the window centred.
  void start();

  DecoderState& state() { return state_; }
  Form1& window() { return window_; }

 private:
  DecoderState state_;
  Form1 window_;
};

}  // namespace quorvex
