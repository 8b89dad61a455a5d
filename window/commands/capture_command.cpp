#include "window/commands/capture_command.h"

#include <sys/stat.h>

#include <cstdint>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QStandardPaths>

#include "outputs/capture_path.h"
#include "outputs/output_file.h"
#include "window/commands/export_commands.h"
#include "window/commands/window_capture.h"

namespace quorvex {
namespace {

QString ShownPath(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

// What a name stands for at one moment: no file, or the file of this device
// and inode with this size and modification time.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedSeconds = 0;
  long modifiedNanoseconds = 0;

  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
          info.st_mtim.tv_nsec};
}

}  // namespace

QString ConversionOutcome(const ProcessEnd& end, bool pngWritten) {
  if (!end.crashed && end.exitStatus == 0 && pngWritten) return " converted and saved";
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
  const BitmapSaveResult result =
      SaveBitmap(picture, bitmapPath, InputsOfTheRun(state_, logSet_));
  if (result.isAnInput) {
    view_.showStatus({ShownPath(bitmapPath), QString::fromLatin1(kIsOneOfTheLogs), {}});
    view_.restoreCaptureControls();
    return;
  }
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
  const std::string pngPath = CapturePngPath(state_.imagePath, state_.currentLogPath);
  // A converter named in conf.ini is started whether or not it is there: its
  // absence is the operator's to hear of.
  const QString designed = QString::fromLatin1(kConverterProgram.data(),
                                               static_cast<qsizetype>(kConverterProgram.size()));
  if (!state_.converter.empty())
    startConverter(QFile::decodeName(QByteArray::fromStdString(state_.converter)), bitmapPath,
                   pngPath);
  else if (!QStandardPaths::findExecutable(designed).isEmpty())
    startConverter(designed, bitmapPath, pngPath);
  else
    savePng(picture, pngPath);
}

void CaptureCommand::savePng(const QImage& picture, const std::string& pngPath) {
  QImage png = picture.convertToFormat(QImage::Format_ARGB32);
  const QRgb grey = qRgb(240, 240, 240);
  for (int y = 0; y < png.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(png.scanLine(y));
    for (int x = 0; x < png.width(); ++x)
      if (line[x] == grey) line[x] = qRgba(240, 240, 240, 0);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!png.save(&buffer, "PNG")) {
    view_.showStatus(
        {ShownPath(pngPath), " could not be written: the picture could not be encoded", {}});
    return;
  }
  // As the bitmap: never over one of the logs, and an earlier PNG stays until
  // the new one is complete.
  OutputFile file;
  if (!file.open(pngPath, InputsOfTheRun(state_, logSet_))) {
    view_.showStatus({ShownPath(pngPath),
                      file.refusedInput() != nullptr
                          ? QString::fromLatin1(kIsOneOfTheLogs)
                          : " could not be written: " + QString::fromLocal8Bit(file.error()),
                      {}});
    return;
  }
  file.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (!file.commit()) {
    view_.showStatus(
        {ShownPath(pngPath), " could not be written: " + QString::fromLocal8Bit(file.error()), {}});
    return;
  }
  view_.showStatus({ShownPath(pngPath), kSavedWithoutConverter, {}});
}

void CaptureCommand::startConverter(const QString& program, const std::string& bitmapPath,
                                    const std::string& pngPath) {
  QStringList arguments;
  for (const std::string& argument : ConverterArguments(bitmapPath)) {
    arguments << ShownPath(argument);
  }
  // A PNG of that name may be left from an earlier capture, and a converter
  // that ends well without writing would leave it there: only a file other
  // than the one there now counts as this conversion's. The older PNG is
  // kept rather than removed beforehand, since the user may still want it
  // when this conversion fails. A PNG written over in place within the
  // clock's tick and at the same size would go unnoticed; the converter's
  // start alone takes longer than that.
  const FileIdentity before = IdentityOf(pngPath);
  // The status line says "saved" while the converter runs; its end decides
  // what follows.
  StatusView& status = view_;
  const bool started = converterStarter_.start(
      program, arguments, [&status, pngPath, before](const ProcessEnd& end) {
        const FileIdentity after = IdentityOf(pngPath);
        const bool written = after.exists && after != before;
        status.showStatus({ShownPath(pngPath), ConversionOutcome(end, written), {}});
      });
  if (!started) {
    messageBox_.show(view_.dialogParent(), kConverterMissingTitle, kConverterMissingText,
                     MessageIcon::Information);
  }
}

}  // namespace quorvex
