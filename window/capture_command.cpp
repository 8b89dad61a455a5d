#include "window/capture_command.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QPushButton>

#include "outputs/capture_path.h"
#include "outputs/window_capture.h"
#include "window/chart_frame.h"
#include "window/export_commands.h"
#include "window/form1.h"

namespace quorvex {
namespace {

QString ShownPath(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

}  // namespace

CaptureCommand::CaptureCommand(const DecoderState& state, Form1& window,
                               ProcessStarter* converterStarter)
    : state_(state),
      window_(window),
      converterStarter_(converterStarter ? converterStarter : &ownStarter_) {}

void CaptureCommand::run() {
  hideControls();
  // The window repaints without the two controls before its pixels are read.
  QApplication::processEvents();
  const QImage picture = CopyWidgetPixels(window_.clientArea());

  const std::string bitmapPath = CaptureBitmapPath(state_.imagePath, state_.currentLogPath);
  if (IsOneOfTheLogs(bitmapPath, state_, window_.openCommand().logSet())) {
    window_.setStatusText(ShownPath(bitmapPath + kIsOneOfTheLogs));
    restoreControls();
    return;
  }
  const BitmapSaveResult result = SaveBitmap(picture, bitmapPath);
  if (!result.saved) {
    // Nothing to convert: the controls come back and the converter stays idle.
    window_.setStatusText(ShownPath(bitmapPath) +
                          " could not be written: " + QString::fromLocal8Bit(result.error.c_str()));
    restoreControls();
    return;
  }
  window_.setStatusText(ShownPath(bitmapPath) + " saved");
  restoreControls();
  startConverter(bitmapPath);
}

void CaptureCommand::hideControls() {
  QCheckBox* check = window_.chartFrame()->formCheck();
  QPushButton* button = window_.captureButton();
  checkWasShown_ = !check->isHidden();
  buttonWasShown_ = !button->isHidden();
  // A hidden control hands its focus on to the next one, the status line,
  // which would then show its text selected in the picture; the focus
  // waits here instead and comes back with the control.
  focusBeforeCapture_ = nullptr;
  if (check->hasFocus() || button->hasFocus()) {
    focusBeforeCapture_ = QApplication::focusWidget();
    focusBeforeCapture_->clearFocus();
  }
  check->hide();
  button->hide();
}

void CaptureCommand::restoreControls() {
  window_.chartFrame()->formCheck()->setVisible(checkWasShown_);
  window_.captureButton()->setVisible(buttonWasShown_);
  if (focusBeforeCapture_ != nullptr) focusBeforeCapture_->setFocus(Qt::OtherFocusReason);
}

void CaptureCommand::startConverter(const std::string& bitmapPath) {
  QStringList arguments;
  for (const std::string& argument : ConverterArguments(bitmapPath)) {
    arguments << ShownPath(argument);
  }
  const QString program = QString::fromLatin1(kConverterProgram.data(),
                                              static_cast<qsizetype>(kConverterProgram.size()));
  if (converterStarter_->startDetached(program, arguments)) {
    // The converter runs on its own; its success is not awaited.
    window_.setStatusText(ShownPath(CapturePngPath(state_.imagePath, state_.currentLogPath)) +
                          " converted and saved");
  } else {
    window_.messageBox().show(&window_, kConverterMissingTitle, kConverterMissingText,
                              MessageIcon::Information);
  }
}

}  // namespace quorvex
