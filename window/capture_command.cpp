/*
 * Saves the window's client area as a bitmap and hands it to an external converter that makes a
 * PNG file. run hides the capture controls and lets the window repaint before copying its pixels,
 * then brings the controls back on every path. It refuses a bitmap path that is one of the loaded
 * logs, and shows any write error. ConversionOutcome turns the converter's end into the
 * status-line text.
 */
#include "window/capture_command.h"

#include <QApplication>
#include <QFile>

#include "outputs/capture_path.h"
#include "window/export_commands.h"
#include "window/window_capture.h"

namespace quorvex {
namespace {

// Decodes an 8-bit path with the platform's file-name encoding, both for display and for the
// QFile::exists check.
QString ShownPath(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

}  // namespace

// Success needs all three: no crash, exit status 0 and the PNG present. Otherwise the first reason
// that applies is used, in order: crash, last error line, exit status, no file. For example, exit
// 0 with no PNG and no error line gives " could not be converted: the converter wrote no file".
QString ConversionOutcome(const ProcessEnd& end, bool pngExists) {
  if (!end.crashed && end.exitStatus == 0 && pngExists) return " converted and saved";
  QString reason;
  if (end.crashed)
    reason = "the converter crashed";
  else if (!end.lastErrorLine.isEmpty())
    reason = end.lastErrorLine;
  else if (end.exitStatus != 0)
    reason = QString("exit status %1").arg(end.exitStatus);
  else
    reason = "the converter wrote no file";
  return " could not be converted: " + reason;
}

void CaptureCommand::run() {
  view_.hideCaptureControls();
  // The window repaints without the two controls before its pixels are read.
  QApplication::processEvents();
  const QImage picture = view_.copyClientArea();

  const std::string bitmapPath = CaptureBitmapPath(state_.imagePath, state_.currentLogPath);
  // The controls were hidden above, so they are restored before each early return.
  if (IsOneOfTheLogs(bitmapPath, state_, logSet_)) {
    view_.showStatus({ShownPath(bitmapPath), QString::fromLatin1(kIsOneOfTheLogs), {}});
    view_.restoreCaptureControls();
    return;
  }
  const BitmapSaveResult result = SaveBitmap(picture, bitmapPath);
  if (!result.saved) {
    // Nothing to convert: the controls come back and the converter stays idle.
    view_.showStatus({ShownPath(bitmapPath),
                      " could not be written: " + QString::fromLocal8Bit(result.error.c_str()),
                      {}});
    view_.restoreCaptureControls();
    return;
  }
  view_.showStatus({ShownPath(bitmapPath), " saved", {}});
  view_.restoreCaptureControls();
  startConverter(bitmapPath, CapturePngPath(state_.imagePath, state_.currentLogPath));
}

void CaptureCommand::startConverter(const std::string& bitmapPath, const std::string& pngPath) {
  QStringList arguments;
  for (const std::string& argument : ConverterArguments(bitmapPath)) {
    arguments << ShownPath(argument);
  }
  const QString program = QString::fromLatin1(kConverterProgram.data(),
                                              static_cast<qsizetype>(kConverterProgram.size()));
  // The status line says "saved" while the converter runs; its end decides
  // what follows.
  StatusView& status = view_;
  // The callback runs when the process ends, after this method has returned. So it copies pngPath,
  // and the view it holds by reference must still exist then.
  const bool started = converterStarter_.start(
      program, arguments, [&status, pngPath](const ProcessEnd& end) {
        const bool pngExists = QFile::exists(ShownPath(pngPath));
        status.showStatus({ShownPath(pngPath), ConversionOutcome(end, pngExists), {}});
      });
  // If the converter fails to start, the status line keeps saying "saved" and only the message box
  // reports the failure.
  if (!started) {
    messageBox_.show(view_.dialogParent(), kConverterMissingTitle, kConverterMissingText,
                     MessageIcon::Information);
  }
}

}  // namespace quorvex
