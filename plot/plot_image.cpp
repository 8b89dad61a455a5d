/*
 * Turns a plot request into the bytes of a PNG or SVG file, and reads the image format and size a
 * caller asks for. RenderPlotImage writes into an in-memory buffer, either through a white QImage
 * saved as PNG or through an SVG generator. Both are painted by PaintPlot over the same target
 * rectangle at the origin.
 */
#include "plot/plot_image.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <cctype>

namespace quorvex {

std::optional<PlotImageFormat> PlotImageFormatOf(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // The check needs exactly three characters after the last dot: "run.png" has its dot at 3 and
  // size 7, so it passes, while "run.jpeg" gives 5 and fails.
  if (dot == std::string_view::npos || path.size() - dot != 4) return std::nullopt;
  std::string extension;
  for (const char c : path.substr(dot + 1))
    extension.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (extension == "png") return PlotImageFormat::Png;
  if (extension == "svg") return PlotImageFormat::Svg;
  return std::nullopt;
}

std::optional<QSize> ParseImageSize(std::string_view text) {
  const std::optional<ImageSize> size = ImageSize::parse(text);
  if (!size) return std::nullopt;
  return QSize(size->width, size->height);
}

QByteArray RenderPlotImage(const PlotRequest& request, QSize size, PlotImageFormat format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const QRect target(QPoint(0, 0), size);
  if (format == PlotImageFormat::Png) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      QPainter painter(&image);
      PaintPlot(painter, target, request);
    }
    if (!image.save(&buffer, "PNG")) return {};
  } else {
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(size);
    generator.setViewBox(target);
    generator.setTitle("Quorvex telemetry plot");
    QPainter painter;
    if (!painter.begin(&generator)) return {};
    PaintPlot(painter, target, request);
    painter.end();
  }
  return bytes;
}

}  // namespace quorvex
