#pragma once

#include "window/program_state.h"
#include "outputs/process_starter.h"

class QWidget;

namespace quorvex {

class Form1;

// The capture button "S": saves the main window's client area as a Windows
// bitmap under `imagePath` and starts the converter that turns it into a
// PNG file. It reads the state and writes only the bitmap and the status
// line.
class CaptureCommand {
 public:
  // The message the user sees when the converter cannot be started.
  static constexpr char kConverterMissingTitle[] = "Error";
  static constexpr char kConverterMissingText[] = "nconvert.exe not found";

  // A null `converterStarter` starts the converter through the toolkit.
  CaptureCommand(const DecoderState& state, Form1& window,
                 ProcessStarter* converterStarter = nullptr);
  CaptureCommand(const CaptureCommand&) = delete;
  CaptureCommand& operator=(const CaptureCommand&) = delete;

  void run();

 private:
  void hideControls();
  void restoreControls();
  void startConverter(const std::string& bitmapPath);

  const DecoderState& state_;
  Form1& window_;
  QtProcessStarter ownStarter_;
  ProcessStarter* converterStarter_ = nullptr;
  // Whether Check1 and Command1 were shown before the capture hid them.
  bool checkWasShown_ = true;
  bool buttonWasShown_ = true;
  // The control that had the keyboard focus when the capture began, if any.
  QWidget* focusBeforeCapture_ = nullptr;
};

}  // namespace quorvex
