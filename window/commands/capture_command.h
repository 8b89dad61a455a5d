#pragma once

#include <QString>
#include <string>
#include <vector>

#include "window/commands/command_views.h"
#include "window/commands/dialogs.h"
#include "window/commands/process_starter.h"
#include "window/commands/program_state.h"

namespace quorvex {

// The status line's outcome once the converter has ended: " converted and
// saved" when it ended with status 0 and wrote the PNG, otherwise
// " could not be converted: " and the reason.
QString ConversionOutcome(const ProcessEnd& end, bool pngWritten);

// The capture button "S": saves the main window's client area as a Windows
// bitmap under `imagePath` and starts the converter that turns it into a
// PNG file: the one conf.ini names (DecoderState::converter), else nconvert
// when it is found on PATH. It reads the state and writes only the bitmap
// and the status line; the conversion is reported when the converter has
// ended, and the window stays usable meanwhile. Where no converter is named
// and nconvert is not installed, the command writes the PNG itself, as the
// converter would but for its 256 colours: the window's grey 240,240,240
// transparent.
class CaptureCommand {
 public:
  // The message the user sees when the converter cannot be started.
  static constexpr char kConverterMissingTitle[] = "Error";
  static constexpr char kConverterMissingText[] = "nconvert.exe not found";
  // The status line's outcome after the PNG path when the command wrote it.
  static constexpr char kSavedWithoutConverter[] =
      " converted and saved by the program (nconvert not installed)";

  // `logSet` is the set of the last Open: the bitmap never replaces one of its logs.
  CaptureCommand(const DecoderState& state, const std::vector<std::string>& logSet,
                 CaptureView& view, MessageBox& messageBox, ProcessStarter& converterStarter)
      : state_(state),
        logSet_(logSet),
        view_(view),
        messageBox_(messageBox),
        converterStarter_(converterStarter) {}
  CaptureCommand(const CaptureCommand&) = delete;
  CaptureCommand& operator=(const CaptureCommand&) = delete;

  void run();

 private:
  void startConverter(const QString& program, const std::string& bitmapPath,
                      const std::string& pngPath);
  void savePng(const QImage& picture, const std::string& pngPath);

  const DecoderState& state_;
  const std::vector<std::string>& logSet_;
  CaptureView& view_;
  MessageBox& messageBox_;
  ProcessStarter& converterStarter_;
};

}  // namespace quorvex
