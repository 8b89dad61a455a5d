/*
 * Copies a widget's pixels into an RGB32 image and saves it as a bitmap through OutputFile, which
 * refuses a path among the inputs and replaces the target only on commit.
 */
#include "window/commands/window_capture.h"

#include <QBuffer>
#include <QByteArray>
#include <QWidget>

#include "outputs/output_file.h"

namespace quorvex {

QImage CopyWidgetPixels(QWidget* area) {
  // One image pixel per window pixel, whatever the screen's scale factor.
  QImage image(area->size(), QImage::Format_RGB32);
  // The background colour goes in first, since render leaves unpainted pixels as they were.
  image.fill(area->palette().color(area->backgroundRole()));
  area->render(&image);
  return image;
}

BitmapSaveResult SaveBitmap(const QImage& image, const std::string& path,
                            std::span<const std::string> inputs) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Encoded in memory first, so a failed encoding never opens the output file.
  if (!image.save(&buffer, "BMP")) return {false, false, "the picture could not be encoded"};

  OutputFile file;
  if (!file.open(path, inputs)) return {false, file.refusedInput() != nullptr, file.error()};
  file.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (!file.commit()) return {false, false, file.error()};
  return {true, false, {}};
}

}  // namespace quorvex
