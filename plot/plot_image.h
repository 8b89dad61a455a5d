#pragma once

#include <QByteArray>
#include <QSize>
#include <optional>
#include <string_view>

#include "analysis/image_size.h"
#include "plot/plot_painter.h"

namespace quorvex {

enum class PlotImageFormat { Png, Svg };

// By the name's extension, ".png" or ".svg" in any letter case.
std::optional<PlotImageFormat> PlotImageFormatOf(std::string_view path);

// ImageSize::parse as a QSize.
std::optional<QSize> ParseImageSize(std::string_view text);

// The plot drawn at `size` as the bytes of a PNG or SVG file; empty when it
// could not be made.
QByteArray RenderPlotImage(const PlotRequest& request, QSize size, PlotImageFormat format);

}  // namespace quorvex
